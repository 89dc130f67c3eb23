#pragma once

#include "core/base/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <string>

namespace ombrel {

// Appends one code point (at most U+10FFFF, not a lone surrogate) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// Compact JSON written straight into a byte buffer. The vault's payload is written on every change
// and holds tens of thousands of strings; building a document tree first costs more than the whole
// write to disk, so the records write themselves through these helpers.
void appendJsonString(QByteArray& out, QStringView text);
void appendJsonString(QByteArray& out, QByteArrayView latin1Text);
void appendJsonKey(QByteArray& out, const char* key, bool first = false); // ,"key":

// Reads small JSON texts (the Touch ID blob, the update manifest) with nlohmann's SAX reader and
// reports what it reads to a handler, so a caller keeps only what it needs. Accepts exactly the texts
// a parsed document accepts (strict JSON, UTF-8 checked, one optional byte-order mark, reading ending
// at a NUL byte), nesting at most maxDepth. Returns false when the text is not such JSON or the
// handler returned false; handler.parse_error is never called. Runs on any thread. The reader keeps a
// copy of the token it reads: meant for texts of a megabyte or so, not for vault files (vault_reader.h).
[[nodiscard]] bool readJson(QByteArrayView text, nlohmann::json_sax<Json>& handler, int maxDepth);

// A readJson handler that takes every scalar (null, boolean, number, text) as one value, for readers
// that keep some values whole and drop the rest. Binary values never occur in JSON text and are refused.
class JsonScalarHandler : public nlohmann::json_sax<Json> {
public:
    bool null() final { return scalar(nullptr); }
    bool boolean(bool value) final { return scalar(value); }
    bool number_integer(number_integer_t value) final { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) final { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) final { return scalar(value); }
    bool string(string_t& value) final { return scalar(std::move(value)); }
    bool binary(binary_t&) final { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) final { return false; }

protected:
    // One scalar; false stops the reading.
    virtual bool scalar(Json value) = 0;
};

} // namespace ombrel

// libFuzzer harness for the JSON reader of the small formats (the Touch ID blob, the update
// manifest): readJson must accept exactly the texts that a parsed document accepts
// (test::parseJsonText) and report the same values, at every nesting limit those readers use.
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/parsed_document.h"

#include <optional>

using namespace ombrel;

namespace {

// A document built from readJson's events by the library's own builder.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit DocumentBuilder(Json& document) : m_builder(document, /*allow_exceptions=*/false) {}

    bool null() override { return m_builder.null(); }
    bool boolean(bool value) override { return m_builder.boolean(value); }
    bool number_integer(number_integer_t value) override { return m_builder.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return m_builder.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override
    {
        return m_builder.number_float(value, text);
    }
    bool string(string_t& value) override { return m_builder.string(value); }
    bool binary(binary_t& value) override { return m_builder.binary(value); }
    bool start_object(std::size_t size) override { return m_builder.start_object(size); }
    bool key(string_t& key) override { return m_builder.key(key); }
    bool end_object() override { return m_builder.end_object(); }
    bool start_array(std::size_t size) override { return m_builder.start_array(size); }
    bool end_array() override { return m_builder.end_array(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
};

std::optional<Json> readText(QByteArrayView text, int maxDepth)
{
    Json document;
    DocumentBuilder builder(document);
    if (!readJson(text, builder, maxDepth))
        return std::nullopt;
    return document;
}

std::optional<Json> parsedText(QByteArrayView text, int maxDepth)
{
    try {
        return test::parseJsonText(text, maxDepth, "not JSON");
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView text = fuzz::bytesOf(data, size);
    for (const int maxDepth : {1, 8, 16, 32}) {
        const std::optional<Json> read = readText(text, maxDepth);
        const std::optional<Json> parsed = parsedText(text, maxDepth);
        FUZZ_CHECK(read.has_value() == parsed.has_value());
        if (read)
            FUZZ_CHECK(*read == *parsed);
    }
    return 0;
}

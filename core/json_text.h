#pragma once

#include "core/entry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

namespace ombrel {

// Compact JSON written straight into a byte buffer. The vault's payload is written on every change
// and holds tens of thousands of strings; building a document tree first costs more than the whole
// write to disk, so the records write themselves through these helpers.
void appendJsonString(QByteArray& out, QStringView text);
void appendJsonString(QByteArray& out, QByteArrayView latin1Text);
void appendJsonKey(QByteArray& out, const char* key, bool first = false); // ,"key":

// Parses JSON text into a document, refusing nesting deeper than maxDepth before any tree is built
// (deep nesting would otherwise cost stack and memory). Throws FormatError(message) for text that
// is not JSON or nests too deep.
[[nodiscard]] Json parseJsonText(QByteArrayView text, int maxDepth, const char* message);

} // namespace ombrel

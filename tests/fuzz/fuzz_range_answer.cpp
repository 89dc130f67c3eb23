// libFuzzer harness for the breach range answer: the input's first line is the hash suffix looked for,
// the rest the answer's body (both UTF-8). countInRangeAnswer must give what a plain reading of the
// format gives: the first line that splits at ":" into exactly the suffix and a count decides; its
// count (trimmed) must be decimal digits within qint64, else FormatError; no such line means 0.
#include "core/base/errors.h"
#include "core/net/breach_check.h"
#include "tests/fuzz/fuzz_check.h"

#include <QRegularExpression>

#include <optional>

using namespace ombrel;

namespace {

// nullopt: the answer is malformed.
std::optional<qint64> expectedCount(const QString& body, const QString& suffix)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    for (const QString& line : body.split(lineEnd)) {
        const QStringList parts = line.split(u':');
        if (parts.size() != 2 || parts[0] != suffix)
            continue;
        const QString count = parts[1].trimmed();
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        bool ok = false;
        const qint64 value = count.toLongLong(&ok);
        if (!digits.match(count).hasMatch() || !ok)
            return std::nullopt;
        return value;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input = fuzz::bytesOf(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QString suffix = QString::fromUtf8(newline < 0 ? input : input.first(newline));
    const QString body = newline < 0 ? QString() : QString::fromUtf8(input.sliced(newline + 1));

    const std::optional<qint64> expected = expectedCount(body, suffix);
    std::optional<qint64> count;
    try {
        count = countInRangeAnswer(body, suffix);
    } catch (const FormatError&) {
    }
    FUZZ_CHECK(count == expected);
    return 0;
}

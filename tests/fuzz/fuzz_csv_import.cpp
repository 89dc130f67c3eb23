// libFuzzer harness for the CSV import: file bytes go through decodeCsvFile, parseCsv and previewImport
// against a vault of two entries (so the duplicate logic runs). Each step either succeeds or throws
// FormatError, and what succeeds must agree:
// - text that decodes is the file's bytes exactly (strict UTF-8 re-encodes to the same bytes);
// - rows written back as CSV with every field quoted parse as the same rows;
// - the preview accounts for every data row parseCsv sees (new + existing + without password), fails
//   with "Empty file" exactly when there are no rows, and only adds entries with a password, an id and
//   a title. A text that starts with "{" is read as a JSON export: its preview has no rows to agree
//   with, but adds only such entries too.
#include "core/base/errors.h"
#include "core/tools/importer.h"
#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <cstring>

using namespace ombrel;

namespace {

constexpr Micros kNow = 1'700'000'000'000'000;

const QList<Entry>& vaultEntries()
{
    static const QList<Entry> entries = [] {
        return QList<Entry>{Entry::Builder()
                                .id(QStringLiteral("0123456789abcdef"))
                                .title(QStringLiteral("Example"))
                                .url(QStringLiteral("https://www.example.com/login"))
                                .username(QStringLiteral("alice@example.com"))
                                .password(QStringLiteral("hunter2"))
                                .build(),
                            Entry::Builder()
                                .id(QStringLiteral("fedcba9876543210"))
                                .title(QStringLiteral("GitHub"))
                                .url(QStringLiteral("github.com"))
                                .username(QStringLiteral("Bob"))
                                .password(QStringLiteral("correct horse"))
                                .build()};
    }();
    return entries;
}

QString quotedCsv(const QList<QStringList>& rows)
{
    QString out;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                out.append(u',');
            out.append(u'"');
            out.append(QString(row[i]).replace(u'"', QStringLiteral("\"\"")));
            out.append(u'"');
        }
        out.append(QStringLiteral("\r\n"));
    }
    return out;
}

bool isId(const QString& id)
{
    return id.size() == 16 && std::all_of(id.begin(), id.end(),
                                          [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString text;
    try {
        text = decodeCsvFile(bytes);
    } catch (const FormatError&) {
        return 0;
    }
    FUZZ_CHECK(text.toUtf8() == bytes);

    const QList<QStringList> rows = parseCsv(text);
    FUZZ_CHECK(parseCsv(quotedCsv(rows)) == rows);

    // As the import tells them apart: the first character that is neither white space nor U+FEFF.
    qsizetype first = 0;
    while (first < text.size() && (text[first].isSpace() || text[first] == u'\xFEFF'))
        ++first;
    const bool json = first < text.size() && text[first] == u'{';
    ImportPreview preview;
    try {
        preview = previewImport(text, vaultEntries(), kNow);
    } catch (const FormatError& error) {
        if (!json)
            FUZZ_CHECK(rows.isEmpty() == (std::strcmp(error.what(), "Empty file") == 0));
        return 0;
    }
    if (!json) {
        FUZZ_CHECK(!rows.isEmpty());
        FUZZ_CHECK(preview.existing + preview.withoutPassword + preview.newEntries.size() == rows.size() - 1);
    }
    for (const Entry& entry : preview.newEntries) {
        FUZZ_CHECK(!entry.password().isEmpty());
        FUZZ_CHECK(!entry.title().isEmpty());
        FUZZ_CHECK(isId(entry.id()));
        FUZZ_CHECK(entry.createdAt() == kNow && entry.updatedAt() == kNow && entry.passwordChangedAt() == kNow);
    }
    return 0;
}

#include "core/importer.h"

#include "core/errors.h"

#include <QFile>
#include <QHashFunctions>
#include <QSet>
#include <QStringDecoder>

#include <array>

namespace ombrel {

namespace {

// Walks CSV text and hands each field and each row end to a sink:
//   bool wantField(int index)          - whether the sink needs the text of field index of this row
//   void field(int index, QString& s)  - the text of a wanted field (the sink may move it out)
//   void endRow(bool blank)            - the row ends; blank rows (one empty field) are to be dropped
// Runs of ordinary characters are copied in one step, and fields nobody wants are never copied, so
// the cost per row is small and the memory is one field.
template <typename Sink>
void walkCsv(QStringView text, Sink& sink)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = (n > 0 && p[0] == u'\xFEFF') ? 1 : 0;

    QString buffer;
    bool bufferUsed = false; // whether the field has any character, kept or not
    bool inQuotes = false;
    int fieldIndex = 0;
    bool firstFieldEmpty = false;
    bool keep = sink.wantField(0);

    const auto append = [&](qsizetype from, qsizetype to) {
        if (to > from) {
            bufferUsed = true;
            if (keep)
                buffer.append(QStringView(p + from, to - from));
        }
    };
    const auto endField = [&] {
        if (fieldIndex == 0)
            firstFieldEmpty = !bufferUsed;
        if (keep)
            sink.field(fieldIndex, buffer);
        buffer.clear();
        bufferUsed = false;
        ++fieldIndex;
        keep = sink.wantField(fieldIndex);
    };
    const auto endRow = [&] {
        endField();
        sink.endRow(fieldIndex == 1 && firstFieldEmpty);
        fieldIndex = 0;
        keep = sink.wantField(0);
    };

    while (i < n) {
        if (inQuotes) {
            qsizetype j = i;
            while (j < n && p[j] != u'"')
                ++j;
            append(i, j);
            if (j == n)
                break;
            if (j + 1 < n && p[j + 1] == u'"') {
                append(j, j + 1); // a doubled quote is one quote
                i = j + 2;
            } else {
                inQuotes = false;
                i = j + 1;
            }
            continue;
        }
        qsizetype j = i;
        while (j < n && p[j] != u'"' && p[j] != u',' && p[j] != u'\n' && p[j] != u'\r')
            ++j;
        append(i, j);
        if (j == n)
            break;
        i = j + 1;
        switch (p[j]) {
        case u'"':
            inQuotes = true;
            break;
        case u',':
            endField();
            break;
        case u'\r':
            if (i < n && p[i] == u'\n')
                ++i;
            endRow();
            break;
        default: // LF
            endRow();
            break;
        }
    }
    if (bufferUsed || fieldIndex > 0)
        endRow();
}

class RowCollector {
public:
    bool wantField(int) const { return true; }
    void field(int, QString& text) { m_row.append(std::move(text)); }
    void endRow(bool blank)
    {
        if (!blank)
            m_rows.append(std::move(m_row));
        m_row = {};
    }
    QList<QStringList> takeRows() { return std::move(m_rows); }

private:
    QList<QStringList> m_rows;
    QStringList m_row;
};

// The login identity used to skip what the vault already holds. Kept as three parts rather than
// one joined text, so no content of a cell can make two different logins look alike.
struct LoginKey {
    QString domain;   // lower-cased
    QString username; // lower-cased
    QString password; // exact
    bool operator==(const LoginKey&) const = default;
};

size_t qHash(const LoginKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.domain, key.username, key.password);
}

LoginKey loginKey(const QString& url, const QString& username, const QString& password)
{
    return {Entry::domainOf(url).toLower(), username.toLower(), password};
}

enum Role { Password, Title, Url, Username, Notes, Email, RoleCount };

// Header names per role, in order of preference (compared trimmed and lower-cased).
const std::array<QList<QStringView>, RoleCount> kAliases = {{
    {u"password", u"login_password"},
    {u"name", u"title", u"login_name"},
    {u"url", u"login_uri", u"website"},
    {u"username", u"login_username", u"user"},
    {u"note", u"notes", u"extra", u"comment"},
    {u"email"},
}};
constexpr int kMaxAliases = 4;

class PreviewBuilder {
public:
    PreviewBuilder(const QList<Entry>& existingEntries, Micros now) : m_now(now)
    {
        m_keys.reserve(existingEntries.size());
        for (const Entry& entry : existingEntries)
            m_keys.insert(loginKey(entry.url, entry.username, entry.password));
        for (auto& ranks : m_headerHits)
            ranks.fill(-1);
        m_column.fill(-1);
    }

    bool wantField(int index) const
    {
        if (m_inHeader)
            return true;
        for (const int column : m_column) {
            if (column == index)
                return true;
        }
        return false;
    }

    void field(int index, QString& text)
    {
        if (m_inHeader) {
            noteHeaderCell(index, text);
            return;
        }
        for (int role = 0; role < RoleCount; ++role) {
            if (m_column[role] == index)
                m_cells[role] = std::move(text);
        }
    }

    void endRow(bool blank)
    {
        if (blank)
            return; // only a blank line: no cell was kept
        if (m_inHeader) {
            finishHeader();
            return;
        }
        addRow();
        for (QString& cell : m_cells)
            cell.clear();
    }

    ImportPreview finish()
    {
        if (m_inHeader)
            throw FormatError("Empty file");
        return std::move(m_preview);
    }

private:
    void noteHeaderCell(int index, const QString& cell)
    {
        const QString name = cell.trimmed().toLower();
        for (int role = 0; role < RoleCount; ++role) {
            for (qsizetype rank = 0; rank < kAliases[role].size(); ++rank) {
                if (name == kAliases[role][rank] && m_headerHits[role][rank] < 0)
                    m_headerHits[role][rank] = index;
            }
        }
    }

    void finishHeader()
    {
        for (int role = 0; role < RoleCount; ++role) {
            for (const int hit : m_headerHits[role]) {
                if (hit >= 0) {
                    m_column[role] = hit;
                    break;
                }
            }
        }
        if (m_column[Password] < 0)
            throw FormatError("No password column");
        m_inHeader = false;
    }

    void addRow()
    {
        const QString& password = m_cells[Password];
        if (password.isEmpty()) {
            ++m_preview.withoutPassword;
            return;
        }
        const QString url = m_cells[Url].trimmed();
        QString username = m_cells[Username].trimmed();
        if (username.isEmpty())
            username = m_cells[Email].trimmed();
        const QString domain = Entry::domainOf(url);

        const qsizetype known = m_keys.size();
        m_keys.insert({domain.toLower(), username.toLower(), password});
        if (m_keys.size() == known) {
            ++m_preview.existing;
            return;
        }

        Entry entry = Entry::create(m_now);
        entry.title = m_cells[Title].trimmed();
        if (entry.title.isEmpty())
            entry.title = !domain.isEmpty() ? domain : !username.isEmpty() ? username : QStringLiteral("Tanpa nama");
        entry.username = username;
        entry.password = password;
        entry.url = url;
        entry.notes = m_cells[Notes].trimmed();
        m_preview.newEntries.append(std::move(entry));
    }

    Micros m_now;
    bool m_inHeader = true;
    std::array<std::array<int, kMaxAliases>, RoleCount> m_headerHits; // leftmost cell per alias
    std::array<int, RoleCount> m_column;                              // chosen cell per role, or -1
    std::array<QString, RoleCount> m_cells;                           // the current row's cells
    QSet<LoginKey> m_keys;
    ImportPreview m_preview;
};

[[noreturn]] void tooLarge()
{
    throw FormatError("File too large");
}

} // namespace

QString decodeCsvFile(const QByteArray& bytes)
{
    if (bytes.size() > kMaxCsvFileBytes)
        tooLarge();
    // Stateless: a sequence cut off at the end is an error, not state waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError("Not UTF-8 text");
    return text;
}

QString readCsvFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("Cannot open file");
    if (!file.isSequential() && file.size() > kMaxCsvFileBytes)
        tooLarge();
    // Read in chunks up to one byte past the limit, so even a device that reports no size or keeps
    // growing cannot make us hold more than the limit.
    constexpr qint64 kChunk = 1024 * 1024;
    QByteArray bytes;
    for (;;) {
        const qint64 want = qMin(kChunk, kMaxCsvFileBytes + 1 - bytes.size());
        const QByteArray chunk = file.read(want);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw FileError("Cannot read file");
            break;
        }
        bytes.append(chunk);
        if (bytes.size() > kMaxCsvFileBytes)
            tooLarge();
    }
    return decodeCsvFile(bytes);
}

QList<QStringList> parseCsv(const QString& text)
{
    RowCollector collector;
    walkCsv(text, collector);
    return collector.takeRows();
}

ImportPreview previewImport(const QString& text, const QList<Entry>& existingEntries, Micros now)
{
    PreviewBuilder builder(existingEntries, now);
    walkCsv(text, builder);
    return builder.finish();
}

} // namespace ombrel

#include "core/tools/importer.h"

#include "core/base/errors.h"
#include "core/base/random.h"

#include <QFile>
#include <QHashFunctions>
#include <QStringDecoder>

#include <array>
#include <vector>

namespace ombrel {

namespace {

// Walks CSV text and hands each field and each row end to a sink:
//   bool wantField(qsizetype index)          - whether the sink needs the text of field index of this row
//   void field(qsizetype index, QString& s)  - the text of a wanted field (the sink may move it out)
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
    qsizetype fieldIndex = 0;
    bool firstFieldEmpty = false;
    bool keep = sink.wantField(0);

    const auto append = [&](qsizetype from, qsizetype to) {
        if (to > from) {
            bufferUsed = true;
            if (keep && buffer.isEmpty()) // most fields are one run: allocate it exactly, once
                buffer = QString(reinterpret_cast<const QChar*>(p + from), to - from);
            else if (keep)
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
    bool wantField(qsizetype) const { return true; }
    void field(qsizetype, QString& text) { m_row.append(std::move(text)); }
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

// The login identity used to skip what the vault already holds: the URL's domain and the user name,
// both lower-cased, and the exact password. Compared as three separate texts, so no content of a cell
// can make two different logins look alike.
struct LoginKey {
    QString domain;
    QString username;
    QString password;
    bool operator==(const LoginKey&) const = default;
};

LoginKey loginKeyOf(const Entry& entry)
{
    return {Entry::domainOf(entry.url()).toLower(), entry.username().toLower(), entry.password()};
}

// A row that becomes a new entry. Rows are kept as plain texts until the whole file is read: their ids
// are drawn in one step at the end, and each entry is then built (and its JSON text written) once.
struct NewRow {
    QString title;
    QString username;
    QString password;
    QString url;
    QString notes;
    QString totp;
};

LoginKey loginKeyOf(const NewRow& row)
{
    return {Entry::domainOf(row.url).toLower(), row.username.toLower(), row.password};
}

// The set of known logins. It stores only each login's hash and where the login lives (an existing
// entry or a new one); the texts are rebuilt for comparison only when two hashes are equal. That keeps
// a 100 000-row import from copying and later freeing 300 000 key texts.
class LoginSet {
public:
    LoginSet(const QList<Entry>& existing, const QList<NewRow>& added) : m_existing(existing), m_added(added) {}

    void reserve(qsizetype logins)
    {
        qsizetype capacity = 16;
        while (capacity < 2 * logins)
            capacity *= 2;
        if (capacity > qsizetype(m_slots.size()))
            rehash(capacity);
    }

    // Adds the login of existing entry index (fromExisting) or of new entry index. Returns false when
    // an equal login is already in the set.
    bool insert(const LoginKey& key, bool fromExisting, qsizetype index)
    {
        if (2 * (m_count + 1) > qsizetype(m_slots.size()))
            rehash(qMax<qsizetype>(16, 2 * qsizetype(m_slots.size())));
        // The process's random seed: a crafted file cannot pile its rows into one probe chain.
        const size_t hash = qHashMulti(QHashSeed::globalSeed(), key.domain, key.username, key.password);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.ref == 0) {
                slot = {hash, fromExisting ? -(index + 1) : index + 1};
                ++m_count;
                return true;
            }
            if (slot.hash == hash && keyOf(slot) == key)
                return false;
        }
    }

private:
    struct Slot {
        size_t hash = 0;
        qsizetype ref = 0; // 0: free; > 0: new entry ref - 1; < 0: existing entry -ref - 1
    };

    LoginKey keyOf(const Slot& slot) const
    {
        return slot.ref > 0 ? loginKeyOf(m_added.at(slot.ref - 1)) : loginKeyOf(m_existing.at(-slot.ref - 1));
    }

    void rehash(qsizetype capacity)
    {
        std::vector<Slot> old(static_cast<size_t>(capacity));
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.ref == 0)
                continue;
            size_t i = slot.hash & mask;
            while (m_slots[i].ref != 0)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    const QList<Entry>& m_existing;
    const QList<NewRow>& m_added;
    std::vector<Slot> m_slots;
    qsizetype m_count = 0;
};

enum Role { Password, Title, Url, Username, Notes, Email, Totp, RoleCount };

// Header names per role, in order of preference (compared trimmed and lower-cased).
const std::array<QList<QStringView>, RoleCount> kAliases = {{
    {u"password", u"login_password"},
    {u"name", u"title", u"login_name"},
    {u"url", u"login_uri", u"website"},
    {u"username", u"login_username", u"user"},
    {u"note", u"notes", u"extra", u"comment"},
    {u"email"},
    {u"totp", u"login_totp", u"otpauth"},
}};
constexpr int kMaxAliases = 4;
constexpr qsizetype kIdBytes = 8;
const QString kUntitled = QStringLiteral("Tanpa nama");

class PreviewBuilder {
public:
    PreviewBuilder(const QList<Entry>& existingEntries, qsizetype expectedRows, Micros now)
        : m_now(now), m_keys(existingEntries, m_rows)
    {
        // Sized for the rows up front: growing a list of 100 000 entries moves them all several times.
        const qsizetype expectedEntries = qMin(expectedRows, kMaxImportEntries);
        m_rows.reserve(expectedEntries);
        m_keys.reserve(existingEntries.size() + expectedEntries);
        for (qsizetype i = 0; i < existingEntries.size(); ++i)
            m_keys.insert(loginKeyOf(existingEntries[i]), true, i);
        for (auto& ranks : m_headerHits)
            ranks.fill(-1);
        m_column.fill(-1);
    }

    bool wantField(qsizetype index) const
    {
        if (m_inHeader)
            return true;
        for (const qsizetype column : m_column) {
            if (column == index)
                return true;
        }
        return false;
    }

    void field(qsizetype index, QString& text)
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
        if (!blank && m_inHeader)
            finishHeader();
        else if (!blank)
            addRow();
        for (QString& cell : m_cells)
            cell = QString();
    }

    // One login read from elsewhere (a JSON export) with its cells by role, through the same rules as
    // a CSV row.
    void startLogins() { m_inHeader = false; }
    void addLogin(std::array<QString, RoleCount> cells)
    {
        m_cells = std::move(cells);
        addRow();
        for (QString& cell : m_cells)
            cell = QString();
    }

    ImportPreview finish()
    {
        if (m_inHeader)
            throw FormatError("Empty file");
        buildEntries();
        return std::move(m_preview);
    }

private:
    void noteHeaderCell(qsizetype index, const QString& cell)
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
            for (const qsizetype hit : m_headerHits[role]) {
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
        QString password = std::move(m_cells[Password]);
        if (password.isEmpty()) {
            ++m_preview.withoutPassword;
            return;
        }
        QString url = std::move(m_cells[Url]).trimmed();
        QString username = std::move(m_cells[Username]).trimmed();
        if (username.isEmpty())
            username = std::move(m_cells[Email]).trimmed();
        QString domain = Entry::domainOf(url);

        if (!m_keys.insert({domain.toLower(), username.toLower(), password}, false, m_rows.size())) {
            ++m_preview.existing;
            return;
        }
        if (m_rows.size() == kMaxImportEntries)
            throw FormatError("Too many entries");

        QString title = std::move(m_cells[Title]).trimmed();
        if (title.isEmpty())
            title = !domain.isEmpty() ? std::move(domain) : !username.isEmpty() ? username : kUntitled;
        m_rows.append({std::move(title), std::move(username), std::move(password), std::move(url),
                       std::move(m_cells[Notes]).trimmed(), std::move(m_cells[Totp]).trimmed()});
    }

    // Turns the kept rows into entries created, updated and password-changed now. Ids as
    // Entry::newId makes them (8 random bytes as 16 lower-case hexadecimal digits), drawn from the
    // secure source in one call for the whole import instead of one call per entry.
    void buildEntries()
    {
        static constexpr char16_t kHex[] = u"0123456789abcdef";
        const QByteArray raw = randomBytes(kIdBytes * m_rows.size());
        const auto* byte = reinterpret_cast<const uchar*>(raw.constData());
        m_preview.newEntries.reserve(m_rows.size());
        for (NewRow& row : m_rows) {
            QString id(2 * kIdBytes, Qt::Uninitialized);
            QChar* out = id.data();
            for (qsizetype k = 0; k < kIdBytes; ++k, ++byte) {
                *out++ = QChar(kHex[*byte >> 4]);
                *out++ = QChar(kHex[*byte & 0xF]);
            }
            m_preview.newEntries.append(Entry::Builder()
                                            .id(std::move(id))
                                            .title(std::move(row.title))
                                            .username(std::move(row.username))
                                            .password(std::move(row.password))
                                            .url(std::move(row.url))
                                            .notes(std::move(row.notes))
                                            .totp(std::move(row.totp))
                                            .createdAt(m_now)
                                            .updatedAt(m_now)
                                            .passwordChangedAt(m_now)
                                            .build());
            row = NewRow();
        }
        m_rows = QList<NewRow>();
    }

    Micros m_now;
    bool m_inHeader = true;
    std::array<std::array<qsizetype, kMaxAliases>, RoleCount> m_headerHits; // leftmost cell per alias
    std::array<qsizetype, RoleCount> m_column;                              // chosen cell per role, or -1
    std::array<QString, RoleCount> m_cells;                                 // the current row's cells
    ImportPreview m_preview;
    QList<NewRow> m_rows; // the rows that become new entries, in order
    LoginSet m_keys;      // after m_rows: it refers to them
};

[[noreturn]] void tooLarge()
{
    throw FormatError("File too large");
}

// An upper bound of the rows in most files: the LF count, or the CR count in a file of CR line ends.
qsizetype expectedRows(QStringView text)
{
    const qsizetype lf = std::count(text.begin(), text.end(), QLatin1Char('\n'));
    return 1 + (lf > 0 ? lf : std::count(text.begin(), text.end(), QLatin1Char('\r')));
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
    // A regular file is read in one step; after that (and for a device without a size) in chunks up
    // to one byte past the limit, so a file that grows or never ends cannot make us hold more.
    QByteArray bytes = file.isSequential() ? QByteArray() : file.read(file.size());
    constexpr qint64 kChunk = 1024 * 1024;
    for (;;) {
        if (file.error() != QFileDevice::NoError)
            throw FileError("Cannot read file");
        if (bytes.size() > kMaxCsvFileBytes)
            tooLarge();
        const QByteArray chunk = file.read(qMin(kChunk, kMaxCsvFileBytes + 1 - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes.append(chunk);
    }
    return decodeCsvFile(bytes);
}

QList<QStringList> parseCsv(const QString& text)
{
    RowCollector collector;
    walkCsv(text, collector);
    return collector.takeRows();
}

namespace {

// A text member of a JSON object, or empty when absent or not a text.
QString textOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? toQString(it->get_ref<const std::string&>()) : QString();
}

// Bitwarden's JSON export ({"encrypted":false,"items":[…]}, logins are items of type 1) and ombrel's
// own ({"entries":[…]}).
ImportPreview previewJsonImport(const QString& text, const QList<Entry>& existingEntries, Micros now)
{
    Json document;
    try {
        const QByteArray utf8 = text.toUtf8();
        document = Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception&) {
        throw FormatError("Not a JSON export");
    }
    if (!document.is_object())
        throw FormatError("Not a JSON export");
    const auto encrypted = document.find("encrypted");
    if (encrypted != document.end() && !(encrypted->is_boolean() && !encrypted->get<bool>()))
        throw FormatError("Encrypted export");

    const auto items = document.find("items");
    const auto entries = document.find("entries");
    const bool bitwarden = items != document.end() && items->is_array();
    const bool ours = !bitwarden && entries != document.end() && entries->is_array();
    if (!bitwarden && !ours)
        throw FormatError("Not a JSON export");
    const Json& list = bitwarden ? *items : *entries;
    PreviewBuilder builder(existingEntries, qsizetype(list.size()), now);
    builder.startLogins();
    for (const Json& item : list) {
        std::array<QString, RoleCount> cells;
        if (bitwarden) {
            // Secure notes, cards and identities hold no login.
            const auto type = item.is_object() ? item.find("type") : item.end();
            if (!item.is_object() || type == item.end() || !type->is_number_integer() || type->get<int>() != 1)
                continue;
            const auto login = item.find("login");
            const Json empty = Json::object();
            const Json& fields = login != item.end() && login->is_object() ? *login : empty;
            cells[Title] = textOf(item, "name");
            cells[Notes] = textOf(item, "notes");
            cells[Username] = textOf(fields, "username");
            cells[Password] = textOf(fields, "password");
            cells[Totp] = textOf(fields, "totp");
            const auto uris = fields.find("uris");
            if (uris != fields.end() && uris->is_array() && !uris->empty())
                cells[Url] = textOf(uris->front(), "uri");
        } else {
            cells[Title] = textOf(item, "title");
            cells[Notes] = textOf(item, "notes");
            cells[Username] = textOf(item, "username");
            cells[Password] = textOf(item, "password");
            cells[Url] = textOf(item, "url");
            cells[Totp] = textOf(item, "totp");
        }
        builder.addLogin(std::move(cells));
    }
    return builder.finish();
}

} // namespace

ImportPreview previewImport(const QString& text, const QList<Entry>& existingEntries, Micros now)
{
    // A CSV export starts with its header; a JSON export with "{".
    qsizetype first = 0;
    while (first < text.size() && (text[first].isSpace() || text[first] == u'\xFEFF'))
        ++first;
    if (first < text.size() && text[first] == u'{')
        return previewJsonImport(text, existingEntries, now);
    PreviewBuilder builder(existingEntries, expectedRows(text), now);
    walkCsv(text, builder);
    return builder.finish();
}

} // namespace ombrel

#include "core/vault/entry.h"

#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/random.h"
#include "core/vault/vault_reader.h"

namespace ombrel {

namespace {

// Time texts are ASCII without characters to escape: written as they are.
void appendTime(QByteArray& out, Micros instant)
{
    out.append('"');
    appendLocalTime(out, instant);
    out.append('"');
}

// How each kind of member value is written.
void writeValue(entrymember::RequiredText, QByteArray& out, const QString& text)
{
    appendJsonString(out, QStringView(text));
}
void writeValue(entrymember::Text, QByteArray& out, const QString& text)
{
    appendJsonString(out, QStringView(text));
}
void writeValue(entrymember::Flag, QByteArray& out, bool flag)
{
    out.append(flag ? "true" : "false");
}
void writeValue(entrymember::Time, QByteArray& out, Micros instant)
{
    appendTime(out, instant);
}
void writeValue(entrymember::History, QByteArray& out, const QList<PasswordHistory>& history)
{
    out.append('[');
    for (qsizetype i = 0; i < history.size(); ++i) {
        if (i > 0)
            out.append(',');
        history[i].appendJson(out);
    }
    out.append(']');
}
void writeValue(entrymember::Count, QByteArray& out, const std::optional<qint64>& count)
{
    if (count)
        out.append(QByteArray::number(*count));
    else
        out.append("null");
}

void writeValue(entrymember::OptionalText, QByteArray& out, const QString& text)
{
    appendJsonString(out, QStringView(text));
}

// Whether a member is written: every kind but OptionalText always is; a kind written only when set
// says so with an overload.
template <typename Kind, typename T>
bool isWritten(Kind, const T&)
{
    return true;
}
bool isWritten(entrymember::OptionalText, const QString& text)
{
    return !text.isEmpty();
}

// One member: its name (with the comma before it unless it is the first) and its value.
template <typename Kind, std::size_t N, typename T>
void writeMember(QByteArray& out, bool& first, const char (&key)[N], const T& value)
{
    if (!isWritten(Kind{}, value))
        return;
    if (!first)
        out.append(',');
    out.append(key, qsizetype(N - 1));
    writeValue(Kind{}, out, value);
    first = false;
}

Json parsed(const QByteArray& text)
{
    return Json::parse(text.constBegin(), text.constEnd());
}

// The history object's members, in written order, as the reader counts them for unknown members.
enum HistoryMember { kHistoryPassword, kHistoryChangedAt };

} // namespace

void PasswordHistory::appendJson(QByteArray& out) const
{
    out.append('{');
    bool first = true;
    unknown.write(out, UnknownMembers::kAtStart, first);
    writeMember<entrymember::RequiredText>(out, first, "\"password\":", password);
    unknown.write(out, kHistoryPassword, first);
    writeMember<entrymember::Time>(out, first, "\"changedAt\":", changedAt);
    unknown.write(out, kHistoryChangedAt, first);
    out.append('}');
}

Entry::Entry(Fields fields) : m_data(std::make_shared<const Data>(std::move(fields))) {}

Entry::Entry()
{
    // Default entries fill lists and optionals in many places: they share one representation.
    static const std::shared_ptr<const Data> empty = std::make_shared<const Data>(Fields());
    // Sharing the data also shares its once-flag and kept text, so default entries are encoded
    // once between them.
    m_data = empty;
}

bool Entry::operator==(const Entry& other) const
{
    // Copies share their data, so the pointer test spares them the field comparison. The kept JSON
    // text takes no part in equality.
    return m_data == other.m_data || m_data->fields == other.m_data->fields;
}

Entry Entry::edit(const Changes& changes, Micros now) const
{
    const Fields& current = m_data->fields;
    Fields next = current;
    const bool passwordChanged = changes.password && *changes.password != current.password;
    if (changes.title)
        next.title = *changes.title;
    if (changes.username)
        next.username = *changes.username;
    if (changes.url)
        next.url = *changes.url;
    if (changes.notes)
        next.notes = *changes.notes;
    if (changes.totp)
        next.totp = *changes.totp;
    next.favorite = changes.favorite;
    next.updatedAt = now;
    if (passwordChanged) {
        next.password = *changes.password;
        next.passwordChangedAt = now;
        next.breachCount.reset();
        if (!current.password.isEmpty()) {
            next.history.clear();
            next.history.reserve(kMaxHistory);
            next.history.append({current.password, current.passwordChangedAt});
            for (const PasswordHistory& item : current.history) {
                if (next.history.size() >= kMaxHistory)
                    break;
                next.history.append(item);
            }
        }
    }
    return Entry(std::move(next));
}

Entry Entry::withBreachCount(std::optional<qint64> count) const
{
    Fields next = m_data->fields;
    next.breachCount = count;
    return Entry(std::move(next));
}

Entry Entry::create(Micros now)
{
    Fields fields;
    fields.id = newId();
    fields.createdAt = now;
    fields.updatedAt = now;
    fields.passwordChangedAt = now;
    return Entry(std::move(fields));
}

QString Entry::newId()
{
    return QString::fromLatin1(randomBytes(8).toHex());
}

int Entry::compareTitles(QStringView a, QStringView b)
{
    const auto lowerAscii = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const qsizetype common = std::min(a.size(), b.size());
    // Only the part both titles have is walked. "Bank" against "bar" matches on b and a, then n
    // sorts before r, giving -1.
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        // Tested before equality, so even two equal characters beyond ASCII hand the whole titles
        // to toLower.
        if (x >= 0x80 || y >= 0x80)
            return QStringView(a.toString().toLower()).compare(QStringView(b.toString().toLower()));
        // Folding must go to lower case to agree with toLower: "_" lies between "Z" and "a", so
        // folding to upper case would sort it after the letters instead of before.
        if (lowerAscii(x) != lowerAscii(y))
            return lowerAscii(x) < lowerAscii(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QString Entry::domainOf(const QString& url)
{
    // Runs for every entry on import and in the health view, so plain scanning, not a pattern.
    QStringView text = QStringView(url).trimmed();
    if (text.isEmpty())
        return {};
    qsizetype letters = 0;
    while (letters < text.size() &&
           ((text[letters] >= u'a' && text[letters] <= u'z') || (text[letters] >= u'A' && text[letters] <= u'Z')))
        ++letters;
    // Letters alone are not a scheme: in "localhost:80/x" nine are counted, but "://" does not
    // follow, so nothing is removed and the result is "localhost:80".
    if (letters > 0 && text.sliced(letters).startsWith(u"://"))
        text = text.sliced(letters + 3);
    if (text.startsWith(u"www."))
        text = text.sliced(4);
    // Searched only after the scheme is gone, or the cut would fall on the slashes of "://".
    const qsizetype slash = text.indexOf(u'/');
    if (slash >= 0)
        text.truncate(slash);
    return text.toString();
}

void Entry::Fields::writeJson(QByteArray& out) const
{
    out.append('{');
    bool first = true;
    int index = UnknownMembers::kAtStart;
    unknown.write(out, index++, first);
#define OMBREL_WRITE_MEMBER(key, name, Kind)                                                                           \
    writeMember<entrymember::Kind>(out, first, "\"" key "\":", name);                                                  \
    unknown.write(out, index++, first);
    OMBREL_ENTRY_MEMBERS(OMBREL_WRITE_MEMBER)
#undef OMBREL_WRITE_MEMBER
    out.append('}');
}

void Entry::appendJson(QByteArray& out) const
{
    const Data& data = *m_data;
    // Copies on several threads may save at once: one writes the text and the others wait for it.
    // It is never rewritten, so after a zone reset each call encodes the fields again.
    std::call_once(data.written, [&data] {
        // Room for the members' names, the three times and ASCII texts, so most entries are written
        // without the buffer growing and are left without much spare capacity.
        const Fields& fields = data.fields;
        // Sizes are in UTF-16 units, so texts beyond ASCII may need more bytes. This only reserves
        // room; the buffer still grows when needed.
        qsizetype estimate = 256 + fields.id.size() + fields.title.size() + fields.username.size() +
                             fields.password.size() + fields.url.size() + fields.notes.size();
        for (const PasswordHistory& item : fields.history)
            estimate += 60 + item.password.size();
        data.json.reserve(estimate);
        // Read before the times are written: if the zone is reset meanwhile, the text keeps the
        // older number and is not taken for current.
        data.timeGeneration = localTimeGeneration();
        fields.writeJson(data.json);
    });
    // The kept text holds local times; after the zone was reset they are written afresh.
    if (data.timeGeneration == localTimeGeneration())
        out.append(data.json);
    else
        data.fields.writeJson(out);
}

Json Entry::toJson() const
{
    QByteArray text;
    appendJson(text);
    return parsed(text);
}

Entry Entry::fromJson(const Json& json)
{
    const std::string text = json.dump();
    return vaultreader::readEntry(QByteArrayView(text.data(), qsizetype(text.size())));
}

} // namespace ombrel

/*
 * Reads, changes and writes vault entries as JSON. On reading, fromJson checks each member through
 * small helpers that throw FormatError and fills a Fields, which becomes an Entry only once all
 * members have passed. An Entry points to shared constant data, so a change copies the fields,
 * alters the copy and wraps it in new data with no JSON text yet. On writing, the first appendJson
 * on that data encodes the fields and keeps the text for all copies; toJson parses the same text
 * back, so there is a single encoder to maintain.
 */
#include "core/vault/entry.h"

#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/random.h"

#include <cmath>
#include <limits>

namespace ombrel {

namespace {

// The message carries the member's name and not its value, so no password ends up in an error
// text. Because it never returns, callers may dereference their pointer right after the check.
[[noreturn]] void malformed(const char* what)
{
    throw FormatError(std::string("Malformed entry: ") + what);
}

// Null means the member is absent; a member holding JSON null gives a valid pointer, so callers
// test for that separately. The pointer leads into object and lasts no longer than it.
const Json* member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An optional string member: absent or null gives the empty text.
QString optionalText(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return {};
    if (!value->is_string())
        malformed(key);
    return toQString(value->get_ref<const std::string&>());
}

// Unlike optionalText, JSON null is refused here, while an empty string passes.
QString requiredText(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        malformed(key);
    return toQString(value->get_ref<const std::string&>());
}

Micros requiredTime(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        malformed(key);
    const auto instant = parseIsoDateTime(toQString(value->get_ref<const std::string&>()));
    if (!instant)
        malformed(key);
    return *instant;
}

// A count stored as a JSON number: an integer, or a whole float such as 3.0 written by a float-only
// JSON writer. Nothing for fractions and for values outside qint64 (converting those is undefined).
std::optional<qint64> wholeNumber(const Json& value)
{
    // Must come before the signed test: is_number_integer is also true for unsigned values, and
    // 2^63 read as qint64 would come out negative.
    if (value.is_number_unsigned()) {
        const auto n = value.get<quint64>();
        if (n > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(n);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        // -2^63 and 2^63 are exact doubles: everything in between converts.
        const double d = value.get<double>();
        // The upper bound is exclusive because 2^63 itself does not fit. NaN fails the
        // comparisons, so it never reaches the cast. 3.0 gives 3, 3.5 gives nothing.
        if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d))
            return qint64(d);
    }
    return std::nullopt;
}

// Time texts are ASCII without characters to escape: written as they are.
void appendTime(QByteArray& out, Micros instant)
{
    out.append('"');
    appendLocalTime(out, instant);
    out.append('"');
}

// A member's name, with the comma before it unless it is the first: one append of a constant.
template <std::size_t N>
void appendKey(QByteArray& out, const char (&separatorAndKey)[N])
{
    // N counts the literal's closing zero byte, which must stay out of the text: for ,"url": N is
    // 8 and 7 bytes are appended.
    out.append(separatorAndKey, qsizetype(N - 1));
}

Json parsed(const QByteArray& text)
{
    return Json::parse(text.constBegin(), text.constEnd());
}

} // namespace

void PasswordHistory::appendJson(QByteArray& out) const
{
    out.append('{');
    appendJsonKey(out, "password", true);
    appendJsonString(out, QStringView(password));
    appendJsonKey(out, "changedAt");
    appendTime(out, changedAt);
    out.append('}');
}

Json PasswordHistory::toJson() const
{
    QByteArray text;
    appendJson(text);
    return parsed(text);
}

PasswordHistory PasswordHistory::fromJson(const Json& json)
{
    if (!json.is_object())
        malformed("history");
    return {requiredText(json, "password"), requiredTime(json, "changedAt")};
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
    // Setting the same password again is no change: the history, the breach count and
    // passwordChangedAt all stay.
    const bool passwordChanged = changes.password && *changes.password != current.password;
    if (changes.title)
        next.title = *changes.title;
    if (changes.username)
        next.username = *changes.username;
    if (changes.url)
        next.url = *changes.url;
    if (changes.notes)
        next.notes = *changes.notes;
    // Not optional like the rest: a Changes that leaves favorite at its default clears the mark.
    next.favorite = changes.favorite;
    next.updatedAt = now;
    if (passwordChanged) {
        next.password = *changes.password;
        next.passwordChangedAt = now;
        next.breachCount.reset();
        if (!current.password.isEmpty()) {
            next.history.clear();
            next.history.reserve(kMaxHistory);
            // Taken from current, since next already holds the new password and time. The stored
            // time is when the old password was set, not when it was replaced.
            next.history.append({current.password, current.passwordChangedAt});
            for (const PasswordHistory& item : current.history) {
                // With 20 items already kept, the password just replaced takes the first place, 19
                // older ones follow and the oldest is dropped.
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
    appendKey(out, "{\"id\":");
    appendJsonString(out, QStringView(id));
    appendKey(out, ",\"title\":");
    appendJsonString(out, QStringView(title));
    appendKey(out, ",\"username\":");
    appendJsonString(out, QStringView(username));
    appendKey(out, ",\"password\":");
    appendJsonString(out, QStringView(password));
    appendKey(out, ",\"url\":");
    appendJsonString(out, QStringView(url));
    appendKey(out, ",\"notes\":");
    appendJsonString(out, QStringView(notes));
    appendKey(out, ",\"favorite\":");
    out.append(favorite ? "true" : "false");
    appendKey(out, ",\"createdAt\":");
    appendTime(out, createdAt);
    appendKey(out, ",\"updatedAt\":");
    appendTime(out, updatedAt);
    appendKey(out, ",\"passwordChangedAt\":");
    appendTime(out, passwordChangedAt);
    appendKey(out, ",\"history\":");
    out.append('[');
    for (qsizetype i = 0; i < history.size(); ++i) {
        if (i > 0)
            out.append(',');
        history[i].appendJson(out);
    }
    out.append(']');
    appendKey(out, ",\"breachCount\":");
    // No count is written as null, which differs from a count of 0; fromJson reads null back as no
    // count.
    if (breachCount)
        out.append(QByteArray::number(*breachCount));
    else
        out.append("null");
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
    if (!json.is_object())
        malformed("not an object");
    Fields entry;
    entry.id = requiredText(json, "id");
    entry.title = optionalText(json, "title");
    entry.username = optionalText(json, "username");
    entry.password = optionalText(json, "password");
    entry.url = optionalText(json, "url");
    entry.notes = optionalText(json, "notes");
    if (const Json* favorite = member(json, "favorite"); favorite && !favorite->is_null()) {
        if (!favorite->is_boolean())
            malformed("favorite");
        entry.favorite = favorite->get<bool>();
    }
    entry.createdAt = requiredTime(json, "createdAt");
    entry.updatedAt = requiredTime(json, "updatedAt");
    entry.passwordChangedAt = requiredTime(json, "passwordChangedAt");
    if (const Json* history = member(json, "history"); history && !history->is_null()) {
        if (!history->is_array())
            malformed("history");
        // Items keep their stored order, and a list longer than kMaxHistory is taken whole; the
        // limit applies when edit next pushes a password.
        entry.history.reserve(qsizetype(history->size()));
        for (const Json& item : *history)
            entry.history.append(PasswordHistory::fromJson(item));
    }
    if (const Json* count = member(json, "breachCount"); count && !count->is_null()) {
        // A count that is present but unusable, such as 2.5 or a string, is refused and not read
        // as "no count".
        entry.breachCount = wholeNumber(*count);
        if (!entry.breachCount)
            malformed("breachCount");
    }
    return Entry(std::move(entry));
}

} // namespace ombrel

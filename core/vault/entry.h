#pragma once

#include "core/base/json.h"
#include "core/base/local_time.h"
#include "core/vault/unknown_members.h"

#include <QList>
#include <QString>
#include <QStringDecoder>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

// An earlier password of an entry and when it had been set.
struct PasswordHistory {
    QString password;
    Micros changedAt = 0;
    UnknownMembers unknown; // members of a later version, after "password" (0) or "changedAt" (1)

    void appendJson(QByteArray& out) const;

    bool operator==(const PasswordHistory&) const = default;
};

// The kinds of value an entry member holds: each says the field's type; the vault reader and the
// entry's writer say how it is read and written.
namespace entrymember {
struct RequiredText { // a string, required
    using Type = QString;
};
struct Text { // a string; absent or null is the empty text
    using Type = QString;
};
struct Flag { // a boolean; absent or null is false
    using Type = bool;
};
struct Time { // a time text, required
    using Type = Micros;
};
struct History { // an array of history objects; absent or null is none
    using Type = QList<PasswordHistory>;
};
struct Count { // an integer, or null (none); absent is none
    using Type = std::optional<qint64>;
};
struct OptionalText { // a string written only when not empty; absent or null is the empty text
    using Type = QString;
};
} // namespace entrymember

// The entry object's members in the order they are written: key, field name, kind. The fields, their
// accessors, the Builder's setters, the vault reader and the writer are all made from this list, so a
// new member is one line here (and, for a new kind of value, its reading and writing).
#define OMBREL_ENTRY_MEMBERS(X)                                                                                        \
    X("id", id, RequiredText)                                                                                          \
    X("title", title, Text)                                                                                            \
    X("username", username, Text)                                                                                      \
    X("password", password, Text)                                                                                      \
    X("url", url, Text)                                                                                                \
    X("notes", notes, Text)                                                                                            \
    X("favorite", favorite, Flag)                                                                                      \
    X("createdAt", createdAt, Time)                                                                                    \
    X("updatedAt", updatedAt, Time)                                                                                    \
    X("passwordChangedAt", passwordChangedAt, Time)                                                                    \
    X("history", history, History)                                                                                     \
    X("breachCount", breachCount, Count)                                                                               \
    X("totp", totp, OptionalText)

// One login. An immutable value: its fields are read through accessors, and a change builds a new
// Entry (edit, withBreachCount, or a Builder). Each Entry keeps its compact JSON text (the form stored
// in the vault), written once at its first save, so later saves concatenate kept texts instead of
// encoding every entry again. Copies share one representation; copying is a reference count.
class Entry {
public:
    class Builder;

    static constexpr int kMaxHistory = 20;

    // What an edit changes: favorite is always given, every other field only when set.
    struct Changes {
        bool favorite = false;
        std::optional<QString> title;
        std::optional<QString> username;
        std::optional<QString> password;
        std::optional<QString> url;
        std::optional<QString> notes;
        std::optional<QString> totp; // the one-time-password secret; a changed one is not kept in history
    };

    // Every text empty, every time 0, not a favourite, no history and no breach count.
    Entry();

    // One accessor per member: id(), title(), ..., history() (newest first; at most kMaxHistory items
    // through edit), breachCount().
#define OMBREL_ENTRY_ACCESSOR(key, name, Kind)                                                                         \
    [[nodiscard]] const entrymember::Kind::Type& name() const                                                          \
    {                                                                                                                  \
        return m_data->fields.name;                                                                                    \
    }
    OMBREL_ENTRY_MEMBERS(OMBREL_ENTRY_ACCESSOR)
#undef OMBREL_ENTRY_ACCESSOR
    // The members of a later version that the entry was read with; written back where they stood.
    [[nodiscard]] const UnknownMembers& unknownMembers() const
    {
        return m_data->fields.unknown;
    }

    // Applies the changes at time now: updatedAt always moves to now; a password that differs from the
    // current one moves passwordChangedAt, clears breachCount and (when the old one was not empty)
    // pushes the old password onto the history, which keeps its kMaxHistory newest items.
    [[nodiscard]] Entry edit(const Changes& changes, Micros now) const;

    // The same entry with the breach count found by a breach check. Not an edit: updatedAt stays.
    [[nodiscard]] Entry withBreachCount(std::optional<qint64> count) const;

    // A new entry with a fresh id, created, updated and password-changed at now.
    [[nodiscard]] static Entry create(Micros now);

    // 16 lower-case hexadecimal digits from 8 random bytes.
    [[nodiscard]] static QString newId();

    // Compares two titles as their lower-case forms (QString::toLower) compare: the order of the entry
    // list, in which a vault is saved. Lower-cases them only when the first difference involves a
    // character beyond ASCII.
    [[nodiscard]] static int compareTitles(QStringView a, QStringView b);

    [[nodiscard]] QString domain() const
    {
        return domainOf(url());
    }
    // The host part of a web address, for display and matching: trimmed, one leading scheme
    // ("https://") and one leading lower-case "www." removed, cut at the first "/". Case, port and a
    // query without a slash before it stay.
    [[nodiscard]] static QString domainOf(const QString& url);

    // Members in the fixed order, all always written, and the unknown members where they stood.
    // appendJson appends the same object as compact JSON text (the form stored in the vault), which is
    // the kept text.
    [[nodiscard]] Json toJson() const;
    void appendJson(QByteArray& out) const;
    // Reads the entry through the vault's reader (see VaultPayload). Throws FormatError for a missing
    // or non-string "id", a missing or unreadable time, or a member of the wrong JSON type.
    [[nodiscard]] static Entry fromJson(const Json& json);

    [[nodiscard]] bool operator==(const Entry& other) const;

private:
    struct Fields {
#define OMBREL_ENTRY_FIELD(key, name, Kind) entrymember::Kind::Type name{};
        OMBREL_ENTRY_MEMBERS(OMBREL_ENTRY_FIELD)
#undef OMBREL_ENTRY_FIELD
        UnknownMembers unknown;

        bool operator==(const Fields&) const = default;
        void writeJson(QByteArray& out) const;
    };

    struct Data {
        explicit Data(Fields from) : fields(std::move(from)) {}

        Fields fields;
        // The compact JSON text of fields, written by the first appendJson (a vault opened only to be
        // read never pays for it), with the local-time generation its times were written with.
        mutable std::once_flag written;
        mutable QByteArray json;
        mutable unsigned timeGeneration = 0;
    };

    explicit Entry(Fields fields);

    std::shared_ptr<const Data> m_data;
};

// Builds an Entry field by field, for code that makes entries from outside input (the editor, the
// importer, the command line, the vault reader) and for tests. Starts empty, or from an entry's
// fields; build() makes the entry and writes its JSON text once.
//
//     Entry entry = Entry::Builder(Entry::create(now)).title(name).password(secret).build();
class Entry::Builder {
public:
    Builder() = default;
    explicit Builder(const Entry& from) : m_fields(from.m_data->fields) {}

#define OMBREL_ENTRY_SETTER(key, name, Kind)                                                                           \
    Builder& name(entrymember::Kind::Type value)                                                                       \
    {                                                                                                                  \
        return set(m_fields.name, std::move(value));                                                                   \
    }
    OMBREL_ENTRY_MEMBERS(OMBREL_ENTRY_SETTER)
#undef OMBREL_ENTRY_SETTER
    Builder& unknownMembers(UnknownMembers value)
    {
        return set(m_fields.unknown, std::move(value));
    }

    [[nodiscard]] Entry build() const&
    {
        return Entry(m_fields);
    }
    [[nodiscard]] Entry build() &&
    {
        return Entry(std::move(m_fields));
    }

private:
    template <typename T, typename V>
    Builder& set(T& field, V&& value)
    {
        field = std::forward<V>(value);
        return *this;
    }

    Fields m_fields;
};

// JSON text conversion helpers shared by the records (nlohmann holds UTF-8 std::string).
// QString::fromUtf8 drops a leading U+FEFF as a byte-order mark; here it is part of the text (a password
// may begin with it), so a text that starts with one is decoded keeping it.
[[nodiscard]] inline QString toQString(std::string_view s)
{
    if (s.starts_with("\xEF\xBB\xBF")) {
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(s.data(), qsizetype(s.size())));
    }
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
[[nodiscard]] inline std::string toStdString(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

} // namespace ombrel

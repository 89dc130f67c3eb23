#pragma once

#include "core/base/json.h"
#include "core/base/local_time.h"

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

    [[nodiscard]] Json toJson() const;
    void appendJson(QByteArray& out) const;
    // Throws FormatError when "password" or "changedAt" is missing or of the wrong type.
    [[nodiscard]] static PasswordHistory fromJson(const Json& json);

    bool operator==(const PasswordHistory&) const = default;
};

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
    };

    // Every text empty, every time 0, not a favourite, no history and no breach count.
    Entry();

    [[nodiscard]] const QString& id() const { return m_data->fields.id; }
    [[nodiscard]] const QString& title() const { return m_data->fields.title; }
    [[nodiscard]] const QString& username() const { return m_data->fields.username; }
    [[nodiscard]] const QString& password() const { return m_data->fields.password; }
    [[nodiscard]] const QString& url() const { return m_data->fields.url; }
    [[nodiscard]] const QString& notes() const { return m_data->fields.notes; }
    [[nodiscard]] bool favorite() const { return m_data->fields.favorite; }
    [[nodiscard]] Micros createdAt() const { return m_data->fields.createdAt; }
    [[nodiscard]] Micros updatedAt() const { return m_data->fields.updatedAt; }
    [[nodiscard]] Micros passwordChangedAt() const { return m_data->fields.passwordChangedAt; }
    // Newest first; at most kMaxHistory items through edit.
    [[nodiscard]] const QList<PasswordHistory>& history() const { return m_data->fields.history; }
    [[nodiscard]] const std::optional<qint64>& breachCount() const { return m_data->fields.breachCount; }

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

    [[nodiscard]] QString domain() const { return domainOf(url()); }
    // The host part of a web address, for display and matching: trimmed, one leading scheme
    // ("https://") and one leading lower-case "www." removed, cut at the first "/". Case, port and a
    // query without a slash before it stay.
    [[nodiscard]] static QString domainOf(const QString& url);

    // Members in the fixed order, all always written. appendJson appends the same object as compact
    // JSON text (the form stored in the vault), which is the kept text.
    [[nodiscard]] Json toJson() const;
    void appendJson(QByteArray& out) const;
    // Throws FormatError for a missing or non-string "id", a missing or unreadable time, or a member
    // of the wrong JSON type.
    [[nodiscard]] static Entry fromJson(const Json& json);

    [[nodiscard]] bool operator==(const Entry& other) const;

private:
    struct Fields {
        QString id;
        QString title;
        QString username;
        QString password;
        QString url;
        QString notes;
        bool favorite = false;
        Micros createdAt = 0;
        Micros updatedAt = 0;
        Micros passwordChangedAt = 0;
        QList<PasswordHistory> history;
        std::optional<qint64> breachCount;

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

    Builder& id(QString value) { return set(m_fields.id, std::move(value)); }
    Builder& title(QString value) { return set(m_fields.title, std::move(value)); }
    Builder& username(QString value) { return set(m_fields.username, std::move(value)); }
    Builder& password(QString value) { return set(m_fields.password, std::move(value)); }
    Builder& url(QString value) { return set(m_fields.url, std::move(value)); }
    Builder& notes(QString value) { return set(m_fields.notes, std::move(value)); }
    Builder& favorite(bool value) { return set(m_fields.favorite, value); }
    Builder& createdAt(Micros value) { return set(m_fields.createdAt, value); }
    Builder& updatedAt(Micros value) { return set(m_fields.updatedAt, value); }
    Builder& passwordChangedAt(Micros value) { return set(m_fields.passwordChangedAt, value); }
    Builder& history(QList<PasswordHistory> value) { return set(m_fields.history, std::move(value)); }
    Builder& breachCount(std::optional<qint64> value) { return set(m_fields.breachCount, value); }

    [[nodiscard]] Entry build() const& { return Entry(m_fields); }
    [[nodiscard]] Entry build() && { return Entry(std::move(m_fields)); }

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

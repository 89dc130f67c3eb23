#pragma once

#include "core/base/json.h"
#include "core/base/local_time.h"

#include <QList>
#include <QString>
#include <QStringDecoder>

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

// One login. An immutable value: a change builds a new Entry (see edit).
struct Entry {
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
    QList<PasswordHistory> history; // newest first, at most kMaxHistory through edit
    std::optional<qint64> breachCount;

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

    // Applies the changes at time now: updatedAt always moves to now; a password that differs from the
    // current one moves passwordChangedAt, clears breachCount and (when the old one was not empty)
    // pushes the old password onto the history, which keeps its kMaxHistory newest items.
    [[nodiscard]] Entry edit(const Changes& changes, Micros now) const;

    // A new entry with a fresh id, created, updated and password-changed at now.
    [[nodiscard]] static Entry create(Micros now);

    // 16 lower-case hexadecimal digits from 8 random bytes.
    [[nodiscard]] static QString newId();

    [[nodiscard]] QString domain() const { return domainOf(url); }
    // The host part of a web address, for display and matching: trimmed, one leading scheme
    // ("https://") and one leading lower-case "www." removed, cut at the first "/". Case, port and a
    // query without a slash before it stay.
    [[nodiscard]] static QString domainOf(const QString& url);

    // Members in the fixed order, all always written. appendJson writes the same object as compact
    // JSON text (the form stored in the vault).
    [[nodiscard]] Json toJson() const;
    void appendJson(QByteArray& out) const;
    // Throws FormatError for a missing or non-string "id", a missing or unreadable time, or a member
    // of the wrong JSON type.
    [[nodiscard]] static Entry fromJson(const Json& json);

    bool operator==(const Entry&) const = default;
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

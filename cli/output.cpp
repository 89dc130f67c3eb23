#include "cli/output.h"

#include "core/base/local_time.h"

#include <cstdio>

namespace ombrel::cli {

QString printable(const QString& text, bool keepLineBreaks)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        if (control && !(keepLineBreaks && u == u'\n'))
            c = QChar(0xfffd);
    }
    return out;
}

QString quoted(const QString& text)
{
    return u'"' + printable(text) + u'"';
}

void writeOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

void writeOutLine(const QString& line)
{
    writeOut(line.toUtf8() + '\n');
}

void writeJson(const Json& json)
{
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    writeOut(QByteArray::fromStdString(text) + '\n');
}

QString listLine(const Entry& entry)
{
    QString line = entry.id() + u'\t' + printable(entry.title()) + u'\t' + printable(entry.username()) + u'\t' +
                   printable(entry.url());
    if (entry.favorite())
        line += QStringLiteral("\t*");
    return line;
}

Json listJson(const Entry& entry)
{
    Json json = Json::object();
    json["id"] = toStdString(entry.id());
    json["title"] = toStdString(entry.title());
    json["username"] = toStdString(entry.username());
    json["url"] = toStdString(entry.url());
    json["favorite"] = entry.favorite();
    return json;
}

QString detailText(const Entry& entry, bool reveal)
{
    QString text;
    const auto line = [&text](const char* label, const QString& value) {
        text += QLatin1String(label) + QStringLiteral(": ") + value + u'\n';
    };
    line("id", entry.id());
    line("title", printable(entry.title()));
    line("username", printable(entry.username()));
    if (reveal)
        line("password", printable(entry.password()));
    else
        line("password", entry.password().isEmpty() ? QString() : QStringLiteral("(hidden, see --reveal)"));
    line("url", printable(entry.url()));
    if (!entry.totp().isEmpty())
        line("one-time code", reveal ? printable(entry.totp()) : QStringLiteral("(secret hidden, see totp)"));
    // Later lines of the notes are indented so they cannot pass for fields.
    line("notes", printable(entry.notes(), true).replace(u'\n', QStringLiteral("\n  ")));
    line("favorite", entry.favorite() ? QStringLiteral("yes") : QStringLiteral("no"));
    line("created", formatLocalTime(entry.createdAt()));
    line("updated", formatLocalTime(entry.updatedAt()));
    line("password changed", formatLocalTime(entry.passwordChangedAt()));
    line("breach count", entry.breachCount() ? QString::number(*entry.breachCount()) : QStringLiteral("not checked"));
    line("earlier passwords", QString::number(entry.history().size()));
    if (reveal) {
        for (const PasswordHistory& item : entry.history())
            text += QStringLiteral("  ") + formatLocalTime(item.changedAt) + u' ' + printable(item.password) + u'\n';
    }
    text.chop(1);
    return text;
}

Json detailJson(const Entry& entry, bool reveal)
{
    Json json = entry.toJson();
    if (!reveal) {
        json.erase("password");
        json.erase("totp");
        for (Json& item : json["history"])
            item.erase("password");
    }
    return json;
}

} // namespace ombrel::cli

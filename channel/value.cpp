#include "channel/value.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace ombrel::channel {

std::optional<bool> Value::toBool() const
{
    if (const bool* value = std::get_if<bool>(&m_data))
        return *value;
    return std::nullopt;
}

std::optional<qint64> Value::toInt() const
{
    if (const qint64* value = std::get_if<qint64>(&m_data))
        return *value;
    return std::nullopt;
}

std::optional<QString> Value::toText() const
{
    if (const QString* value = std::get_if<QString>(&m_data))
        return *value;
    return std::nullopt;
}

std::optional<QByteArray> Value::toBytes() const
{
    if (const QByteArray* value = std::get_if<QByteArray>(&m_data))
        return *value;
    return std::nullopt;
}

const Value::Map* Value::toMap() const
{
    if (const auto* value = std::get_if<std::shared_ptr<const Map>>(&m_data))
        return value->get();
    return nullptr;
}

const Value* Value::find(const QString& key) const
{
    const Map* map = toMap();
    if (map == nullptr)
        return nullptr;
    const auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

int Value::depth() const
{
    const Map* map = toMap();
    if (map == nullptr)
        return 0;
    int deepest = 0;
    for (const auto& [key, member] : *map)
        deepest = std::max(deepest, member.depth());
    return deepest + 1;
}

namespace {

QString quoted(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

QString Value::toDebugString() const
{
    switch (type()) {
    case Type::null:
        return QStringLiteral("null");
    case Type::boolean:
        return *toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::integer:
        return QString::number(*toInt());
    case Type::text:
        return quoted(*toText());
    case Type::bytes:
        return QStringLiteral("h'") + QString::fromLatin1(toBytes()->toHex()) + QLatin1Char('\'');
    case Type::map: {
        QStringList members;
        for (const auto& [key, member] : *toMap())
            members.append(quoted(key) + QStringLiteral(": ") + member.toDebugString());
        return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return {};
}

bool operator==(const Value& a, const Value& b)
{
    if (a.type() != b.type())
        return false;
    if (a.type() == Value::Type::map)
        return *a.toMap() == *b.toMap();
    return a.m_data == b.m_data;
}

char* toString(const Value& value)
{
    const QByteArray text = value.toDebugString().toUtf8();
    char* out = new char[size_t(text.size()) + 1];
    std::memcpy(out, text.constData(), size_t(text.size()) + 1);
    return out;
}

} // namespace ombrel::channel

#pragma once

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace ombrel::channel {

// One value carried by the channel: null, a bool, a 64-bit integer, a text, a byte array, or a map
// from texts to values (maps may nest, up to kMaxDepth levels on the wire). Values are immutable and
// cheap to copy (maps are shared); they cross the channel as encoded copies (channel/codec.h).
class Value {
public:
    enum class Type { null, boolean, integer, text, bytes, map };
    using Map = std::map<QString, Value>;

    // Maps nested deeper than this (a map directly holding maps counts 2) do not decode, or encode.
    static constexpr int kMaxDepth = 32;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : m_data(value) {}
    // clang-format 14 cannot lay out a requires-clause.
    // clang-format off
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char> &&
                 (std::is_signed_v<I> ? sizeof(I) <= 8 : sizeof(I) < 8))
    Value(I value) : m_data(qint64(value))
    {}
    // clang-format on
    Value(QString value) : m_data(std::move(value)) {}
    Value(const char* utf8) : m_data(QString::fromUtf8(utf8)) {}
    Value(QByteArray value) : m_data(std::move(value)) {}
    Value(Map value) : m_data(std::make_shared<const Map>(std::move(value))) {}

    [[nodiscard]] Type type() const { return Type(m_data.index()); }
    [[nodiscard]] bool isNull() const { return type() == Type::null; }

    // Each accessor gives the value when it is of that type, none otherwise.
    [[nodiscard]] std::optional<bool> toBool() const;
    [[nodiscard]] std::optional<qint64> toInt() const;
    [[nodiscard]] std::optional<QString> toText() const;
    [[nodiscard]] std::optional<QByteArray> toBytes() const;
    // The map itself, or nullptr when this is not a map; valid as long as this value.
    [[nodiscard]] const Map* toMap() const;

    // The member under the key when this is a map holding it, nullptr otherwise.
    [[nodiscard]] const Value* find(const QString& key) const;

    // How many map levels this value holds: 0 for a scalar, 1 for a map of scalars, ...
    [[nodiscard]] int depth() const;

    // A readable form for test failures and debugging: {"a": 1, "b": h'00ff'}. Shows byte arrays and
    // texts in full, so never use it on secrets outside tests.
    [[nodiscard]] QString toDebugString() const;

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, qint64, QString, QByteArray, std::shared_ptr<const Map>> m_data;
};

// For QCOMPARE failure messages.
char* toString(const Value& value);

} // namespace ombrel::channel

#include "core/base/base64.h"

#include "core/base/side_thread.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace ombrel {

std::string encodeBase64(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    return std::string(encoded.constData(), std::size_t(encoded.size()));
}

std::optional<QByteArray> decodeBase64(const std::string& text)
{
    return decodeBase64(QByteArrayView(text.data(), qsizetype(text.size())));
}

namespace {

// Four tables, one per place in a group of four characters: each gives its character's six bits
// already at their place in the group's three bytes (in memory order), so a group decodes to the OR
// of four lookups. Every byte outside the alphabet gives kInvalid.
constexpr std::uint32_t kInvalid = 0x0100'0000;

struct DecodeTables {
    std::array<std::uint32_t, 256> place[4];
};

constexpr DecodeTables kTables = [] {
    DecodeTables tables{};
    for (auto& table : tables.place)
        table.fill(kInvalid);
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint32_t v = 0; v < 64; ++v) {
        const auto c = static_cast<unsigned char>(kAlphabet[v]);
        tables.place[0][c] = v << 2;
        tables.place[1][c] = (v >> 4) | ((v & 0xF) << 12);
        tables.place[2][c] = ((v >> 2) << 8) | ((v & 0x3) << 22);
        tables.place[3][c] = v << 16;
    }
    return tables;
}();

// One group of four characters: its three bytes in the low bytes, in memory order.
std::uint32_t groupWord(const unsigned char* in)
{
    const auto& [p0, p1, p2, p3] = kTables.place;
    return p0[in[0]] | p1[in[1]] | p2[in[2]] | p3[in[3]];
}

// Decodes whole groups of four characters; returns the OR of their words (kInvalid set: a byte outside
// the alphabet). Each group writes four bytes, the fourth to be overwritten by the next group's first:
// the caller leaves one byte of room after the last.
std::uint32_t decodeGroups(const unsigned char* in, qsizetype groups, unsigned char* to)
{
    std::uint32_t seen = 0;
    for (qsizetype g = 0; g < groups; ++g, in += 4, to += 3) {
        const std::uint32_t word = groupWord(in);
        seen |= word;
        std::memcpy(to, &word, 4);
    }
    return seen;
}

} // namespace

namespace {

// A text's shape: its length in bytes and how it splits into whole groups and a padded tail.
struct Shape {
    qsizetype padding = 0;
    qsizetype groups = 0; // whole groups without "="
    qsizetype length = 0;
    qsizetype rest = 0; // 0, or the 3 or 2 characters before "=" or "=="
};

std::optional<Shape> shapeOf(const unsigned char* in, qsizetype size)
{
    if (size % 4 != 0)
        return std::nullopt;
    Shape shape;
    shape.padding = size == 0 ? 0 : in[size - 1] != '=' ? 0 : in[size - 2] == '=' ? 2 : 1;
    shape.groups = (size - shape.padding) / 4;
    shape.length = (size - shape.padding) * 6 / 8;
    shape.rest = size - shape.padding - shape.groups * 4;
    return shape;
}

// The word of the padded tail (its rest - 1 bytes in the low bytes).
std::uint32_t tailWord(const unsigned char* tail, qsizetype rest)
{
    if (rest == 0)
        return 0;
    return kTables.place[0][tail[0]] | kTables.place[1][tail[1]] | (rest == 3 ? kTables.place[2][tail[2]] : 0);
}

// The OR of the words of whole groups, nothing written.
std::uint32_t scanGroups(const unsigned char* in, qsizetype groups)
{
    std::uint32_t seen = 0;
    for (qsizetype g = 0; g < groups; ++g, in += 4)
        seen |= groupWord(in);
    return seen;
}

// Runs first(0, split) here and second(split, groups) on a side thread when the text is long (and a
// thread is to be had), else first(0, groups); returns the OR of both.
template <typename Part>
std::uint32_t inTwoHalves(qsizetype size, qsizetype groups, const Part& part, qsizetype* split = nullptr)
{
    constexpr qsizetype kSplitCharacters = 1 << 20;
    qsizetype first = groups;
    std::uint32_t secondSeen = 0;
    std::optional<SideThread> side;
    if (size >= kSplitCharacters) {
        first = groups / 2;
        try {
            side.emplace([&] { secondSeen = part(first, groups); });
        } catch (const std::system_error&) {
            first = groups; // no thread to be had: all of it here
        }
    }
    std::uint32_t seen = part(0, first);
    if (side) {
        side->join();
        seen |= secondSeen;
    }
    if (split)
        *split = first;
    return seen;
}

} // namespace

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    // A vault's cipher text is megabytes of Base64. Accepted are whole groups of four characters of the
    // alphabet, the last group ending in one or two "="; bits left over after the last whole byte are
    // dropped. A long text is decoded in two halves at once.
    static_assert(std::endian::native == std::endian::little);
    constexpr qsizetype kSplitCharacters = 1 << 20;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype size = text.size();
    const auto shape = shapeOf(in, size);
    if (!shape)
        return std::nullopt;
    const qsizetype groups = shape->groups;
    // A long text is checked before its output is allocated, so a fault near its end costs nothing.
    if (size >= kSplitCharacters && !isBase64(text))
        return std::nullopt;
    QByteArray out(shape->length + 1, Qt::Uninitialized); // the room decodeGroups writes past its last byte
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    qsizetype first = groups; // the groups decoded here; the others on a side thread
    std::uint32_t secondSeen = 0;
    std::optional<SideThread> side;
    if (size >= kSplitCharacters) {
        first = groups / 2;
        try {
            side.emplace([&] { secondSeen = decodeGroups(in + first * 4, groups - first, to + first * 3); });
        } catch (const std::system_error&) {
            first = groups; // no thread to be had: all of it here
        }
    }
    // The halves must not write the same byte: this one stops a group short of the other's first byte
    // and decodes that group, its three bytes only, once the other is done.
    std::uint32_t seen = decodeGroups(in, side ? first - 1 : groups, to);
    if (side) {
        side->join();
        const std::uint32_t word = groupWord(in + (first - 1) * 4);
        std::memcpy(to + (first - 1) * 3, &word, 3);
        seen |= word | secondSeen;
    }
    if (shape->rest > 0) {
        const std::uint32_t word = tailWord(in + groups * 4, shape->rest);
        seen |= word;
        std::memcpy(to + groups * 3, &word, std::size_t(shape->rest - 1));
    }
    if (seen & kInvalid)
        return std::nullopt;
    out.resize(shape->length);
    return out;
}

bool isBase64(QByteArrayView text)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto shape = shapeOf(in, text.size());
    if (!shape)
        return false;
    const auto part = [&](qsizetype from, qsizetype to) { return scanGroups(in + from * 4, to - from); };
    const std::uint32_t seen =
        inTwoHalves(text.size(), shape->groups, part) | tailWord(in + shape->groups * 4, shape->rest);
    return !(seen & kInvalid);
}

std::optional<qsizetype> decodeBase64InPlace(char* text, qsizetype size, char* to)
{
    // Each group writes its three bytes (and a fourth, overwritten next) at or before the place of the
    // characters it read, so the output never reaches characters not yet read. Two halves at once: the
    // first writes at to, the second in its own place, moved behind the first's bytes once both are
    // done (the first's bytes end before the second's characters begin).
    auto* in = reinterpret_cast<unsigned char*>(text);
    auto* out = reinterpret_cast<unsigned char*>(to);
    const auto shape = shapeOf(in, size);
    if (!shape)
        return std::nullopt;
    const qsizetype groups = shape->groups;
    // The tail is read before any byte is written near it.
    const std::uint32_t tail = tailWord(in + groups * 4, shape->rest);
    const auto part = [&](qsizetype from, qsizetype until) {
        return decodeGroups(in + from * 4, until - from, from == 0 ? out : in + from * 4);
    };
    qsizetype split = groups;
    const std::uint32_t seen = inTwoHalves(size, groups, part, &split) | tail;
    if (split < groups)
        std::memmove(out + split * 3, in + split * 4, std::size_t((groups - split) * 3));
    if (shape->rest > 0)
        std::memcpy(out + groups * 3, &tail, std::size_t(shape->rest - 1));
    if (seen & kInvalid)
        return std::nullopt;
    return shape->length;
}

} // namespace ombrel

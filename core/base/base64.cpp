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

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    // A vault's cipher text is megabytes of Base64. Accepted are whole groups of four characters of the
    // alphabet, the last group ending in one or two "="; bits left over after the last whole byte are
    // dropped. A long text is decoded in two halves at once.
    static_assert(std::endian::native == std::endian::little);
    constexpr qsizetype kSplitCharacters = 1 << 20;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    const qsizetype padding = size == 0 ? 0 : in[size - 1] != '=' ? 0 : in[size - 2] == '=' ? 2 : 1;
    const qsizetype groups = (size - padding) / 4; // whole groups without "="
    const qsizetype length = (size - padding) * 6 / 8;
    QByteArray out(length + 1, Qt::Uninitialized); // the room decodeGroups writes past its last byte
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
    const qsizetype rest = size - padding - groups * 4; // 0, or the 3 or 2 characters before "=" or "=="
    if (rest > 0) {
        const unsigned char* tail = in + groups * 4;
        const std::uint32_t word =
            kTables.place[0][tail[0]] | kTables.place[1][tail[1]] | (rest == 3 ? kTables.place[2][tail[2]] : 0);
        seen |= word;
        std::memcpy(to + groups * 3, &word, std::size_t(rest - 1));
    }
    if (seen & kInvalid)
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace ombrel

#pragma once

#include <QString>

#include <span>

namespace ombrel {

// Random passwords and passphrases. Every random choice is a uniform draw in [0, n) from the
// process's cryptographically secure source (randomBelow in core/random.h: OpenSSL, rejection
// sampling, no modulo bias). Stateless otherwise; safe on any thread. Throws ombrel::Error only if
// the secure source fails.

// The character classes, without look-alikes (no l, I, O, 0 or 1), in their fixed order.
inline constexpr char kLowerChars[] = "abcdefghijkmnopqrstuvwxyz";
inline constexpr char kUpperChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr char kDigitChars[] = "23456789";
inline constexpr char kSymbolChars[] = "!@#$%^&*-_=+?";

struct PasswordOptions {
    int length = 20;
    bool upper = true;
    bool digits = true;
    bool symbols = true;
};

// A password of max(length, number of classes) characters: one from each included class (lower
// case always included), the rest from all included classes together, then shuffled uniformly.
[[nodiscard]] QString generatePassword(const PasswordOptions& options = {});

// words capitalised Indonesian words from passphraseWords(), drawn independently (repeats allowed),
// joined by "-"; one of them, chosen uniformly, carries a two-digit number 10..99 at its end
// ("Kopi-Pantai42-Bulan"). words must be at least 1: fewer throws std::invalid_argument.
[[nodiscard]] QString generatePassphrase(int words);

// The fixed word table: 315 distinct lower-case ASCII words of 2 to 9 letters. A drawn index selects
// by position, so the order is part of the format of generated passphrases.
[[nodiscard]] std::span<const char* const> passphraseWords();

} // namespace ombrel

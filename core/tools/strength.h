#pragma once

#include <QString>

namespace ombrel {

// Five-level password rating. Callers compare by index: at most weak (index 1) is too weak for a
// master password and flags a stored password in the health report.
enum class Strength { veryWeak = 0, weak = 1, fair = 2, strong = 3, veryStrong = 4 };

// The Indonesian label shown next to a rating ("Sangat lemah" ... "Sangat kuat").
[[nodiscard]] QString strengthLabel(Strength strength);

// The value's name as machine-readable text: "veryWeak", "weak", "fair", "strong", "veryStrong".
[[nodiscard]] QString strengthName(Strength strength);

[[nodiscard]] constexpr int strengthIndex(Strength strength)
{
    return static_cast<int>(strength);
}

// Rates a password. Pure and synchronous; never fails; safe on any thread. Lengths and distinct
// characters are counted in UTF-16 code units.
//
// Empty, a well-known password, or a well-known password followed by a run of digits and "!@#."
// rates veryWeak at once. Otherwise the rating comes from estimateBits.
[[nodiscard]] Strength estimateStrength(const QString& password);

// The entropy estimate behind estimateStrength for a password that is not empty and not well known:
// length × log2(pool), where the pool adds 26 for a-z, 26 for A-Z, 10 for 0-9 and 33 for anything
// else that occurs; × 0.6 when fewer than half the characters are distinct; −12 for each keyboard or
// counting sequence ("1234", "qwer", "password", ...) found in the lower-cased text. May be negative.
[[nodiscard]] double estimateBits(const QString& password);

// Maps bits to a rating; a value exactly on a threshold (28, 40, 60, 80) takes the higher level.
[[nodiscard]] Strength strengthForBits(double bits);

} // namespace ombrel

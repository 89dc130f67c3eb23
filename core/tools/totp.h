#pragma once

#include "core/base/local_time.h"
#include "core/base/secure_bytes.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace ombrel {

// Time-based one-time passwords (RFC 6238 over RFC 4226's HOTP): the six to eight digits a second
// factor asks for, computed from a shared secret and the current time.

enum class TotpAlgorithm { sha1, sha256, sha512 };

// Why a text is not a usable one-time-password secret. The UI says each in its own words.
enum class TotpProblem {
    notBase32,     // a character outside Base32 (A–Z, 2–7; spaces, hyphens and "=" padding allowed)
    tooShort,      // fewer than kMinKeyBytes bytes of key
    notTotp,       // an otpauth:// URI of another kind (hotp), or another scheme's URI
    missingSecret, // an otpauth://totp/ URI without "secret"
    badAlgorithm,  // "algorithm" other than SHA1, SHA256, SHA512
    badDigits,     // "digits" other than 6, 7 or 8
    badPeriod,     // "period" not a whole number of seconds from 1 to kMaxPeriod
};

// What a secret text says: the key bytes (in wiped memory) and how to turn them into codes.
struct TotpSpec {
    static constexpr int kMinKeyBytes = 10; // 80 bits: 16 Base32 characters, the shortest in common use
    static constexpr int kMaxKeyBytes = 1024;
    static constexpr int kMaxPeriod = 3600;

    SecureBytes key;
    TotpAlgorithm algorithm = TotpAlgorithm::sha1;
    int digits = 6;
    int period = 30; // seconds

    // Reads an "otpauth://totp/LABEL?secret=…" URI (scheme and parameter names in any letter case;
    // unknown parameters such as "issuer" are ignored) or a bare Base32 secret (any letter case,
    // spaces and hyphens between groups, "=" padding at the end). Surrounding white space is ignored.
    // Exactly one of the two results is set. An empty text is notBase32 (callers treat "no secret"
    // before asking).
    struct Parsed;
    [[nodiscard]] static Parsed parse(QStringView text);
};

struct TotpSpec::Parsed {
    std::optional<TotpSpec> spec;
    std::optional<TotpProblem> problem;
};

// A code and how long it is valid.
struct TotpCode {
    QString code;        // exactly spec.digits decimal digits, leading zeros kept
    int secondsLeft = 0; // 1 to period: whole seconds until the next code (rounded up)
};

// The code at the given time (microseconds since 1970, UTC). Times before 1970 count as 1970.
[[nodiscard]] TotpCode totpAt(const TotpSpec& spec, Micros now);

// The HOTP value of one counter (RFC 4226), as digits.
[[nodiscard]] QString hotp(const TotpSpec& spec, quint64 counter);

// The code as the detail shows it: in groups of three from the left, "123456" as "123 456",
// "1234567" as "123 456 7", "12345678" as "123 456 78".
[[nodiscard]] QString groupedCode(const QString& code);

// Decodes Base32 (RFC 4648) leniently as described for parse(); nothing for a character outside it.
[[nodiscard]] std::optional<SecureBytes> decodeBase32(QStringView text);

} // namespace ombrel

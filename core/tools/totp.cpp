/*
 * Turns a typed secret or an otpauth URI into a checked TotpSpec, and that spec plus a time into
 * the digits to show. Parsing sends both forms of input through decodeBase32 and then fromKey, so
 * the key size limits hold for either. For codes, totpAt reduces the time to a period counter,
 * hotp computes the keyed hash of that counter and cuts it to digits, and groupedCode only adds
 * spaces for display. Nothing is kept between calls.
 */
#include "core/tools/totp.h"

#include <QUrl>
#include <QUrlQuery>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace ombrel {

namespace {

// Gives 0 to 25 for letters of either case and 26 to 31 for the digits 2 to 7, so '7' is 26 + 5 =
// 31. Everything else, including 0, 1, 8, 9 and '=', gives -1, which decodeBase32 relies on to
// tell symbols from separators.
int base32Value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return u - u'A';
    if (u >= u'a' && u <= u'z')
        return u - u'a';
    if (u >= u'2' && u <= u'7')
        return 26 + (u - u'2');
    return -1;
}

const EVP_MD* digestOf(TotpAlgorithm algorithm)
{
    switch (algorithm) {
    case TotpAlgorithm::sha256:
        return EVP_sha256();
    case TotpAlgorithm::sha512:
        return EVP_sha512();
    case TotpAlgorithm::sha1:
        break;
    }
    return EVP_sha1();
}

TotpSpec::Parsed problem(TotpProblem p)
{
    return {std::nullopt, p};
}

// Last step of both parse paths. A failed decode and an empty key, as from a text of hyphens only,
// both end as notBase32. Sixteen symbols give exactly the 10 bytes required; fifteen give 75 / 8 =
// 9 and are tooShort.
TotpSpec::Parsed fromKey(std::optional<SecureBytes> key, TotpSpec spec)
{
    if (!key || key->isEmpty())
        return problem(TotpProblem::notBase32);
    if (key->size() < std::size_t(TotpSpec::kMinKeyBytes))
        return problem(TotpProblem::tooShort);
    if (key->size() > std::size_t(TotpSpec::kMaxKeyBytes))
        return problem(TotpProblem::notBase32);
    spec.key = std::move(*key);
    return {std::move(spec), std::nullopt};
}

std::optional<int> wholeNumber(const QString& text, int min, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // toInt accepts a leading sign, so "+6" would pass as 6 without the explicit test.
    if (!ok || value < min || value > max || text.startsWith(u'+') || text.startsWith(u'-'))
        return std::nullopt;
    return value;
}

TotpSpec::Parsed parseUri(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("otpauth"), Qt::CaseInsensitive) != 0)
        return problem(TotpProblem::notTotp);
    if (url.host().compare(QLatin1String("totp"), Qt::CaseInsensitive) != 0)
        return problem(TotpProblem::notTotp);

    TotpSpec spec;
    std::optional<QString> secret;
    const QUrlQuery query(url);
    // A repeated parameter overwrites the earlier one, so the last counts. The first bad value
    // ends the parse at once and is reported ahead of a missing secret.
    for (const auto& [rawName, rawValue] : query.queryItems(QUrl::FullyDecoded)) {
        const QString name = rawName.toLower();
        const QString value = rawValue.trimmed();
        if (name == QLatin1String("secret")) {
            secret = value;
        } else if (name == QLatin1String("algorithm")) {
            const QString upper = value.toUpper();
            if (upper == QLatin1String("SHA1"))
                spec.algorithm = TotpAlgorithm::sha1;
            else if (upper == QLatin1String("SHA256"))
                spec.algorithm = TotpAlgorithm::sha256;
            else if (upper == QLatin1String("SHA512"))
                spec.algorithm = TotpAlgorithm::sha512;
            else
                return problem(TotpProblem::badAlgorithm);
        } else if (name == QLatin1String("digits")) {
            const std::optional<int> digits = wholeNumber(value, 6, 8);
            if (!digits)
                return problem(TotpProblem::badDigits);
            spec.digits = *digits;
        } else if (name == QLatin1String("period")) {
            const std::optional<int> period = wholeNumber(value, 1, TotpSpec::kMaxPeriod);
            if (!period)
                return problem(TotpProblem::badPeriod);
            spec.period = *period;
        }
    }
    if (!secret || secret->isEmpty())
        return problem(TotpProblem::missingSecret);
    std::optional<SecureBytes> key = decodeBase32(*secret);
    // The decoded query lives in QStrings that are freed here; the process's allocator wipes freed
    // memory, so only the key's own locked buffer keeps the secret.
    return fromKey(std::move(key), std::move(spec));
}

} // namespace

std::optional<SecureBytes> decodeBase32(QStringView text)
{
    // The text, stripped of separators and padding, is at most 8/5 of the key's bytes; count first so
    // the key is written once into locked memory.
    qsizetype symbols = 0;
    // Only trailing '=' is dropped here; one between symbols reaches the check below and fails the
    // whole text.
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'=' || text[end - 1].isSpace()))
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = text[i];
        if (c.isSpace() || c == u'-')
            continue;
        if (base32Value(c) < 0)
            return std::nullopt;
        ++symbols;
    }
    SecureBytes out(std::size_t(symbols * 5 / 8));
    quint32 buffer = 0;
    int bits = 0;
    std::size_t written = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const int value = base32Value(text[i]);
        // Only white space and hyphens can give -1 here, since the first pass rejected the rest.
        // Both passes must skip the same characters, or the writes would no longer match the size
        // of out.
        if (value < 0)
            continue;
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        // At most 7 bits wait between rounds, so each symbol completes at most one byte. "MY" is
        // 12 and 24: the buffer becomes 408 with 10 bits, 408 >> 2 writes 102, and the 2 bits left
        // at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.data()[written++] = static_cast<unsigned char>(buffer >> bits);
        }
    }
    buffer = 0;
    return out;
}

TotpSpec::Parsed TotpSpec::parse(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("otpauth:"), Qt::CaseInsensitive))
        return parseUri(trimmed.toString());
    // Base32 has no colon, so such a text is taken for another scheme's URI and gets notTotp, not
    // notBase32.
    if (trimmed.contains(u':'))
        return problem(TotpProblem::notTotp);
    return fromKey(decodeBase32(trimmed), TotpSpec{});
}

QString hotp(const TotpSpec& spec, quint64 counter)
{
    std::array<unsigned char, 8> message{};
    // The counter is hashed as eight bytes, most significant first, so the array is filled from
    // its end.
    for (int i = 7; i >= 0; --i) {
        message[std::size_t(i)] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macSize = 0;
    if (!HMAC(digestOf(spec.algorithm), spec.key.data(), int(spec.key.size()), message.data(), message.size(),
              mac.data(), &macSize) ||
        macSize < 20) {
        OPENSSL_cleanse(mac.data(), mac.size());
        return QString();
    }
    // Dynamic truncation: four bytes at the offset the last byte's low nibble gives.
    const unsigned offset = mac[macSize - 1] & 0x0f;
    // Masking the top bit leaves a 31-bit number, the same whether read as signed or unsigned.
    quint32 binary = (quint32(mac[offset] & 0x7f) << 24) | (quint32(mac[offset + 1]) << 16) |
                     (quint32(mac[offset + 2]) << 8) | quint32(mac[offset + 3]);
    OPENSSL_cleanse(mac.data(), mac.size());
    // parse() keeps digits within 6 to 8, so modulo is at most 100000000 and fits 32 bits. With
    // six digits, 2000001234 leaves 1234, padded to "001234".
    quint32 modulo = 1;
    for (int i = 0; i < spec.digits; ++i)
        modulo *= 10;
    const QString code = QString::number(binary % modulo).rightJustified(spec.digits, u'0');
    binary = 0;
    return code;
}

TotpCode totpAt(const TotpSpec& spec, Micros now)
{
    const qint64 seconds = now > 0 ? now / kMicrosPerSecond : 0;
    const qint64 period = spec.period > 0 ? spec.period : 30;
    const qint64 counter = seconds / period;
    // Rounded up: at 29.2 s into a 30 s period, one second is left (the code changes within it).
    const Micros intoPeriod = (now > 0 ? now : 0) - counter * period * kMicrosPerSecond;
    // At an exact period boundary, such as 60 s with a period of 30, intoPeriod is 0 and the full
    // 30 seconds are left, so the result never reaches 0.
    const Micros left = period * kMicrosPerSecond - intoPeriod;
    return {hotp(spec, quint64(counter)), int((left + kMicrosPerSecond - 1) / kMicrosPerSecond)};
}

QString groupedCode(const QString& code)
{
    QString grouped;
    grouped.reserve(code.size() + code.size() / 3);
    for (qsizetype i = 0; i < code.size(); ++i) {
        if (i > 0 && i % 3 == 0)
            grouped += u' ';
        grouped += code[i];
    }
    return grouped;
}

} // namespace ombrel

#include "core/strength.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ombrel {

namespace {

// Passwords that attackers try first; compared with the lower-cased password.
constexpr std::array<QStringView, 25> kCommonPasswords = {
    u"password",  u"passw0rd",   u"123456",  u"12345678", u"123456789", u"1234567890", u"qwerty",
    u"qwerty123", u"abc123",     u"iloveyou", u"admin",   u"welcome",   u"letmein",    u"monkey",
    u"dragon",    u"football",   u"sayang",  u"bismillah", u"indonesia", u"rahasia",   u"katasandi",
    u"password1", u"111111",     u"000000",  u"asdfgh",
};

// Runs that cost a guesser almost nothing; each one found costs 12 bits, overlapping ones included.
constexpr std::array<QStringView, 12> kSequences = {
    u"1234", u"2345", u"3456", u"4567", u"5678", u"6789", u"abcd", u"qwer", u"asdf", u"zxcv", u"password", u"admin",
};

constexpr double kLn2 = 0.6931471805599453;

bool isCommon(QStringView lower)
{
    return std::find(kCommonPasswords.begin(), kCommonPasswords.end(), lower) != kCommonPasswords.end();
}

// The characters people typically tack onto a word to satisfy a password rule.
bool isSuffixChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || u == u'!' || u == u'@' || u == u'#' || u == u'.';
}

// Well-known as it stands, or with a trailing run of digits and "!@#." removed.
bool isCommonOrCommonWithSuffix(QStringView lower)
{
    if (isCommon(lower))
        return true;
    qsizetype end = lower.size();
    while (end > 0 && isSuffixChar(lower[end - 1]))
        --end;
    return end < lower.size() && end > 0 && isCommon(lower.first(end));
}

int poolSize(QStringView password)
{
    bool lower = false, upper = false, digit = false, other = false;
    for (const QChar c : password) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            lower = true;
        else if (u >= u'A' && u <= u'Z')
            upper = true;
        else if (u >= u'0' && u <= u'9')
            digit = true;
        else
            other = true;
    }
    return (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0);
}

qsizetype distinctCodeUnits(QStringView password)
{
    std::vector<char16_t> units(password.utf16(), password.utf16() + password.size());
    std::sort(units.begin(), units.end());
    return std::unique(units.begin(), units.end()) - units.begin();
}

double bitsOf(QStringView password, QStringView lower)
{
    const auto length = double(password.size());
    double bits = length * std::log(double(poolSize(password))) / kLn2;
    if (double(distinctCodeUnits(password)) < length / 2)
        bits *= 0.6;
    for (const QStringView sequence : kSequences) {
        if (lower.contains(sequence))
            bits -= 12;
    }
    return bits;
}

} // namespace

QString strengthLabel(Strength strength)
{
    switch (strength) {
    case Strength::veryWeak:
        return QStringLiteral("Sangat lemah");
    case Strength::weak:
        return QStringLiteral("Lemah");
    case Strength::fair:
        return QStringLiteral("Cukup");
    case Strength::strong:
        return QStringLiteral("Kuat");
    case Strength::veryStrong:
        return QStringLiteral("Sangat kuat");
    }
    return {};
}

Strength strengthForBits(double bits)
{
    if (bits < 28)
        return Strength::veryWeak;
    if (bits < 40)
        return Strength::weak;
    if (bits < 60)
        return Strength::fair;
    if (bits < 80)
        return Strength::strong;
    return Strength::veryStrong;
}

double estimateBits(const QString& password)
{
    if (password.isEmpty())
        return 0;
    return bitsOf(password, password.toLower());
}

Strength estimateStrength(const QString& password)
{
    if (password.isEmpty())
        return Strength::veryWeak;
    const QString lower = password.toLower();
    if (isCommonOrCommonWithSuffix(lower))
        return Strength::veryWeak;
    return strengthForBits(bitsOf(password, lower));
}

} // namespace ombrel

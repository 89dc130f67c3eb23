#include "core/tools/strength.h"

#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <string_view>

namespace ombrel {

namespace {

// Passwords that attackers try first; compared with the lower-cased password.
constexpr std::array<QStringView, 25> kCommonPasswords = {
    u"password",  u"passw0rd", u"123456",   u"12345678",  u"123456789", u"1234567890", u"qwerty",
    u"qwerty123", u"abc123",   u"iloveyou", u"admin",     u"welcome",   u"letmein",    u"monkey",
    u"dragon",    u"football", u"sayang",   u"bismillah", u"indonesia", u"rahasia",    u"katasandi",
    u"password1", u"111111",   u"000000",   u"asdfgh",
};

// Runs that cost a guesser almost nothing; each one found costs 12 bits, overlapping ones included.
constexpr std::array<std::u16string_view, 12> kSequences = {
    u"1234", u"2345", u"3456", u"4567", u"5678", u"6789", u"abcd", u"qwer", u"asdf", u"zxcv", u"password", u"admin",
};

// The first characters of kSequences.
constexpr std::array<bool, 128> kStartsSequence = [] {
    std::array<bool, 128> starts{};
    for (const std::u16string_view sequence : kSequences)
        starts[sequence.front()] = true;
    return starts;
}();

// How many of kSequences occur in text, each counted once. One pass: at every position only the
// sequences that start with that character are compared.
int sequencesFound(QStringView text)
{
    const std::u16string_view all(text.utf16(), std::size_t(text.size()));
    std::bitset<kSequences.size()> found;
    const auto check = [&](std::size_t at, std::size_t k) {
        if (all.substr(at).starts_with(kSequences[k]))
            found.set(k);
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] >= 128 || !kStartsSequence[all[i]])
            continue;
        switch (all[i]) {
        case u'1':
        case u'2':
        case u'3':
        case u'4':
        case u'5':
        case u'6':
            check(i, std::size_t(all[i] - u'1')); // "1234" ... "6789"
            break;
        case u'a':
            check(i, 6);  // abcd
            check(i, 8);  // asdf
            check(i, 11); // admin
            break;
        case u'q':
            check(i, 7); // qwer
            break;
        case u'z':
            check(i, 9); // zxcv
            break;
        case u'p':
            check(i, 10); // password
            break;
        default:
            break;
        }
    }
    return int(found.count());
}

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

enum CharClass : quint8 { kLowerClass = 1, kUpperClass = 2, kDigitClass = 4, kOtherClass = 8 };

// Class and lower-case form of every ASCII character, so the scan below needs no per-character branches.
struct AsciiTable {
    std::array<quint8, 128> charClass{};
    std::array<char16_t, 128> lower{};
};

constexpr AsciiTable kAscii = [] {
    AsciiTable table;
    for (char16_t u = 0; u < 128; ++u) {
        table.lower[u] = u;
        if (u >= u'a' && u <= u'z') {
            table.charClass[u] = kLowerClass;
        } else if (u >= u'A' && u <= u'Z') {
            table.charClass[u] = kUpperClass;
            table.lower[u] = char16_t(u + (u'a' - u'A'));
        } else if (u >= u'0' && u <= u'9') {
            table.charClass[u] = kDigitClass;
        } else {
            table.charClass[u] = kOtherClass;
        }
    }
    return table;
}();

int poolSize(unsigned classes)
{
    return (classes & kLowerClass ? 26 : 0) + (classes & kUpperClass ? 26 : 0) + (classes & kDigitClass ? 10 : 0) +
           (classes & kOtherClass ? 33 : 0);
}

// What the estimate needs to know about a password, gathered in one pass. ASCII text (nearly every
// password) is lower-cased into a stack buffer; other text takes the full Unicode case mapping (which
// may change the length) and a sort to count its distinct code units.
class Scan {
public:
    explicit Scan(QStringView password) : m_length(password.size())
    {
        unsigned classes = 0;
        bool ascii = true;
        quint64 seen[2] = {0, 0};
        m_lowerAscii.resize(password.size());
        for (qsizetype i = 0; i < password.size(); ++i) {
            const char16_t u = password[i].unicode();
            if (u < 128) {
                classes |= kAscii.charClass[u];
                m_lowerAscii[i] = kAscii.lower[u];
                seen[u >> 6] |= quint64(1) << (u & 63);
            } else {
                classes |= kOtherClass;
                ascii = false;
            }
        }
        m_pool = poolSize(classes);
        if (ascii) {
            m_lower = QStringView(m_lowerAscii.data(), m_lowerAscii.size());
            m_distinct = std::popcount(seen[0]) + std::popcount(seen[1]);
        } else {
            m_lowerUnicode = password.toString().toLower();
            m_lower = m_lowerUnicode;
            QVarLengthArray<char16_t, 128> units(password.utf16(), password.utf16() + password.size());
            std::sort(units.begin(), units.end());
            m_distinct = std::unique(units.begin(), units.end()) - units.begin();
        }
    }

    [[nodiscard]] QStringView lower() const { return m_lower; }

    [[nodiscard]] double bits() const
    {
        const auto length = double(m_length);
        double bits = length * std::log(double(m_pool)) / kLn2;
        if (double(m_distinct) < length / 2)
            bits *= 0.6;
        return bits - 12 * sequencesFound(m_lower);
    }

private:
    qsizetype m_length;
    int m_pool = 0;
    qsizetype m_distinct = 0;
    QVarLengthArray<char16_t, 64> m_lowerAscii;
    QString m_lowerUnicode;
    QStringView m_lower;
};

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

QString strengthName(Strength strength)
{
    switch (strength) {
    case Strength::veryWeak:
        return QStringLiteral("veryWeak");
    case Strength::weak:
        return QStringLiteral("weak");
    case Strength::fair:
        return QStringLiteral("fair");
    case Strength::strong:
        return QStringLiteral("strong");
    case Strength::veryStrong:
        return QStringLiteral("veryStrong");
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
    return password.isEmpty() ? 0 : Scan(password).bits();
}

Strength estimateStrength(const QString& password)
{
    if (password.isEmpty())
        return Strength::veryWeak;
    const Scan scan(password);
    if (isCommonOrCommonWithSuffix(scan.lower()))
        return Strength::veryWeak;
    return strengthForBits(scan.bits());
}

} // namespace ombrel

#include "core/base/local_time.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <limits>
#include <type_traits>

namespace ombrel {

namespace {

// Floor division and modulo for negative instants.
constexpr qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr qint64 floorMod(qint64 a, qint64 b)
{
    // Not a - floorDiv(a, b) * b: the product overflows for instants near the lowest Micros.
    const qint64 r = a % b;
    return r != 0 && (r < 0) != (b < 0) ? r + b : r;
}

// Days since 1970-01-01 from a proleptic Gregorian civil date, and back (H. Hinnant's algorithms).
constexpr qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

struct Civil {
    qint64 year;
    unsigned month;
    unsigned day;
};

constexpr Civil civilFromDays(qint64 z)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr bool isLeap(qint64 y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned daysInMonth(qint64 y, unsigned m)
{
    constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// The local zone's offset from UTC at a UTC instant, in seconds. Saving and opening a vault convert
// tens of thousands of times; asking the C library each time costs more than the rest of the save.
// Offsets are cached per UTC day: a day whose first and last second have the same offset has it
// throughout (zones change offset at most twice a year, never back and forth within one day); for
// the few days with a transition the C library is asked every time.
constexpr std::size_t kCacheSize = 4096;

struct OffsetCacheSlot {
    qint64 day = std::numeric_limits<qint64>::min();
    qint32 offset = 0;
    bool uniform = false;
};

// One thread-local object, so that a lookup reaches thread-local storage once.
struct OffsetCache {
    unsigned generation = 0;
    std::array<OffsetCacheSlot, kCacheSize> slots{};
};
thread_local OffsetCache t_offsetCache;
std::atomic<unsigned> g_cacheGeneration{0};

qint32 localOffset(qint64 utcSeconds)
{
    const std::time_t t = std::time_t(utcSeconds);
    std::tm local{};
    return localtime_r(&t, &local) ? qint32(local.tm_gmtoff) : 0;
}

qint32 utcOffsetAt(qint64 utcSeconds)
{
    OffsetCache& cache = t_offsetCache;
    const unsigned generation = g_cacheGeneration.load(std::memory_order_relaxed);
    if (cache.generation != generation) {
        cache.slots.fill({});
        cache.generation = generation;
    }
    const qint64 day = floorDiv(utcSeconds, 86400);
    OffsetCacheSlot& slot = cache.slots[std::size_t(floorMod(day, qint64(kCacheSize)))];
    if (slot.day != day) {
        const qint32 first = localOffset(day * 86400);
        slot = {day, first, first == localOffset(day * 86400 + 86399)};
    }
    return slot.uniform ? slot.offset : localOffset(utcSeconds);
}

// Writes value with at least width digits at out, returning the end.
char* putNumber(char* out, qint64 value, int width)
{
    std::array<char, 20> digits{};
    int n = 0;
    do {
        digits[std::size_t(n++)] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; ++i)
        *out++ = '0';
    while (n > 0)
        *out++ = digits[std::size_t(--n)];
    return out;
}

// The text of formatLocalTime, in ASCII, into out (room for kMaxTimeText characters); returns its length.
constexpr std::size_t kMaxTimeText = 40;

std::size_t putLocalTime(char* const out, Micros instant)
{
    const qint64 utcSeconds = floorDiv(instant, kMicrosPerSecond);
    const qint64 subsecond = floorMod(instant, kMicrosPerSecond);
    const qint64 localSeconds = utcSeconds + utcOffsetAt(utcSeconds);
    const qint64 days = floorDiv(localSeconds, 86400);
    const qint64 secondOfDay = floorMod(localSeconds, 86400);
    const Civil date = civilFromDays(days);

    char* at = out;
    if (date.year < 0 || date.year > 9999) {
        *at++ = date.year < 0 ? '-' : '+';
        at = putNumber(at, date.year < 0 ? -date.year : date.year, 6);
    } else {
        at = putNumber(at, date.year, 4);
    }
    *at++ = '-';
    at = putNumber(at, date.month, 2);
    *at++ = '-';
    at = putNumber(at, date.day, 2);
    *at++ = 'T';
    at = putNumber(at, secondOfDay / 3600, 2);
    *at++ = ':';
    at = putNumber(at, secondOfDay / 60 % 60, 2);
    *at++ = ':';
    at = putNumber(at, secondOfDay % 60, 2);
    *at++ = '.';
    at = putNumber(at, subsecond / 1000, 3);
    if (subsecond % 1000 != 0)
        at = putNumber(at, subsecond % 1000, 3);
    return std::size_t(at - out);
}

// Reads UTF-16 or 8-bit text alike.
template <typename View>
class Cursor {
public:
    explicit Cursor(View text) : m_text(text) {}
    [[nodiscard]] bool atEnd() const { return m_pos >= qsizetype(m_text.size()); }
    [[nodiscard]] QChar peek() const { return atEnd() ? QChar() : at(m_pos); }
    bool accept(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Reads exactly n ASCII digits.
    std::optional<qint64> digits(int n)
    {
        if (m_pos + n > qsizetype(m_text.size()))
            return std::nullopt;
        qint64 value = 0;
        for (int i = 0; i < n; ++i) {
            const char16_t c = at(m_pos + i).unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        m_pos += n;
        return value;
    }
    // Passes over n characters already known to be digits (countDigits), without reading them as a
    // number: a long run of them would overflow one.
    void skip(int n) { m_pos += n; }
    [[nodiscard]] int countDigits() const
    {
        int n = 0;
        while (m_pos + n < qsizetype(m_text.size()) && at(m_pos + n).unicode() >= u'0' &&
               at(m_pos + n).unicode() <= u'9')
            ++n;
        return n;
    }

private:
    // A byte above 0x7F is never one of the ASCII characters looked for; U+0080 stands in for it.
    [[nodiscard]] QChar at(qsizetype i) const
    {
        if constexpr (std::is_same_v<View, QStringView>)
            return m_text[i];
        else
            return QChar(char16_t(std::min<unsigned>(static_cast<unsigned char>(m_text[std::size_t(i)]), 0x80)));
    }

    View m_text;
    qsizetype m_pos = 0;
};

} // namespace

Micros SystemClock::now() const
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * kMicrosPerSecond + ts.tv_nsec / 1000;
}

std::shared_ptr<const Clock> systemClock()
{
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

void resetLocalTimeCache()
{
    tzset();
    g_cacheGeneration.fetch_add(1, std::memory_order_relaxed);
}

unsigned localTimeGeneration()
{
    return g_cacheGeneration.load(std::memory_order_relaxed);
}

QString formatLocalTime(Micros instant)
{
    std::array<char, kMaxTimeText> text{};
    return QString::fromLatin1(text.data(), qsizetype(putLocalTime(text.data(), instant)));
}

void appendLocalTime(QByteArray& out, Micros instant)
{
    std::array<char, kMaxTimeText> text{};
    out.append(text.data(), qsizetype(putLocalTime(text.data(), instant)));
}

namespace {

std::optional<Micros> instantOf(qint64 y, unsigned month, unsigned day, qint64 secondOfDay, qint64 micro,
                                std::optional<qint64> offsetSeconds);

// The form this program writes, "YYYY-MM-DDTHH:MM:SS.mmm" with three or six digits of fraction, read
// without the general reader's steps: a vault holds three such times per entry. Nothing for any
// other text, which the general reader then reads.
std::optional<Micros> parseWrittenForm(std::string_view text)
{
    if (text.size() != 23 && text.size() != 26)
        return std::nullopt;
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddddd";
    qint64 digits[20];
    int n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (kShape[i] != 'd') {
            if (c != kShape[i])
                return std::nullopt;
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        } else {
            digits[n++] = c - '0';
        }
    }
    const auto number = [&](int from, int count) {
        qint64 value = 0;
        for (int i = from; i < from + count; ++i)
            value = value * 10 + digits[i];
        return value;
    };
    const qint64 y = number(0, 4);
    const auto month = unsigned(number(4, 2));
    const auto day = unsigned(number(6, 2));
    const qint64 hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
    qint64 micro = number(14, n - 14);
    if (n - 14 == 3)
        micro *= 1000;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(y, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return instantOf(y, month, day, hour * 3600 + minute * 60 + second, micro, std::nullopt);
}

template <typename View>
std::optional<Micros> parseIso(View text)

{
    if constexpr (std::is_same_v<View, std::string_view>) {
        if (const auto instant = parseWrittenForm(text))
            return instant;
    }
    Cursor<View> in(text);

    // Date: [+-]YYYYYY or YYYY, then MM and DD, with or without hyphens (both or neither).
    qint64 sign = 1;
    int yearDigits = 4;
    if (in.peek() == QLatin1Char('+') || in.peek() == QLatin1Char('-')) {
        sign = in.peek() == QLatin1Char('-') ? -1 : 1;
        in.accept(in.peek());
        yearDigits = 6;
    }
    const auto year = in.digits(yearDigits);
    if (!year)
        return std::nullopt;
    const bool extended = in.accept(QLatin1Char('-'));
    const auto month = in.digits(2);
    if (!month || (extended && !in.accept(QLatin1Char('-'))))
        return std::nullopt;
    const auto day = in.digits(2);
    if (!day)
        return std::nullopt;
    const qint64 y = sign * *year;
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(y, unsigned(*month)))
        return std::nullopt;

    qint64 hour = 0, minute = 0, second = 0, micro = 0;
    std::optional<qint64> offsetSeconds; // none: local time
    if (!in.atEnd()) {
        if (!in.accept(QLatin1Char('T')) && !in.accept(QLatin1Char('t')) && !in.accept(QLatin1Char(' ')))
            return std::nullopt;
        const auto h = in.digits(2);
        if (!h)
            return std::nullopt;
        hour = *h;
        const bool colon = in.accept(QLatin1Char(':'));
        if (colon || in.countDigits() >= 2) {
            const auto m = in.digits(2);
            if (!m)
                return std::nullopt;
            minute = *m;
            const bool colon2 = in.accept(QLatin1Char(':'));
            if (colon2 != colon && colon2)
                return std::nullopt;
            if (colon2 || (!colon && in.countDigits() >= 2)) {
                const auto s = in.digits(2);
                if (!s)
                    return std::nullopt;
                second = *s;
                if (in.accept(QLatin1Char('.')) || in.accept(QLatin1Char(','))) {
                    const int n = in.countDigits();
                    if (n == 0)
                        return std::nullopt;
                    const auto fraction = in.digits(std::min(n, 6));
                    micro = *fraction;
                    for (int i = n; i < 6; ++i)
                        micro *= 10;
                    if (n > 6)
                        in.skip(n - 6);
                }
            } else if (colon2) {
                return std::nullopt;
            }
        }
        if (hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute || second || micro)))
            return std::nullopt;

        // Zone: Z, or +HH, +HHMM, +HH:MM (also after one blank).
        in.accept(QLatin1Char(' '));
        if (in.accept(QLatin1Char('Z')) || in.accept(QLatin1Char('z'))) {
            offsetSeconds = 0;
        } else if (in.peek() == QLatin1Char('+') || in.peek() == QLatin1Char('-')) {
            const qint64 zoneSign = in.peek() == QLatin1Char('-') ? -1 : 1;
            in.accept(in.peek());
            const auto zh = in.digits(2);
            if (!zh)
                return std::nullopt;
            qint64 zm = 0;
            const bool zoneColon = in.accept(QLatin1Char(':'));
            if (zoneColon || in.countDigits() > 0) {
                const auto m = in.digits(2);
                if (!m)
                    return std::nullopt;
                zm = *m;
            }
            if (*zh > 23 || zm > 59)
                return std::nullopt;
            offsetSeconds = zoneSign * (*zh * 3600 + zm * 60);
        }
        if (!in.atEnd())
            return std::nullopt;
    }

    return instantOf(y, unsigned(*month), unsigned(*day), hour * 3600 + minute * 60 + second, micro, offsetSeconds);
}

// The instant of a checked date and time of day, at the offset given or else in local time.
std::optional<Micros> instantOf(qint64 y, unsigned month, unsigned day, qint64 secondOfDay, qint64 micro,
                                std::optional<qint64> offsetSeconds)
{
    const qint64 days = daysFromCivil(y, month, day);
    const qint64 wallSeconds = days * 86400 + secondOfDay;
    qint64 utcSeconds = 0;
    if (offsetSeconds) {
        utcSeconds = wallSeconds - *offsetSeconds;
    } else {
        // Local wall time to UTC: guess with the offset at the wall time read as UTC, then correct
        // once with the offset at the guess (right on both sides of a transition; a wall time that
        // falls into a skipped hour lands just after it).
        const qint64 guess = wallSeconds - utcOffsetAt(wallSeconds);
        utcSeconds = wallSeconds - utcOffsetAt(guess);
    }
    // Six-digit years keep the seconds near 3e13, far from overflow; their microseconds are not.
    if (utcSeconds < kEarliestTime / kMicrosPerSecond - 1 || utcSeconds > kLatestTime / kMicrosPerSecond)
        return std::nullopt;
    const Micros instant = utcSeconds * kMicrosPerSecond + micro;
    if (instant < kEarliestTime || instant > kLatestTime)
        return std::nullopt;
    return instant;
}

} // namespace

std::optional<Micros> parseIsoDateTime(QStringView text)
{
    return parseIso(text);
}

std::optional<Micros> parseIsoDateTime(std::string_view text)
{
    return parseIso(text);
}

} // namespace ombrel

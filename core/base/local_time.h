#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <string_view>

namespace ombrel {

// An instant as microseconds since 1970-01-01T00:00:00Z. Every time in ombrel is an instant; the
// local time zone only matters when a time is written as text or read from text.
using Micros = qint64;

inline constexpr Micros kMicrosPerSecond = 1'000'000;
inline constexpr Micros kMicrosPerHour = 3'600 * kMicrosPerSecond;
inline constexpr Micros kMicrosPerDay = 24 * kMicrosPerHour;

// The earliest and latest instants a time text may name: 2^62 microseconds (about 146 000 years) either
// side of 1970. Keeping times within half the range of Micros makes the difference of any two of them (a
// stored time and the clock, say) a valid Micros, so no age or window check can overflow on a stored time.
inline constexpr Micros kLatestTime = Micros(1) << 62;
inline constexpr Micros kEarliestTime = -kLatestTime;

// The source of the current time. The controller and the tools take one so tests can set the time
// to the microsecond and move it (also backwards).
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual Micros now() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] Micros now() const override;
};

// A shared system clock for callers that do not inject one.
[[nodiscard]] std::shared_ptr<const Clock> systemClock();

// Writes an instant as local time without a zone designator: 2024-05-01T13:45:12.345, with three
// more digits when the microseconds within the millisecond are not zero (2024-05-01T13:45:12.345678).
// Years outside 0..9999 take a sign and six digits (-000001-01-01T00:00:00.000).
[[nodiscard]] QString formatLocalTime(Micros instant);
// The same text appended to out (it is ASCII, so also UTF-8 and JSON string contents as it stands).
void appendLocalTime(QByteArray& out, Micros instant);

// Reads an ISO-8601 date-time: extended or basic form, "T", "t" or a blank between date and time,
// optional seconds and fraction (digits beyond microseconds are dropped), optional zone ("Z" or an
// offset). A text without a zone is local time. A date alone means midnight local time.
// Returns nothing for anything else, including out-of-range fields and instants outside
// kEarliestTime..kLatestTime.
[[nodiscard]] std::optional<Micros> parseIsoDateTime(QStringView text);
// The same for UTF-8 text.
[[nodiscard]] std::optional<Micros> parseIsoDateTime(std::string_view text);

// Forgets cached local-time offsets; call after changing the process's time zone (tests).
void resetLocalTimeCache();
// Moves on with every resetLocalTimeCache: a time text written under an earlier value may stand for
// another instant now.
[[nodiscard]] unsigned localTimeGeneration();

} // namespace ombrel

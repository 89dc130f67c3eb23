/*
 * Turns the distance between two moments into an Indonesian phrase by trying units from minutes up
 * to years and stopping at the first that fits.
 */
#include "ui/shell/relative_time.h"

namespace ombrel {

QString relativeTime(Micros moment, Micros now)
{
    const Micros d = now - moment;
    const Micros minutes = d / (60 * kMicrosPerSecond);
    if (minutes < 1)
        return QStringLiteral("baru saja");
    const Micros hours = d / kMicrosPerHour;
    if (hours < 1)
        return QString::number(minutes) + QStringLiteral(" menit lalu");
    const Micros days = d / kMicrosPerDay;
    if (days < 1)
        return QString::number(hours) + QStringLiteral(" jam lalu");
    if (days < 30)
        return QString::number(days) + QStringLiteral(" hari lalu");
    // 59 days give 1 month, and 360 to 364 days give 12, since years start at 365.
    if (days < 365)
        return QString::number(days / 30) + QStringLiteral(" bulan lalu");
    return QString::number(days / 365) + QStringLiteral(" tahun lalu");
}

} // namespace ombrel

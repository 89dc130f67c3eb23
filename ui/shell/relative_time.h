#pragma once

#include "core/base/local_time.h"
#include "ui/shell/app_export.h"

#include <QString>

namespace ombrel {

// How long ago moment was, in Indonesian: "baru saja" under a minute (and for moments in the
// future), then "N menit lalu", "N jam lalu", "N hari lalu", "N bulan lalu" (30-day months) and
// "N tahun lalu" (365-day years), every division rounding down.
[[nodiscard]] OMBREL_APP_EXPORT QString relativeTime(Micros moment, Micros now);

} // namespace ombrel

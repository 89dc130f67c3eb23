#pragma once

#include <QString>
#include <QStringView>

namespace ombrel {

// What the program knows about itself: its version and its web site.

// The running program's version as set in the build ("0.1.0"), without build number.
[[nodiscard]] QString currentVersion();

// The product web site, without a trailing slash: OMBREL_SITE_URL, or the address built in
// (https://ombrel.app unless the build defines OMBREL_DEFAULT_SITE_URL). The update manifest lives at
// <site>/latest.json; the download page is <site>#download.
[[nodiscard]] QString siteUrl();

// Whether version `candidate` is newer than `current`. Each is cut at the first "+" (build metadata
// does not count) and split at "."; the first three parts are compared as non-negative decimal
// numbers of any length, a missing part or one that is not all digits counting as 0. Parts after the
// third never matter, so 1.2.3.9 is not newer than 1.2.3.
[[nodiscard]] bool isNewer(QStringView candidate, QStringView current);

} // namespace ombrel

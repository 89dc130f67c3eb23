#pragma once

#include "core/vault/entry.h"

#include <QList>
#include <QString>

namespace ombrel::cli {

// The entries a search shows, in the order given: favourites only when asked, and, unless the query
// is empty after trimming, those whose lower-cased title, username or web address contains the
// trimmed, lower-cased query. Notes are not searched.
[[nodiscard]] QList<Entry> filterEntries(const QList<Entry>& entries, const QString& query, bool favoritesOnly);

// The entry a command names: the one whose id equals ref, else the only one whose title equals ref
// case-insensitively. Throws CliError (no entry) when none matches or several titles do.
[[nodiscard]] Entry resolveEntry(const QList<Entry>& entries, const QString& ref);

} // namespace ombrel::cli

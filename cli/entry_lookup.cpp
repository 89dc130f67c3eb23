#include "cli/entry_lookup.h"

#include "cli/cli_error.h"
#include "cli/output.h"

namespace ombrel::cli {

QList<Entry> filterEntries(const QList<Entry>& entries, const QString& query, bool favoritesOnly)
{
    const QString needle = query.trimmed().toLower();
    QList<Entry> shown;
    for (const Entry& entry : entries) {
        if (favoritesOnly && !entry.favorite())
            continue;
        if (!needle.isEmpty() && !entry.title().toLower().contains(needle) &&
            !entry.username().toLower().contains(needle) && !entry.url().toLower().contains(needle))
            continue;
        shown.append(entry);
    }
    return shown;
}

Entry resolveEntry(const QList<Entry>& entries, const QString& ref)
{
    for (const Entry& entry : entries) {
        if (entry.id() == ref)
            return entry;
    }
    const Entry* found = nullptr;
    int matches = 0;
    for (const Entry& entry : entries) {
        if (entry.title().compare(ref, Qt::CaseInsensitive) == 0) {
            found = &entry;
            ++matches;
        }
    }
    if (matches == 1)
        return *found;
    if (matches == 0)
        throw CliError(kExitNoEntry, QStringLiteral("no entry %1").arg(quoted(ref)));
    throw CliError(
        kExitNoEntry,
        QStringLiteral("%1 entries are titled %2; name one by its id (see ls)").arg(matches).arg(quoted(ref)));
}

} // namespace ombrel::cli

#pragma once

#include "core/vault/entry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <stop_token>

namespace ombrel {

class HttpClient;

// Looking passwords up in the Pwned Passwords range interface without revealing them: only the first
// 5 hex digits of a password's SHA-1 leave the machine; the service answers every hash suffix it knows
// under that prefix (plus padding rows with count 0), and the match happens here.

// The range interface's base address: OMBREL_PWNED_URL, or https://api.pwnedpasswords.com when unset.
[[nodiscard]] QUrl pwnedBaseUrl();

// Limit on one look-up from start to the last body byte. Real answers take well under a second; the
// limit only makes sure a stalled or trickling server ends the check with a NetworkError.
inline constexpr std::chrono::milliseconds kPwnedTimeout{15'000};
// Largest range answer read. Real answers are about 40 KB with padding; anything past this cap is
// not a range answer and is aborted as it arrives.
inline constexpr qint64 kPwnedMaxBodyBytes = 4 * 1024 * 1024;

struct PwnedOptions {
    QUrl baseUrl = pwnedBaseUrl();
    std::chrono::milliseconds timeout = kPwnedTimeout;
    qint64 maxBodyBytes = kPwnedMaxBodyBytes;
    // Not owned; must outlive the look-up. nullptr: a connection for this one look-up.
    HttpClient* client = nullptr;
    // A stop request ends the look-up at once (InterruptedError), its connection closed.
    std::stop_token stop;
};

// How often the password occurs in known breaches (0 when the service does not list it).
// Sends GET <base>/range/<first 5 upper-case hex digits of SHA-1(UTF-8)> with "Add-Padding: true".
// Runs on the calling thread's event loop. Throws HttpError for a status other than 200,
// NetworkError for no connection, the time-out or headers past their cap (see httpGet),
// InterruptedError once options.stop is requested, FormatError when the matching row's count is not
// a decimal integer or the body passes maxBodyBytes. Rows that do not split into exactly two parts at
// ":" are skipped; the suffix must match exactly (upper case, nothing trimmed).
QCoro::Task<qint64> pwnedCount(QString password, PwnedOptions options = {});

// Reads a range answer (already decoded to text) for one hash suffix. Exposed for tests.
[[nodiscard]] qint64 countInRangeAnswer(QStringView body, QStringView suffix);

// --- The breach check over a whole vault ---

// Breach count per distinct looked-up password.
using BreachCounts = QHash<QString, qint64>;
// Looks one password up; throws on failure (see pwnedCount). A stop request ends the look-up at once
// with InterruptedError.
using PasswordLookup = std::function<QCoro::Task<qint64>(QString password, std::stop_token stop)>;
// Called after each look-up with the number done so far (1..total) and the total.
using BreachProgress = std::function<void(int done, int total)>;

// pwnedCount as a PasswordLookup that reuses one HTTP client (and so one connection) for every call
// made through it and its copies; the client goes with the last copy, closing its connection at once.
[[nodiscard]] PasswordLookup pwnedLookup(PwnedOptions options = {});

// Looks up every distinct non-empty password of `entries` (exact comparison, in order of first
// occurrence) strictly one after another, and reports progress after each. Sends nothing and never
// calls onProgress when there is no password. The first failing look-up ends the check with its
// exception and the counts gathered so far are dropped, so a failed check can change nothing.
// A stop request ends the look-up in flight at once (each gets `stop`) and the check with
// InterruptedError; the copies of the passwords go with it.
QCoro::Task<BreachCounts> lookUpBreaches(QList<Entry> entries, PasswordLookup lookup, BreachProgress onProgress,
                                         std::stop_token stop = {});

struct BreachUpdate {
    QList<Entry> entries; // same order as given
    bool changed = false; // whether any entry's breachCount differs from before
};

// Sets breachCount on every entry whose password has a count (a count of 0 clears an earlier finding);
// every other entry, such as one added during the look-ups with a new password, stays as it is.
// Nothing else of an entry changes (no updatedAt, no passwordChangedAt).
[[nodiscard]] BreachUpdate applyBreachCounts(QList<Entry> entries, const BreachCounts& counts);

} // namespace ombrel

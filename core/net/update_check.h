#pragma once

#include "core/base/app_info.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace ombrel {

class HttpClient;

// A newer published version and the link that leads to it.
struct AppUpdate {
    QString version;     // exactly as the manifest states it
    QString downloadUrl; // the manifest's https "linux" link, else <site>#download

    bool operator==(const AppUpdate&) const = default;
};

// The limit on the whole manifest request, reading the body included.
inline constexpr std::chrono::milliseconds kUpdateTimeout{6'000};
// Largest manifest read. A real one is a few hundred bytes; release notes may make it longer.
inline constexpr qint64 kUpdateMaxBodyBytes = 256 * 1024;

struct UpdateCheckOptions {
    QString site = siteUrl();
    QString currentVersion = ombrel::currentVersion();
    std::chrono::milliseconds timeout = kUpdateTimeout;
    qint64 maxBodyBytes = kUpdateMaxBodyBytes;
    // Not owned; must outlive the check. nullptr: a connection for this one check.
    HttpClient* client = nullptr;
};

// Fetches <site>/latest.json (header "User-Agent: ombrel") on the calling thread's event loop and
// yields an update when its "version" is newer than the running one. Never throws: no network, the
// time-out, a status other than 200, a body that is too large, not JSON, nested too deeply or not an
// object, a "version" that is not a string, or a "macos", "linux" or "notes" that is neither a string
// nor null all yield nothing. The download link is the "linux" one (the "macos" link belongs to
// another build and is never offered); a "linux" link that is absent, null or not an https address
// with a host is not offered: the update then points to <site>#download.
QCoro::Task<std::optional<AppUpdate>> checkForUpdate(UpdateCheckOptions options = {});

// The update a manifest body announces to a program at version `current`, by the rules above.
// Exposed for tests.
[[nodiscard]] std::optional<AppUpdate> updateFromManifest(const QByteArray& body, const QString& site,
                                                          const QString& current);

} // namespace ombrel

#include "core/net/update_check.h"

#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/net/http_get.h"
#include "core/vault/entry.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace ombrel {

namespace {

// Deeper than any manifest; stops a hostile body from building an arbitrarily deep value.
constexpr int kMaxJsonDepth = 16;

// Absent and null are allowed; anything but a string is not.
bool isOptionalString(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() || found->is_string();
}

bool isHttpsLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

} // namespace

std::optional<AppUpdate> updateFromManifest(const QByteArray& body, const QString& site, const QString& current)
{
    Json manifest;
    try {
        manifest = parseJsonText(body, kMaxJsonDepth, "Not a manifest");
    } catch (const FormatError&) {
        return std::nullopt;
    }
    if (!manifest.is_object()) {
        return std::nullopt;
    }
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) {
        return std::nullopt;
    }
    AppUpdate update{toQString(version->get<std::string>()), site + QStringLiteral("#download")};
    if (!isNewer(update.version, current) || !isOptionalString(manifest, "macos") ||
        !isOptionalString(manifest, "notes")) {
        return std::nullopt;
    }
    if (const auto link = manifest.find("macos"); link != manifest.end() && link->is_string()) {
        const QString linkText = toQString(link->get<std::string>());
        if (isHttpsLink(linkText)) {
            update.downloadUrl = linkText;
        }
    }
    return update;
}

QCoro::Task<std::optional<AppUpdate>> checkForUpdate(UpdateCheckOptions options)
{
    HttpGetRequest request;
    request.url = QUrl(options.site + QStringLiteral("/latest.json"));
    request.headers = {{"User-Agent", "ombrel"}};
    request.timeout = options.timeout;
    request.maxBodyBytes = options.maxBodyBytes;
    QByteArray body;
    try {
        // Named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
        QCoro::Task<HttpGetResponse> fetching = httpGet(options.client, std::move(request));
        body = (co_await std::move(fetching)).body;
    } catch (...) {
        co_return std::nullopt;
    }
    co_return updateFromManifest(body, options.site, options.currentVersion);
}

} // namespace ombrel

// libFuzzer harness for the update manifest reader, for a program at version 1.2.3 on a fixed site.
// Any body yields an update or none and never throws; an update is newer than the running version
// and leads either to an https address or to the site's download section.
#include "core/base/app_info.h"
#include "core/net/update_check.h"
#include "tests/fuzz/fuzz_check.h"

using namespace ombrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString site = QStringLiteral("https://ombrel.example");
    static const QString current = QStringLiteral("1.2.3");
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<AppUpdate> update = updateFromManifest(body, site, current);
    if (!update)
        return 0;
    FUZZ_CHECK(isNewer(update->version, current));
    FUZZ_CHECK(update->downloadUrl == site + QStringLiteral("#download") ||
               update->downloadUrl.startsWith(QStringLiteral("https://")));
    return 0;
}

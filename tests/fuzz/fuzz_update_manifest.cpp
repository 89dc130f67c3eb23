// libFuzzer harness for the update manifest reader, for a program at version 1.2.3 on a fixed site.
// Any body yields an update or none and never throws; an update is newer than the running version
// and leads either to an https address or to the site's download section. The reader keeps only the
// members it looks at, yet must decide as a parsed document of the whole body does.
#include "core/base/app_info.h"
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/net/update_check.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/parsed_document.h"

using namespace ombrel;

namespace {

const QString kSite = QStringLiteral("https://ombrel.example");
const QString kCurrent = QStringLiteral("1.2.3");

// What the reader makes of a body holding only the document's "version", "macos", "linux" and "notes".
std::optional<AppUpdate> fromDocument(const QByteArray& body)
{
    Json manifest;
    try {
        manifest = test::parseJsonText(body, /*the reader's nesting limit*/ 16, "Not a manifest");
    } catch (const FormatError&) {
        return std::nullopt;
    }
    if (!manifest.is_object())
        return std::nullopt;
    Json members = Json::object();
    for (const char* key : {"version", "macos", "linux", "notes"}) {
        if (const auto it = manifest.find(key); it != manifest.end())
            members[key] = *it;
    }
    return updateFromManifest(QByteArray::fromStdString(members.dump()), kSite, kCurrent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<AppUpdate> update = updateFromManifest(body, kSite, kCurrent);
    FUZZ_CHECK(update == fromDocument(body));
    if (!update)
        return 0;
    FUZZ_CHECK(isNewer(update->version, kCurrent));
    FUZZ_CHECK(update->downloadUrl == kSite + QStringLiteral("#download") ||
               update->downloadUrl.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive));
    return 0;
}

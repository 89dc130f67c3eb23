#include "browser/host/host_manifests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace ombrel {

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

bool makeDirectories(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

std::string hostManifest(BrowserFamily family, const std::string& hostPath)
{
    const std::string allowed = family == BrowserFamily::chromium
                                    ? "\"allowed_origins\": [\"chrome-extension://" OMBREL_EXTENSION_ID "/\"]"
                                    : "\"allowed_extensions\": [\"" OMBREL_FIREFOX_EXTENSION_ID "\"]";
    return std::string("{\n  \"name\": \"") + kHostName + "\",\n" +
           "  \"description\": \"ombrel password manager\",\n" + "  \"path\": " + quoted(hostPath) + ",\n" +
           "  \"type\": \"stdio\",\n  " + allowed + "\n}\n";
}

int installHostManifests(bool install, const char* argv0)
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string hostPath = length > 0 ? std::string(self, std::size_t(length)) : std::string(argv0);
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        std::fprintf(stderr, "ombrel-browser-host: HOME is not set\n");
        return 1;
    }
    const struct {
        const char* folder;
        BrowserFamily family;
    } targets[] = {
        {"/.config/chromium/NativeMessagingHosts", BrowserFamily::chromium},
        {"/.config/google-chrome/NativeMessagingHosts", BrowserFamily::chromium},
        {"/.mozilla/native-messaging-hosts", BrowserFamily::firefox},
    };
    int status = 0;
    for (const auto& target : targets) {
        const std::string folder = std::string(home) + target.folder;
        const std::string file = folder + "/" + kHostName + ".json";
        if (!install) {
            if (std::remove(file.c_str()) == 0)
                std::printf("removed %s\n", file.c_str());
            continue;
        }
        std::ofstream out;
        if (makeDirectories(folder))
            out.open(file, std::ios::trunc);
        out << hostManifest(target.family, hostPath);
        out.close();
        if (!out) {
            std::fprintf(stderr, "ombrel-browser-host: cannot write %s\n", file.c_str());
            status = 1;
        } else {
            std::printf("wrote %s\n", file.c_str());
        }
    }
    return status;
}

} // namespace ombrel

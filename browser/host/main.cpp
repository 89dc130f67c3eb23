// ombrel-browser-host: the native-messaging host a browser starts for the ombrel extension. It relays
// whole messages between the browser (stdin and stdout) and the running ombrel window (its local
// socket in $XDG_RUNTIME_DIR/ombrel), checking only their size. It links no vault code, keeps
// nothing, writes nothing to disk and logs nothing: what it relays is sealed end to end between the
// extension and the window (except the pairing's public keys and the states "locked"/"notPaired").
//
//   ombrel-browser-host [ORIGIN...]        run by the browser
//   ombrel-browser-host --install          registers the host for this user in Chromium, Chrome and
//   ombrel-browser-host --uninstall        Firefox (the manifests in their per-user folders)

#include "browser/host/host_manifests.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Messages from the browser are small requests; the window's answers stay far below the browser's
// own 1 MB limit for a host's message.
constexpr std::uint32_t kMaxFromBrowser = 64 * 1024;
constexpr std::uint32_t kMaxFromWindow = 1024 * 1024;

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = fd == STDOUT_FILENO ? write(fd, data, size) : send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// Collects bytes from one side and hands over whole frames; false when a frame is too long.
struct Framer {
    std::uint32_t max;
    std::vector<char> buffer;

    bool take(const char* data, std::size_t size, int to)
    {
        buffer.insert(buffer.end(), data, data + size);
        for (;;) {
            std::uint32_t length = 0;
            if (buffer.size() < sizeof length)
                return true;
            std::memcpy(&length, buffer.data(), sizeof length);
            if (length > max)
                return false;
            const std::size_t whole = sizeof length + length;
            if (buffer.size() < whole)
                return true;
            if (!writeAll(to, buffer.data(), whole))
                return false;
            // Overwritten before it goes: the window's answer to a fill holds a password.
            std::memset(buffer.data(), 0, whole);
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(whole));
        }
    }
};

std::string socketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime && *runtime ? runtime : "/run/user/" + std::to_string(getuid());
    return base + "/ombrel/browser";
}

int connectToWindow()
{
    const std::string path = socketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

void answer(const std::string& json)
{
    const auto length = std::uint32_t(json.size());
    char header[sizeof length];
    std::memcpy(header, &length, sizeof length);
    (void)(writeAll(STDOUT_FILENO, header, sizeof header) && writeAll(STDOUT_FILENO, json.data(), json.size()));
}

int relay(int window)
{
    Framer fromBrowser{kMaxFromBrowser, {}};
    Framer fromWindow{kMaxFromWindow, {}};
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {window, POLLIN, 0}};
    char chunk[16 * 1024];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            // Either side closing ends the relay: the browser closed the port, or the window went.
            if (got <= 0)
                return 0;
            const bool ok = i == 0 ? fromBrowser.take(chunk, std::size_t(got), window)
                                   : fromWindow.take(chunk, std::size_t(got), STDOUT_FILENO);
            std::memset(chunk, 0, std::size_t(got));
            if (!ok)
                return 1;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing it relays may end up in a core file.
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);

    if (argc >= 2 && (std::strcmp(argv[1], "--install") == 0 || std::strcmp(argv[1], "--uninstall") == 0))
        return ombrel::installHostManifests(std::strcmp(argv[1], "--install") == 0, argv[0]);

    const int window = connectToWindow();
    if (window < 0) {
        // No window runs (or it serves no browsers): say so, so the popup can tell the user.
        answer(R"({"type":"state","state":"noWindow"})");
        return 0;
    }
    const int result = relay(window);
    close(window);
    return result;
}

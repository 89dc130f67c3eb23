// Latency of the real ombrel window as its user sees it: the program runs in an X server (Xvfb, GL
// through Mesa as on a desktop without a GPU driver), keys are sent through XTest, and a frame counts
// when its pixels reach the X server. The X Damage extension reports every drawing into the window;
// after each report the window's pixels are read back (MIT-SHM) and compared with the last picture,
// so that a swap that changes nothing, or only the blinking text cursor, is not counted. A step has
// settled at its last visible change followed by a quiet period.
//
// One run starts the program once on a copy of a vault and measures, in this order:
//   unlock-first       Return in the unlock screen (password typed) until the home screen settled
//   keystroke          each key of a search typed and erased again, until the list settled
//   arrow              single ↓ presses in the search field, until list and detail settled
//   arrow-burst        25 ↓ presses sent at once, from the first until everything settled
//   unlock-again       lock (Ctrl+L), type the password, Return until the home screen settled
// and prints one line per measurement: "<label> <measurement> <settled ms> <first change ms> <start>"
// (-1: nothing visible changed; start: the monotonic clock in ms, as Qt's %{time boot} shows it).
//
// bench_window --app PATH --vault FILE --password TEXT [--label NAME] [--unlocks N] [--arrows N]
//              [--query TEXT] [--cache DIR]
// Needs DISPLAY; bench/compare_window.sh starts Xvfb and runs the builds side by side. To look into
// a run: BENCH_WINDOW_FRAMES=1 prints every drawing seen (time, pixels changed), BENCH_WINDOW_SHOTS=DIR
// writes the picture each measurement ended on, BENCH_WINDOW_APP_OUTPUT=1 keeps the program's output
// (e.g. with QSG_RENDER_TIMING=1 QT_MESSAGE_PATTERN='%{time boot} %{message}', on the same clock).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Fewer changed pixels than this between two pictures is the text cursor blinking (1-2 px × ~18 px),
// not a redrawn screen.
constexpr int kVisibleChange = 60;

// How long a step may take to show its first visible change before it counts as showing none.
constexpr double kFirstChangeMs = 3000;

struct Options {
    std::string app;
    std::string vault;
    std::string password;
    std::string label = "ombrel";
    int unlocks = 2;
    int arrows = 8;
    std::string query = "4321";
    std::string cache;
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_window: %s\n", what);
    std::exit(1);
}

class WindowWatch {
public:
    explicit WindowWatch(Display* display) : m_display(display)
    {
        int error = 0;
        if (!XDamageQueryExtension(m_display, &m_damageEvent, &error))
            fail("the X server has no Damage extension");
        if (!XShmQueryExtension(m_display))
            fail("the X server has no MIT-SHM extension");
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    }

    ~WindowWatch()
    {
        if (m_image) {
            XShmDetach(m_display, &m_shm);
            XDestroyImage(m_image);
            shmdt(m_shm.shmaddr);
        }
    }

    // Waits for the program's main window to be mapped, then follows its drawing.
    void attach(double timeoutMs)
    {
        const auto start = Clock::now();
        while (!m_window) {
            if (msSince(start, Clock::now()) > timeoutMs)
                fail("the window did not appear");
            if (!waitForEvents(100))
                continue;
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MapNotify && isMainWindow(event.xmap.window))
                    m_window = event.xmap.window;
            }
        }
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, m_window, &attributes);
        m_width = attributes.width;
        m_height = attributes.height;
        m_damage = XDamageCreate(m_display, m_window, XDamageReportNonEmpty);
        m_image = XShmCreateImage(m_display, attributes.visual, attributes.depth, ZPixmap, nullptr, &m_shm, m_width,
                                  m_height);
        m_shm.shmid = shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * m_height, IPC_CREAT | 0600);
        m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        XShmAttach(m_display, &m_shm);
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        // The pointer stays outside the window, so no row shows a hover while the list changes.
        XTestFakeMotionEvent(m_display, -1, 0, 0, CurrentTime);
        XSync(m_display, False);
        m_last.assign(size_t(m_image->bytes_per_line) * m_height / 4, 0);
        grab();
    }

    [[nodiscard]] Window window() const { return m_window; }

    void focus()
    {
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XFlush(m_display);
    }

    struct Settled {
        double atMs = 0;     // the start on the monotonic clock, to match the program's own logs
        double firstMs = -1; // first visible change after the start
        double lastMs = -1;  // last visible change before the quiet period
    };

    // Follows the drawing from start until nothing visible changed for quietMs after the first
    // visible change, or after firstMs when none comes (a program busy for longer than quietMs must
    // not pass for one that had nothing to draw), or until timeoutMs passed.
    Settled settle(Clock::time_point start, double quietMs, double firstMs = kFirstChangeMs, double timeoutMs = 10'000)
    {
        Settled result;
        result.atMs = std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
        auto lastChange = Clock::now();
        for (;;) {
            const auto now = Clock::now();
            const double wait = result.lastMs < 0 ? std::max(quietMs, firstMs) : quietMs;
            const double quietFor = msSince(result.lastMs < 0 ? start : lastChange, now);
            if (quietFor >= wait || msSince(start, now) > timeoutMs)
                return result;
            if (!waitForEvents(int(wait - quietFor) + 1))
                continue;
            const auto seen = Clock::now();
            bool damaged = false;
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_damageEvent + XDamageNotify) {
                    XDamageSubtract(m_display, m_damage, None, None);
                    damaged = true;
                }
            }
            if (!damaged)
                continue;
            const int changed = grab();
            if (std::getenv("BENCH_WINDOW_FRAMES"))
                std::fprintf(stderr, "frame %.3f +%.1f ms, %d px\n",
                             std::chrono::duration<double>(seen.time_since_epoch()).count(), msSince(start, seen),
                             changed);
            if (changed < kVisibleChange)
                continue;
            lastChange = seen;
            result.lastMs = msSince(start, seen);
            if (result.firstMs < 0)
                result.firstMs = result.lastMs;
        }
    }

    // Reads the window's pixels; the number of pixels that differ from the previous picture.
    int grab()
    {
        XShmGetImage(m_display, m_window, m_image, 0, 0, AllPlanes);
        const auto* now = reinterpret_cast<const std::uint32_t*>(m_image->data);
        int changed = 0;
        for (size_t i = 0; i < m_last.size(); ++i) {
            if ((now[i] & 0xffffff) != (m_last[i] & 0xffffff)) {
                ++changed;
                m_last[i] = now[i];
            }
        }
        return changed;
    }

    // Writes the last picture as a PPM file (BENCH_WINDOW_SHOTS=DIR: one per measurement, to check
    // by eye what was measured).
    void save(const std::string& path) const
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            return;
        std::fprintf(out, "P6 %d %d 255\n", m_width, m_height);
        const int stride = m_image->bytes_per_line / 4;
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const std::uint32_t p = m_last[size_t(y) * stride + x];
                const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                              static_cast<unsigned char>(p)};
                std::fwrite(rgb, 1, 3, out);
            }
        }
        std::fclose(out);
    }

private:
    bool waitForEvents(int timeoutMs)
    {
        if (XPending(m_display))
            return true;
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        return poll(&fd, 1, timeoutMs) > 0 && XPending(m_display) > 0;
    }

    bool isMainWindow(Window window)
    {
        XClassHint hint{};
        if (!XGetClassHint(m_display, window, &hint))
            return false;
        const bool ours = hint.res_class && std::strcmp(hint.res_class, "ombrel") == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes attributes;
        return ours && XGetWindowAttributes(m_display, window, &attributes) && attributes.width >= 600;
    }

    Display* m_display;
    int m_damageEvent = 0;
    Window m_window = 0;
    Damage m_damage = 0;
    int m_width = 0;
    int m_height = 0;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shm{};
    std::vector<std::uint32_t> m_last;
};

class Keyboard {
public:
    explicit Keyboard(Display* display) : m_display(display) {}

    void press(KeySym symbol, KeySym modifier = NoSymbol)
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        const KeyCode mod = modifier == NoSymbol ? 0 : XKeysymToKeycode(m_display, modifier);
        if (mod)
            XTestFakeKeyEvent(m_display, mod, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (mod)
            XTestFakeKeyEvent(m_display, mod, False, CurrentTime);
        XFlush(m_display);
    }

    void type(const std::string& text)
    {
        for (const char c : text) {
            const char name[2] = {c, 0};
            KeySym symbol = c == '-' ? XK_minus : c == ' ' ? XK_space : XStringToKeysym(name);
            const bool upper = c >= 'A' && c <= 'Z';
            if (upper)
                symbol = XStringToKeysym(std::string(1, char(c - 'A' + 'a')).c_str());
            press(symbol, upper ? XK_Shift_L : NoSymbol);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }

private:
    Display* m_display;
};

void print(const Options& options, const char* measurement, const WindowWatch::Settled& settled,
           const WindowWatch& watch)
{
    static int shot = 0;
    if (const char* dir = std::getenv("BENCH_WINDOW_SHOTS"))
        watch.save(std::string(dir) + "/" + std::to_string(++shot) + "-" + measurement + ".ppm");
    std::printf("%s %s %.2f %.2f %.1f\n", options.label.c_str(), measurement, settled.lastMs, settled.firstMs,
                settled.atMs);
    std::fflush(stdout);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--app")
            options.app = value;
        else if (key == "--vault")
            options.vault = value;
        else if (key == "--password")
            options.password = value;
        else if (key == "--label")
            options.label = value;
        else if (key == "--unlocks")
            options.unlocks = std::atoi(value.c_str());
        else if (key == "--arrows")
            options.arrows = std::atoi(value.c_str());
        else if (key == "--query")
            options.query = value;
        else if (key == "--cache")
            options.cache = value;
        else
            fail("unknown option");
    }
    if (options.app.empty() || options.vault.empty() || options.password.empty())
        fail("usage: bench_window --app PATH --vault FILE --password TEXT [--label NAME] [--unlocks N] [--arrows N]");
    return options;
}

// Starts the program on a private copy of the vault, with its own runtime, config and data folders.
pid_t startApp(const Options& options, const std::filesystem::path& home)
{
    namespace fs = std::filesystem;
    for (const char* sub : {"data", "config", "runtime", "cache"})
        fs::create_directories(home / sub);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    fs::copy_file(options.vault, home / "data" / "vault.tavo");
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setenv("OMBREL_DATA_DIR", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // The caches (Mesa's compiled shaders above all) last from one run to the next when asked, as
    // they do for a user: the first start on a machine is the only cold one.
    setenv("XDG_CACHE_HOME", options.cache.empty() ? (home / "cache").c_str() : options.cache.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const int quiet = open("/dev/null", O_WRONLY);
    if (!std::getenv("BENCH_WINDOW_APP_OUTPUT")) {
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
    }
    execl(options.app.c_str(), options.app.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Type the password into the focused field, let the screen settle, then time Return.
void unlock(const Options& options, WindowWatch& screen, Keyboard& keys, const char* measurement)
{
    keys.type(options.password);
    screen.settle(Clock::now(), 300, 300);
    const auto start = Clock::now();
    keys.press(XK_Return);
    // The busy spinner turns during the derivation; the quiet period is longer than any gap in it.
    print(options, measurement, screen.settle(start, 700), screen);
}

void measure(const Options& options, WindowWatch& screen, Keyboard& keys)
{
    screen.attach(20'000);
    screen.focus();
    // The unlock screen: loaded, drawn and still.
    screen.settle(Clock::now(), 800, 800, 20'000);

    unlock(options, screen, keys, "unlock-first");

    keys.press(XK_f, XK_Control_L);
    screen.settle(Clock::now(), 300, 300);
    for (int pass = 0; pass < 2; ++pass) {
        std::string keysOf = options.query;
        for (size_t i = 0; i < keysOf.size() * 2; ++i) {
            const auto start = Clock::now();
            if (i < keysOf.size())
                keys.type(std::string(1, keysOf[i]));
            else
                keys.press(XK_BackSpace);
            print(options, "keystroke", screen.settle(start, 300), screen);
        }
    }
    for (int i = 0; i < options.arrows; ++i) {
        const auto start = Clock::now();
        keys.press(XK_Down);
        print(options, "arrow", screen.settle(start, 300), screen);
    }
    {
        const auto start = Clock::now();
        for (int i = 0; i < 25; ++i)
            keys.press(XK_Down);
        print(options, "arrow-burst", screen.settle(start, 400), screen);
    }
    for (int i = 0; i < options.unlocks; ++i) {
        keys.press(XK_l, XK_Control_L);
        screen.settle(Clock::now(), 500);
        unlock(options, screen, keys, "unlock-again");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        fail("cannot open the display");
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        fail("the X server has no XTest extension");

    char pattern[] = "/tmp/bench-window-XXXXXX";
    if (!mkdtemp(pattern))
        fail("cannot make a temporary folder");
    const std::filesystem::path home(pattern);

    pid_t app = 0;
    {
        WindowWatch screen(display);
        Keyboard keys(display);
        app = startApp(options, home);
        measure(options, screen, keys);
    }
    kill(app, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(app, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(app, &status, WNOHANG) == 0) {
        kill(app, SIGKILL);
        waitpid(app, &status, 0);
    }
    XCloseDisplay(display);
    std::filesystem::remove_all(home);
    return 0;
}

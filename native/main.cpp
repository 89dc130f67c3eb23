// The ombrel executable: the application, the window, and the App library running in it; one window
// per data directory (a second start brings the first window to the front).

#include "channel/messenger.h"
#include "core/base/large_blocks.h"
#include "native/app_library.h"
#include "native/fprintd_tpm_services.h"
#include "native/main_window.h"
#include "native/reconnecting_bus.h"
#include "native/single_instance.h"
#include "native/system_host.h"

#include <QCommandLineParser>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QStandardPaths>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>

namespace {

// A crash must not leave the vault key or decrypted entries in a core file, and no other process of
// the user may attach to read them.
void disableCoreDumps()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The program's options. --help and --version are plain options rather than Qt's built-in ones, which
// would need the application (and so a display) to print.
struct HostOptions {
    HostOptions()
    {
        parser.setApplicationDescription(QStringLiteral("ombrel password manager"));
        // Long options only, so that Qt's single-dash options are never read as bundled letters.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, gallery, firstFrame});
    }

    // Qt's help text names the program "<executable_name>" while there is no application.
    [[nodiscard]] QString helpText() const
    {
        const QString text = parser.helpText();
        return QStringLiteral("Usage: ombrel [options]") + text.mid(text.indexOf(u'\n'));
    }

    QCommandLineParser parser;
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and quit.")};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Print the program's name and version and quit.")};
    const QCommandLineOption gallery{QStringLiteral("gallery"),
                                     QStringLiteral("Render every screen and dialog to PNG files in <dir> and quit."),
                                     QStringLiteral("dir")};
    const QCommandLineOption firstFrame{QStringLiteral("first-frame"),
                                        QStringLiteral("Print the milliseconds until the first frame and quit.")};
};

} // namespace

int main(int argc, char** argv)
{
    disableCoreDumps();
    // The window derives a key at every unlock: its 64 MiB stay mapped, wiped, between unlocks.
    ombrel::keepDerivationMemory();
    QElapsedTimer sinceStart;
    sinceStart.start();

    HostOptions options;
    // Answered before the application exists, so they need no display. Qt's own options (-platform,
    // -style, ...) are still in the list here and count as unknown; the second parse below, once Qt
    // has taken them out, reports what is left.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    options.parser.parse(arguments);
    if (options.parser.isSet(options.version)) {
        std::printf("ombrel %s\n", OMBREL_VERSION);
        return 0;
    }
    if (options.parser.isSet(options.help)) {
        std::fputs(qPrintable(options.helpText()), stdout);
        return 0;
    }

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ombrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("ombrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral(OMBREL_APP_ID));
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(OMBREL_APP_ID), QIcon(QStringLiteral(":/icons/" OMBREL_APP_ID ".png"))));
    options.parser.process(app);
    const bool gallery = options.parser.isSet(options.gallery);
    const bool firstFrame = options.parser.isSet(options.firstFrame);

    // One window per data directory. --gallery and --first-frame quit by themselves and leave a
    // running window alone: they neither hand over to it nor keep a later start from reaching it.
    ombrel::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                                    ombrel::SingleInstance::dataDirectory());
    if (!gallery && !firstFrame) {
        switch (instance.start()) {
        case ombrel::SingleInstance::Start::primary:
            break;
        case ombrel::SingleInstance::Start::handedOver:
            return 0;
        case ombrel::SingleInstance::Start::noAnswer:
            std::fprintf(stderr, "ombrel: another ombrel has this data directory open but does not answer\n");
            return 1;
        case ombrel::SingleInstance::Start::unguarded:
            std::fprintf(stderr, "ombrel: a second start will open another window: %s\n", qPrintable(instance.error()));
            break;
        }
    }

    ombrel::AppLibrary library;
    if (!library.load(QCoreApplication::applicationDirPath())) {
        std::fprintf(stderr, "ombrel: %s\n", qPrintable(library.error()));
        return 1;
    }

    // The engine outlives the window, so the window's QML items go before the engine that made them.
    QQmlEngine engine;
    ombrel::MainWindow window;
    QObject::connect(&engine, &QQmlEngine::quit, &app, &QGuiApplication::quit);
    QObject::connect(&instance, &ombrel::SingleInstance::activationRequested, &window, &ombrel::MainWindow::activate);

    if (gallery) {
        window.show();
        library.gallery()(&window, &engine, options.parser.value(options.gallery).toLocal8Bit().constData());
        return app.exec();
    }

    if (firstFrame) {
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &app,
            [&] {
                std::printf("%lld\n", static_cast<long long>(sinceStart.elapsed()));
                QGuiApplication::quit();
            },
            Qt::SingleShotConnection);
    }

    // The host's end of the system channel: the secret clipboard, the fingerprint services (fprintd on
    // the system bus, the key in the TPM; OMBREL_TPM_TCTI names another TPM, e.g. a swtpm) and the lock
    // observers on the system and session buses. A bus, reader or TPM that is not there leaves its
    // part off; the window works without them.
    // The system bus is shared by the lock observers and fprintd, and followed across a restart of
    // the bus (QDBusConnection::systemBus() would stay dead after one).
    ombrel::ReconnectingBus systemBus(ombrel::ReconnectingBus::systemBus());
    ombrel::channel::Messenger hostEnd;
    ombrel::SystemHost::Services services;
    services.clipboard = QGuiApplication::clipboard();
    services.waylandClipboard = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    services.systemBus = &systemBus;
    services.sessionBus = QDBusConnection::sessionBus();
    // tpm2-tss writes its own errors to stderr; a missing TPM is an answer here, not an error.
    if (!qEnvironmentVariableIsSet("TSS2_LOG"))
        qputenv("TSS2_LOG", "all+none");
    QByteArray tcti = qgetenv("OMBREL_TPM_TCTI");
    if (tcti.isEmpty())
        tcti = ombrel::FprintdTpmServices::kDefaultTcti;
    services.fingerprint = std::make_unique<ombrel::FprintdTpmServices>(
        std::make_unique<ombrel::FprintdBiometrics>(systemBus, &window), tcti);
    const ombrel::SystemHost host(&hostEnd, std::move(services));
    const OmbrelPort hostPort = hostEnd.port();
    OmbrelPort appPort{};
    if (library.start()(&window, &engine, &hostPort, &appPort) != 0) {
        std::fprintf(stderr, "ombrel: the app could not start\n");
        return 1;
    }
    if (appPort.deliver)
        hostEnd.attach(appPort);
    window.show();
    return app.exec();
}

// The ombrel executable: the application, the window, and the App library running in it.

#include "channel/messenger.h"
#include "native/app_library.h"
#include "native/fprintd_tpm_services.h"
#include "native/main_window.h"
#include "native/system_host.h"

#include <QCommandLineParser>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>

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

} // namespace

int main(int argc, char** argv)
{
    disableCoreDumps();
    QElapsedTimer sinceStart;
    sinceStart.start();

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ombrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("ombrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral(OMBREL_APP_ID));
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(OMBREL_APP_ID), QIcon(QStringLiteral(":/icons/" OMBREL_APP_ID ".png"))));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("ombrel password manager"));
    parser.addHelpOption();
    const QCommandLineOption gallery(QStringLiteral("gallery"),
                                     QStringLiteral("Render every screen and dialog to PNG files in <dir> and quit."),
                                     QStringLiteral("dir"));
    const QCommandLineOption firstFrame(QStringLiteral("first-frame"),
                                        QStringLiteral("Print the milliseconds until the first frame and quit."));
    parser.addOption(gallery);
    parser.addOption(firstFrame);
    parser.process(app);

    ombrel::AppLibrary library;
    if (!library.load(QCoreApplication::applicationDirPath())) {
        std::fprintf(stderr, "ombrel: %s\n", qPrintable(library.error()));
        return 1;
    }

    // The engine outlives the window, so the window's QML items go before the engine that made them.
    QQmlEngine engine;
    ombrel::MainWindow window;
    QObject::connect(&engine, &QQmlEngine::quit, &app, &QGuiApplication::quit);

    if (parser.isSet(gallery)) {
        window.show();
        library.gallery()(&window, &engine, parser.value(gallery).toLocal8Bit().constData());
        return app.exec();
    }

    if (parser.isSet(firstFrame)) {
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
    ombrel::channel::Messenger hostEnd;
    ombrel::SystemHost::Services services;
    services.clipboard = QGuiApplication::clipboard();
    services.waylandClipboard = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    services.systemBus = QDBusConnection::systemBus();
    services.sessionBus = QDBusConnection::sessionBus();
    // tpm2-tss writes its own errors to stderr; a missing TPM is an answer here, not an error.
    if (!qEnvironmentVariableIsSet("TSS2_LOG"))
        qputenv("TSS2_LOG", "all+none");
    QByteArray tcti = qgetenv("OMBREL_TPM_TCTI");
    if (tcti.isEmpty())
        tcti = ombrel::FprintdTpmServices::kDefaultTcti;
    services.fingerprint = std::make_unique<ombrel::FprintdTpmServices>(
        std::make_unique<ombrel::FprintdBiometrics>(services.systemBus, &window), tcti);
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

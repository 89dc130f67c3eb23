// The whole browser link in a real browser: the App library on screen (offscreen) with a test vault,
// Debian's chromium driven by playwright-core (tests/browser/fill_end_to_end.mjs) with the unpacked
// extension, and ombrel-browser-host registered in the test's browser profile. The script pairs
// (this test checks the window's code and confirms), fills a login page served on 127.0.0.1 and
// the login's one-time code into a second-factor page there, checks another site and a frame of it
// get nothing, that a plain-http site of another computer fills only after the warning, and sees the
// locked state after this test locks. A process of our own then forges a message through the host
// without the pairing key: refused. Skips only when chromium cannot start here.

#include "core/base/base64.h"
#include "core/base/json.h"
#include "core/browser/browser_crypto.h"
#include "core/browser/browser_service.h"
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/shown_window.h"
#include "tests/support/test_kdf.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kPassword = QStringLiteral("kata sandi utama 42");
// The 127.0.0.1 login's one-time-password secret; the script computes the code it expects from it.
const QString kTotpSecret = QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");

QByteArray frame(const Json& message)
{
    const std::string text = message.dump();
    const QByteArray json(text.data(), qsizetype(text.size()));
    const auto length = quint32(json.size());
    QByteArray out(4, Qt::Uninitialized);
    std::memcpy(out.data(), &length, 4);
    return out + json;
}

// Reads one framed message from a process's standard output.
QByteArray readFrame(QProcess& process)
{
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        buffer.append(process.readAllStandardOutput());
        if (buffer.size() >= 4) {
            quint32 length = 0;
            std::memcpy(&length, buffer.constData(), 4);
            if (buffer.size() >= qsizetype(4 + length))
                return buffer.mid(4, length);
        }
        QTest::qWait(10);
    }
    return {};
}

} // namespace

class TestBrowserEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pairedBrowserFillsOnlyTheRightLogin()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty() ||
            !QFileInfo::exists(QStringLiteral(OMBREL_SOURCE_DIR "/tests/browser/node_modules/playwright-core")))
            QFAIL("node or playwright-core is not installed: run scripts/setup.sh");

        QTemporaryDir data;
        QTemporaryDir work;
        const QString path = data.path();
        auto store = std::make_shared<VaultStore>([path] { return path; });
        auto clock = std::make_shared<FakeClock>();
        {
            VaultController seed(store, clock);
            seed.setKdfParamsFactory(&cheapKdf);
            await(seed.init());
            await(seed.create(kPassword));
            await(seed.addAll({Entry::Builder(Entry::create(0))
                                   .title(QStringLiteral("Tes lokal"))
                                   .url(QStringLiteral("http://127.0.0.1/login"))
                                   .username(QStringLiteral("ana"))
                                   .password(QStringLiteral("rahasia-lokal"))
                                   .totp(kTotpSecret)
                                   .build(),
                               Entry::Builder(Entry::create(0))
                                   .title(QStringLiteral("Situs http"))
                                   .url(QStringLiteral("http://insecure.test"))
                                   .username(QStringLiteral("cici"))
                                   .password(QStringLiteral("rahasia-http"))
                                   .build(),
                               Entry::Builder(Entry::create(0))
                                   .title(QStringLiteral("Bank"))
                                   .url(QStringLiteral("https://bank.example.com"))
                                   .username(QStringLiteral("bo"))
                                   .password(QStringLiteral("rahasia-bank"))
                                   .build()}));
        }

        QQmlEngine engine;
        QQuickWindow window;
        QVERIFY(showWindow(&engine, &window));
        // The window computes one-time codes at the real time, which the script checks them against.
        VaultController controller(store, systemClock());
        await(controller.init());
        const ShownApp shown = showApp(&window, &engine, &controller, SystemBridge());
        QVERIFY(shown.root && shown.browser);
        QVERIFY2(shown.browser->error().isEmpty(), qPrintable(shown.browser->error()));
        QVERIFY(await(controller.unlock(kPassword)));
        QTRY_VERIFY(shown.browser->pairings().isOpen());
        QSignalSpy fronts(shown.browser, &browser::BrowserService::frontRequested);

        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral(OMBREL_SOURCE_DIR "/tests/browser/fill_end_to_end.mjs"),
                              QStringLiteral("--extension"),
                              QStringLiteral(OMBREL_SOURCE_DIR "/browser/extension"),
                              QStringLiteral("--host"),
                              QStringLiteral(OMBREL_BROWSER_HOST_PATH),
                              QStringLiteral("--work"),
                              work.path(),
                              QStringLiteral("--totp"),
                              kTotpSecret};
        // The README's pictures of the popup: OMBREL_BROWSER_PICTURES=DIR.
        if (!qEnvironmentVariableIsEmpty("OMBREL_BROWSER_PICTURES"))
            arguments << QStringLiteral("--pictures") << qEnvironmentVariable("OMBREL_BROWSER_PICTURES");
        script.start(node, arguments);
        QVERIFY(script.waitForStarted());
        QByteArray pending;
        QString last;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 240000) {
            QTest::qWait(20);
            pending.append(script.readAllStandardOutput());
            const qsizetype newline = pending.indexOf('\n');
            if (newline < 0) {
                if (script.state() == QProcess::NotRunning && pending.isEmpty())
                    break;
                continue;
            }
            last = QString::fromUtf8(pending.left(newline));
            pending.remove(0, newline + 1);
            if (last.startsWith(QStringLiteral("SKIP ")))
                QSKIP(qPrintable(last.mid(5)));
            if (last.startsWith(QStringLiteral("FAIL ")))
                QFAIL(qPrintable(last.mid(5)));
            if (last.startsWith(QStringLiteral("CODE "))) {
                // The dialog's code and the popup's are the same six digits.
                QTRY_VERIFY(shown.browser->pairingPending());
                QCOMPARE(shown.browser->pairingCode(), last.mid(5));
                shown.browser->confirmPairing();
                QTRY_COMPARE(shown.browser->pairings().pairings().size(), 1);
                script.write("CONFIRMED\n");
            } else if (last == QStringLiteral("LOCK")) {
                controller.lock();
                script.write("LOCKED\n");
            } else if (last == QStringLiteral("DONE")) {
                break;
            }
        }
        QCOMPARE(last, QStringLiteral("DONE"));
        QTRY_COMPARE_WITH_TIMEOUT(script.state(), QProcess::NotRunning, 60000);
        QCOMPARE(script.exitCode(), 0);
        QCOMPARE(fronts.count(), 1);

        // Another process of this user, through the host, without the pairing key: refused.
        QVERIFY(await(controller.unlock(kPassword)));
        QTRY_VERIFY(shown.browser->pairings().isOpen());
        const QString profile = shown.browser->pairings().pairings().first().id;
        QProcess forger;
        forger.start(QStringLiteral(OMBREL_BROWSER_HOST_PATH), {});
        QVERIFY(forger.waitForStarted());
        const QByteArray nonce(browser::kNonceBytes, 'n');
        forger.write(frame({{"type", "hello"}, {"profile", profile.toStdString()}, {"nonce", encodeBase64(nonce)}}));
        QVERIFY(readFrame(forger).contains("\"type\":\"hello\""));
        const QByteArray iv(browser::kIvBytes, 'i');
        const QByteArray guess = browser::sealGcm(SecureBytes(QByteArray(32, 'g')), iv, "to-window 0",
                                                  "{\"type\":\"logins\",\"url\":\"http://127.0.0.1/\"}");
        forger.write(frame({{"type", "sealed"}, {"iv", encodeBase64(iv)}, {"data", encodeBase64(guess)}}));
        QCOMPARE(readFrame(forger), QByteArray("{\"type\":\"refused\"}"));
        QTRY_COMPARE_WITH_TIMEOUT(forger.state(), QProcess::NotRunning, 20000);

        delete shown.root;
        delete shown.model;
    }
};

QTEST_MAIN(TestBrowserEndToEnd)
#include "tst_browser_end_to_end.moc"

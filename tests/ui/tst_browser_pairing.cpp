// The window's side of pairing a browser, in the real app root offscreen: a browser stand-in asks on
// the socket, the dialog shows its name and the code both sides derived, the user's click pairs it,
// the security section lists it and revokes it; Escape refuses, and a lock takes the dialog away.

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
#include "ui/screens/home_screen.h"

#include <QImage>
#include <QLocalSocket>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace ombrel;
using namespace ombrel::test;

namespace {

// Shared by all tests, because the vault that the first one creates is unlocked with it by the
// next.
const QString kPassword = QStringLiteral("Kopi-Pantai42-Bulan");

// A browser asking to be paired, as the extension's service worker does.
struct PairingBrowser {
    // Sends its request on construction; next() then reads the answers one at a time, and code()
    // works once next() has returned "pairing".
    QLocalSocket socket;
    browser::KeyPair keys = browser::KeyPair::generate();
    // Received bytes not yet handed out. A message cut short stays here until the rest arrives,
    // and so does one that came together with its predecessor.
    QByteArray buffer;

    explicit PairingBrowser(const QString& path)
    {
        socket.connectToServer(path);
        socket.waitForConnected(5000);
        const std::string json =
            Json{{"type", "pair"}, {"publicKey", encodeBase64(keys.publicKey)}, {"name", "Chromium"}}.dump();
        // A frame is the JSON's length in 4 bytes of the machine's own byte order, followed by the
        // JSON: 300 bytes of JSON make a frame of 304.
        const auto length = quint32(json.size());
        QByteArray frame(4, Qt::Uninitialized);
        std::memcpy(frame.data(), &length, 4);
        socket.write(frame + QByteArray(json.data(), qsizetype(json.size())));
        socket.flush();
    }
    // The next message's "type", empty when none came.
    QString next()
    {
        // Tries for about 20 seconds, 2000 rounds of 10 ms.
        for (int i = 0; i < 2000; ++i) {
            buffer.append(socket.readAll());
            quint32 length = 0;
            if (buffer.size() >= 4) {
                std::memcpy(&length, buffer.constData(), 4);
                // With a length of 50 the message is complete from 54 bytes on; until then nothing
                // is removed from the buffer.
                if (buffer.size() >= qsizetype(4 + length)) {
                    const QByteArray json = buffer.mid(4, length);
                    buffer.remove(0, 4 + length);
                    // Parses without exceptions: broken JSON gives a discarded value instead of a
                    // throw.
                    const Json message = Json::parse(json.begin(), json.end(), nullptr, false);
                    // The window's public key comes with this message and is kept, as code()
                    // cannot compute anything without it.
                    if (message.value("type", "") == "pairing")
                        windowPublic = *decodeBase64(message["publicKey"].get<std::string>());
                    return QString::fromStdString(message.value("type", ""));
                }
            }
            // Waits by running the event loop, in which the app's side gets to read the request
            // and answer it.
            QTest::qWait(10);
        }
        return {};
    }
    // Derives the code from the browser's own secret key and the window's public key,
    // independently of what the dialog shows. Both results are dereferenced unchecked, so
    // "pairing" must have been received before.
    [[nodiscard]] QString code() const
    {
        const auto shared = browser::sharedSecret(keys.secretKey, windowPublic);
        return browser::derivePairing(*shared, keys.publicKey, windowPublic).code;
    }

    QByteArray windowPublic;
};

} // namespace

class TestBrowserPairing : public QObject {
    Q_OBJECT

    QQmlEngine m_engine;
    QQuickWindow m_window;
    // Lives as long as the test class, not one test: the vault file made in the first init() is
    // still there for the second.
    QTemporaryDir m_dir;
    std::unique_ptr<VaultController> m_vault;
    ShownApp m_shown;

    // The visible item of that name, searched through the visual tree (a Repeater's rows have no
    // QObject parent).
    [[nodiscard]] QQuickItem* item(const QString& name, QQuickItem* from = nullptr) const
    {
        // Without a starting item the search begins at the window's content item and goes depth
        // first. An invisible item is skipped with all its children, so null also means "exists
        // but is not shown", which the test uses to see a row disappear.
        from = from ? from : m_window.contentItem();
        for (QQuickItem* child : from->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name)
                return child;
            if (QQuickItem* found = item(name, child))
                return found;
        }
        return nullptr;
    }
    // Unlike item(), this searches the QObject tree and so finds a dialog that is closed.
    [[nodiscard]] QObject* dialog(const QString& name) const { return m_shown.root->findChild<QObject*>(name); }
    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        QVERIFY2(target, qPrintable(name));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    [[nodiscard]] QString socketPath() const
    {
        return browser::BrowserService::socketPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    }

private Q_SLOTS:
    // Runs before each test and builds a fresh vault controller and app on the same window, engine
    // and directory.
    void init()
    {
        QVERIFY(showWindow(&m_engine, &m_window));
        const QString path = m_dir.path();
        auto store = std::make_shared<VaultStore>([path] { return path; });
        m_vault = std::make_unique<VaultController>(store, std::make_shared<FakeClock>());
        // Has to be set before create(), which would otherwise derive the key with the costly
        // default parameters.
        m_vault->setKdfParamsFactory(&cheapKdf);
        await(m_vault->init());
        // The first test finds an empty directory and creates the vault; the next finds that vault
        // and unlocks it with the same password.
        if (m_vault->status() == VaultStatus::needsSetup)
            await(m_vault->create(kPassword));
        else
            QVERIFY(await(m_vault->unlock(kPassword)));
        m_shown = showApp(&m_window, &m_engine, m_vault.get(), SystemBridge());
        QVERIFY(m_shown.root && m_shown.browser);
        // The Escape key press needs an active window.
        m_window.requestActivate();
        // A browser may ask only after this: the pairings must be open, and the home screen fully
        // faded in so that clicks do not land during the transition.
        QTRY_VERIFY(m_shown.browser->pairings().isOpen());
        QTRY_VERIFY(m_shown.root->findChild<QQuickItem*>(QStringLiteral("slot-home")));
        QTRY_COMPARE(m_shown.root->findChild<QQuickItem*>(QStringLiteral("slot-home"))->opacity(), 1.0);
    }
    void cleanup()
    {
        // Taken down from the user of each object to the object itself: the root that shows the
        // model, then the model, then the vault that showApp() was given. Resetting m_shown leaves
        // no pointers to what was deleted.
        delete m_shown.root;
        delete m_shown.model;
        m_shown = {};
        m_vault.reset();
    }

    void confirmedPairingIsListedAndRevokedInTheSecuritySection()
    {
        PairingBrowser browser(socketPath());
        // Must come before browser.code(), since reading this message is what stores the window's
        // key.
        QCOMPARE(browser.next(), QStringLiteral("pairing"));
        QObject* pairing = dialog(QStringLiteral("browserPairingDialog"));
        QTRY_VERIFY(pairing->property("opened").toBool());
        const QString code = browser.code();
        // The dialog shows the code in two groups: "123456" appears as "123 456".
        QCOMPARE(item(QStringLiteral("browserPairingCode"))->property("text").toString(),
                 code.left(3) + u' ' + code.mid(3));
        QVERIFY(item(QStringLiteral("browserPairingMessage"))->property("text").toString().startsWith("Chromium "));
        // The README's picture of the dialog: OMBREL_BROWSER_PICTURES=DIR.
        if (!qEnvironmentVariableIsEmpty("OMBREL_BROWSER_PICTURES")) {
            QTest::qWait(300); // the opening animation
            QVERIFY(m_window.grabWindow().save(qEnvironmentVariable("OMBREL_BROWSER_PICTURES") +
                                               QStringLiteral("/browser-pairing-window.png")));
        }
        click(QStringLiteral("browserPairingConfirm"));
        QCOMPARE(browser.next(), QStringLiteral("paired"));
        QTRY_VERIFY(!pairing->property("visible").toBool());

        auto* home = m_shown.root->findChild<HomeScreenModel*>(QStringLiteral("homeModel"));
        home->select(QStringLiteral("security"));
        // The view must exist and also have its final width, as a click computed during layout
        // could miss the button.
        QTRY_VERIFY(item(QStringLiteral("securityView")) && item(QStringLiteral("securityView"))->width() > 600);
        QTRY_VERIFY(item(QStringLiteral("browserProfileRow")));
        QCOMPARE(item(QStringLiteral("browserProfileRow"))->property("title").toString(), QStringLiteral("Chromium"));
        click(QStringLiteral("revokeBrowserButton"));
        QObject* confirm = dialog(QStringLiteral("confirmDialog"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        QCOMPARE(confirm->property("title").toString(), QStringLiteral("Lepaskan Chromium?"));
        // Revoking goes through the window's general confirmation dialog, so its confirm button
        // has the same name as for deleting an entry.
        click(QStringLiteral("confirmDelete"));
        // The pairing has to go from the stored list first, then the row has to leave the page.
        QTRY_VERIFY(m_shown.browser->pairings().pairings().isEmpty());
        QTRY_VERIFY(!item(QStringLiteral("browserProfileRow")));
    }

    void escapeRefusesAndALockTakesTheDialogAway()
    {
        QObject* pairing = dialog(QStringLiteral("browserPairingDialog"));
        {
            // The inner block ends the first browser, closing its socket, before the second one
            // asks.
            PairingBrowser browser(socketPath());
            QCOMPARE(browser.next(), QStringLiteral("pairing"));
            QTRY_VERIFY(pairing->property("opened").toBool());
            QTest::keyClick(&m_window, Qt::Key_Escape);
            QCOMPARE(browser.next(), QStringLiteral("pairRefused"));
            QTRY_VERIFY(!pairing->property("visible").toBool());
        }
        PairingBrowser browser(socketPath());
        QCOMPARE(browser.next(), QStringLiteral("pairing"));
        QTRY_VERIFY(pairing->property("opened").toBool());
        // Locks while the question is still open. The browser must get a refusal rather than wait
        // without an answer, and nothing may have been paired.
        m_vault->lock();
        QCOMPARE(browser.next(), QStringLiteral("pairRefused"));
        QTRY_VERIFY(!pairing->property("visible").toBool());
        QVERIFY(m_shown.browser->pairings().pairings().isEmpty());
    }
};

QTEST_MAIN(TestBrowserPairing)
#include "tst_browser_pairing.moc"

// The secret clipboard on a real X server (a private Xvfb), with xclip as the other program: what a
// copy offers, which clears take effect, the clear at quit, and the Wayland rule for a clear asked for
// in the background (run here on X, where the window is never active).

#include "native/secret_clipboard.h"
#include "tests/native/x_server.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>

using namespace ombrel;
using namespace ombrel::test;

class TestSecretClipboard : public QObject {
    Q_OBJECT

public:
    explicit TestSecretClipboard(QString display) : m_display(std::move(display)) {}

private:
    // What another program pastes: the text, or none when the clipboard offers no text.
    std::optional<QByteArray> pasted(const char* target = "UTF8_STRING") const
    {
        const ClientRun run =
            runXclip(m_display, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                                 QStringLiteral("-t"), QString::fromLatin1(target)});
        if (run.exitCode != 0)
            return std::nullopt;
        return run.output;
    }

    // Another program copies text (xclip keeps serving it in the background).
    void copyElsewhere(const QByteArray& text) const
    {
        runXclip(m_display, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, text);
    }

    // The user presses a key or a button in the window (as delivered to it, through the application).
    static void pressInWindow(const QString& how)
    {
        QWindow window;
        if (how == QLatin1String("key")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(&window, &press);
        } else {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &press);
        }
    }

    QString m_display;

private Q_SLOTS:
    void init()
    {
        // Each test starts with an empty clipboard owned by nobody: take it over, then let it go.
        QGuiApplication::clipboard()->setText(QStringLiteral("reset"), QClipboard::Clipboard);
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        QTRY_VERIFY(!pasted());
    }

    void copyOffersTheTextAndTheSecretMarkers()
    {
        QtSecretClipboard clipboard(QGuiApplication::clipboard());
        const qint64 token = clipboard.copy(QStringLiteral("hunter2 ü"));
        QCOMPARE(token, clipboard.changeCount());

        const std::optional<QByteArray> targets = pasted("TARGETS");
        QVERIFY(targets);
        for (const char* target : {"UTF8_STRING", "x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType",
                                   "org.nspasteboard.TransientType"})
            QVERIFY2(targets->contains(target), targets->constData());
        QCOMPARE(pasted(), QByteArray("hunter2 ü"));
        QCOMPARE(pasted("x-kde-passwordManagerHint"), QByteArray("secret"));
        QCOMPARE(pasted("org.nspasteboard.ConcealedType"), QByteArray());
        // Only the clipboard: a middle click pastes nothing of it.
        QVERIFY(QGuiApplication::clipboard()->text(QClipboard::Selection).isEmpty());
    }

    void clearWithTheCurrentCountEmptiesOnceOnly()
    {
        QtSecretClipboard clipboard(QGuiApplication::clipboard());
        const qint64 token = clipboard.copy(QStringLiteral("first"));
        clipboard.clear(token);
        QCOMPARE(pasted(), std::nullopt);
        QVERIFY(clipboard.changeCount() > token);

        // A second clear with the same count touches nothing copied since.
        copyElsewhere("other text");
        QTRY_COMPARE(pasted(), QByteArray("other text"));
        clipboard.clear(token);
        QCOMPARE(pasted(), QByteArray("other text"));
    }

    void staleCountsNeverClearANewerCopy()
    {
        QtSecretClipboard clipboard(QGuiApplication::clipboard());

        // Our own second copy makes the first count stale.
        const qint64 first = clipboard.copy(QStringLiteral("first"));
        const qint64 second = clipboard.copy(QStringLiteral("second"));
        QVERIFY(second > first);
        clipboard.clear(first);
        QCOMPARE(pasted(), QByteArray("second"));

        // Another program's copy moves the count: our token for "second" no longer clears anything.
        copyElsewhere("copied by someone else");
        QTRY_VERIFY(clipboard.changeCount() > second);
        clipboard.clear(second);
        QCOMPARE(pasted(), QByteArray("copied by someone else"));
    }

    void quitClearsAGuardedSecret()
    {
        QtSecretClipboard clipboard(QGuiApplication::clipboard());
        clipboard.copy(QStringLiteral("still guarded"));
        QCOMPARE(pasted(), QByteArray("still guarded"));
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        // This process still runs and could serve the text: only the clear at quit took it off.
        QCOMPARE(pasted(), std::nullopt);
    }

    void quitLeavesAnotherProgramsCopy()
    {
        QtSecretClipboard clipboard(QGuiApplication::clipboard());
        clipboard.copy(QStringLiteral("secret"));
        copyElsewhere("theirs");
        QTRY_COMPARE(pasted(), QByteArray("theirs"));
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        QCOMPARE(pasted(), QByteArray("theirs"));
    }

    void backgroundClearIsRepeatedOnActivationOnlyForOurSecret()
    {
        // The Wayland rule, run on X: a clear asked for in the background is noted, and activation
        // clears only a clipboard that still offers our marked secret.
        QtSecretClipboard clipboard(QGuiApplication::clipboard(), true);
        const qint64 token = clipboard.copy(QStringLiteral("secret"));
        clipboard.clear(token);
        QVERIFY(clipboard.isClearRepeatPending());
        copyElsewhere("copied later");
        QTRY_COMPARE(pasted(), QByteArray("copied later"));
        clipboard.TEST_applicationActivated();
        QVERIFY(!clipboard.isClearRepeatPending());
        QCOMPARE(pasted(), QByteArray("copied later"));
    }

    void backgroundClearKeepsTheSourceButServesNothing()
    {
        QClipboard* system = QGuiApplication::clipboard();
        QtSecretClipboard clipboard(system, true);
        const qint64 token = clipboard.copy(QStringLiteral("hunter2 in the background"));
        clipboard.clear(token);

        // Still ours (destroying the source is what brings the compositor's copy back), but every
        // format, in this process and for another program, is empty now.
        QVERIFY(system->ownsClipboard());
        QVERIFY(clipboard.changeCount() > token);
        QVERIFY(clipboard.isClearRepeatPending());
        QVERIFY(clipboard.holdsClearedSecretHash());
        const QMimeData* offered = system->mimeData(QClipboard::Clipboard);
        QVERIFY(offered->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
        QVERIFY(offered->text().isEmpty());
        for (const QString& format : offered->formats())
            QVERIFY2(offered->data(format).isEmpty(), qPrintable(format));
        QCOMPARE(pasted(), QByteArray());
        QCOMPARE(pasted("text/plain"), QByteArray());
        QCOMPARE(pasted("x-kde-passwordManagerHint"), QByteArray());

        // A second clear with the new count leaves the emptied source in place.
        clipboard.clear(clipboard.changeCount());
        QVERIFY(system->ownsClipboard());
    }

    void emptiedSourceIsClearedOnceFocusedAndPressed_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("pressBeforeActivation");
        QTest::addRow("a key after activation") << QStringLiteral("key") << false;
        QTest::addRow("a click after activation") << QStringLiteral("mouse") << false;
        QTest::addRow("the click that activates, seen first") << QStringLiteral("mouse") << true;
    }
    void emptiedSourceIsClearedOnceFocusedAndPressed()
    {
        QFETCH(QString, press);
        QFETCH(bool, pressBeforeActivation);
        QtSecretClipboard clipboard(QGuiApplication::clipboard(), true);
        clipboard.clear(clipboard.copy(QStringLiteral("secret")));

        if (pressBeforeActivation) {
            // A press without focus clears nothing yet.
            pressInWindow(press);
            QTest::qWait(50);
            QCOMPARE(pasted(), QByteArray());
            clipboard.TEST_applicationActivated();
        } else {
            // Activation alone (Alt+Tab) brings no input serial newer than the copy's.
            clipboard.TEST_applicationActivated();
            QTest::qWait(50);
            QCOMPARE(pasted(), QByteArray());
            QVERIFY(clipboard.isClearRepeatPending());
            pressInWindow(press);
        }
        QTRY_COMPARE(pasted(), std::nullopt);
        QVERIFY(!clipboard.isClearRepeatPending());
        QVERIFY(!clipboard.holdsClearedSecretHash());
    }

    void clearWhileFocusedNeedsAPressSinceTheCopy_data()
    {
        QTest::addColumn<bool>("pressedSinceCopy");
        QTest::addColumn<std::optional<QByteArray>>("pastedAfterClear");
        QTest::addRow("pressed since the copy: cleared at once") << true << std::optional<QByteArray>();
        QTest::addRow("not pressed since: emptied until a press") << false << std::optional<QByteArray>(QByteArray());
    }
    void clearWhileFocusedNeedsAPressSinceTheCopy()
    {
        QFETCH(bool, pressedSinceCopy);
        QFETCH(std::optional<QByteArray>, pastedAfterClear);
        QtSecretClipboard clipboard(QGuiApplication::clipboard(), true);
        clipboard.TEST_applicationActivated();
        // The press that asked for the copy comes before it and does not count.
        pressInWindow(QStringLiteral("mouse"));
        const qint64 token = clipboard.copy(QStringLiteral("focused secret"));
        if (pressedSinceCopy)
            pressInWindow(QStringLiteral("key"));
        clipboard.clear(token);
        QCOMPARE(pasted(), pastedAfterClear);

        pressInWindow(QStringLiteral("key"));
        QTRY_COMPARE(pasted(), std::nullopt);
    }

    void activationClearsAnotherOfferOnlyOfTheClearedText_data()
    {
        QTest::addColumn<QByteArray>("offeredElsewhere");
        QTest::addColumn<bool>("cleared");
        // What GNOME's compositor does once our source is gone: offer its own copy of the text.
        QTest::addRow("a plain copy of the secret") << QByteArray("s3cret-ü") << true;
        QTest::addRow("a different text") << QByteArray("s3cret-u") << false;
    }
    void activationClearsAnotherOfferOnlyOfTheClearedText()
    {
        QFETCH(QByteArray, offeredElsewhere);
        QFETCH(bool, cleared);
        QtSecretClipboard clipboard(QGuiApplication::clipboard(), true);
        clipboard.clear(clipboard.copy(QString::fromUtf8("s3cret-ü")));
        copyElsewhere(offeredElsewhere);
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());

        clipboard.TEST_applicationActivated();
        QCOMPARE(pasted(), cleared ? std::nullopt : std::optional<QByteArray>(offeredElsewhere));
        QVERIFY(!clipboard.isClearRepeatPending());
        QVERIFY(!clipboard.holdsClearedSecretHash());
    }

    void clearedSecretIsForgottenAfterTheBound()
    {
        QtSecretClipboard clipboard(QGuiApplication::clipboard(), true);
        clipboard.TEST_setForgetClearedAfter(std::chrono::milliseconds(100));
        clipboard.clear(clipboard.copy(QStringLiteral("forgotten")));
        QVERIFY(clipboard.holdsClearedSecretHash());
        QTRY_VERIFY(!clipboard.holdsClearedSecretHash());
        // Our emptied source is still known without the hash; the text offered elsewhere no longer is.
        QVERIFY(clipboard.isClearRepeatPending());
        copyElsewhere("forgotten");
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
        clipboard.TEST_applicationActivated();
        QCOMPARE(pasted(), QByteArray("forgotten"));
        QVERIFY(!clipboard.isClearRepeatPending());
    }

    void aNewCopyEndsTheWaitingClear()
    {
        QtSecretClipboard clipboard(QGuiApplication::clipboard(), true);
        clipboard.clear(clipboard.copy(QStringLiteral("first")));
        clipboard.copy(QStringLiteral("second"));
        QVERIFY(!clipboard.isClearRepeatPending());
        QVERIFY(!clipboard.holdsClearedSecretHash());
        clipboard.TEST_applicationActivated();
        pressInWindow(QStringLiteral("key"));
        QTest::qWait(50);
        QCOMPARE(pasted(), QByteArray("second"));
    }

    void quitClearsAnEmptiedSource()
    {
        QtSecretClipboard clipboard(QGuiApplication::clipboard(), true);
        clipboard.clear(clipboard.copy(QStringLiteral("emptied")));
        QCOMPARE(pasted(), QByteArray());
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        QCOMPARE(pasted(), std::nullopt);
    }
};

int main(int argc, char** argv)
{
    // A real X server: the clipboard is shared with another X client only there.
    XServer server;
    if (server.display().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        TestSecretClipboard test(server.display());
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_secret_clipboard.moc"

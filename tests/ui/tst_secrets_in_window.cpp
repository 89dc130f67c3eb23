// The master password typed into the unlock screen, and the entries it opened, are gone from the
// process once the window has locked again.

#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_scan.h"
#include "tests/support/shown_window.h"
#include "tests/support/test_kdf.h"
#include "ui/screens/entry_detail.h"
#include "ui/shell/theme.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;
using namespace ombrel::test;

// Each secret is registered with the scan when it is made, travels through the store, the typed
// unlock and the detail screen, and is searched for after the lock. The test's own copies matter
// too: they sit in inner blocks that end before the scan.
class TestSecretsInWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typedMasterPasswordIsGoneAfterLock()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("The sanitizers' allocators keep freed memory in quarantine; this runs in the plain build.");
#endif
        QQmlEngine engine;
        QQuickWindow window;
        QVERIFY(showWindow(&engine, &window));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.path();
        auto store = std::make_shared<VaultStore>([path] { return path; });
        auto clock = std::make_shared<FakeClock>();
        MemoryScan scan;
        {
            // The vault is filled by a controller of its own, which is destroyed at the end of
            // this block. The one under test shares just the store and the clock with it.
            VaultController seed(store, clock);
            seed.setKdfParamsFactory(&cheapKdf);
            await(seed.init());
            // Random text is unlikely to occur elsewhere in the process, so a hit points to a real
            // copy of the password.
            await(seed.create(scan.addRandomText(QStringLiteral("master password"), 24)));
            QList<Entry> entries;
            for (int i = 0; i < 8; ++i) {
                // The first entry, shown after the unlock, has a one-time-password secret.
                const QString totp = i == 0 ? QStringLiteral("otpauth://totp/x?digits=8&secret=") +
                                                  scan.addRandomText(QStringLiteral("totp secret"), 32,
                                                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567")
                                            : QString();
                // The passwords run from 12 characters for entry 0 to 19 for entry 7.
                entries.append(Entry::Builder(Entry::create(clock->now()))
                                   .title(QStringLiteral("Akun %1").arg(i))
                                   .password(scan.addRandomText(QStringLiteral("password of entry %1").arg(i), 12 + i))
                                   .totp(totp)
                                   .build());
            }
            await(seed.addAll(std::move(entries)));
        }

        VaultController vault(store, clock);
        await(vault.init());
        const ShownApp shown = showApp(&window, &engine, &vault, SystemBridge(nullptr));
        QVERIFY(shown.root);
        auto* field = shown.root->findChild<QQuickItem*>(QStringLiteral("unlockMaster"));
        QVERIFY(field);
        // Keys go to the item with the focus, so letters typed before the editor has it would be
        // lost.
        QTRY_VERIFY(field->property("editor").value<QQuickItem*>()->hasActiveFocus());
        {
            // This copy of the password has to be gone before the scan, hence the block around it.
            const QString typed = scan.text(QStringLiteral("master password"));
            for (QChar c : typed)
                QTest::keyClick(&window, c.toLatin1());
        }
        QTest::keyClick(&window, Qt::Key_Return);
        QTRY_COMPARE(vault.status(), VaultStatus::unlocked);
        QCOMPARE(vault.entries().size(), 8);
        QTRY_COMPARE(shown.model->screenKey(), QStringLiteral("home"));
        // The detail shows the first entry's code: the last code shown must go with the lock too.
        {
            QPointer<EntryDetailModel> detail;
            QTRY_VERIFY((detail = shown.root->findChild<EntryDetailModel*>()) && !detail->totpCode().isEmpty());
            const QString grouped = detail->totpCode();
            // Eight digits, as digits=8 asks for, and two separators make ten characters. The code
            // is registered with and without its spaces, since either form could be left behind.
            QCOMPARE(grouped.size(), 10);
            scan.addText(QStringLiteral("last code shown"), grouped);
            scan.addText(QStringLiteral("last code"), QString(grouped).remove(u' '));
        }

        vault.lock();
        QTRY_COMPARE(shown.model->screenKey(), QStringLiteral("locked"));
        // The new unlock screen is the only one left: the home screen and the earlier unlock screen
        // are gone with all they held.
        QTRY_COMPARE(shown.root->findChildren<QQuickItem*>(QRegularExpression(QStringLiteral("^slot-"))).size(), 1);
        // Lets the event loop run a little longer, so that work still queued by the lock is done
        // before memory is searched.
        QTest::qWait(50);
        const QList<MemoryScan::Hit> hits = scan.scan();
        QVERIFY2(hits.isEmpty(), qPrintable(MemoryScan::describe(hits)));
        // Both are deleted while the window, engine and controller they were built on, all locals
        // of this function, still exist.
        delete shown.root;
        delete shown.model;
    }
};

QTEST_MAIN(TestSecretsInWindow)
#include "tst_secrets_in_window.moc"

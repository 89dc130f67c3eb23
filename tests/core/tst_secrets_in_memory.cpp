#include "core/base/errors.h"
#include "core/net/breach_check.h"
#include "core/tools/totp.h"
#include "core/vault/vault_store.h"
#include "core/vault_controller.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/memory_scan.h"
#include "tests/support/test_kdf.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;
using test::await;
using test::LoopbackHttpServer;
using test::MemoryScan;

// After the vault is locked, nothing it held may be left in the process: not the master password,
// not the key, not any password of an entry or of its history, not a one-time-password secret (as
// text or decoded) nor the last code made from it. The whole readable memory is
// searched, freed heap blocks and the stacks of the worker threads included.
class TestSecretsInMemory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lockedVaultLeavesNoSecret()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("The sanitizers' allocators keep freed memory in quarantine; this runs in the plain build.");
#endif
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString dataDir = dir.path();
        auto store = std::make_shared<VaultStore>([dataDir] { return dataDir; });
        auto clock = std::make_shared<test::FakeClock>();
        MemoryScan scan;

        auto vault = std::make_unique<VaultController>(store, clock);
        vault->setKdfParamsFactory(test::cheapKdf);
        await(vault->init());
        await(vault->create(scan.addRandomText(QStringLiteral("master password"), 24)));
        QList<Entry> entries;
        for (int i = 0; i < 12; ++i) {
            entries.append(Entry::Builder(Entry::create(clock->now()))
                               .title(QStringLiteral("Akun %1").arg(i))
                               .username(QStringLiteral("pengguna%1@contoh.id").arg(i))
                               .password(scan.addRandomText(QStringLiteral("password of entry %1").arg(i), 8 + i * 3))
                               .totp(i % 3 == 0
                                         ? QStringLiteral("otpauth://totp/x?digits=8&secret=") +
                                               scan.addRandomText(QStringLiteral("totp secret of entry %1").arg(i), 32,
                                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567")
                                         : QString())
                               .build());
        }
        await(vault->addAll(std::move(entries)));
        // An edit moves the old password into the history.
        Entry edited = vault->entries().constFirst();
        clock->advance(1'000'000);
        edited = edited.edit({.password = scan.addRandomText(QStringLiteral("new password"), 16)}, clock->now());
        await(vault->upsert(std::move(edited)));
        scan.addBytes(QStringLiteral("vault key"), vault->TEST_key()->view());
        // A code made from an entry's secret, as the detail and the command line make one.
        {
            const TotpSpec::Parsed parsed = TotpSpec::parse(vault->entries().constFirst().totp());
            QVERIFY(parsed.spec);
            scan.addBytes(QStringLiteral("decoded totp key"), parsed.spec->key.view());
            const QString code = totpAt(*parsed.spec, clock->now()).code;
            QCOMPARE(code.size(), 8);
            scan.addText(QStringLiteral("last one-time code"), code);
        }

        vault->lock();
        QList<MemoryScan::Hit> hits = scan.scan();
        QVERIFY2(hits.isEmpty(),
                 qPrintable(QStringLiteral("after creating and locking:\n") + MemoryScan::describe(hits)));

        // Opened again by a new controller with the master password, then locked.
        vault = std::make_unique<VaultController>(store, clock);
        await(vault->init());
        QVERIFY(await(vault->unlock(scan.text(QStringLiteral("master password")))));
        QCOMPARE(vault->entries().size(), 12);
        vault->lock();
        hits = scan.scan();
        QVERIFY2(hits.isEmpty(),
                 qPrintable(QStringLiteral("after unlocking and locking:\n") + MemoryScan::describe(hits)));
    }

    // A breach check whose request is still waiting for an answer (here: one that never comes) ends
    // with the lock, and its copies of the passwords go at once, not when the request would time out.
    void lockDuringBreachCheckLeavesNoSecret()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("The sanitizers' allocators keep freed memory in quarantine; this runs in the plain build.");
#endif
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString dataDir = dir.path();
        auto store = std::make_shared<VaultStore>([dataDir] { return dataDir; });
        auto clock = std::make_shared<test::FakeClock>();
        MemoryScan scan;
        LoopbackHttpServer server;
        server.setHandler(
            [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Reply{.neverAnswer = true}; });

        auto vault = std::make_unique<VaultController>(store, clock);
        vault->setKdfParamsFactory(test::cheapKdf);
        vault->setPasswordLookup(pwnedLookup({.baseUrl = server.url()}));
        await(vault->init());
        await(vault->create(scan.addRandomText(QStringLiteral("master password"), 24)));
        QList<Entry> entries;
        for (int i = 0; i < 6; ++i) {
            entries.append(Entry::Builder(Entry::create(clock->now()))
                               .title(QStringLiteral("Akun %1").arg(i))
                               .password(scan.addRandomText(QStringLiteral("password of entry %1").arg(i), 10 + i))
                               .build());
        }
        await(vault->addAll(std::move(entries)));

        bool ended = false;
        bool interrupted = false;
        const auto watch = [](QCoro::Task<int> checking, bool* ended, bool* interrupted) -> QCoro::Task<> {
            try {
                co_await std::move(checking);
            } catch (const InterruptedError&) {
                *interrupted = true;
            }
            *ended = true;
        };
        QCoro::Task<> watching = watch(vault->checkBreaches({}), &ended, &interrupted);
        QTRY_COMPARE(server.requests().size(), 1);

        vault->lock();
        // Well before the look-up's own time limit (15 s).
        QTRY_VERIFY_WITH_TIMEOUT(ended, 2000);
        QVERIFY(interrupted);
        const QList<MemoryScan::Hit> hits = scan.scan();
        QVERIFY2(hits.isEmpty(),
                 qPrintable(QStringLiteral("after a lock during a breach check:\n") + MemoryScan::describe(hits)));
    }
};

QTEST_GUILESS_MAIN(TestSecretsInMemory)
#include "tst_secrets_in_memory.moc"

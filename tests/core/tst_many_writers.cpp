#include "core/base/errors.h"
#include "core/vault_controller.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_files.h"
#include "tests/support/test_kdf.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ombrel;
using test::await;
using test::FakeClock;
using test::FaultyFileSystem;

namespace {

const QString kPassword = QStringLiteral("kuda-lari-cepat-42");

Entry entryTitled(const QString& title, Micros now)
{
    return Entry::Builder(Entry::create(now)).title(title).password(title + QStringLiteral("-pw")).build();
}

QStringList titlesOf(const QList<Entry>& entries)
{
    QStringList titles;
    for (const Entry& entry : entries)
        titles.append(entry.title());
    titles.sort();
    return titles;
}

} // namespace

// Two controllers on one data directory stand for two processes (the window and the command line,
// or two computers once a sync tool has copied the file): neither may lose what the other wrote.
class TestManyWriters : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_data;
    std::shared_ptr<FaultyFileSystem> m_fs;
    std::shared_ptr<FakeClock> m_clock;

    std::unique_ptr<VaultController> newController(std::shared_ptr<FileSystem> fs = posixFileSystem())
    {
        const QString dir = m_data;
        auto vault =
            std::make_unique<VaultController>(std::make_shared<VaultStore>([dir] { return dir; }, fs), m_clock);
        vault->setKdfParamsFactory(test::cheapKdf);
        return vault;
    }

    std::unique_ptr<VaultController> openController(std::shared_ptr<FileSystem> fs = posixFileSystem())
    {
        auto vault = newController(std::move(fs));
        await(vault->init());
        if (!await(vault->unlock(kPassword)))
            qFatal("wrong password");
        return vault;
    }

    QStringList titlesOnDisk()
    {
        auto reader = openController();
        return titlesOf(reader->entries());
    }

private Q_SLOTS:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        m_data = m_dir.path() + QStringLiteral("/data");
        m_fs = std::make_shared<FaultyFileSystem>();
        m_clock = std::make_shared<FakeClock>();
        auto first = newController();
        await(first->init());
        await(first->create(kPassword));
        await(first->upsert(entryTitled(QStringLiteral("alpha"), m_clock->now())));
    }

    // The window's state is older than the file: its next save merges instead of overwriting.
    void saveMergesWhatAnotherWriterSaved()
    {
        auto window = openController();
        auto cli = openController();
        await(cli->upsert(entryTitled(QStringLiteral("from cli"), m_clock->now())));
        const Entry alpha = cli->entries().first();
        await(cli->upsert(alpha.edit({.password = QStringLiteral("changed by cli")}, m_clock->now())));

        QSignalSpy merged(window.get(), &VaultController::mergedFromElsewhere);
        await(window->upsert(entryTitled(QStringLiteral("from window"), m_clock->now())));
        QCOMPARE(merged.count(), 1);
        QCOMPARE(titlesOf(window->entries()), QStringList({"alpha", "from cli", "from window"}));
        QCOMPARE(window->byId(alpha.id())->password(), QStringLiteral("changed by cli"));
        QCOMPARE(titlesOnDisk(), QStringList({"alpha", "from cli", "from window"}));

        // A deletion elsewhere of an entry unchanged here is kept as a deletion.
        await(cli->remove(alpha.id()));
        await(window->setCheckUpdates(false));
        QCOMPARE(titlesOnDisk(), QStringList({"from cli", "from window"}));
    }

    // Following the file: a change saved by another writer reaches the open vault without a save of
    // its own.
    void openVaultFollowsTheFile()
    {
        auto window = openController();
        window->setFollowsFile(true);
        QSignalSpy merged(window.get(), &VaultController::mergedFromElsewhere);
        auto cli = openController();
        await(cli->upsert(entryTitled(QStringLiteral("from cli"), m_clock->now())));
        QTRY_COMPARE_WITH_TIMEOUT(titlesOf(window->entries()), QStringList({"alpha", "from cli"}), 5000);
        QCOMPARE(merged.count(), 1);
        QVERIFY(!window->unsavedChanges());
    }

    // A save that hangs in the file system while the vault locks: the unlock waits for it, so the
    // list it opens holds the change, and the next save keeps it.
    void unlockWaitsForTheSaveInFlight()
    {
        auto window = openController(m_fs);
        m_fs->closeGate();
        auto saving = window->upsert(entryTitled(QStringLiteral("delta"), m_clock->now()));
        QTRY_COMPARE(m_fs->waitingAtGate(), 1);
        window->lock();
        auto unlocking = window->unlock(kPassword);
        QTest::qWait(50);
        m_fs->openGate();
        QVERIFY(await(std::move(unlocking)));
        await(std::move(saving));
        QCOMPARE(titlesOf(window->entries()), QStringList({"alpha", "delta"}));
        await(window->upsert(entryTitled(QStringLiteral("epsilon"), m_clock->now())));
        QCOMPARE(titlesOnDisk(), QStringList({"alpha", "delta", "epsilon"}));
    }

    // A failed save, then a lock: the change is kept sealed (not in the clear) and written after the
    // next unlock; meanwhile another writer's change is merged, not overwritten.
    void pendingChangeSurvivesLock_data()
    {
        QTest::addColumn<bool>("otherWriterMeanwhile");
        QTest::newRow("file unchanged") << false;
        QTest::newRow("another writer saved meanwhile") << true;
    }
    void pendingChangeSurvivesLock()
    {
        QFETCH(bool, otherWriterMeanwhile);
        auto window = openController(m_fs);
        m_fs->failNext(FaultyFileSystem::Step::rename);
        QVERIFY_THROWS_EXCEPTION(FileError,
                                 await(window->upsert(entryTitled(QStringLiteral("delta"), m_clock->now()))));
        QVERIFY(window->unsavedChanges());
        window->lock();
        QVERIFY(window->unsavedChanges());
        QVERIFY(window->entries().isEmpty());
        if (otherWriterMeanwhile) {
            auto cli = openController();
            await(cli->upsert(entryTitled(QStringLiteral("from cli"), m_clock->now())));
        }
        // The retry while locked may already have written it when the file was still its base.
        QVERIFY(await(window->unlock(kPassword)));
        QTRY_VERIFY(!window->unsavedChanges());
        QStringList expected{"alpha", "delta"};
        if (otherWriterMeanwhile)
            expected.append(QStringLiteral("from cli"));
        QCOMPARE(titlesOf(window->entries()), expected);
        QCOMPARE(titlesOnDisk(), expected);
    }

    // A failed save is retried by itself once the folder is writable again (here: the file system
    // fails every write until it is healed).
    void failedSaveIsRetried()
    {
        auto window = openController(m_fs);
        m_fs->failUntilHealed(FaultyFileSystem::Step::writeDurably);
        QVERIFY_THROWS_EXCEPTION(FileError,
                                 await(window->upsert(entryTitled(QStringLiteral("delta"), m_clock->now()))));
        QVERIFY(window->unsavedChanges());
        QTest::qWait(3500); // a retry has failed too
        QVERIFY(window->unsavedChanges());
        m_fs->heal();
        QTRY_VERIFY_WITH_TIMEOUT(!window->unsavedChanges(), 10000);
        QCOMPARE(titlesOnDisk(), QStringList({"alpha", "delta"}));
    }

    // Conflict copies of sync tools are merged in at the opening and removed once written; one that
    // does not open with the key stays and is reported once.
    void conflictCopiesAreMergedAndRemoved()
    {
        {
            auto other = openController();
            await(other->upsert(entryTitled(QStringLiteral("from copy"), m_clock->now())));
        }
        const QString vault = m_data + QStringLiteral("/vault.tavo");
        const QStringList copies = {QStringLiteral("vault.sync-conflict-20270102-234625-QL2AHJQ.tavo"),
                                    QStringLiteral("vault (conflicted copy 2027-01-02 123456).tavo"),
                                    QStringLiteral("vault (Ana's conflicted copy 2027-01-02).tavo")};
        for (const QString& copy : copies)
            QVERIFY(QFile::copy(vault, m_data + u'/' + copy));
        // The vault itself goes back to before "from copy" was added; a copy under another password too.
        QVERIFY(QFile::remove(vault));
        QVERIFY(QFile::copy(vault + QStringLiteral(".bak"), vault));
        const QString foreign = QStringLiteral("vault.sync-conflict-20270103-000000-ZZZZZZZ.tavo");
        {
            QTemporaryDir elsewhere;
            const QString dir = elsewhere.path();
            VaultController stranger(std::make_shared<VaultStore>([dir] { return dir; }), m_clock);
            stranger.setKdfParamsFactory(test::cheapKdf);
            await(stranger.init());
            await(stranger.create(QStringLiteral("another-password-99")));
            QVERIFY(QFile::copy(dir + QStringLiteral("/vault.tavo"), m_data + u'/' + foreign));
        }

        auto window = openController();
        QCOMPARE(titlesOf(window->entries()), QStringList({"alpha", "from copy"}));
        QCOMPARE(window->unreadableConflictCopies, QStringList{foreign});
        QCOMPARE(titlesOnDisk(), QStringList({"alpha", "from copy"}));
        QDir dir(m_data);
        QCOMPARE(dir.entryList({QStringLiteral("*conflict*")}, QDir::Files), QStringList{foreign});
        window->unreadableConflictCopies.clear();
        window->lock();
        QVERIFY(await(window->unlock(kPassword)));
        QVERIFY(window->unreadableConflictCopies.isEmpty()); // told once
    }

    // A conflict copy that a sync tool leaves while the vault is open is merged in and removed.
    void conflictCopyAppearingWhileOpenIsMerged()
    {
        auto window = openController();
        window->setFollowsFile(true);
        const QString vault = m_data + QStringLiteral("/vault.tavo");
        const QString copy = m_data + QStringLiteral("/vault.sync-conflict-20270102-234625-QL2AHJQ.tavo");
        {
            auto other = openController();
            await(other->upsert(entryTitled(QStringLiteral("from copy"), m_clock->now())));
        }
        // The sync tool keeps the window's version as the vault and the other one as the copy.
        QVERIFY(QFile::rename(vault, copy));
        QVERIFY(QFile::copy(vault + QStringLiteral(".bak"), vault));
        QTRY_COMPARE_WITH_TIMEOUT(titlesOf(window->entries()), QStringList({"alpha", "from copy"}), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(copy), 5000);
        QCOMPARE(titlesOnDisk(), QStringList({"alpha", "from copy"}));
    }

    // The master password was changed by another writer: nothing is written over its file until this
    // side gives the new password; then both sides' entries are kept under it.
    void fileRekeyedElsewhereIsNotOverwritten()
    {
        auto window = openController();
        {
            auto cli = openController();
            await(cli->upsert(entryTitled(QStringLiteral("from cli"), m_clock->now())));
            await(cli->changeMasterPassword(QStringLiteral("new-master-password-7")));
        }
        const QByteArray before = test::readFile(m_data + QStringLiteral("/vault.tavo"));
        QVERIFY_THROWS_EXCEPTION(RekeyedElsewhereError,
                                 await(window->upsert(entryTitled(QStringLiteral("from window"), m_clock->now()))));
        QVERIFY(window->rekeyedElsewhere());
        QCOMPARE(test::readFile(m_data + QStringLiteral("/vault.tavo")), before);

        QVERIFY(!await(window->adoptRekeyedFile(QStringLiteral("wrong-password-00"))));
        QVERIFY(await(window->adoptRekeyedFile(QStringLiteral("new-master-password-7"))));
        QVERIFY(!window->rekeyedElsewhere());
        QTRY_VERIFY(!window->saving());
        auto reader = newController();
        await(reader->init());
        QVERIFY(await(reader->unlock(QStringLiteral("new-master-password-7"))));
        QCOMPARE(titlesOf(reader->entries()), QStringList({"alpha", "from cli", "from window"}));
    }

    // Fingerprint unlock belongs to one computer: a second computer that shares the folder (through a
    // sync tool) neither switches it off there nor touches that computer's blob.
    void fingerprintStateStaysWithItsComputer()
    {
        const QString dir = m_data;
        const auto storeOf = [dir](const QString& computer) {
            return std::make_shared<VaultStore>([dir] { return dir; }, posixFileSystem(), computer);
        };
        const auto open = [this](std::shared_ptr<VaultStore> store) {
            auto vault = std::make_unique<VaultController>(store, m_clock);
            await(vault->init());
            if (!await(vault->unlock(kPassword)))
                qFatal("wrong password");
            return vault;
        };
        auto storeA = storeOf(QStringLiteral("aaaa"));
        auto storeB = storeOf(QStringLiteral("bbbb"));
        const TouchBlob blobA{{QStringLiteral("enclaveKey"), QStringLiteral("A's key")},
                              {QStringLiteral("masterAt"), QStringLiteral("2027-01-01T10:00:00.000")}};
        {
            auto a = open(storeA);
            await(storeA->writeTouchId(blobA));
            a->TEST_setSettings(a->settings().copyWith({.touchIdState = QStringLiteral("A's fingers")}));
            await(a->setCheckUpdates(true));
        }
        QVERIFY(storeA->touchIdPath() != storeB->touchIdPath());
        {
            auto b = open(storeB);
            QVERIFY(!b->settings().touchIdEnabled());
            QVERIFY(!b->touchIdResetNotice);
            await(b->upsert(entryTitled(QStringLiteral("from B"), m_clock->now())));
        }
        QCOMPARE(await(storeA->readTouchId()), std::optional(blobA));
        auto a = open(storeA);
        QCOMPARE(a->settings().touchIdState, std::optional(QStringLiteral("A's fingers")));
        QCOMPARE(titlesOf(a->entries()), QStringList({"alpha", "from B"}));
    }

    // A writer that cannot get the lock in time fails and writes nothing.
    void lockHeldElsewhereFailsTheSave()
    {
        auto window = openController();
        qputenv("OMBREL_LOCK_TIMEOUT_MS", "100");
        const auto restore = qScopeGuard([] { qunsetenv("OMBREL_LOCK_TIMEOUT_MS"); });
        const QString dir = m_data;
        VaultStore other([dir] { return dir; });
        const VaultStore::WriteLock held = await(other.lockForWriting());
        QVERIFY_THROWS_EXCEPTION(LockTimeoutError,
                                 await(window->upsert(entryTitled(QStringLiteral("delta"), m_clock->now()))));
        QVERIFY(window->unsavedChanges());
    }
};

QTEST_GUILESS_MAIN(TestManyWriters)
#include "tst_many_writers.moc"

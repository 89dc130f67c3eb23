/*
 * Exercises VaultController from first setup through locking, saving, quick unlock and breach
 * checks, on real files in a temporary directory. The controller saves through a VaultStore, which
 * works through a faulty file system, so a test can count writes, make one fail or swap the file
 * between two reads. Time comes from a fake clock that tests move by microseconds. Most results
 * are checked twice, in memory and again from disk, by comparing file bytes, decrypting the
 * envelope or reopening the vault. Tests call init() on a controller before they create or unlock
 * a vault with it.
 */
#include "core/base/errors.h"
#include "core/vault/crypto.h"
#include "core/vault_controller.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_files.h"

#include <QCryptographicHash>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace ombrel;
using test::await;
using test::FakeClock;
using test::FaultyFileSystem;
using test::readFile;

namespace {

using Controller = VaultController;

// The iterators bound the parse to the bytes read. A missing or damaged file surfaces as a parse
// exception in the calling test and not as an empty value.
Json fileJson(const QString& path)
{
    const QByteArray bytes = readFile(path);
    return Json::parse(bytes.constBegin(), bytes.constEnd());
}

// The password derives from the title, so entries with different titles have different passwords:
// "alpha" gets "alpha-pw". The reuse and breach tests depend on this, since they create a
// duplicate on purpose and count distinct passwords.
Entry entryTitled(const QString& title, Micros now)
{
    return Entry::Builder(Entry::create(now)).title(title).password(title + QStringLiteral("-pw")).build();
}

const QString kPassword = QStringLiteral("kuda-lari-cepat-42");

} // namespace

// Fixture shared by all test functions. Qt Test runs them on one object, so the members outlive a
// single test, and init() replaces the file system, store and clock before each function and each
// data row.
class TestVaultController : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The same object that the store writes through, kept here so that a test can inject failures
    // and inspect the writes.
    std::shared_ptr<FaultyFileSystem> m_fs;
    std::shared_ptr<VaultStore> m_store;
    std::shared_ptr<FakeClock> m_clock;
    // Not reset by init(): a test has to call newController() or createVault() before it touches
    // this, or it would work on the controller of an earlier test with that test's store.
    std::unique_ptr<Controller> m_vault;

    // Stands for a restart of the program: state in memory is gone while the files stay, because
    // store and clock are reused. The previous controller is destroyed here, so a QSignalSpy made
    // on it sees nothing of the new one.
    void newController()
    {
        m_vault = std::make_unique<Controller>(m_store, m_clock);
        // Has to be set before create(), which picks the parameters for the new vault; later
        // unlocks follow the parameters stored in the file.
        m_vault->setKdfParamsFactory(test::cheapKdf);
    }

    // A vault with three entries, unlocked.
    void createVault()
    {
        newController();
        await(m_vault->init());
        await(m_vault->create(kPassword));
        // Added out of order and in mixed case on purpose. Once sorted, first() is "alpha" and
        // last() is "gamma", which several tests rely on.
        await(m_vault->addAll({entryTitled("gamma", m_clock->now()), entryTitled("alpha", m_clock->now()),
                               entryTitled("Beta", m_clock->now())}));
    }

private Q_SLOTS:
    // Qt Test calls this by name before every test function and every data row, so no row sees
    // files left by another.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // This removes the temporary directory itself along with its contents. A test that writes
        // a file directly, before the store has saved anything, must therefore call mkpath()
        // first.
        QDir(m_dir.path()).removeRecursively();
        m_fs = std::make_shared<FaultyFileSystem>();
        const QString dir = m_dir.path() + QStringLiteral("/data");
        // The store takes a function for its directory, and the lambda holds its own copy of the
        // path because the local variable ends with init().
        m_store = std::make_shared<VaultStore>([dir] { return dir; }, m_fs);
        m_clock = std::make_shared<FakeClock>();
    }

    void startUpPicksSetupOrUnlock()
    {
        newController();
        // A stray blob file without a vault is not read (and would not matter).
        QVERIFY(QDir().mkpath(m_store->directory()));
        // Attached before init(), so the count covers the step from loading to needsSetup, which
        // has to be announced exactly once.
        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        QCOMPARE(m_vault->status(), VaultStatus::loading);
        await(m_vault->init());
        QCOMPARE(m_vault->status(), VaultStatus::needsSetup);
        QCOMPARE(changed.count(), 1);

        await(m_vault->create(kPassword));
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
        QVERIFY(QFile::exists(m_store->vaultPath()));

        // With a vault file: locked, even when the Touch ID blob file is damaged.
        QFile blob(m_store->touchIdPath());
        QVERIFY(blob.open(QIODevice::WriteOnly));
        blob.write("{not json");
        blob.close();
        // A fresh controller knows nothing of the create() above and must reach the locked state
        // from the files alone.
        newController();
        await(m_vault->init());
        QCOMPARE(m_vault->status(), VaultStatus::locked);
    }

    // A Touch ID blob left over from earlier must not outlive the creation of a new vault, whose
    // key it could not match.
    void createReplacesTouchBlob()
    {
        QVERIFY(QDir().mkpath(m_store->directory()));
        QFile blob(m_store->touchIdPath());
        QVERIFY(blob.open(QIODevice::WriteOnly));
        blob.write("{}");
        blob.close();
        createVault();
        QVERIFY(!QFile::exists(m_store->touchIdPath()));
    }

    void wrongPasswordChangesNothing()
    {
        createVault();
        m_vault->lock();
        // Starts from two PIN failures with the master password required, so that both a reset and
        // an increment by the wrong attempt would show. With zero failures a wrong reset would go
        // unnoticed.
        m_vault->TEST_quickUnlock().TEST_set(2, true);
        const QByteArray before = readFile(m_store->vaultPath());
        QSignalSpy changed(m_vault.get(), &VaultController::changed);

        QVERIFY(!await(m_vault->unlock(QStringLiteral("wrong password"))));
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(m_vault->entries().isEmpty());
        // A wrong master password leaves the PIN counter alone: it is neither counted as a PIN
        // failure nor taken as a reason to clear it.
        QCOMPARE(m_vault->TEST_quickUnlock().TEST_pinFailures(), 2);
        QVERIFY(m_vault->TEST_quickUnlock().masterRequired());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(readFile(m_store->vaultPath()), before);

        // The right password clears the counter and the master requirement together, and the whole
        // unlock sends one notification.
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
        QCOMPARE(m_vault->TEST_quickUnlock().TEST_pinFailures(), 0);
        QVERIFY(!m_vault->TEST_quickUnlock().masterRequired());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_vault->entries().size(), 3);
    }

    // A large file is let go while its key is derived and read again after: whatever another writer
    // put there meanwhile is opened whole, its own stamp with it, never parts of two files.
    void largeFileIsReadAgainAfterDerivation_data()
    {
        QTest::addColumn<int>("extraEntries");
        QTest::addColumn<QString>("replacement"); // "": none; "later": a later save; "rekeyed": new password
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("fileReads"); // a file of other parameters is derived for and read once more
        const QString other = QStringLiteral("other-password-99");
        // Two reads are the normal course: one to get the derivation parameters, and one after the
        // key is ready to get the content.
        QTest::newRow("big vault, not replaced") << 12000 << QString() << kPassword << true << 2;
        QTest::newRow("replaced by a later save") << 0 << QStringLiteral("later") << kPassword << true << 2;
        // The second read finds parameters that the derived key does not fit, so the key is
        // derived again and the file read a third time.
        QTest::newRow("replaced, new password") << 0 << QStringLiteral("rekeyed") << other << true << 3;
        // The old password fits the file seen first but not the one that replaced it. It must
        // fail, or the user would be shown a file that is no longer on disk.
        QTest::newRow("replaced, old password") << 0 << QStringLiteral("rekeyed") << kPassword << false << 3;
    }

    void largeFileIsReadAgainAfterDerivation()
    {
        QFETCH(int, extraEntries);
        QFETCH(QString, replacement);
        QFETCH(QString, password);
        QFETCH(bool, opens);
        QFETCH(int, fileReads);
        createVault();
        QList<Entry> extra;
        for (int i = 0; i < extraEntries; ++i)
            extra.append(entryTitled(QStringLiteral("entry %1").arg(i), m_clock->now()));
        // With zero extra entries this does nothing, as an empty addAll() neither saves nor
        // notifies.
        await(m_vault->addAll(extra));
        const QString path = m_store->vaultPath();
        // Two states of the same vault are captured: this one without "delta", and the later one
        // with it and possibly under a new password.
        const QByteArray first = readFile(path);
        if (replacement == QStringLiteral("rekeyed"))
            await(m_vault->changeMasterPassword(QStringLiteral("other-password-99")));
        await(m_vault->addAll({entryTitled(QStringLiteral("delta"), m_clock->now())}));
        const QByteArray second = readFile(path);
        // Without a replacement the file on disk already holds "delta", so 12000 extra entries
        // give 12004. With one, the first file holds 3 entries and the second 4, which tells apart
        // which of them was opened.
        const int entriesBefore = 3 + extraEntries + (replacement.isEmpty() ? 1 : 0);
        const int entriesAfter = 3 + extraEntries + 1;
        m_vault->lock();
        if (!replacement.isEmpty()) {
            // Puts the older state back in place and the newer one beside it. Both lie in one
            // directory, so the rename in the hook swaps them in a single step.
            test::writeFile(path, first);
            test::writeFile(path + QStringLiteral(".next"), second);
        }

        newController();
        // A limit of zero makes even a vault of three entries take the path for large files, so
        // just one row needs real bulk.
        m_vault->TEST_setLargeFileBytes(0);
        await(m_vault->init());
        int reads = 0;
        bool replaced = false;
        m_fs->afterRead = [&](const QString& read) {
            // As another writer replaces the file: a rename over it.
            if (read == path && ++reads == 1 && !replacement.isEmpty())
                replaced = std::rename(qPrintable(path + QStringLiteral(".next")), qPrintable(path)) == 0;
        };
        QCOMPARE(await(m_vault->unlock(password)), opens);
        // The hook refers to local variables, and the reads of the later reopening must not be
        // counted.
        m_fs->afterRead = nullptr;
        QCOMPARE(reads, fileReads);
        QCOMPARE(replaced, !replacement.isEmpty());
        if (!opens) {
            QCOMPARE(m_vault->status(), VaultStatus::locked);
            return;
        }
        QCOMPARE(m_vault->entries().size(), replacement.isEmpty() ? entriesBefore : entriesAfter);
        // A save builds on the file opened, losing none of its entries.
        await(m_vault->addAll({entryTitled(QStringLiteral("epsilon"), m_clock->now())}));
        // Reopened in another controller, so the count comes from the file and not from the list
        // still in memory.
        newController();
        await(m_vault->init());
        QVERIFY(await(m_vault->unlock(password)));
        QCOMPARE(m_vault->entries().size(), (replacement.isEmpty() ? entriesBefore : entriesAfter) + 1);
    }

    // Locking when there is nothing to lock is silent and keeps the status; in particular a
    // controller in needsSetup must not turn into a locked one, as there is no vault to unlock.
    void lockNotifiesOnlyWhenUnlocked()
    {
        newController();
        await(m_vault->init());
        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        m_vault->lock();
        QCOMPARE(m_vault->status(), VaultStatus::needsSetup);
        QCOMPARE(changed.count(), 0);

        await(m_vault->create(kPassword));
        m_vault->lock();
        m_vault->lock();
        QCOMPARE(changed.count(), 2); // create, first lock
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(m_vault->entries().isEmpty());
    }

    void lockKeepsKeyOnlyForPinQuickUnlock_data()
    {
        QTest::addColumn<bool>("pinSet");
        QTest::addColumn<Micros>("sinceMaster");
        QTest::addColumn<bool>("requireMaster");
        QTest::addColumn<bool>("keyKept");
        // One microsecond short of the limit. The next two rows that use it pin the boundary: at
        // 24 h minus 1 us the key stays, at exactly 24 h it goes.
        const Micros almostDay = 24 * kMicrosPerHour - 1;
        QTest::newRow("no PIN") << false << Micros(0) << false << false;
        QTest::newRow("PIN, fresh") << true << Micros(0) << false << true;
        QTest::newRow("PIN, 1 us before 24 h") << true << almostDay << false << true;
        QTest::newRow("PIN, at 24 h") << true << almostDay + 1 << false << false;
        // A negative elapsed time counts as fresh, so setting the clock back does not cost the
        // user the quick unlock.
        QTest::newRow("PIN, clock set back") << true << -kMicrosPerDay << false << true;
        QTest::newRow("PIN, master required") << true << Micros(0) << true << false;
    }

    void lockKeepsKeyOnlyForPinQuickUnlock()
    {
        QFETCH(bool, pinSet);
        QFETCH(Micros, sinceMaster);
        QFETCH(bool, requireMaster);
        QFETCH(bool, keyKept);
        createVault();
        if (pinSet)
            m_vault->TEST_setSettings(
                m_vault->settings().copyWith({.pinSalt = QByteArray(16, 's'), .pinHash = QByteArray(32, 'h')}));
        // The clock moves after create(), so the value is the time since the master password was
        // last used.
        m_clock->advance(sinceMaster);
        m_vault->lock(requireMaster);
        // The key, the answer of canQuickUnlock() and the time of the last master unlock must
        // agree. A key kept without the others would stay in memory for no use.
        QCOMPARE((m_vault->TEST_key() != nullptr), keyKept);
        QCOMPARE(m_vault->canQuickUnlock(), keyKept);
        QCOMPARE(m_vault->TEST_quickUnlock().masterAt().has_value(), keyKept);
        if (!keyKept)
            QCOMPARE(m_vault->settings(), UnlockSettings{}); // in memory; the file keeps the real ones
    }

    // A new password brings a new salt, and the key derived from it seals the entries already in
    // memory, so all three must still be there afterwards.
    void changeMasterPasswordRekeysFileAndBackup()
    {
        createVault();
        const Json before = fileJson(m_store->vaultPath());
        const QString newPassword = QStringLiteral("new-master-password-99");
        await(m_vault->changeMasterPassword(newPassword));
        const Json after = fileJson(m_store->vaultPath());
        QVERIFY(before["kdf"]["salt"] != after["kdf"]["salt"]);
        // The backup is replaced too and not left at the previous state; otherwise the old
        // password would still open the ".bak" file.
        QCOMPARE(readFile(m_store->vaultPath() + ".bak"), readFile(m_store->vaultPath()));

        m_vault->lock();
        QVERIFY(!await(m_vault->unlock(kPassword)));
        QVERIFY(await(m_vault->unlock(newPassword)));
        QCOMPARE(m_vault->entries().size(), 3);
    }

    void savesKeepKdfBlockAndRenewNonce()
    {
        createVault();
        const Json first = fileJson(m_store->vaultPath());
        // Moves the time so that the two savedAt values can differ.
        m_clock->advance(1500);
        await(m_vault->setCheckUpdates(false));
        const Json second = fileJson(m_store->vaultPath());
        // An ordinary save has the key but not the password, so it cannot take a new salt: the
        // stored block must stay the one that the key was derived from.
        QCOMPARE(second["kdf"].dump(), first["kdf"].dump());
        // Both files are sealed with the same key, so the nonce has to change with every save.
        QVERIFY(second["nonce"] != first["nonce"]);
        // The backup is one save behind the vault. Comparing with dump() works because the file is
        // written in the same compact form with the same member order.
        QCOMPARE(readFile(m_store->vaultPath() + ".bak").toStdString(), first.dump());

        // savedAt moved, and the setting is stored only while it differs from the default.
        const auto payloadOf = [&](const Json& file) {
            const VaultEnvelope envelope = VaultEnvelope::fromJson(file);
            // The controller's current key opens the earlier file as well, since no save in this
            // test changed it.
            const QByteArray text = VaultCrypto::open(*m_vault->TEST_key(), envelope.sealed);
            return Json::parse(text.constBegin(), text.constEnd());
        };
        QVERIFY(payloadOf(first)["savedAt"] != payloadOf(second)["savedAt"]);
        QCOMPARE(payloadOf(second)["settings"].dump(), "{\"checkUpdates\":false}");
        await(m_vault->setCheckUpdates(true));
        QCOMPARE(payloadOf(fileJson(m_store->vaultPath()))["settings"].dump(), "{}");
    }

    // Checking the password of an open vault answers yes or no and leaves file and status alone,
    // also after a wrong one.
    void verifyMasterPasswordChangesNothing()
    {
        createVault();
        const QByteArray before = readFile(m_store->vaultPath());
        QVERIFY(!await(m_vault->verifyMasterPassword(QStringLiteral("nope"))));
        QVERIFY(await(m_vault->verifyMasterPassword(kPassword)));
        QCOMPARE(readFile(m_store->vaultPath()), before);
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
    }

    void entryOperationsKeepTitleOrder()
    {
        createVault();
        const auto titles = [&] {
            QStringList list;
            for (const Entry& entry : m_vault->entries())
                list << entry.title();
            return list;
        };
        // Plain code unit order would put "Beta" first, because capitals come before small
        // letters.
        QCOMPARE(titles(), QStringList({"alpha", "Beta", "gamma"}));

        // The edited copy keeps its id, so upsert() replaces "alpha" instead of adding a fourth
        // entry, and then has to move it from the first place to the last.
        Entry renamed = m_vault->entries().first().edit({.title = QStringLiteral("zeta")}, m_clock->now());
        await(m_vault->upsert(renamed));
        QCOMPARE(titles(), QStringList({"Beta", "gamma", "zeta"}));
        QCOMPARE(m_vault->byId(renamed.id())->title(), QStringLiteral("zeta"));

        await(m_vault->remove(renamed.id()));
        QCOMPARE(titles(), QStringList({"Beta", "gamma"}));
        QVERIFY(!m_vault->byId(renamed.id()));
        QVERIFY(!m_vault->byId(QStringLiteral("no-such-id")));

        // Reopened from disk in the same order.
        m_vault->lock();
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(titles(), QStringList({"Beta", "gamma"}));
    }

    // Whatever order the file holds, the entries come out ordered by lower-cased title, and a file
    // already in that order keeps it. Each pair is a trap for a comparison that lower-cases only ASCII,
    // folds case or upper-cases: '_' lies between 'Z' and 'a'; beyond ASCII, lower-casing moves letters.
    void openedEntriesAreInLowerCaseTitleOrder()
    {
        createVault();
        const SecureBytes key = *m_vault->TEST_key();
        const auto openedFrom = [&](const QStringList& order) {
            // The payload is put together by hand so that the file holds exactly the order given;
            // saving through the controller would sort the entries first.
            QByteArray payload = "{\"entries\":[";
            for (const QString& title : order) {
                // True once an entry has been appended, so a comma goes before each entry except
                // the first, where the text still ends in '['.
                if (payload.endsWith('}'))
                    payload += ',';
                entryTitled(title, m_clock->now()).appendJson(payload);
            }
            payload += "]}";
            // Takes the derivation parameters from the existing file and swaps the sealed part
            // alone, so the same key still belongs to the envelope.
            VaultEnvelope envelope = VaultEnvelope::fromJson(fileJson(m_store->vaultPath()));
            envelope.sealed = VaultCrypto::seal(key, payload);
            await(m_vault->TEST_openWith(key, std::move(envelope)));
            QStringList opened;
            for (const Entry& entry : m_vault->entries())
                opened << entry.title();
            return opened;
        };
        const QList<QStringList> inOrder{
            {"_x", "A"},
            {"\u0130stanbul", "ss"},    // İ lower-cases to i + a combining dot
            {"\u00df", "\u00c9clair"},  // ß before É, which lower-cases to é
            {"\u03c1", "\u03a3\u03b1"}, // ρ before Σ, which lower-cases to σ
            {"b", "B", "c"},            // alike when lower-cased: the file's order stays
        };
        for (const QStringList& order : inOrder) {
            QCOMPARE(openedFrom(order), order);
            // The index is a bool. Titles that differ in lower case give 0, so the reversed pair
            // must be put right and order[0] comes first. "b" and "B" are equal there and give 1:
            // the file said "B", "b", and "B" stays first.
            QCOMPARE(openedFrom({order[1], order[0]}).first(), order[order[0].toLower() == order[1].toLower()]);
        }
        QStringList all;
        for (const QStringList& order : inOrder)
            all += order;
        // A fixed seed repeats the same shuffle on every run, so a failure can be reproduced.
        std::shuffle(all.begin(), all.end(), std::mt19937(7));
        QStringList sorted = all;
        // Stable like the order expected of the controller: "b" and "B" stay as the shuffle left
        // them. An unstable sort could make the expected list itself wrong.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
        QCOMPARE(openedFrom(all), sorted);
    }

    void healthFollowsTheEntries()
    {
        createVault();
        QCOMPARE(m_vault->health().total(), 3);
        QCOMPARE(m_vault->health().count(Issue::reused), 0);
        Entry copy = m_vault->entries().first();
        // Gives "alpha" the password of "gamma". Both entries count as reused, hence 2 and not 1.
        await(m_vault->upsert(copy.edit({.password = m_vault->entries().last().password()}, m_clock->now())));
        QCOMPARE(m_vault->health().count(Issue::reused), 2); // recomputed for the new list
        m_vault->lock();
        QCOMPARE(m_vault->health().total(), 0);
    }

    void emptyAddAllAndUnknownToggleDoNothing()
    {
        createVault();
        // Counted at the file system, since comparing bytes would not be enough to show how often
        // a save took place.
        const int writes = m_fs->writes();
        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        await(m_vault->addAll({}));
        await(m_vault->toggleFavorite(QStringLiteral("no-such-id")));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m_fs->writes(), writes);

        await(m_vault->remove(QStringLiteral("no-such-id"))); // still notifies and saves
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_fs->writes(), writes + 1);
    }

    void toggleFavoriteTwice()
    {
        createVault();
        const Entry original = m_vault->entries().first();
        m_clock->advance(10);
        await(m_vault->toggleFavorite(original.id()));
        QVERIFY(m_vault->byId(original.id())->favorite());
        m_clock->advance(10);
        await(m_vault->toggleFavorite(original.id()));
        const Entry twice = *m_vault->byId(original.id());
        QCOMPARE(twice.favorite(), original.favorite());
        // Each toggle stamps the entry with the clock's time, so two steps of 10 us add up to 20.
        QCOMPARE(twice.updatedAt(), original.updatedAt() + 20);
        // The history is for earlier passwords, and a change of the favourite mark must not add to
        // it.
        QCOMPARE(twice.history(), original.history());
    }

    void quickChangesAreSavedInOrderWithoutOverlap()
    {
        createVault();
        // The tasks start when they are called and are kept without being awaited, so five saves
        // are under way before the first result is collected.
        std::vector<QCoro::Task<>> saves;
        for (int i = 0; i < 5; ++i)
            saves.push_back(m_vault->upsert(entryTitled(QStringLiteral("quick %1").arg(i), m_clock->now())));
        for (auto& save : saves)
            await(std::move(save));
        QCOMPARE(m_fs->overlappingWrites(), 0);
        m_vault->lock();
        QVERIFY(await(m_vault->unlock(kPassword)));
        // Three entries from createVault() and five quick ones, read back from disk: no late write
        // may put an older list over a newer one.
        QCOMPARE(m_vault->entries().size(), 8);
    }

    // A save that starts in the very moment an earlier write ends (here: right after awaiting it)
    // still writes after the save that was already waiting: the file ends with the newest state. Each
    // turn seals the state of its moment, so a change that an earlier turn wrote is not written again.
    void savesWriteInTheOrderTheyStarted()
    {
        createVault();
        const SecureBytes key = *m_vault->TEST_key();
        // Marks where the writes of createVault() end, so that just the writes made from here on
        // are examined.
        const int writesBefore = int(m_fs->written().size());
        auto first = m_vault->upsert(entryTitled("delta", m_clock->now()));
        auto second = m_vault->upsert(entryTitled("epsilon", m_clock->now()));
        await(std::move(first));
        auto third = m_vault->upsert(entryTitled("zeta", m_clock->now()));
        await(std::move(second));
        await(std::move(third));

        QList<int> sizes;
        for (const QByteArray& bytes : m_fs->written().mid(writesBefore)) {
            const VaultEnvelope envelope = VaultEnvelope::fromBytes(bytes);
            const Json payload = Json::parse(VaultCrypto::open(key, envelope.sealed).toStdString());
            sizes.append(int(payload["entries"].size()));
        }
        // The first turn already finds "delta" and "epsilon" in the list: 3 + 2 = 5. The two
        // remaining saves share one more write, with "zeta" as the sixth entry. A size of 4 would
        // mean that a save sealed the state of its call, and a third number that a state was
        // written twice.
        QCOMPARE(sizes, (QList<int>{5, 6}));
        newController();
        await(m_vault->init());
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->entries().size(), 6);
    }

    // With a PIN the key stays after a lock; still, nothing that changes data may run while locked,
    // or the locked state's empty list would be sealed over the vault.
    void changesAreRefusedWhileLocked_data()
    {
        QTest::addColumn<QString>("operation");
        // The strings also select the branch in the test below. A name without a branch there
        // would run removePin(), so a new operation needs an entry in both places.
        for (const char* operation :
             {"upsert", "remove", "addAll", "toggleFavorite", "setCheckUpdates", "setPin", "removePin"})
            QTest::newRow(operation) << operation;
    }

    void changesAreRefusedWhileLocked()
    {
        QFETCH(QString, operation);
        createVault();
        await(m_vault->setPin(QStringLiteral("135790")));
        const QString id = m_vault->entries().first().id();
        m_vault->lock();
        // Makes sure the key is still in memory, so the refusal below must come from the locked
        // state and not from a missing key.
        QVERIFY(m_vault->canQuickUnlock());
        const QByteArray before = readFile(m_store->vaultPath());
        // Not a coroutine itself: it hands on the task of the chosen operation, so an exception
        // from the call and one from the awaited task both reach the check below.
        const auto run = [&]() -> QCoro::Task<> {
            if (operation == "upsert")
                return m_vault->upsert(entryTitled("delta", m_clock->now()));
            if (operation == "remove")
                return m_vault->remove(id);
            if (operation == "addAll")
                return m_vault->addAll({entryTitled("delta", m_clock->now())});
            if (operation == "toggleFavorite")
                return m_vault->toggleFavorite(id);
            if (operation == "setCheckUpdates")
                return m_vault->setCheckUpdates(false);
            if (operation == "setPin")
                return m_vault->setPin(QStringLiteral("246801"));
            return m_vault->removePin();
        };
        QVERIFY_THROWS_EXCEPTION(Error, await(run()));
        QCOMPARE(readFile(m_store->vaultPath()), before);
        // The original PIN still works, which shows that the refused setPin() and removePin() left
        // no trace in memory either.
        QCOMPARE(await(m_vault->unlockWithPin(QStringLiteral("135790"))), PinResult::ok);
        QCOMPARE(m_vault->entries().size(), 3);
    }

    // A lock that comes while the breach look-ups run (here: a lock and a new unlock during the
    // first request) stops them before the next request, and nothing is applied or written.
    void lockStopsTheBreachCheck()
    {
        createVault();
        const QByteArray before = readFile(m_store->vaultPath());
        int lookups = 0;
        // By the time this look-up returns, the vault is unlocked again. Looking at the status
        // alone would therefore miss the lock in between, and the check has to notice it by other
        // means.
        m_vault->setPasswordLookup([this, &lookups](QString, std::stop_token) -> QCoro::Task<qint64> {
            ++lookups;
            m_vault->lock();
            auto reopening = m_vault->unlock(kPassword);
            co_await reopening;
            co_return 7;
        });
        QVERIFY_THROWS_EXCEPTION(InterruptedError, await(m_vault->checkBreaches({})));
        // The three entries have three different passwords, so a check that went on would have
        // made further look-ups.
        QCOMPARE(lookups, 1);
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
        for (const Entry& entry : m_vault->entries())
            QVERIFY(!entry.breachCount());
        QCOMPARE(readFile(m_store->vaultPath()), before);
    }

    void failedSaveReachesCallerAndKeepsChange()
    {
        createVault();
        const QByteArray before = readFile(m_store->vaultPath());
        // The rename is the step that puts a new file in place, so a failure here must leave the
        // previous vault as it was.
        m_fs->failNext(FaultyFileSystem::Step::rename);
        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        QVERIFY_THROWS_EXCEPTION(FileError, await(m_vault->upsert(entryTitled("delta", m_clock->now()))));
        QCOMPARE(changed.count(), 2); // the change, then the state of being unsaved
        QVERIFY(m_vault->unsavedChanges());
        QCOMPARE(m_vault->entries().size(), 4);
        QCOMPARE(readFile(m_store->vaultPath()), before);
        // The queue is free again: the next change saves everything.
        await(m_vault->setCheckUpdates(false));
        // Saving an unrelated setting is enough to clear the mark, because a save seals the whole
        // state, "delta" included.
        QVERIFY(!m_vault->unsavedChanges());
        m_vault->lock();
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->entries().size(), 4);
    }

    void opensVaultsWrittenByOtherImplementations()
    {
        KdfParams params;
        // Set by hand and not by the test factory, with a parallelism of 2 that is looked for
        // again after the save at the end.
        params.memoryKiB = 256;
        params.iterations = 4;
        params.parallelism = 2;
        params.salt = QByteArray("0123456789abcdef");
        const SecureBytes key = VaultCrypto::deriveKeyNow(kPassword, params);
        // No settings, unparseable savedAt, times with and without zone, extra members.
        const QByteArray payload = R"({"savedAt":"whenever","entries":[{"id":"00112233aabbccdd","title":"Mail",
            "createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00.123456+07:00",
            "passwordChangedAt":"2024-05-01T10:00:00.000","tags":["x"]}],"other":1})";
        // Written through the store before a controller exists, so the controller meets it as a
        // file it did not make.
        await(m_store->write({params, VaultCrypto::seal(key, payload)}));

        newController();
        await(m_vault->init());
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->entries().size(), 1);
        QCOMPARE(m_vault->entries().first().title(), QStringLiteral("Mail"));
        QCOMPARE(m_vault->settings(), UnlockSettings{});

        // The next save keeps the file's own parameters.
        await(m_vault->toggleFavorite(QStringLiteral("00112233aabbccdd")));
        QCOMPARE(fileJson(m_store->vaultPath())["kdf"]["parallelism"].get<int>(), 2);
    }

    // A later version may add members anywhere; this one writes them back as they stood, where they
    // stood, so a file never loses data through it: in an entry (nested, escaped), in a history item,
    // in the settings and in the payload itself.
    void membersOfALaterVersionSurviveAnEdit()
    {
        KdfParams params;
        params.memoryKiB = 64;
        params.iterations = 1;
        params.salt = QByteArray("0123456789abcdef");
        const SecureBytes key = VaultCrypto::deriveKeyNow(kPassword, params);
        // Not a raw literal: moc 6.4 misreads one that holds a backslash and a quote.
        const QByteArray inEntry =
            "\"later\":{\"a\":[1,2.50,{\"b\":null}],\"t\":\"\\u0041\\n\\ud83d\\ude00 \\\"q\\\"\"}";
        const QByteArray afterCount = R"("totpLike":"otpauth:\/\/x")";
        // The spaces around the colon and inside the brackets serve the same purpose, as compact
        // output would drop them.
        const QByteArray inHistory = R"("reason" : [ "typed" ])";
        const QByteArray inSettings = R"("theme":{"dark":true})";
        const QByteArray atStart = R"("format2":7)";
        const QByteArray atEnd = R"("trailer":["\u00e9"])";
        // The unknown members stand at the start, in the middle and at the end of their objects,
        // next to known ones, so a lost or doubled comma shows at each of these places.
        const QByteArray payload = "{" + atStart + R"(,"entries":[{"id":"00112233aabbccdd","title":"Mail",)" + inEntry +
                                   R"(,"createdAt":"2024-05-01T10:00:00.000","updatedAt":"2024-05-01T10:00:00.000",)"
                                   R"("passwordChangedAt":"2024-05-01T10:00:00.000","history":[{"password":"old",)"
                                   R"("changedAt":"2024-04-01T10:00:00.000",)" +
                                   inHistory + R"(}],"breachCount":null,)" + afterCount + R"(}],"settings":{)" +
                                   inSettings + R"(},"savedAt":"2024-05-01T10:00:00.000",)" + atEnd + "}";
        await(m_store->write({params, VaultCrypto::seal(key, payload)}));

        newController();
        await(m_vault->init());
        QVERIFY(await(m_vault->unlock(kPassword)));
        // Changes the title alone, so the entry has to be written anew while its history item
        // stays as it was.
        const Entry edited = m_vault->entries().first().edit({.title = QStringLiteral("Post")}, m_clock->now());
        await(m_vault->upsert(edited));

        const VaultEnvelope envelope = VaultEnvelope::fromBytes(readFile(m_store->vaultPath()));
        const QByteArray saved = VaultCrypto::open(key, envelope.sealed);
        // Each text includes the known neighbours of a member and so checks its place as well as
        // its content. Beside the edited title, "username" follows although the file had none:
        // known members are written out even when they were absent.
        for (const QByteArray& member :
             {"{" + atStart + ",\"entries\":[", "\"title\":\"Post\"," + inEntry + ",\"username\"",
              "\"changedAt\":\"2024-04-01T10:00:00.000\"," + inHistory + "}]",
              "\"breachCount\":null," + afterCount + "}]", "\"settings\":{" + inSettings + "}", "\"," + atEnd + "}"})
            QVERIFY2(saved.contains(member), member.constData());
    }

    void breachCheckStoresCountsOrNothing()
    {
        createVault();
        // alpha and gamma share a password: one look-up serves both.
        Entry gamma = m_vault->entries().last();
        await(m_vault->upsert(gamma.edit({.password = QStringLiteral("alpha-pw")}, m_clock->now())));
        test::LoopbackHttpServer server;
        QVERIFY(server.isListening());
        // Sends the look-ups to the local server. It has to be set before checkBreaches() runs and
        // is removed at the end so that it does not reach later tests.
        qputenv("OMBREL_PWNED_URL", server.url().toString().toUtf8());
        server.setHandler([](const test::LoopbackHttpServer::Request& request) {
            // Every prefix answers a padding row plus the real suffix of "alpha-pw" with count 3.
            const QByteArray hash = QCryptographicHash::hash("alpha-pw", QCryptographicHash::Sha1).toHex().toUpper();
            // SHA-1 gives 40 hex digits: the request ends in the first 5, and the reply lists the
            // other 35 with a count. For "alpha-pw" that is 3; the prefix of "Beta-pw" gets a row
            // that does not match.
            return test::LoopbackHttpServer::Reply{
                .body = request.target.endsWith(hash.left(5)) ? hash.mid(5) + ":3\r\n0000:0\r\n" : "0000:0\r\n"};
        });
        QList<std::pair<int, int>> progress;
        const int checked = await(m_vault->checkBreaches([&](int done, int total) { progress.append({done, total}); }));
        QCOMPARE(checked, 2);
        QCOMPARE(server.requests().size(), 2);
        // Progress counts distinct passwords and not entries, so three entries make two steps.
        QCOMPARE(progress, (QList<std::pair<int, int>>{{1, 2}, {2, 2}}));
        QCOMPARE(m_vault->entries().at(0).breachCount(), std::optional<qint64>(3)); // alpha
        // Zero is a result of its own, "looked up and not found", and differs from the empty
        // optional of an entry that was not checked.
        QCOMPARE(m_vault->entries().at(1).breachCount(), std::optional<qint64>(0)); // Beta
        QCOMPARE(m_vault->entries().at(2).breachCount(), std::optional<qint64>(3)); // gamma

        // A failing service changes nothing and writes nothing; earlier counts stay.
        const QByteArray before = readFile(m_store->vaultPath());
        server.setHandler(
            [](const test::LoopbackHttpServer::Request&) { return test::LoopbackHttpServer::Reply{.status = 500}; });
        QVERIFY_THROWS_EXCEPTION(HttpError, await(m_vault->checkBreaches({})));
        QCOMPARE(readFile(m_store->vaultPath()), before);
        QCOMPARE(m_vault->entries().at(0).breachCount(), std::optional<qint64>(3));
        qunsetenv("OMBREL_PWNED_URL");
    }

    void malformedPayloadIsAnError_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("not JSON") << QByteArray("entries");
        QTest::newRow("no entries") << QByteArray("{\"settings\":{}}");
        QTest::newRow("entries not a list") << QByteArray("{\"entries\":{}}");
        QTest::newRow("bad entry") << QByteArray("{\"entries\":[{\"title\":\"no id\"}]}");
        QTest::newRow("bad settings") << QByteArray("{\"entries\":[],\"settings\":[]}");
        // The bytes FF and FE cannot occur in UTF-8. They sit in an unknown member, so the text
        // must be checked as a whole and not just where a known member is read.
        QTest::newRow("malformed UTF-8") << QByteArray("{\"entries\":[],\"x\":\"\xff\xfe\"}");
        // Brackets that match but nest 5000 deep: the reader has to give up with an error at some
        // depth instead of using up the stack.
        QTest::newRow("deep nesting") << "{\"entries\":[],\"x\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}";
    }

    void malformedPayloadIsAnError()
    {
        QFETCH(QByteArray, payload);
        KdfParams params = test::cheapKdf();
        const SecureBytes key = VaultCrypto::deriveKeyNow(kPassword, params);
        // Sealed under the right key, so the password is correct and decryption succeeds. What is
        // wrong is the content, and unlock() must therefore throw and not answer false, which
        // would look like a wrong password.
        await(m_store->write({params, VaultCrypto::seal(key, payload)}));
        newController();
        await(m_vault->init());
        QVERIFY_THROWS_EXCEPTION(FormatError, await(m_vault->unlock(kPassword)));
        // After the failure the vault is as locked as before, and the key that had already been
        // derived is not kept.
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(!m_vault->TEST_key());
    }
};

// Runs the tests with an event loop but without a GUI, so no display is needed. The include after
// it brings in the code that moc generates for Q_OBJECT, which is needed here because the class is
// declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestVaultController)
#include "tst_vault_controller.moc"

#include "core/base/errors.h"
#include "core/host/clipboard_guard.h"
#include "core/vault/crypto.h"
#include "core/vault_controller.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_fingerprint_host.h"
#include "tests/support/fake_host.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/pool_gate.h"
#include "tests/support/test_files.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;
using namespace std::chrono_literals;
using channel::MethodCall;
using channel::Reply;
using channel::Value;
using test::await;
using test::FakeClock;
using test::FakeHost;
using test::readFile;
using test::writeFile;

Q_DECLARE_METATYPE(ombrel::PinResult)
Q_DECLARE_METATYPE(ombrel::TouchIdResult)
Q_DECLARE_METATYPE(ombrel::channel::Reply)
using OptText = std::optional<QString>;
Q_DECLARE_METATYPE(OptText)
using OptError = std::optional<BiometryError>;
Q_DECLARE_METATYPE(OptError)

namespace {

using Controller = VaultController;

const QString kPassword = QStringLiteral("kuda-lari-cepat-42");
const QString kPin = QStringLiteral("135790");
const QString kOtherPin = QStringLiteral("246801");
// An instant with microseconds, so every window is checked to the microsecond.
constexpr Micros kMasterTime = 1'700'000'000'123'457;
constexpr Micros kDay = kMicrosPerDay;

} // namespace

class TestQuickUnlock : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<test::FaultyFileSystem> m_fs;
    std::shared_ptr<VaultStore> m_store;
    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<test::FakeFingerprintHost> m_touch;
    std::unique_ptr<Controller> m_vault;

    // A new run of the program on the same files and host.
    void restart()
    {
        m_vault = std::make_unique<Controller>(m_store, m_clock);
        m_vault->setKdfParamsFactory(test::cheapKdf);
        m_vault->setSystemBridge(SystemBridge(m_host->appMessenger()));
        await(m_vault->init());
    }

    // A vault with two entries, unlocked at kMasterTime, optionally with a PIN and Touch ID.
    void createVault(bool pin, bool touchId)
    {
        m_clock->set(kMasterTime);
        restart();
        await(m_vault->create(kPassword));
        const QList<Entry> entries{Entry::Builder(Entry::create(kMasterTime)).title(QStringLiteral("surel")).build(),
                                   Entry::Builder(Entry::create(kMasterTime)).title(QStringLiteral("bank")).build()};
        await(m_vault->addAll(entries));
        if (pin)
            await(m_vault->setPin(kPin));
        if (touchId)
            QCOMPARE(await(m_vault->enableTouchId()), OptError());
    }

    [[nodiscard]] TouchBlob blobFile() const
    {
        return QFile::exists(m_store->touchIdPath()) ? VaultStore::touchBlobFromBytes(readFile(m_store->touchIdPath()))
                                                     : TouchBlob{};
    }

    // The settings stored in the vault file.
    [[nodiscard]] UnlockSettings savedSettings() const
    {
        const VaultEnvelope envelope = await(m_store->read());
        const SecureBytes key = VaultCrypto::deriveKeyNow(kPassword, envelope.kdf);
        const QByteArray text = VaultCrypto::open(key, envelope.sealed);
        const Json payload = Json::parse(text.constBegin(), text.constEnd());
        return UnlockSettings::fromJson(payload.value("settings", Json()));
    }

    [[nodiscard]] int hostCalls(const QString& method) const { return int(m_host->argumentsOf(method).size()); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        const QString dir = m_dir.path() + QStringLiteral("/data");
        m_fs = std::make_shared<test::FaultyFileSystem>();
        m_store = std::make_shared<VaultStore>([dir] { return dir; }, m_fs);
        m_clock = std::make_shared<FakeClock>(kMasterTime);
        m_vault.reset();
        m_touch.reset();
        m_host = std::make_unique<FakeHost>();
        m_touch = std::make_unique<test::FakeFingerprintHost>(*m_host);
    }

    void cleanup()
    {
        m_vault.reset();
        m_touch.reset();
        m_host.reset();
    }

    void pinAcceptance_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("mixed digits") << "135790" << true;
        QTest::newRow("pairs") << "112233" << true;
        QTest::newRow("ascending run wrapping past 0") << "678901" << true;
        QTest::newRow("descending run wrapping past 0") << "432109" << true;
        QTest::newRow("all equal") << "777777" << false;
        for (const char* run : {"012345", "123456", "234567", "345678", "456789", "567890"})
            QTest::addRow("ascending %s", run) << run << false;
        for (const char* run : {"098765", "987654", "876543", "765432", "654321", "543210"})
            QTest::addRow("descending %s", run) << run << false;
        QTest::newRow("five digits") << "13579" << false;
        QTest::newRow("seven digits") << "1357902" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letter") << "13a790" << false;
        QTest::newRow("blank") << "13 790" << false;
        QTest::newRow("trailing newline") << "135790\n" << false;
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٣٥٧٩٠") << false;
        QTest::newRow("fullwidth digits") << QStringLiteral("１３５７９０") << false;
    }

    void pinAcceptance()
    {
        QFETCH(QString, pin);
        QFETCH(bool, acceptable);
        QCOMPARE(VaultController::isPinAcceptable(pin), acceptable);
    }

    // The PIN is stored as SHA-256(salt || UTF-8 PIN) with a fresh salt each time; removing it saves too.
    // Neither operation is allowed while locked.
    void setAndRemovePin()
    {
        createVault(false, false);
        await(m_vault->setPin(kPin));
        const UnlockSettings first = savedSettings();
        QCOMPARE(first, m_vault->settings());
        QCOMPARE(first.pinSalt->size(), 16);
        QCOMPARE(*first.pinHash, QCryptographicHash::hash(*first.pinSalt + kPin.toUtf8(), QCryptographicHash::Sha256));

        await(m_vault->setPin(kPin));
        const UnlockSettings second = savedSettings();
        QVERIFY(second.pinSalt != first.pinSalt);
        QVERIFY(second.pinHash != first.pinHash);

        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        await(m_vault->removePin());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!savedSettings().hasPin());
        QVERIFY(!savedSettings().pinSalt);

        await(m_vault->setPin(kPin));
        m_vault->lock();
        const QByteArray before = readFile(m_store->vaultPath());
        QVERIFY_THROWS_EXCEPTION(Error, await(m_vault->setPin(kOtherPin)));
        QVERIFY_THROWS_EXCEPTION(Error, await(m_vault->removePin()));
        QCOMPARE(readFile(m_store->vaultPath()), before);
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::ok);
    }

    // The kept key opens the vault for less than 24 hours after the master password, whenever the lock
    // happened; a clock set back counts as within. Past the window the key is wiped.
    void pinWindow_data()
    {
        QTest::addColumn<Micros>("lockAt"); // relative to the master-password entry
        QTest::addColumn<Micros>("attemptAt");
        QTest::addColumn<PinResult>("result");
        QTest::newRow("at once") << Micros(0) << Micros(0) << PinResult::ok;
        QTest::newRow("1 us before 24 h") << Micros(0) << kDay - 1 << PinResult::ok;
        QTest::newRow("at 24 h") << Micros(0) << kDay << PinResult::unavailable;
        QTest::newRow("locked at 23:59, tried 2 min later")
            << kDay - 60 * kMicrosPerSecond << kDay + 60 * kMicrosPerSecond << PinResult::unavailable;
        QTest::newRow("clock set back a day") << Micros(0) << -kDay << PinResult::ok;
        QTest::newRow("clock set back before the lock") << -2 * kMicrosPerHour << -kMicrosPerHour << PinResult::ok;
    }

    void pinWindow()
    {
        QFETCH(Micros, lockAt);
        QFETCH(Micros, attemptAt);
        QFETCH(PinResult, result);
        createVault(true, false);
        m_clock->set(kMasterTime + lockAt);
        m_vault->lock();
        QVERIFY(m_vault->canQuickUnlock());
        m_clock->set(kMasterTime + attemptAt);
        QCOMPARE(m_vault->canQuickUnlock(), result == PinResult::ok);

        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), result);
        QCOMPARE(changed.count(), 1);
        if (result == PinResult::ok) {
            QCOMPARE(m_vault->status(), VaultStatus::unlocked);
            QCOMPARE(m_vault->entries().size(), 2);
            QVERIFY(m_vault->settings().hasPin());
            // A PIN unlock never moves the window.
            QCOMPARE(m_vault->TEST_quickUnlock().masterAt(), std::optional<Micros>(kMasterTime));
        } else {
            QCOMPARE(m_vault->status(), VaultStatus::locked);
            QVERIFY(!m_vault->TEST_key());
            QVERIFY(!m_vault->TEST_quickUnlock().masterAt());
            QCOMPARE(m_vault->settings(), UnlockSettings{});
            // Even with the clock set back now, the wiped key is gone for good.
            m_clock->set(kMasterTime);
            QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::unavailable);
        }
    }

    // Two wrong PINs leave the key; a right one resets the count; the third wrong PIN wipes the key and
    // bars PIN and Touch ID until the master password is entered.
    void thirdWrongPinBarsQuickUnlock()
    {
        createVault(true, true);
        // Not locked: an attempt changes nothing.
        QCOMPARE(await(m_vault->unlockWithPin(kOtherPin)), PinResult::unavailable);
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
        QVERIFY(m_vault->TEST_key());

        m_vault->lock();
        QCOMPARE(await(m_vault->unlockWithPin(kOtherPin)), PinResult::wrong);
        QCOMPARE(m_vault->pinAttemptsLeft(), 2);
        QCOMPARE(await(m_vault->unlockWithPin(kOtherPin)), PinResult::wrong);
        QCOMPARE(m_vault->pinAttemptsLeft(), 1);
        QVERIFY(m_vault->TEST_key());
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::ok);
        QCOMPARE(m_vault->pinAttemptsLeft(), 3);

        m_vault->lock();
        for (int i = 0; i < 2; ++i)
            QCOMPARE(await(m_vault->unlockWithPin(kOtherPin)), PinResult::wrong);
        QCOMPARE(await(m_vault->unlockWithPin(kOtherPin)), PinResult::lockedOut);
        QVERIFY(!m_vault->TEST_key());
        QVERIFY(!m_vault->canQuickUnlock());
        QVERIFY(!m_vault->canUseTouchId());
        QVERIFY(!m_vault->touchIdNeedsMaster()); // barred, not expired
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::unavailable);
        QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::unavailable);
        QCOMPARE(hostCalls("touchUnwrap"), 0);

        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->pinAttemptsLeft(), 3);
        m_vault->lock();
        QVERIFY(m_vault->canQuickUnlock());
        QVERIFY(m_vault->canUseTouchId());
    }

    // The third wrong PIN bars quick unlock also for an opening already under way: a right PIN (or a
    // fingerprint) whose decryption is still running when the bar comes does not open the vault.
    void barDuringAnOpeningWins_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("right PIN") << "pin";
        QTest::newRow("Touch ID") << "touch";
    }

    void barDuringAnOpeningWins()
    {
        QFETCH(QString, way);
        createVault(true, true);
        m_vault->lock();
        // The opening reads the file, then decrypts it on a worker: the pool is held from the end of
        // the read on, so the decryption waits until the bar has come.
        std::unique_ptr<test::PoolGate> gate;
        std::atomic<bool> gated{false};
        const QString vaultPath = m_store->vaultPath();
        const auto unhook = qScopeGuard([this] { m_fs->afterRead = nullptr; });
        m_fs->afterRead = [&](const QString& path) {
            if (path == vaultPath && !gated) {
                gate = std::make_unique<test::PoolGate>();
                gated = true;
            }
        };
        auto pinOpening = way == "pin" ? std::optional(m_vault->unlockWithPin(kPin)) : std::nullopt;
        auto touchOpening = way == "touch" ? std::optional(m_vault->unlockWithTouchId()) : std::nullopt;
        QTRY_VERIFY(gated && gate->holdsEveryThread());
        QCoreApplication::processEvents(); // the opening takes the file read and hands the decryption on
        for (int i = 0; i < 2; ++i)
            QCOMPARE(await(m_vault->unlockWithPin(kOtherPin)), PinResult::wrong);
        QCOMPARE(await(m_vault->unlockWithPin(kOtherPin)), PinResult::lockedOut);
        gate->release();
        if (pinOpening)
            QVERIFY_THROWS_EXCEPTION(InterruptedError, await(std::move(*pinOpening)));
        else
            QCOMPARE(await(std::move(*touchOpening)), TouchIdResult::cancelled);

        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(m_vault->entries().isEmpty());
        QVERIFY(!m_vault->TEST_key());
        QVERIFY(!m_vault->canQuickUnlock());
        QVERIFY(!m_vault->canUseTouchId());
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->entries().size(), 2);
    }

    // A missing vault file reaches the caller and keeps key and count; a file re-keyed in another run
    // makes the kept key useless, so it is wiped.
    void pinOpensOnlyTheFileOfItsKey()
    {
        createVault(true, false);
        m_vault->lock();
        QCOMPARE(await(m_vault->unlockWithPin(kOtherPin)), PinResult::wrong);
        const QString moved = m_store->vaultPath() + ".away";
        QVERIFY(QFile::rename(m_store->vaultPath(), moved));
        QVERIFY_THROWS_EXCEPTION(FileError, await(m_vault->unlockWithPin(kPin)));
        QVERIFY(m_vault->TEST_key());
        QCOMPARE(m_vault->pinAttemptsLeft(), 2);
        QVERIFY(QFile::rename(moved, m_store->vaultPath()));

        Controller other(m_store, m_clock);
        other.setKdfParamsFactory(test::cheapKdf);
        await(other.init());
        QVERIFY(await(other.unlock(kPassword)));
        await(other.changeMasterPassword(QStringLiteral("kata-sandi-baru")));

        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::unavailable);
        QVERIFY(!m_vault->TEST_key());
        QCOMPARE(m_vault->status(), VaultStatus::locked);
    }

    // Touch ID is offered for less than 7 days after the blob's master-password time, also right after
    // start; an expired or unreadable time asks for the master password instead.
    void touchIdWindow_data()
    {
        QTest::addColumn<QString>("masterAt"); // "" leaves the member out
        QTest::addColumn<Micros>("now");
        QTest::addColumn<bool>("invalidated");
        QTest::addColumn<bool>("canUse");
        QTest::addColumn<bool>("needsMaster");
        const QString exact = formatLocalTime(kMasterTime);
        QTest::newRow("fresh") << exact << kMasterTime << false << true << false;
        QTest::newRow("1 us before 7 days") << exact << kMasterTime + 7 * kDay - 1 << false << true << false;
        QTest::newRow("at 7 days") << exact << kMasterTime + 7 * kDay << false << false << true;
        QTest::newRow("clock set back") << exact << kMasterTime - 30 * kDay << false << true << false;
        QTest::newRow("no masterAt") << QString() << kMasterTime << false << false << true;
        QTest::newRow("unreadable masterAt") << "gestern" << kMasterTime << false << false << true;
        QTest::newRow("invalidated") << exact << kMasterTime << true << false << false;
        QTest::newRow("invalidated and expired") << exact << kMasterTime + 8 * kDay << true << false << false;
    }

    void touchIdWindow()
    {
        QFETCH(QString, masterAt);
        QFETCH(Micros, now);
        QFETCH(bool, invalidated);
        QFETCH(bool, canUse);
        QFETCH(bool, needsMaster);
        createVault(false, true);
        TouchBlob blob = blobFile();
        QCOMPARE(blob.value("masterAt"), formatLocalTime(kMasterTime));
        blob.remove("masterAt");
        if (!masterAt.isEmpty())
            blob.insert("masterAt", masterAt);
        if (invalidated)
            blob.insert("invalidated", "true");
        writeFile(m_store->touchIdPath(), VaultStore::touchBlobToBytes(blob));

        m_clock->set(now);
        restart();
        QCOMPARE(m_vault->canUseTouchId(), canUse);
        QCOMPARE(m_vault->touchIdNeedsMaster(), needsMaster);
        QCOMPARE(await(m_vault->unlockWithTouchId()), canUse ? TouchIdResult::ok : TouchIdResult::unavailable);
        QCOMPARE(hostCalls("touchUnwrap"), canUse ? 1 : 0);
        if (!canUse)
            return;
        QCOMPARE(m_vault->entries().size(), 2);
        m_vault->lock();
        // Barred: not offered; the 7-day rule alone decides whether the master password is asked for.
        QVERIFY(await(m_vault->unlock(kPassword)));
        m_vault->lock(true);
        QVERIFY(!m_vault->canUseTouchId());
        QVERIFY(!m_vault->touchIdNeedsMaster());
    }

    // After a Touch ID unlock the master password counts as entered at the blob's "masterAt": a PIN
    // works until 24 hours after that, not after the Touch ID unlock. Nothing is offered by PIN before.
    void pinAfterTouchIdCountsFromBlobMasterAt()
    {
        createVault(true, true);
        m_clock->set(kMasterTime + 20 * kMicrosPerHour);
        restart();
        QVERIFY(!m_vault->canQuickUnlock());
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::unavailable);
        QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::ok);
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
        QCOMPARE(m_vault->TEST_quickUnlock().masterAt(), std::optional<Micros>(kMasterTime));
        // The unwrap carried the stored fields and the prompt reason.
        const Value sent = m_host->argumentsOf("touchUnwrap").constLast();
        QCOMPARE(sent.toMap()->size(), size_t(4));
        QCOMPARE(*sent.find("reason"), Value("membuka vault"));
        QCOMPARE(*sent.find("sealed"), Value(blobFile().value("sealed")));

        m_vault->lock();
        m_clock->set(kMasterTime + kDay - 1);
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::ok);
        m_vault->lock();
        m_clock->set(kMasterTime + kDay);
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::unavailable);
        // Touch ID still works (7 days), and a PIN unlock after it still counts from the same time.
        QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::ok);
        m_vault->lock();
        QVERIFY(!m_vault->canQuickUnlock());
    }

    // What a master-password unlock does with the blob file, by Touch ID state, file and host.
    void syncAfterMasterUnlock_data()
    {
        QTest::addColumn<bool>("touchIdOn");
        QTest::addColumn<QString>("file"); // "valid", "deleted", "damaged"
        QTest::addColumn<bool>("hostReportsState");
        QTest::addColumn<bool>("fingerprintsChanged");
        QTest::addColumn<bool>("canWrap");
        QTest::addColumn<QString>("outcome"); // "rewritten", "unchanged", "switched off", "none"
        QTest::newRow("off, stray file") << false << "valid" << true << false << true << "none";
        QTest::newRow("off, no file") << false << "deleted" << true << false << true << "none";
        QTest::newRow("on, valid file") << true << "valid" << true << false << true << "rewritten";
        QTest::newRow("on, valid file, fingerprints changed")
            << true << "valid" << true << true << true << "rewritten"; // only an unwrap can tell
        QTest::newRow("on, valid file, wrap fails") << true << "valid" << true << false << false << "unchanged";
        QTest::newRow("on, file deleted, same set") << true << "deleted" << true << false << true << "rewritten";
        QTest::newRow("on, file deleted, no state reported")
            << true << "deleted" << false << true << true << "rewritten";
        QTest::newRow("on, file deleted, set changed") << true << "deleted" << true << true << true << "switched off";
        QTest::newRow("on, file damaged, same set") << true << "damaged" << true << false << true << "rewritten";
        QTest::newRow("on, file damaged, set changed") << true << "damaged" << true << true << true << "switched off";
    }

    void syncAfterMasterUnlock()
    {
        QFETCH(bool, touchIdOn);
        QFETCH(QString, file);
        QFETCH(bool, hostReportsState);
        QFETCH(bool, fingerprintsChanged);
        QFETCH(bool, canWrap);
        QFETCH(QString, outcome);
        createVault(false, true);
        const QByteArray enabledBlob = readFile(m_store->touchIdPath());
        if (!touchIdOn) {
            await(m_vault->disableTouchId());
            if (file == "valid")
                writeFile(m_store->touchIdPath(), enabledBlob);
        } else if (file == "deleted") {
            QVERIFY(QFile::remove(m_store->touchIdPath()));
        } else if (file == "damaged") {
            writeFile(m_store->touchIdPath(), "{\"enclaveKey\":");
        }
        const QByteArray before = readFile(m_store->touchIdPath());
        m_touch->reportsState = hostReportsState;
        m_touch->canWrap = canWrap;
        if (fingerprintsChanged)
            m_touch->fingerprints = QStringLiteral("c2lkaWstamFyaS0y");
        m_clock->set(kMasterTime + kMicrosPerHour + 1);
        restart();

        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(changed.count(), 1);
        const bool on = outcome == "rewritten" || outcome == "unchanged";
        QCOMPARE(m_vault->settings().touchIdEnabled(), on);
        QCOMPARE(savedSettings().touchIdEnabled(), on);
        QCOMPARE(m_vault->touchIdResetNotice, outcome == "switched off");
        if (outcome == "rewritten") {
            QCOMPARE(blobFile().value("masterAt"), formatLocalTime(kMasterTime + kMicrosPerHour + 1));
            QCOMPARE(m_vault->TEST_quickUnlock().blob(), std::optional<TouchBlob>(blobFile()));
        } else if (outcome == "unchanged") {
            QCOMPARE(readFile(m_store->touchIdPath()), before);
        } else {
            QVERIFY(!QFile::exists(m_store->touchIdPath()));
            QVERIFY(!m_vault->TEST_quickUnlock().blob());
        }
        m_vault->lock();
        QCOMPARE(m_vault->canUseTouchId(), on);
    }

    // The fingerprint set changes: the unwrap is refused, the blob is marked, Touch ID is no longer
    // offered, and the next master-password unlock switches it off with the notice.
    void fingerprintsChangedSwitchesTouchIdOff()
    {
        createVault(false, true);
        m_vault->lock();
        m_touch->fingerprints = QStringLiteral("c2lkaWstamFyaS0y");
        QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::fingerprintsChanged);
        QCOMPARE(blobFile().value("invalidated"), QStringLiteral("true"));
        QVERIFY(!m_vault->canUseTouchId());
        QVERIFY(!m_vault->touchIdNeedsMaster());
        restart();
        QVERIFY(!m_vault->canUseTouchId());

        QVERIFY(await(m_vault->unlock(kPassword)));
        QVERIFY(m_vault->touchIdResetNotice);
        QVERIFY(!savedSettings().touchIdEnabled());
        QVERIFY(!QFile::exists(m_store->touchIdPath()));
        // Switching it on again under the new set works and clears the notice.
        QCOMPARE(await(m_vault->enableTouchId()), OptError());
        QVERIFY(!m_vault->touchIdResetNotice);
        QCOMPARE(m_vault->settings().touchIdState, std::optional<QString>(m_touch->fingerprints));
    }

    // Unwrap failures other than a changed fingerprint set leave the blob file and the offer as they were.
    void unwrapFailuresChangeNothing_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<TouchIdResult>("result");
        const auto error = [](const char* code) { return Reply::success(Value::Map{{"error", code}}); };
        QTest::newRow("cancel") << error("cancel") << TouchIdResult::cancelled;
        QTest::newRow("fallback") << error("fallback") << TouchIdResult::cancelled;
        QTest::newRow("failed") << error("failed") << TouchIdResult::unavailable;
        QTest::newRow("not enrolled") << error("not_enrolled") << TouchIdResult::unavailable;
        QTest::newRow("not available") << error("not_available") << TouchIdResult::unavailable;
        QTest::newRow("neither key nor error")
            << Reply::success(Value::Map{{"other", 1}}) << TouchIdResult::unavailable;
        QTest::newRow("null answer") << Reply::success() << TouchIdResult::unavailable;
        QTest::newRow("host without the method") << Reply::notImplemented() << TouchIdResult::unavailable;
    }

    void unwrapFailuresChangeNothing()
    {
        QFETCH(Reply, reply);
        QFETCH(TouchIdResult, result);
        createVault(true, true);
        m_vault->lock();
        const QByteArray before = readFile(m_store->touchIdPath());
        m_host->serve("touchUnwrap", [reply](const MethodCall&) { return reply; });
        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        QCOMPARE(await(m_vault->unlockWithTouchId()), result);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(readFile(m_store->touchIdPath()), before);
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(m_vault->canUseTouchId());
        QVERIFY(m_vault->canQuickUnlock()); // the kept PIN key is untouched
    }

    // A lock-out from the host bars every quick way in, as a third wrong PIN does: no new prompt, no
    // PIN, the kept key wiped, the blob file untouched; the master password lifts the bar.
    void fingerprintLockoutBarsUntilTheMasterPassword()
    {
        createVault(true, true);
        m_vault->lock();
        const QByteArray before = readFile(m_store->touchIdPath());
        m_host->serve("touchUnwrap", [](const MethodCall&) {
            return Reply::success(Value::Map{{"error", "lockout"}});
        });
        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::lockedOut);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(readFile(m_store->touchIdPath()), before);
        QVERIFY(!m_vault->canUseTouchId());
        QVERIFY(!m_vault->touchIdNeedsMaster()); // barred, not expired
        QVERIFY(!m_vault->canQuickUnlock());
        QVERIFY(!m_vault->TEST_key());
        QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::unavailable);
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::unavailable);
        QCOMPARE(hostCalls("touchUnwrap"), 1);

        QVERIFY(await(m_vault->unlock(kPassword)));
        m_vault->lock();
        QVERIFY(m_vault->canUseTouchId());
        QVERIFY(m_vault->canQuickUnlock());
    }

    // A new master password is wrapped again, so Touch ID opens the re-keyed vault (also in a new run).
    // When that wrap fails, the old blob's key no longer opens the vault: the blob is marked invalidated.
    void touchIdAfterRekey_data()
    {
        QTest::addColumn<bool>("canWrap");
        QTest::newRow("wrapped again") << true;
        QTest::newRow("wrap fails") << false;
    }

    void touchIdAfterRekey()
    {
        QFETCH(bool, canWrap);
        createVault(false, true);
        const QByteArray before = readFile(m_store->touchIdPath());
        m_touch->canWrap = canWrap;
        m_clock->advance(kMicrosPerHour);
        await(m_vault->changeMasterPassword(QStringLiteral("kata-sandi-baru")));
        QCOMPARE(hostCalls("touchWrap"), 2);
        if (canWrap) {
            QVERIFY(readFile(m_store->touchIdPath()) != before);
            QCOMPARE(blobFile().value("masterAt"), formatLocalTime(kMasterTime + kMicrosPerHour));
        } else {
            QCOMPARE(readFile(m_store->touchIdPath()), before);
        }
        restart();
        QVERIFY(m_vault->canUseTouchId());
        QCOMPARE(await(m_vault->unlockWithTouchId()), canWrap ? TouchIdResult::ok : TouchIdResult::unavailable);
        if (canWrap) {
            QCOMPARE(m_vault->entries().size(), 2);
        } else {
            QCOMPARE(m_vault->status(), VaultStatus::locked);
            QVERIFY(!m_vault->TEST_key());
            QCOMPARE(blobFile().value("invalidated"), QStringLiteral("true"));
            QVERIFY(!m_vault->canUseTouchId());
        }
    }

    // Enabling reports why it could not, with nothing changed; on success the prompt's fingerprint state
    // (or "enclave") is stored and the blob written.
    void enableTouchId_data()
    {
        QTest::addColumn<Reply>("status");
        QTest::addColumn<Reply>("prompt");
        QTest::addColumn<bool>("canWrap");
        QTest::addColumn<OptError>("error");
        QTest::addColumn<OptText>("state");
        const Reply available = Reply::success(Value::Map{{"available", true}});
        const Reply passed = Reply::success(Value::Map{{"ok", true}, {"domainState", "c3RhdGU="}});
        const auto unavailableFor = [](const char* code) {
            return Reply::success(Value::Map{{"available", false}, {"error", code}});
        };
        const auto failedFor = [](const char* code) {
            return Reply::success(Value::Map{{"ok", false}, {"error", code}});
        };
        const OptError none;
        QTest::newRow("on") << available << passed << true << none << OptText("c3RhdGU=");
        QTest::newRow("on, no state reported")
            << available << Reply::success(Value::Map{{"ok", true}}) << true << none << OptText("enclave");
        QTest::newRow("no secure key store")
            << available << passed << false << OptError(BiometryError::noSecureKeyStore) << OptText();
        QTest::newRow("no host") << Reply::notImplemented() << passed << true << OptError(BiometryError::notAvailable)
                                 << OptText();
        QTest::newRow("not enrolled") << unavailableFor("not_enrolled") << passed << true
                                      << OptError(BiometryError::notEnrolled) << OptText();
        QTest::newRow("locked out") << unavailableFor("lockout") << passed << true << OptError(BiometryError::lockout)
                                    << OptText();
        QTest::newRow("unavailable without code") << Reply::success(Value::Map{{"available", false}}) << passed << true
                                                  << OptError(BiometryError::failed) << OptText();
        QTest::newRow("prompt cancelled")
            << available << failedFor("cancel") << true << OptError(BiometryError::cancelled) << OptText();
        QTest::newRow("fallback chosen") << available << failedFor("fallback") << true
                                         << OptError(BiometryError::cancelled) << OptText();
        QTest::newRow("wrong finger") << available << failedFor("failed") << true << OptError(BiometryError::failed)
                                      << OptText();
        QTest::newRow("unknown code") << available << failedFor("weird") << true << OptError(BiometryError::failed)
                                      << OptText();
    }

    void enableTouchId()
    {
        QFETCH(Reply, status);
        QFETCH(Reply, prompt);
        QFETCH(bool, canWrap);
        QFETCH(OptError, error);
        QFETCH(OptText, state);
        createVault(false, false);
        m_host->serve("biometryStatus", [status](const MethodCall&) { return status; });
        m_host->serve("authenticateBiometric", [prompt](const MethodCall&) { return prompt; });
        m_touch->canWrap = canWrap;
        m_vault->touchIdResetNotice = true;

        QCOMPARE(await(m_vault->enableTouchId()), error);
        QCOMPARE(m_vault->settings().touchIdState, state);
        QCOMPARE(savedSettings().touchIdState, state);
        QCOMPARE(QFile::exists(m_store->touchIdPath()), state.has_value());
        QCOMPARE(m_vault->touchIdResetNotice, !state.has_value());
        if (hostCalls("authenticateBiometric") > 0)
            QCOMPARE(m_host->argumentsOf("authenticateBiometric").constLast(), Value("mengaktifkan sidik jari"));
    }

    // A host without a login keyring cannot wrap: switching on says so and leaves Touch ID off.
    void enableTouchIdWithoutKeyringSaysSo()
    {
        createVault(false, false);
        m_host->serve("biometryStatus", [](const MethodCall&) {
            return Reply::success(Value::Map{{"available", true}});
        });
        m_host->serve("authenticateBiometric", [](const MethodCall&) {
            return Reply::success(Value::Map{{"ok", true}, {"domainState", "c3RhdGU="}});
        });
        m_touch->wrapError = QStringLiteral("no_keyring");

        QCOMPARE(await(m_vault->enableTouchId()), OptError(BiometryError::noKeyring));
        QVERIFY(!m_vault->settings().touchIdEnabled());
        QVERIFY(!savedSettings().touchIdEnabled());
        QVERIFY(!QFile::exists(m_store->touchIdPath()));
    }

    // Switching Touch ID off deletes the blob; a later start offers nothing.
    void disableTouchIdDeletesBlob()
    {
        createVault(false, true);
        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        await(m_vault->disableTouchId());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!QFile::exists(m_store->touchIdPath()));
        QVERIFY(!savedSettings().touchIdEnabled());
        restart();
        QVERIFY(!m_vault->canUseTouchId());
        QVERIFY(!m_vault->touchIdNeedsMaster());
    }

    // Locking while an operation waits (a prompt, a key derivation, a file deletion) never writes the
    // locked state's empty entry list into the vault file.
    void lockDuringAnOperationKeepsTheEntries_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("enable Touch ID") << "enable";
        QTest::newRow("disable Touch ID") << "disable";
        QTest::newRow("change master password") << "rekey";
    }

    void lockDuringAnOperationKeepsTheEntries()
    {
        QFETCH(QString, operation);
        createVault(true, operation == "disable");
        const QByteArray before = readFile(m_store->vaultPath());
        if (operation == "enable") {
            m_host->hold("authenticateBiometric");
            auto enabling = m_vault->enableTouchId();
            QTRY_COMPARE(m_host->heldCount("authenticateBiometric"), 1);
            m_vault->lock();
            m_host->release("authenticateBiometric", Reply::success(Value::Map{{"ok", true}}));
            QVERIFY_THROWS_EXCEPTION(Error, await(std::move(enabling)));
            QVERIFY(!QFile::exists(m_store->touchIdPath()));
            QCOMPARE(readFile(m_store->vaultPath()), before);
        } else if (operation == "disable") {
            auto disabling = m_vault->disableTouchId();
            m_vault->lock();
            await(std::move(disabling));
            QVERIFY(!savedSettings().touchIdEnabled());
        } else {
            // A derivation slow enough to be still running when lock() comes.
            m_vault->setKdfParamsFactory([] {
                KdfParams params = test::cheapKdf();
                params.memoryKiB = 32 * 1024;
                return params;
            });
            test::PoolGate gate;
            auto rekeying = m_vault->changeMasterPassword(QStringLiteral("kata-sandi-baru"));
            m_vault->lock();
            gate.release();
            QVERIFY_THROWS_EXCEPTION(Error, await(std::move(rekeying)));
            QCOMPARE(readFile(m_store->vaultPath()), before);
        }
        QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::ok);
        QCOMPARE(m_vault->entries().size(), 2);
    }

    // A lock that comes while an unlock still derives, reads or waits for the host wins: the vault
    // stays locked, nothing was opened, and the next unlock works as before.
    void lockDuringAnUnlockWins_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("master password") << "master";
        QTest::newRow("PIN") << "pin";
        QTest::newRow("Touch ID") << "touch";
    }

    void lockDuringAnUnlockWins()
    {
        QFETCH(QString, way);
        createVault(way == "pin", way == "touch");
        const QByteArray key = m_vault->TEST_key()->toByteArray();
        m_vault->lock();
        QSignalSpy changed(m_vault.get(), &VaultController::changed);
        if (way == "master") {
            test::PoolGate gate; // the unlock's work stays pending until the lock has come
            auto unlocking = m_vault->unlock(kPassword);
            m_vault->lock();
            gate.release();
            QVERIFY_THROWS_EXCEPTION(InterruptedError, await(std::move(unlocking)));
            QVERIFY(!m_vault->TEST_key());
        } else if (way == "pin") {
            test::PoolGate gate;
            auto unlocking = m_vault->unlockWithPin(kPin);
            m_vault->lock();
            gate.release();
            QVERIFY_THROWS_EXCEPTION(InterruptedError, await(std::move(unlocking)));
        } else {
            m_host->hold("touchUnwrap");
            auto unlocking = m_vault->unlockWithTouchId();
            QTRY_COMPARE(m_host->heldCount("touchUnwrap"), 1);
            m_vault->lock();
            m_host->release("touchUnwrap", Reply::success(Value::Map{{"key", key}}));
            QCOMPARE(await(std::move(unlocking)), TouchIdResult::cancelled);
            QVERIFY(!m_vault->TEST_key());
            m_touch = std::make_unique<test::FakeFingerprintHost>(*m_host); // answers at once again
        }
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(m_vault->entries().isEmpty());
        QCOMPARE(changed.count(), 0);

        if (way == "pin")
            QCOMPARE(await(m_vault->unlockWithPin(kPin)), PinResult::ok);
        else if (way == "touch")
            QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::ok);
        else
            QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->entries().size(), 2);
    }

    // A host answer that arrives after the vault was opened by other means is stale: a late
    // "invalidated" must not spoil the blob the master-password unlock has just written.
    void lateInvalidatedAnswerChangesNothing()
    {
        createVault(false, true);
        m_vault->lock();
        m_host->hold("touchUnwrap");
        auto touching = m_vault->unlockWithTouchId();
        QTRY_COMPARE(m_host->heldCount("touchUnwrap"), 1);
        QVERIFY(await(m_vault->unlock(kPassword)));
        const TouchBlob fresh = blobFile();
        m_host->release("touchUnwrap", Reply::success(Value::Map{{"error", "invalidated"}}));
        QCOMPARE(await(std::move(touching)), TouchIdResult::cancelled);
        m_touch = std::make_unique<test::FakeFingerprintHost>(*m_host); // answers at once again
        QCOMPARE(blobFile(), fresh);
        QVERIFY(!m_vault->touchIdResetNotice);
        m_vault->lock();
        QVERIFY(m_vault->canUseTouchId());
        QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::ok);
    }

    // Locking while the host wraps the key for enabling Touch ID leaves no blob behind, also after a
    // restart.
    void lockDuringEnableLeavesNoBlob()
    {
        createVault(false, false);
        m_host->hold("touchWrap");
        auto enabling = m_vault->enableTouchId();
        QTRY_COMPARE(m_host->heldCount("touchWrap"), 1);
        m_vault->lock();
        m_host->release("touchWrap", Reply::success(Value::Map{
                                         {"enclaveKey", "x"}, {"ephemeralPublicKey", "1"}, {"sealed", "a2V5"}}));
        QVERIFY_THROWS_EXCEPTION(InterruptedError, await(std::move(enabling)));
        QVERIFY(!QFile::exists(m_store->touchIdPath()));
        restart();
        QVERIFY(!m_vault->canUseTouchId());
        QVERIFY(!m_vault->touchIdNeedsMaster());
    }

    // A lock while the blob is wrapped anew (the host wraps the key, or a file is written) never leaves
    // a blob whose key does not open the vault: a re-key's blob of the old key goes, a master-password
    // unlock's blob (old or new, both of the file's key) stays, in memory as on disk. The next
    // master-password unlock keeps Touch ID on without the notice of a changed fingerprint set, and the
    // interrupted unlock reports the lock.
    void lockWhileTheBlobIsRewrapped_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("pause");
        QTest::addColumn<bool>("blobKept"); // else the blob may go
        QTest::newRow("re-key, file written") << "rekey"
                                              << "vault file" << false;
        QTest::newRow("re-key, host wraps") << "rekey"
                                            << "wrap" << false;
        QTest::newRow("master unlock, host wraps") << "unlock"
                                                   << "wrap" << true;
        QTest::newRow("master unlock, blob file written") << "unlock"
                                                          << "blob file" << true;
    }

    void lockWhileTheBlobIsRewrapped()
    {
        QFETCH(QString, operation);
        QFETCH(QString, pause);
        QFETCH(bool, blobKept);
        createVault(false, true);
        const QString password = operation == "rekey" ? QStringLiteral("kata-sandi-baru") : kPassword;
        if (operation == "unlock")
            m_vault->lock();
        if (pause == "wrap")
            m_host->hold("touchWrap");
        else
            m_fs->closeGate();
        auto rekeying = operation == "rekey" ? std::optional(m_vault->changeMasterPassword(password)) : std::nullopt;
        auto unlocking = operation == "unlock" ? std::optional(m_vault->unlock(password)) : std::nullopt;
        if (pause == "wrap") {
            QTRY_COMPARE(m_host->heldCount("touchWrap"), 1);
            m_vault->lock();
            m_host->release("touchWrap", Reply::success(Value::Map{
                                             {"enclaveKey", "x"}, {"ephemeralPublicKey", "1"}, {"sealed", "a2V5"}}));
            m_touch = std::make_unique<test::FakeFingerprintHost>(*m_host); // answers at once again
        } else {
            QTRY_COMPARE(m_fs->waitingAtGate(), 1);
            m_vault->lock();
            m_fs->openGate();
        }
        if (rekeying)
            await(std::move(*rekeying));
        else
            QVERIFY_THROWS_EXCEPTION(InterruptedError, await(std::move(*unlocking)));
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QVERIFY(m_vault->entries().isEmpty());

        QCOMPARE(m_vault->canUseTouchId(), QFile::exists(m_store->touchIdPath()));
        if (blobKept)
            QVERIFY(m_vault->canUseTouchId());
        restart();
        QCOMPARE(m_vault->canUseTouchId(), blobKept || QFile::exists(m_store->touchIdPath()));
        if (m_vault->canUseTouchId()) {
            QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::ok);
            m_vault->lock();
        }
        QVERIFY(await(m_vault->unlock(password)));
        QVERIFY(!m_vault->touchIdResetNotice);
        QVERIFY(m_vault->settings().touchIdEnabled());
        m_vault->lock();
        QCOMPARE(await(m_vault->unlockWithTouchId()), TouchIdResult::ok);
        QCOMPARE(m_vault->entries().size(), 2);
    }

    // A blob file that cannot be read (a directory in its place, a file over the size cap) is handled
    // like a damaged one: the master-password unlock succeeds, and a blob is written again where it can.
    void unreadableBlobFileNeverFailsTheUnlock_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("usableAfter");
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("over the cap") << "huge" << true;
    }

    void unreadableBlobFileNeverFailsTheUnlock()
    {
        QFETCH(QString, kind);
        QFETCH(bool, usableAfter);
        createVault(false, true);
        m_vault->lock();
        QVERIFY(QFile::remove(m_store->touchIdPath()));
        if (kind == "directory")
            QVERIFY(QDir().mkpath(m_store->touchIdPath()));
        else
            writeFile(m_store->touchIdPath(), QByteArray(2 << 20, '{'));
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->status(), VaultStatus::unlocked);
        QCOMPARE(m_vault->entries().size(), 2);
        m_vault->lock();
        QCOMPARE(m_vault->canUseTouchId(), usableAfter);
        QVERIFY(await(m_vault->unlock(kPassword)));
    }

    // Locking takes a guarded secret off the host clipboard at once, by its change count, exactly once.
    void lockClearsTheClipboard()
    {
        m_host->servePasteboard();
        createVault(false, false);
        auto clipboard = std::make_shared<test::FakePlainClipboard>();
        auto guard = std::make_unique<ClipboardGuard>(SystemBridge(m_host->appMessenger()), clipboard);
        m_vault->setClipboardGuard(guard.get());
        await(guard->copy(QStringLiteral("rahasia")));
        const qint64 count = m_host->changeCount();

        m_vault->lock();
        QTRY_COMPARE(hostCalls("clearSecret"), 1);
        QCOMPARE(m_host->argumentsOf("clearSecret").constFirst(), Value(count));
        QCOMPARE(m_host->pasteboardText(), QString());
        QVERIFY(!guard->isClearPending());
        m_vault->lock(); // already locked: nothing
        QVERIFY(await(m_vault->unlock(kPassword)));
        m_vault->lock(); // nothing guarded: no call
        QTest::qWait(50);
        QCOMPARE(hostCalls("clearSecret"), 1);

        // A guard that is gone is simply not asked.
        QVERIFY(await(m_vault->unlock(kPassword)));
        guard.reset();
        m_vault->lock();
        QCOMPARE(m_vault->status(), VaultStatus::locked);
    }
};

QTEST_GUILESS_MAIN(TestQuickUnlock)
#include "tst_quick_unlock.moc"

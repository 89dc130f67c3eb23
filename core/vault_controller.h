#pragma once

#include "core/base/local_time.h"
#include "core/base/secure_bytes.h"
#include "core/host/clipboard_guard.h"
#include "core/host/system_bridge.h"
#include "core/net/breach_check.h"
#include "core/tools/health.h"
#include "core/unlock/quick_unlock.h"
#include "core/vault/entry.h"
#include "core/vault/unlock_settings.h"
#include "core/vault/vault_envelope.h"
#include "core/vault/vault_merge.h"
#include "core/vault/vault_store.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ombrel {

enum class VaultStatus { loading, needsSetup, locked, unlocked };

// The one object that owns the vault while the program runs: its status, the decrypted entries, the
// unlock settings and the vault key. Lives on the UI thread; every operation runs there and only key
// derivation and file access leave it (awaited, never blocking the loop).
//
// Observing: changed() is emitted after each change of status, entries or settings (never from
// within _openWith; the calling operation emits). Operations that change data emit before they save.
//
// Keys: the 32-byte vault key is held only while unlocked, or while locked with PIN quick unlock
// still possible; every key that is replaced or dropped is wiped, as is a key derived for a failed
// unlock or for verifyMasterPassword.
//
// Locks win: lock() may arrive at any wait of any operation (the host's "lock" message, the idle
// timer). Every lock, every opening of the vault, and every drop of the kept key (a third wrong PIN, a
// PIN window that has passed) starts a new generation; an operation notes the generation it started
// in and, after each wait, stops when it has changed: an unlock ends locked and wipes what it derived
// (InterruptedError; Touch ID answers cancelled), a late host answer is ignored (a blob that enabling
// Touch ID had written is deleted), the breach check drops its results. Nothing is ever sealed while the vault is
// not unlocked.
//
// Quick unlock: the rules live in QuickUnlock (see there); this class does the waiting and the I/O.
//
// Host services are injected: the SystemBridge (default: no host, so Touch ID is never available) and
// the ClipboardGuard that lock() clears (default: none, nothing is cleared). Neither is owned.
//
// Saving: every change is written at once. Each save takes a ticket; writes run one at a time in
// ticket order, and each seals the state as it is when its turn comes, so the newest state is written
// last and a save whose change an earlier turn already wrote writes nothing. A failed write reaches
// the caller of the changing operation; the change stays in memory (unsavedChanges() tells), the file
// keeps its previous content, and the save is tried again with the next change, every few seconds,
// and on retrySave().
//
// Many writers: other processes (the command line, a second computer through a sync tool) may write
// the file. The controller keeps the merge base: the stamp and content of the file it last read or
// wrote and the entries and settings of that moment. Each turn holds the directory's writers' lock,
// looks at the file, and when someone else replaced it, opens theirs with the key held and merges
// three ways (mergeVaults) before writing. With setFollowsFile, the directory is watched and another
// writer's change is merged while the vault is open (mergedFromElsewhere()). Sync tools' conflict
// copies are merged in (without deletions) on every opening and when they appear, and removed once the
// merged vault is on disk. A lock with changes not yet on disk seals them (never kept in the clear)
// and writes them as soon as the file is unchanged, or merges them after the next opening.
class VaultController : public QObject {
    Q_OBJECT

public:
    explicit VaultController(std::shared_ptr<VaultStore> store = std::make_shared<VaultStore>(),
                             std::shared_ptr<const Clock> clock = systemClock(), QObject* parent = nullptr);
    ~VaultController() override;

    [[nodiscard]] VaultStatus status() const { return m_status; }
    // Always sorted by lower-cased title; empty whenever the vault is not unlocked.
    [[nodiscard]] const QList<Entry>& entries() const { return m_entries; }
    [[nodiscard]] const UnlockSettings& settings() const { return m_settings; }
    [[nodiscard]] const VaultStore& store() const { return *m_store; }
    // The store shared, for files kept beside the vault that take its writers' lock.
    [[nodiscard]] std::shared_ptr<VaultStore> sharedStore() const { return m_store; }
    [[nodiscard]] const Clock& clock() const { return *m_clock; }
    [[nodiscard]] Micros now() const { return m_clock->now(); }
    // A save is waiting for its turn or being written. Destroying the controller waits for it.
    [[nodiscard]] bool saving() const { return m_writingTicket != m_nextTicket; }
    // A change accepted in memory is not on disk because its write failed (or, locked, waits sealed for
    // the file to be free or the next opening). Changes emit changed().
    [[nodiscard]] bool unsavedChanges() const { return m_saveFailed || m_pending.has_value(); }
    // Another writer sealed the file under another master password: nothing is written over it until
    // adoptRekeyedFile is given that password.
    [[nodiscard]] bool rekeyedElsewhere() const { return m_rekeyedFile.has_value(); }
    // Watches the data directory while unlocked and merges what other writers save (default off; the
    // window turns it on, the command line has no use for it).
    void setFollowsFile(bool follows);
    // Tries the pending write again now. Throws what the write throws.
    QCoro::Task<> retrySave();
    // Opens the file another writer re-keyed with its master password, merges it with this state and
    // saves under that password from now on. False for a wrong password (nothing changes).
    QCoro::Task<bool> adoptRekeyedFile(QString password);
    // Names of conflict copies that do not open with this vault's key (left where they are). The home
    // screen tells of them once and clears the list; each copy is reported once per run.
    QStringList unreadableConflictCopies;

    // Where create and changeMasterPassword get fresh key-derivation parameters (KdfParams::generate;
    // tests use cheaper ones).
    void setKdfParamsFactory(std::function<KdfParams()> factory) { m_newKdfParams = std::move(factory); }
    // The host channel used for Touch ID. A bridge without a messenger behaves as if there were no host.
    void setSystemBridge(SystemBridge bridge) { m_bridge = std::move(bridge); }
    // The host channel, for screens that ask the host themselves (whether a fingerprint reader is ready).
    [[nodiscard]] const SystemBridge& systemBridge() const { return m_bridge; }
    // The guard whose secret lock() takes off the clipboard; nullptr (the default): none. Not owned; a
    // destroyed guard counts as none.
    void setClipboardGuard(ClipboardGuard* guard) { m_clipboardGuard = guard; }
    // The guard the screens copy secrets through; null when there is none.
    [[nodiscard]] ClipboardGuard* clipboardGuard() const { return m_clipboardGuard.data(); }
    // The breach service's look-up (default: the Pwned Passwords range service).
    void setPasswordLookup(PasswordLookup lookup) { m_lookup = std::move(lookup); }

    // Start-up: looks for the vault file (and then reads the Touch ID blob) and sets the status to
    // needsSetup or locked. A blob file that cannot be read or parsed counts as absent.
    QCoro::Task<> init();
    // Creates a new, empty vault under the password (fresh salt), replacing any Touch ID blob. A lock
    // meanwhile leaves the new vault written but locked.
    QCoro::Task<> create(QString password);
    // True when the vault opened; false for a wrong password (nothing changes then). A lock meanwhile
    // throws InterruptedError (the vault stays locked). Other failures (missing or damaged file:
    // FileError, FormatError) are thrown. A file larger than kLargeFileBytes is read twice, before and
    // after the key derivation, and not held in between.
    QCoro::Task<bool> unlock(QString password);
    // Locks an unlocked vault: empties the entries, clears a guarded clipboard secret, keeps the key
    // only while PIN quick unlock stays possible. Never writes. Whatever the status, operations still
    // waiting stop (see above).
    void lock(bool requireMaster = false);
    // Whether the password derives the current key. Changes nothing.
    QCoro::Task<bool> verifyMasterPassword(QString password);
    // Re-keys the vault under a new password with fresh parameters; the backup becomes the new file.
    // The caller checks the current password first. Does not emit changed(). Only while unlocked; a
    // lock during the derivation throws InterruptedError and changes nothing. The Touch ID blob is
    // wrapped anew; when a lock comes before that, the blob of the old key is deleted instead.
    QCoro::Task<> changeMasterPassword(QString newPassword);

    // Entry operations; each replaces the sorted list, emits changed() and saves. Only while unlocked:
    // otherwise they throw Error and change nothing.
    QCoro::Task<> upsert(Entry entry);
    QCoro::Task<> remove(QString id);           // an unknown id still emits and saves
    QCoro::Task<> addAll(QList<Entry> entries); // empty: nothing at all
    QCoro::Task<> toggleFavorite(QString id);   // unknown id: nothing
    [[nodiscard]] std::optional<Entry> byId(const QString& id) const;
    QCoro::Task<> setCheckUpdates(bool checkUpdates);

    // A key for another file kept beside the vault (the browser pairings), derived from the vault
    // key with HKDF-SHA256 and the given purpose: none unless the vault is unlocked. It changes when
    // the master password does.
    [[nodiscard]] std::optional<SecureBytes> derivedKey(QByteArrayView purpose) const;

    // The health report of the current entries, computed on first use after each change of the list.
    [[nodiscard]] const HealthReport& health() const;

    // Looks every distinct password up in the breach service, one request at a time, reporting
    // progress after each; then stores the counts on the entries as they are at that moment (edits made
    // meanwhile survive), emits changed() and saves. Returns how many distinct passwords were looked up.
    // The first failed look-up ends the check with its error and nothing changes. A lock ends the
    // request in flight at once and drops the copies of the passwords: InterruptedError, and
    // nothing is applied or written (also when the vault was opened again meanwhile).
    QCoro::Task<int> checkBreaches(BreachProgress onProgress);

    // --- PIN quick unlock.
    [[nodiscard]] static bool isPinAcceptable(const QString& pin) { return QuickUnlock::isPinAcceptable(pin); }
    // Sets or replaces the PIN (fresh salt each time), emits changed() and saves. The caller has applied
    // isPinAcceptable. Only while unlocked (else throws Error and changes nothing); does not touch the
    // failure count or the bar.
    QCoro::Task<> setPin(QString pin);
    // Removes the PIN, emits changed() and saves. Only while unlocked (else throws Error).
    QCoro::Task<> removePin();
    [[nodiscard]] int pinAttemptsLeft() const { return m_quick.pinAttemptsLeft(); }
    // Locked, key kept, less than 24 hours since the master password, fewer than three wrong PINs,
    // not barred, and a PIN set.
    [[nodiscard]] bool canQuickUnlock() const;
    // Reopens the locked vault with the PIN (see PinResult) and emits changed(). A vault file that is
    // missing or unreadable throws (FileError, FormatError) and leaves key and failure count as they
    // were; so does a lock meanwhile (InterruptedError). Called while not locked: unavailable, no change.
    QCoro::Task<PinResult> unlockWithPin(QString pin);

    // --- Touch ID quick unlock.
    // Switches Touch ID on: checks biometry, shows the host's prompt, wraps the key and saves. None when
    // Touch ID is now on, else why not; nothing changes then. Only while unlocked: throws Error when
    // called otherwise, InterruptedError when the vault was locked meanwhile (a blob already written
    // is deleted again).
    QCoro::Task<std::optional<BiometryError>> enableTouchId();
    // Switches Touch ID off: forgets and deletes the blob file, emits changed() and saves. Only while
    // unlocked (else throws Error).
    QCoro::Task<> disableTouchId();
    // Locked, a blob that is not invalidated, its "masterAt" less than 7 days ago, and not barred.
    [[nodiscard]] bool canUseTouchId() const;
    // Locked, a blob that is not invalidated, and its "masterAt" 7 days ago or more, or unreadable.
    [[nodiscard]] bool touchIdNeedsMaster() const;
    // Reopens the locked vault with the key the host unwraps after the fingerprint prompt (see
    // TouchIdResult). After ok, the last master-password entry counts as the blob's "masterAt", so a PIN
    // works within 24 hours of it. A vault file that is missing or unreadable throws.
    QCoro::Task<TouchIdResult> unlockWithTouchId();

    // Touch ID was switched off because the fingerprint set changed; the home screen shows a notice
    // once and sets this back to false.
    bool touchIdResetNotice = false;

    // Test doors: the quick-unlock state, the key held, and settings set directly.
    [[nodiscard]] const QuickUnlock& TEST_quickUnlock() const { return m_quick; }
    [[nodiscard]] QuickUnlock& TEST_quickUnlock() { return m_quick; }
    [[nodiscard]] const SecureBytes* TEST_key() const { return m_key ? &*m_key : nullptr; }
    void TEST_setSettings(UnlockSettings settings) { m_settings = std::move(settings); }
    void TEST_setLargeFileBytes(qint64 bytes) { m_largeFileBytes = bytes; }

    // A vault file larger than this is not held while its key is derived (see unlock): a vault of
    // 10 000 entries is some 6 MB, read once as before.
    static constexpr qint64 kLargeFileBytes = qint64(16) << 20;
    // Benchmark doors: the payload text of the current state, and opening an envelope with a key
    // without deriving it.
    [[nodiscard]] QByteArray TEST_payload() const { return _payload(_contents()); }
    QCoro::Task<> TEST_openWith(SecureBytes key, VaultEnvelope envelope)
    {
        return _openWith(std::move(key), std::move(envelope), m_generation);
    }

Q_SIGNALS:
    void changed();
    // Another writer's changes were merged into the open vault (not at an opening).
    void mergedFromElsewhere();
    // The vault key was replaced while unlocked (a new master password, here or adopted from another
    // writer): what is sealed under a key derived from it must be sealed again.
    void keyReplaced();
    // Internal: a write finished (success or failure), so the next ticket's save may write; or the
    // merges after an opening ended.
    void saveTurnPassed();

private:
    // Awaited until the next turn passes (or the merges after an opening end).
    struct TurnPassed {
        VaultController* controller;
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}
    };
    void _turnPassed();
    // Waits until every earlier ticket's turn has passed; _passTurn ends the turn of the current one.
    QCoro::Task<> _waitForTurn(quint64 ticket);
    void _passTurn();
    // Throws InterruptedError when the generation is no longer the one an operation started in.
    void _requireGeneration(quint64 generation) const;
    // Throws Error unless the vault is unlocked.
    void _requireUnlocked() const;
    // Writes the current state in turn (sealed when the turn comes, fresh nonce, "savedAt" then). Only
    // while unlocked. Rekeyed: the turn first merges what is on disk under the old key, then takes
    // m_rekeyTo as key and parameters.
    QCoro::Task<> _save(bool rekeyed = false);
    enum class Turn { save, rekey, follow, pending };
    // One turn of the write queue, after every earlier ticket's: see the class comment. wanted is the
    // change count a save must see on disk.
    QCoro::Task<> _turn(Turn kind, quint64 wanted);
    // Waits until no turn is queued or running.
    QCoro::Task<> _drainSaves();
    // Writes an envelope once every earlier ticket's write has finished (create's first write).
    QCoro::Task<FileStamp> _write(VaultEnvelope envelope, bool rekeyed);
    // Under the writers' lock: merges the file into the state when another writer replaced it since the
    // merge base. Throws RekeyedElsewhereError when it does not open with the key held.
    QCoro::Task<> _catchUp(quint64 generation);
    // Merges contents read from the file (their stamp and content id) into the state; the file becomes
    // the merge base. Emits mergedFromElsewhere() when the state changed.
    void _absorb(VaultContents theirs, FileStamp stamp, QByteArray contentId, bool announce);
    // After an opening: merges a change sealed at the last lock, then conflict copies.
    QCoro::Task<> _afterOpen(quint64 generation);
    QCoro::Task<> _mergeAtOpening(quint64 generation);
    // Merges those of the conflict copies at paths that open with the key into the state (no base:
    // nothing is deleted) and returns their paths. Copies that do not open are listed in
    // unreadableConflictCopies, once.
    QCoro::Task<QStringList> _mergeConflictCopies(QStringList paths, quint64 generation);
    // Locked: writes the changes sealed at the lock when the file is still the one they were based on.
    QCoro::Task<> _writePending();
    void _setSaveFailed(bool failed);
    void _retry();
    // A write failed less than a second ago (see m_sinceFailure).
    [[nodiscard]] bool _justFailed() const;
    // The envelope of the given entries and settings (sealed with the key held). Requires the key and
    // parameters.
    [[nodiscard]] VaultEnvelope _seal(const VaultContents& contents) const;
    // Takes merged or opened contents as the state (the entries through _setEntries). Does not emit.
    void _setContents(VaultContents contents);
    // Opens the envelope with the key (on a worker) and, if the generation is still the given one,
    // loads payload, settings and entries, sets status unlocked and starts a new generation. Throws
    // WrongPasswordException or InterruptedError before anything changes; the key is then wiped.
    // Does not emit.
    QCoro::Task<> _openWith(SecureBytes key, VaultEnvelope envelope, quint64 generation, FileStamp stamp = {});
    // Takes the entries in title order, sorting them unless they are in it; inTitleOrder says so
    // already (the payload reader found it while reading).
    void _setEntries(QList<Entry> entries, bool inTitleOrder = false);
    void _notify() { Q_EMIT changed(); }

    // Rereads the vault file and opens it with the kept key. True: unlocked. False: the file is sealed
    // under another key now; the quick-unlock state is dropped. Other failures are thrown unchanged.
    QCoro::Task<bool> _quickOpen(quint64 generation);
    // Wipes the key and forgets the quick-unlock state (PIN window, failures, in-memory settings);
    // starts a new generation, so no opening still under way completes with a copy of the key.
    void _dropQuickUnlock();
    // Brings the Touch ID blob in line with the settings after a master-password unlock: deletes it
    // when Touch ID is off; when it is on, switches it off (with touchIdResetNotice) if the blob was
    // invalidated or, with the blob gone, the fingerprint set changed; else wraps the key anew. A blob
    // file that cannot be read counts as damaged; one that cannot be deleted or written leaves Touch ID
    // unusable until the next unlock, but never fails the unlock. A lock meanwhile throws
    // InterruptedError; the blob on disk then wraps the file's key still (the old one or the new).
    QCoro::Task<> _syncTouchId(quint64 generation);
    // Has the host wrap the current key and stores the result with "masterAt" (the last master-password
    // entry) as the blob, in memory and on disk. Why not, with blob and file unchanged, when the host did
    // not wrap (noKeyring: no login keyring; else noSecureKeyStore: no host, no secure key store,
    // failure, or no key is held). InterruptedError when the generation changed while the host wrapped
    // (nothing written) or while the blob was written: when enabling, the file is deleted again;
    // otherwise (Touch ID on already) the blob written stays, in memory and on disk.
    QCoro::Task<std::optional<BiometryError>> _writeTouchBlob(quint64 generation, bool enabling);
    // Marks the given blob invalidated, in memory and on disk, and emits changed().
    QCoro::Task<> _invalidateTouchId(TouchBlob blob);
    // Deletes the blob file; a file that cannot be deleted is left (it is checked again at the next
    // unlock).
    QCoro::Task<> _deleteTouchBlobQuietly();
    // Takes a guarded secret off the clipboard without waiting.
    void _clearClipboardNow();

    // The plaintext payload of the given contents, "savedAt" now (VaultPayload::toBytes).
    [[nodiscard]] QByteArray _payload(const VaultContents& contents) const;
    // The state as contents.
    [[nodiscard]] VaultContents _contents() const { return {m_entries, m_settings, m_unknown}; }

    std::shared_ptr<VaultStore> m_store;
    std::shared_ptr<const Clock> m_clock;
    std::function<KdfParams()> m_newKdfParams = &KdfParams::generate;
    SystemBridge m_bridge;
    QPointer<ClipboardGuard> m_clipboardGuard;
    PasswordLookup m_lookup;

    VaultStatus m_status = VaultStatus::loading;
    quint64 m_generation = 0;
    // Requested (and replaced) by every lock: ends the network requests that work on the entries.
    std::stop_source m_lockStop;
    QList<Entry> m_entries;
    mutable qsizetype m_payloadBytes = 0; // size of the last payload text, to reserve the next one
    UnlockSettings m_settings;
    UnknownMembers m_unknown; // the payload's members of a later version
    std::optional<SecureBytes> m_key;
    std::optional<KdfParams> m_kdf;
    QuickUnlock m_quick;
    qint64 m_largeFileBytes = kLargeFileBytes;
    mutable std::optional<HealthReport> m_health;

    quint64 m_nextTicket = 0;
    quint64 m_writingTicket = 0;

    // The file as this process last read or wrote it, while unlocked.
    struct MergeBase {
        FileStamp stamp;
        QByteArray contentId; // nonce and tag: a new seal gives new ones
        VaultContents contents;
    };
    std::optional<MergeBase> m_base;
    quint64 m_revision = 0;      // counts changes to be saved
    quint64 m_savedRevision = 0; // the count the file holds
    bool m_saveFailed = false;
    // Changes not on disk at the last lock, sealed then with the key of that moment, and what they were
    // based on (sealed too; none after create).
    struct Pending {
        VaultEnvelope ours;
        std::optional<VaultEnvelope> base;
        std::optional<FileStamp> baseStamp;
        quint64 revision = 0; // the change count sealed
    };
    std::optional<Pending> m_pending;
    std::optional<StampedEnvelope> m_rekeyedFile;
    std::optional<std::pair<SecureBytes, KdfParams>> m_rekeyTo;
    QSet<QString> m_reportedCopies;
    QObject* m_watcher = nullptr;
    int m_merging = 0; // _afterOpen calls running
    // Coroutines waiting for the next turn (TurnPassed), resumed by _turnPassed.
    std::vector<std::coroutine_handle<>> m_turnWaiters;
    QTimer m_followTimer;
    QTimer m_retryTimer;
    // Since the last write that failed. A failed write changes the directory itself (its temporary
    // file): the changes seen shortly after one bring no attempt of their own, or a folder that stays
    // unwritable would be written to again and again; the retry timer tries then.
    QElapsedTimer m_sinceFailure;
};

} // namespace ombrel

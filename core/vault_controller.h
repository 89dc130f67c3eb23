#pragma once

#include "core/breach_check.h"
#include "core/clipboard_guard.h"
#include "core/entry.h"
#include "core/health.h"
#include "core/local_time.h"
#include "core/secure_bytes.h"
#include "core/system_bridge.h"
#include "core/unlock_settings.h"
#include "core/vault_envelope.h"
#include "core/vault_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace ombrel {

enum class VaultStatus { loading, needsSetup, locked, unlocked };

// The outcome of a PIN attempt.
//   ok           the vault is open
//   wrong        wrong PIN, attempts remain (pinAttemptsLeft)
//   lockedOut    the third wrong PIN: the key is wiped, only the master password opens the vault
//   unavailable  PIN unlock is not possible (no PIN, window passed, key gone, barred, vault re-keyed
//                elsewhere); the kept key has been wiped
enum class PinResult { ok, wrong, lockedOut, unavailable };

// The outcome of a Touch ID attempt.
//   ok                   the vault is open
//   cancelled            the prompt was cancelled or the fallback chosen; nothing changed
//   fingerprintsChanged  the wrapped key can no longer be opened; the blob is marked invalidated
//   unavailable          Touch ID cannot be used now, or the unwrapped key did not open the vault
enum class TouchIdResult { ok, cancelled, fingerprintsChanged, unavailable };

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
// Quick unlock: a PIN reopens the locked vault with the key kept in memory, within 24 hours of the last
// master-password entry and for at most three wrong attempts per locked period; Touch ID reopens it
// (also after a restart) with the key wrapped by the host, within 7 days of that entry. A third wrong
// PIN or lock(requireMaster = true) bars both until the next master-password unlock.
//
// Host services are injected: the SystemBridge (default: no host, so Touch ID is never available) and
// the ClipboardGuard that lock() clears (default: none, nothing is cleared). Neither is owned.
//
// Saving: every change is written at once. Saves are queued: each seals the state as it is when the
// save starts and writes after the previous write has finished, so writes never overlap and the
// newest state is written last. A failed write reaches the caller of the changing operation; the
// change stays in memory and the file keeps its previous content.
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
    [[nodiscard]] const Clock& clock() const { return *m_clock; }
    [[nodiscard]] Micros now() const { return m_clock->now(); }

    // Where create and changeMasterPassword get fresh key-derivation parameters (KdfParams::generate;
    // tests use cheaper ones).
    void setKdfParamsFactory(std::function<KdfParams()> factory) { m_newKdfParams = std::move(factory); }
    // The host channel used for Touch ID. A bridge without a messenger behaves as if there were no host.
    void setSystemBridge(SystemBridge bridge) { m_bridge = std::move(bridge); }
    // The guard whose secret lock() takes off the clipboard; nullptr (the default): none. Not owned; a
    // destroyed guard counts as none.
    void setClipboardGuard(ClipboardGuard* guard) { m_clipboardGuard = guard; }

    // Start-up: looks for the vault file (and then reads the Touch ID blob) and sets the status to
    // needsSetup or locked. A blob file that cannot be read or parsed counts as absent.
    QCoro::Task<> init();
    // Creates a new, empty vault under the password (fresh salt), replacing any Touch ID blob.
    QCoro::Task<> create(QString password);
    // True when the vault opened; false for a wrong password (nothing changes then). Other failures
    // (missing or damaged file: FileError, FormatError) are thrown.
    QCoro::Task<bool> unlock(QString password);
    // Locks an unlocked vault (does nothing otherwise): empties the entries, clears a guarded
    // clipboard secret, keeps the key only while PIN quick unlock stays possible. Never writes.
    void lock(bool requireMaster = false);
    // Whether the password derives the current key. Changes nothing.
    QCoro::Task<bool> verifyMasterPassword(QString password);
    // Re-keys the vault under a new password with fresh parameters; the backup becomes the new file.
    // The caller checks the current password first. Does not emit changed().
    QCoro::Task<> changeMasterPassword(QString newPassword);

    // Entry operations; each replaces the sorted list, emits changed() and saves. Only while unlocked.
    QCoro::Task<> upsert(Entry entry);
    QCoro::Task<> remove(QString id); // an unknown id still emits and saves
    QCoro::Task<> addAll(QList<Entry> entries); // empty: nothing at all
    QCoro::Task<> toggleFavorite(QString id); // unknown id: nothing
    [[nodiscard]] std::optional<Entry> byId(const QString& id) const;
    QCoro::Task<> setCheckUpdates(bool checkUpdates);

    // The health report of the current entries, computed on first use after each change of the list.
    [[nodiscard]] const HealthReport& health() const;

    // Looks every distinct password up in the breach service, one request at a time, reporting
    // progress after each; then stores the counts on the entries as they are at that moment (edits made
    // meanwhile survive), emits changed() and saves. Returns how many distinct passwords were looked up.
    // The first failed look-up ends the check with its error and nothing changes; if the vault was
    // locked meanwhile the counts are dropped and nothing is written.
    QCoro::Task<int> checkBreaches(BreachProgress onProgress);

    // --- PIN quick unlock.
    // Whether a new PIN may be set: exactly six ASCII digits, not all the same, and not a run of
    // consecutive digits up or down (the runs 567890 and 543210 included).
    [[nodiscard]] static bool isPinAcceptable(const QString& pin);
    // Sets or replaces the PIN (fresh salt each time), emits changed() and saves. The caller has applied
    // isPinAcceptable. Only while unlocked (else throws Error and changes nothing); does not touch the
    // failure count or the bar.
    QCoro::Task<> setPin(QString pin);
    // Removes the PIN, emits changed() and saves. Only while unlocked (else throws Error).
    QCoro::Task<> removePin();
    [[nodiscard]] int pinAttemptsLeft() const { return 3 - m_pinFailures; }
    // Locked, key kept, less than 24 hours since the master password, fewer than three wrong PINs,
    // not barred, and a PIN set.
    [[nodiscard]] bool canQuickUnlock() const;
    // Reopens the locked vault with the PIN (see PinResult) and emits changed(). A vault file that is missing or unreadable throws (FileError, FormatError)
    // and leaves key and failure count as they were. Called while not locked: unavailable, no change.
    QCoro::Task<PinResult> unlockWithPin(QString pin);

    // --- Touch ID quick unlock.
    // Switches Touch ID on: checks biometry, shows the host's prompt, wraps the key and saves. None when
    // Touch ID is now on, else the (Indonesian) message for the user; nothing changes then. Only while
    // unlocked: throws Error when called otherwise or when the vault was locked while the prompt was
    // open (nothing changes then either).
    QCoro::Task<std::optional<QString>> enableTouchId();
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
    // The message for a biometric error code (none counts as a plain failure).
    [[nodiscard]] static QString biometryErrorText(const std::optional<QString>& code);

    // Touch ID was switched off because the fingerprint set changed; the home screen shows a notice
    // once and sets this back to false.
    bool touchIdResetNotice = false;

Q_SIGNALS:
    void changed();
    // Internal: a queued save finished its write (success or failure), the next may start.
    void saveSlotFreed();

protected:
    // Builds the envelope of the current state (fresh nonce, "savedAt" now) and writes it after any
    // earlier save has finished. Requires the key and parameters.
    QCoro::Task<> _save(bool rekeyed = false);
    // Opens the envelope with the key and loads payload, settings and entries; sets status unlocked.
    // Throws WrongPasswordException before anything changes; does not emit.
    QCoro::Task<> _openWith(SecureBytes key, VaultEnvelope envelope);
    void _setEntries(QList<Entry> entries);
    void _notify() { Q_EMIT changed(); }

    // SHA-256 over the salt followed by the PIN's UTF-8 bytes (32 bytes).
    [[nodiscard]] static QByteArray _hashPin(const QString& pin, QByteArrayView salt);
    // Rereads the vault file and opens it with the kept key. True: unlocked. False: the file is sealed
    // under another key now; the quick-unlock state is dropped. Other failures are thrown unchanged.
    QCoro::Task<bool> _quickOpen();
    // Wipes the key and forgets the quick-unlock state (PIN window, failures, in-memory settings).
    void _dropQuickUnlock();
    // Brings the Touch ID blob in line with the settings after a master-password unlock: deletes it
    // when Touch ID is off; when it is on, switches it off (with touchIdResetNotice) if the blob was
    // invalidated or, with the blob gone, the fingerprint set changed; else wraps the key anew.
    QCoro::Task<> _syncTouchId();
    // Has the host wrap the current key and stores the result with "masterAt" (the last master-password
    // entry) as the blob, in memory and on disk. False, with blob and file unchanged, when the host did
    // not wrap (no host, no secure key store, failure) or no key is held.
    QCoro::Task<bool> _writeTouchBlob();
    // Marks the given blob invalidated, in memory and on disk, and emits changed().
    QCoro::Task<> _invalidateTouchId(TouchBlob blob);
    // Takes a guarded secret off the clipboard without waiting.
    void _clearClipboardNow();
    // Throws Error unless the vault is unlocked.
    void _requireUnlocked() const;

    // The plaintext payload of the current state, and back.
    [[nodiscard]] QByteArray _payload() const;

    std::shared_ptr<VaultStore> m_store;
    std::shared_ptr<const Clock> m_clock;

    VaultStatus m_status = VaultStatus::loading;
    QList<Entry> m_entries;
    UnlockSettings m_settings;
    std::optional<SecureBytes> m_key;
    std::optional<KdfParams> m_kdf;
    std::optional<Micros> m_masterAt;
    int m_pinFailures = 0;
    bool m_masterRequired = false;
    std::optional<TouchBlob> m_touchBlob;
    mutable std::optional<HealthReport> m_health;

private:
    std::function<KdfParams()> m_newKdfParams = &KdfParams::generate;
    SystemBridge m_bridge;
    QPointer<ClipboardGuard> m_clipboardGuard;
    bool m_writing = false;
};

} // namespace ombrel

#pragma once

#include "core/breach_check.h"
#include "core/entry.h"
#include "core/local_time.h"
#include "core/secure_bytes.h"
#include "core/unlock_settings.h"
#include "core/vault_envelope.h"
#include "core/vault_store.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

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

    // Looks every distinct password up in the breach service, one request at a time, reporting
    // progress after each; then stores the counts on the entries as they are at that moment (edits made
    // meanwhile survive), emits changed() and saves. Returns how many distinct passwords were looked up.
    // The first failed look-up ends the check with its error and nothing changes; if the vault was
    // locked meanwhile the counts are dropped and nothing is written.
    QCoro::Task<int> checkBreaches(BreachProgress onProgress);

    // PIN quick unlock.
    [[nodiscard]] int pinAttemptsLeft() const { return 3 - m_pinFailures; }
    [[nodiscard]] bool canQuickUnlock() const;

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

    // Wipes the key and forgets the quick-unlock state (PIN window, failures, in-memory settings).
    void _dropQuickUnlock();
    // Brings the Touch ID blob in line with the settings after a master-password unlock.
    QCoro::Task<> _syncTouchId();
    // Wraps the current key for Touch ID again (after a re-key, when Touch ID is on).
    QCoro::Task<> _writeTouchBlob();
    // Takes a guarded secret off the clipboard without waiting.
    void _clearClipboardNow();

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

private:
    std::function<KdfParams()> m_newKdfParams = &KdfParams::generate;
    bool m_writing = false;
};

} // namespace ombrel

#pragma once

#include "core/base/local_time.h"
#include "core/base/secure_bytes.h"
#include "core/vault/unlock_settings.h"
#include "core/vault/vault_store.h"

#include <QString>

#include <optional>

namespace ombrel {

// The outcome of a PIN attempt.
//   ok           the vault is open
//   wrong        wrong PIN, attempts remain (pinAttemptsLeft)
//   lockedOut    the third wrong PIN: the key is wiped, only the master password opens the vault
//   unavailable  PIN unlock is not possible (no PIN, window passed, key gone, barred, vault re-keyed
//                elsewhere); the kept key has been wiped
enum class PinResult { ok, wrong, lockedOut, unavailable };

// The outcome of a Touch ID attempt.
//   ok                   the vault is open
//   cancelled            the prompt was cancelled or the fallback chosen, or the vault was locked or
//                        opened otherwise while the prompt was open; nothing changed
//   fingerprintsChanged  the wrapped key can no longer be opened; the blob is marked invalidated
//   unavailable          Touch ID cannot be used now, or the unwrapped key did not open the vault
//   lockedOut            the host locked the fingerprint out after too many no-matches: the kept key is
//                        wiped and only the master password opens the vault
enum class TouchIdResult { ok, cancelled, fingerprintsChanged, unavailable, lockedOut };

// Why Touch ID could not be switched on, as a code; ui/ words it for the user.
enum class BiometryError { notEnrolled, notAvailable, lockout, cancelled, failed, noSecureKeyStore, noKeyring };

// The host's biometric error code as a BiometryError; none and unknown codes count as a plain failure.
[[nodiscard]] BiometryError biometryErrorOf(const std::optional<QString>& code);

// The rules for reopening a locked vault without the master password. Holds the state they need and
// nothing else: when the master password was last entered, the wrong PINs of this locked period, the
// bar that only the master password lifts, and the Touch ID blob as last read or written. It holds no
// key and does no I/O; VaultController owns one, tells it what happened and asks it what is allowed.
//
// PIN: allowed while a PIN is set, within 24 hours of the last master-password entry, with fewer than
// three wrong attempts and no bar. Touch ID: allowed with a blob that is not invalidated, whose
// "masterAt" lies less than 7 days back, and no bar.
class QuickUnlock {
public:
    // Whether a new PIN may be set: exactly six ASCII digits, not all the same, and not a run of
    // consecutive digits up or down (the runs 567890 and 543210 included).
    [[nodiscard]] static bool isPinAcceptable(const QString& pin);
    // SHA-256 over the salt followed by the PIN's UTF-8 bytes (32 bytes).
    [[nodiscard]] static SecureBytes hashPin(const QString& pin, QByteArrayView salt);
    // Constant-time check of the PIN against the settings' hash; false when no PIN is set.
    [[nodiscard]] static bool pinMatches(const QString& pin, const UnlockSettings& settings);

    // --- Events.
    // The master password was entered (unlock, create, re-key): the windows restart, failures and the
    // bar are cleared.
    void masterEntered(Micros at);
    // The vault was reopened by PIN: this locked period's failures are forgotten.
    void openedByPin() { m_pinFailures = 0; }
    // The vault was reopened with the key wrapped in blob: the windows keep counting from the
    // master-password entry the wrapped key belongs to.
    void openedByTouchId(const TouchBlob& blob);
    // The vault was locked; requireMaster sets the bar.
    void locked(bool requireMaster);
    // A wrong PIN: wrong while attempts remain, else lockedOut with the bar set.
    PinResult wrongPin();
    // The host locked the fingerprint out after too many no-matches: the bar is set, so only the
    // master password reopens the vault (it clears the bar).
    void biometryLockedOut() { m_masterRequired = true; }
    // The kept key is gone: the PIN window closes.
    void forgetMasterEntry();

    // --- PIN.
    [[nodiscard]] bool pinWindowOpen(Micros now, const UnlockSettings& settings) const;
    [[nodiscard]] int pinAttemptsLeft() const { return kMaxPinFailures - m_pinFailures; }

    // --- Touch ID blob.
    [[nodiscard]] const std::optional<TouchBlob>& blob() const { return m_blob; }
    void setBlob(std::optional<TouchBlob> blob) { m_blob = std::move(blob); }
    // A blob usable now: present, not invalidated, within 7 days of its "masterAt", no bar.
    [[nodiscard]] bool canUseTouchId(Micros now) const;
    // Present, not invalidated, and its "masterAt" 7 days ago or more, or unreadable.
    [[nodiscard]] bool touchIdNeedsMaster(Micros now) const;
    // The blob to store: the wrapped form from the host with the master-password time it belongs to.
    [[nodiscard]] static TouchBlob stamped(TouchBlob wrapped, Micros masterAt);
    [[nodiscard]] static TouchBlob invalidated(TouchBlob blob);
    [[nodiscard]] static bool isInvalidated(const TouchBlob& blob);
    // The host's fields of the wrapped key, for unwrapping.
    [[nodiscard]] static QMap<QString, QString> wrappedFields(const TouchBlob& blob);

    [[nodiscard]] bool masterRequired() const { return m_masterRequired; }
    [[nodiscard]] const std::optional<Micros>& masterAt() const { return m_masterAt; }

    // Test doors: set the counters directly.
    void TEST_set(int pinFailures, bool masterRequired)
    {
        m_pinFailures = pinFailures;
        m_masterRequired = masterRequired;
    }
    [[nodiscard]] int TEST_pinFailures() const { return m_pinFailures; }

private:
    static constexpr int kMaxPinFailures = 3;

    std::optional<Micros> m_masterAt;
    int m_pinFailures = 0;
    bool m_masterRequired = false;
    std::optional<TouchBlob> m_blob;
};

} // namespace ombrel

// PIN and Touch ID quick unlock, and the clipboard step of lock: the VaultController operations that
// reopen a locked vault without the master password, or need the host.
//
// Every operation here may be interleaved with lock() (the host's "lock" message, the idle timer) at
// each of its waits: each notes the generation it started in and stops when a lock or another opening
// has moved it on (see VaultController). The rules themselves live in QuickUnlock.

#include "core/vault_controller.h"

#include "core/base/errors.h"
#include "core/base/random.h"
#include "core/base/worker.h"

#include <QScopeGuard>

namespace ombrel {

namespace {

constexpr qsizetype kPinSaltBytes = 16;

// touchIdState when the prompt that enabled Touch ID reported no fingerprint-set state.
const QString kStateUnknown = QStringLiteral("enclave");

} // namespace

void VaultController::_clearClipboardNow()
{
    if (!m_clipboardGuard)
        return;
    // QCoro's task frame lives until the coroutine ends even when nobody holds the task, and the guard
    // touches none of its members after its first wait.
    startDetached(m_clipboardGuard->clearNow());
}

// ---------------------------------------------------------------------------------------------- PIN

QCoro::Task<> VaultController::setPin(QString pin)
{
    _requireUnlocked();
    const QByteArray salt = randomBytes(kPinSaltBytes);
    const SecureBytes hash = QuickUnlock::hashPin(pin, salt);
    m_settings = m_settings.copyWith({.pinSalt = salt, .pinHash = hash.toByteArray()});
    _notify();
    co_await _save();
}

QCoro::Task<> VaultController::removePin()
{
    _requireUnlocked();
    m_settings = m_settings.copyWith({.clearPin = true});
    _notify();
    co_await _save();
}

QCoro::Task<PinResult> VaultController::unlockWithPin(QString pin)
{
    // Only the lock screen asks; an attempt at any other time must not drop the open vault's key.
    if (m_status != VaultStatus::locked)
        co_return PinResult::unavailable;
    if (!canQuickUnlock()) {
        _dropQuickUnlock();
        _notify();
        co_return PinResult::unavailable;
    }
    if (QuickUnlock::pinMatches(pin, m_settings)) {
        const bool opened = co_await _quickOpen(m_generation);
        co_return opened ? PinResult::ok : PinResult::unavailable;
    }
    const PinResult result = m_quick.wrongPin();
    if (result == PinResult::lockedOut)
        _dropQuickUnlock();
    _notify();
    co_return result;
}

QCoro::Task<bool> VaultController::_quickOpen(quint64 generation)
{
    // Saves still queued from before the lock go first: the file read below then holds them.
    co_await _drainSaves();
    _requireGeneration(generation);
    StampedEnvelope read = co_await m_store->readStamped();
    _requireGeneration(generation);
    // Dropped while the file was read.
    if (!m_key || m_status != VaultStatus::locked)
        co_return false;
    SecureBytes key = *m_key;
    bool wrongKey = false;
    try {
        auto opening = _openWith(std::move(key), std::move(read.envelope), generation, read.stamp);
        co_await opening;
    } catch (const WrongPasswordException&) {
        wrongKey = true;
    }
    if (wrongKey) {
        // The file was re-keyed elsewhere: the kept key is of no use any more.
        _dropQuickUnlock();
        _notify();
        co_return false;
    }
    // The master-password entry stays: the 24 hours always count from it.
    m_quick.openedByPin();
    const auto notify = qScopeGuard([this] { _notify(); });
    co_await _afterOpen(m_generation);
    co_return true;
}

// ----------------------------------------------------------------------------------------- Touch ID

bool VaultController::canUseTouchId() const
{
    return m_status == VaultStatus::locked && m_quick.canUseTouchId(now());
}

bool VaultController::touchIdNeedsMaster() const
{
    return m_status == VaultStatus::locked && m_quick.touchIdNeedsMaster(now());
}

QCoro::Task<std::optional<BiometryError>> VaultController::enableTouchId()
{
    _requireUnlocked();
    const quint64 generation = m_generation;
    const BiometryStatus biometry = co_await m_bridge.biometryStatus();
    _requireGeneration(generation);
    if (!biometry.available)
        co_return biometryErrorOf(biometry.error);
    const BiometryResult prompt = co_await m_bridge.authenticateBiometric();
    _requireGeneration(generation);
    if (!prompt.ok)
        co_return biometryErrorOf(prompt.error);
    const std::optional<BiometryError> notWrapped = co_await _writeTouchBlob(generation, true);
    if (notWrapped)
        co_return *notWrapped;
    m_settings = m_settings.copyWith({.touchIdState = prompt.domainState.value_or(kStateUnknown)});
    touchIdResetNotice = false;
    _notify();
    co_await _save();
    co_return std::nullopt;
}

QCoro::Task<> VaultController::disableTouchId()
{
    _requireUnlocked();
    m_settings = m_settings.copyWith({.clearTouchId = true});
    m_quick.setBlob(std::nullopt);
    _notify();
    // Sealed now, before the wait for the file deletion.
    QCoro::Task<> saving = _save();
    co_await m_store->deleteTouchId();
    co_await saving;
}

QCoro::Task<TouchIdResult> VaultController::unlockWithTouchId()
{
    if (!canUseTouchId())
        co_return TouchIdResult::unavailable;
    const quint64 generation = m_generation;
    const TouchBlob blob = *m_quick.blob();
    auto unwrapping = m_bridge.touchUnwrap(QuickUnlock::wrappedFields(blob));
    TouchUnwrapResult unwrapped = co_await unwrapping;
    // Locked or opened by other means while the prompt was open: the answer is stale (an unwrapped key
    // is wiped unused, and an "invalidated" must not touch a blob written since).
    if (generation != m_generation)
        co_return TouchIdResult::cancelled;
    if (m_quick.masterRequired())
        co_return TouchIdResult::unavailable; // barred by a third wrong PIN meanwhile

    if (!unwrapped.key) {
        if (unwrapped.error == QLatin1String(system_channel::code::invalidated)) {
            auto invalidating = _invalidateTouchId(blob);
            co_await invalidating;
            co_return TouchIdResult::fingerprintsChanged;
        }
        const BiometryError error = biometryErrorOf(unwrapped.error);
        if (error == BiometryError::lockout) {
            // Another prompt would give the same finger fresh tries: as after a third wrong PIN, the
            // kept key goes and only the master password opens the vault.
            m_quick.biometryLockedOut();
            _dropQuickUnlock();
            _notify();
            co_return TouchIdResult::lockedOut;
        }
        co_return error == BiometryError::cancelled ? TouchIdResult::cancelled : TouchIdResult::unavailable;
    }

    // Saves still queued from before the lock go first: the file read below then holds them.
    co_await _drainSaves();
    if (generation != m_generation)
        co_return TouchIdResult::cancelled;
    StampedEnvelope read = co_await m_store->readStamped();
    if (generation != m_generation)
        co_return TouchIdResult::cancelled;
    bool wrongKey = false;
    try {
        auto opening = _openWith(std::move(*unwrapped.key), std::move(read.envelope), generation, read.stamp);
        co_await opening;
    } catch (const WrongPasswordException&) {
        wrongKey = true;
    } catch (const InterruptedError&) {
        co_return TouchIdResult::cancelled;
    }
    if (wrongKey) {
        // The vault was re-keyed after this key was wrapped.
        auto invalidating = _invalidateTouchId(blob);
        co_await invalidating;
        co_return TouchIdResult::unavailable;
    }
    m_quick.openedByTouchId(blob);
    _notify();
    try {
        co_await _afterOpen(m_generation);
    } catch (const InterruptedError&) {
    }
    co_return TouchIdResult::ok;
}

QCoro::Task<> VaultController::_invalidateTouchId(TouchBlob blob)
{
    TouchBlob marked = QuickUnlock::invalidated(std::move(blob));
    m_quick.setBlob(marked);
    _notify();
    co_await m_store->writeTouchId(std::move(marked));
}

QCoro::Task<std::optional<BiometryError>> VaultController::_writeTouchBlob(quint64 generation, bool enabling)
{
    if (!m_key)
        co_return BiometryError::noSecureKeyStore;
    // Taken before the wait: the blob belongs to this key and this master-password entry.
    const Micros masterAt = m_quick.masterAt().value_or(now());
    SecureBytes key = *m_key;
    auto wrapping = m_bridge.touchWrap(std::move(key));
    const TouchWrapResult wrapped = co_await wrapping;
    _requireGeneration(generation);
    if (!wrapped.wrapped) {
        co_return wrapped.error == QLatin1String(system_channel::code::noKeyring) ? BiometryError::noKeyring
                                                                                  : BiometryError::noSecureKeyStore;
    }
    TouchBlob blob = QuickUnlock::stamped(*wrapped.wrapped, masterAt);
    auto writing = m_store->writeTouchId(blob);
    co_await writing;
    if (generation != m_generation && enabling) {
        // A lock came while the blob was written: a working blob must not outlive the operation that
        // no longer switches Touch ID on.
        co_await _deleteTouchBlobQuietly();
        throw InterruptedError();
    }
    // Touch ID was on already: the blob just written wraps the vault's current key, so it stays
    // (deleting it would cost the fingerprint until the next master-password unlock), also when a
    // lock came meanwhile.
    m_quick.setBlob(std::move(blob));
    _requireGeneration(generation);
    co_return std::nullopt;
}

QCoro::Task<> VaultController::_deleteTouchBlobQuietly()
{
    try {
        co_await m_store->deleteTouchId();
    } catch (const Error&) {
    }
}

QCoro::Task<> VaultController::_syncTouchId(quint64 generation)
{
    // Taken before any wait: a lock meanwhile may reset the settings in memory.
    const std::optional<QString> enabledState = m_settings.touchIdState;
    std::optional<TouchBlob> onDisk;
    bool damaged = false;
    try {
        onDisk = co_await m_store->readTouchId();
    } catch (const Error&) {
        // Unparsable, unreadable, too large or not a file: handled like a missing file, rewritten or
        // deleted below.
        damaged = true;
    }
    // Locked meanwhile: the next master-password unlock decides again.
    _requireGeneration(generation);

    if (!enabledState) {
        m_quick.setBlob(std::nullopt);
        if (onDisk || damaged)
            co_await _deleteTouchBlobQuietly();
        co_return;
    }

    bool broken = false;
    if (onDisk) {
        broken = QuickUnlock::isInvalidated(*onDisk);
    } else {
        // The blob is gone: keep Touch ID only if the fingerprint set is (as far as the host tells) the
        // one it was enabled with.
        const BiometryStatus biometry = co_await m_bridge.biometryStatus();
        _requireGeneration(generation);
        broken = biometry.domainState && *biometry.domainState != *enabledState;
    }

    if (!broken) {
        try {
            (void)co_await _writeTouchBlob(generation, false);
        } catch (const FileError&) {
            // A blob file that cannot be written: Touch ID stays unusable until the next unlock tries again.
            m_quick.setBlob(std::nullopt);
        }
        co_return;
    }
    m_settings = m_settings.copyWith({.clearTouchId = true});
    touchIdResetNotice = true;
    m_quick.setBlob(std::nullopt);
    // Sealed now, before the wait for the file deletion.
    QCoro::Task<> saving = _save();
    co_await _deleteTouchBlobQuietly();
    co_await saving;
}

} // namespace ombrel

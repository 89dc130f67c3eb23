// PIN and Touch ID quick unlock, and the clipboard step of lock: the VaultController operations that
// reopen a locked vault without the master password, or need the host.
//
// Every operation here may be interleaved with lock() (the host's "lock" message, the idle timer) at
// each of its waits. Whatever saves seals the state before its first wait, or checks that the vault is
// still unlocked first: a save while locked would seal the empty entry list of the locked state.

#include "core/vault_controller.h"

#include "core/errors.h"
#include "core/random.h"

#include <QScopeGuard>

#include <openssl/evp.h>

#include <memory>

namespace ombrel {

namespace sc = system_channel;

namespace {

constexpr int kMaxPinFailures = 3;
constexpr qsizetype kPinLength = 6;
constexpr qsizetype kPinSaltBytes = 16;
constexpr qsizetype kPinHashBytes = 32;
constexpr Micros kTouchIdWindow = 7 * kMicrosPerDay;

// Blob members written by the app; the wrapped-key members come from the host.
const QString kMasterAtMember = QStringLiteral("masterAt");
const QString kInvalidatedMember = QStringLiteral("invalidated");
const QString kTrue = QStringLiteral("true");
// touchIdState when the prompt that enabled Touch ID reported no fingerprint-set state.
const QString kStateUnknown = QStringLiteral("enclave");

const QString kNoSecureKeyStore = QStringLiteral("Secure Enclave tidak tersedia di Mac ini.");

bool isInvalidated(const TouchBlob& blob)
{
    return blob.value(kInvalidatedMember) == kTrue;
}

// When the master password that the wrapped key belongs to was entered; none when missing or unreadable.
std::optional<Micros> masterAtOf(const TouchBlob& blob)
{
    return parseIsoDateTime(blob.value(kMasterAtMember));
}

bool codeIs(const QString& code, const char* expected)
{
    return code == QLatin1String(expected);
}

// Clears the guard's secret; started and then left to run. QCoro's task frame lives until the coroutine
// ends even when nobody holds the task, and the guard touches none of its members after its first wait,
// so neither may be destroyed too early. A failure nobody waits for is dropped.
QCoro::Task<> clearDetached(QPointer<ClipboardGuard> guard)
{
    if (!guard)
        co_return;
    try {
        QCoro::Task<> clearing = guard->clearNow();
        co_await clearing;
    } catch (...) {
    }
}

} // namespace

void VaultController::_requireUnlocked() const
{
    if (m_status != VaultStatus::unlocked)
        throw Error("The vault is not open");
}

void VaultController::_clearClipboardNow()
{
    if (m_clipboardGuard)
        (void)clearDetached(m_clipboardGuard);
}

// ---------------------------------------------------------------------------------------------- PIN

bool VaultController::isPinAcceptable(const QString& pin)
{
    // Checked character by character: a regular expression's "$" would also accept a trailing newline.
    if (pin.size() != kPinLength)
        return false;
    for (const QChar c : pin) {
        if (c < u'0' || c > u'9')
            return false;
    }
    if (pin.count(pin.front()) == pin.size())
        return false;
    // Runs of consecutive digits, up or down, including those that wrap between 9 and 0 at one end.
    static const QString ascending = QStringLiteral("01234567890");
    static const QString descending = QStringLiteral("09876543210");
    return !ascending.contains(pin) && !descending.contains(pin);
}

QByteArray VaultController::_hashPin(const QString& pin, QByteArrayView salt)
{
    QByteArray pinUtf8 = pin.toUtf8();
    const auto wipe = qScopeGuard([&] { wipeByteArray(pinUtf8); });
    QByteArray digest(kPinHashBytes, Qt::Uninitialized);
    unsigned int length = 0;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const bool done = context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
                      EVP_DigestUpdate(context.get(), salt.data(), std::size_t(salt.size())) == 1 &&
                      EVP_DigestUpdate(context.get(), pinUtf8.constData(), std::size_t(pinUtf8.size())) == 1 &&
                      EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) == 1;
    if (!done || length != unsigned(kPinHashBytes))
        throw Error("SHA-256 failed");
    return digest;
}

QCoro::Task<> VaultController::setPin(QString pin)
{
    _requireUnlocked();
    const QByteArray salt = randomBytes(kPinSaltBytes);
    const QByteArray hash = _hashPin(pin, salt);
    m_settings = m_settings.copyWith({.pinSalt = salt, .pinHash = hash});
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
    const QByteArray candidate = _hashPin(pin, m_settings.pinSalt.value_or(QByteArray()));
    if (constantTimeEquals(candidate, *m_settings.pinHash)) {
        const bool opened = co_await _quickOpen();
        co_return opened ? PinResult::ok : PinResult::unavailable;
    }
    ++m_pinFailures;
    if (m_pinFailures < kMaxPinFailures) {
        _notify();
        co_return PinResult::wrong;
    }
    m_masterRequired = true;
    _dropQuickUnlock();
    _notify();
    co_return PinResult::lockedOut;
}

QCoro::Task<bool> VaultController::_quickOpen()
{
    VaultEnvelope envelope = co_await m_store->read();
    // Dropped or reopened by something else while the file was read.
    if (!m_key || m_status != VaultStatus::locked)
        co_return false;
    SecureBytes key = *m_key;
    bool wrongKey = false;
    try {
        auto opening = _openWith(std::move(key), std::move(envelope));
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
    // _masterAt stays: the 24 hours always count from the last master-password entry.
    m_pinFailures = 0;
    _notify();
    co_return true;
}

// ----------------------------------------------------------------------------------------- Touch ID

QString VaultController::biometryErrorText(const std::optional<QString>& code)
{
    const QString c = code.value_or(QString());
    if (codeIs(c, sc::code::notEnrolled))
        return QStringLiteral("Belum ada sidik jari terdaftar di Mac ini.");
    if (codeIs(c, sc::code::notAvailable))
        return QStringLiteral("Touch ID tidak tersedia saat ini (mis. laptop tertutup).");
    if (codeIs(c, sc::code::lockout))
        return QStringLiteral("Touch ID terkunci sementara. Buka kunci Mac dengan password dulu.");
    if (codeIs(c, sc::code::cancel) || codeIs(c, sc::code::fallback))
        return QStringLiteral("Dibatalkan.");
    return QStringLiteral("Touch ID gagal.");
}

bool VaultController::canUseTouchId() const
{
    if (m_status != VaultStatus::locked || !m_touchBlob || m_masterRequired || isInvalidated(*m_touchBlob))
        return false;
    const std::optional<Micros> masterAt = masterAtOf(*m_touchBlob);
    // A clock set back gives a negative age, which counts as within the window.
    return masterAt && now() - *masterAt < kTouchIdWindow;
}

bool VaultController::touchIdNeedsMaster() const
{
    if (m_status != VaultStatus::locked || !m_touchBlob || isInvalidated(*m_touchBlob))
        return false;
    const std::optional<Micros> masterAt = masterAtOf(*m_touchBlob);
    return !masterAt || now() - *masterAt >= kTouchIdWindow;
}

QCoro::Task<std::optional<QString>> VaultController::enableTouchId()
{
    _requireUnlocked();
    const BiometryStatus biometry = co_await m_bridge.biometryStatus();
    if (!biometry.available)
        co_return biometryErrorText(biometry.error);
    const BiometryResult prompt = co_await m_bridge.authenticateBiometric();
    if (!prompt.ok)
        co_return biometryErrorText(prompt.error);
    // The vault may have been locked while the prompt was open.
    _requireUnlocked();
    const bool wrapped = co_await _writeTouchBlob();
    if (!wrapped)
        co_return kNoSecureKeyStore;
    _requireUnlocked();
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
    m_touchBlob.reset();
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
    const TouchBlob blob = *m_touchBlob;
    QMap<QString, QString> fields;
    for (const char* member : {sc::key::enclaveKey, sc::key::ephemeralPublicKey, sc::key::sealed}) {
        const QString name = QString::fromLatin1(member);
        fields.insert(name, blob.value(name));
    }
    auto unwrapping = m_bridge.touchUnwrap(std::move(fields));
    TouchUnwrapResult unwrapped = co_await unwrapping;

    if (!unwrapped.key) {
        const QString error = unwrapped.error.value_or(QString::fromLatin1(sc::code::failed));
        if (codeIs(error, sc::code::invalidated)) {
            auto invalidating = _invalidateTouchId(blob);
            co_await invalidating;
            co_return TouchIdResult::fingerprintsChanged;
        }
        if (codeIs(error, sc::code::cancel) || codeIs(error, sc::code::fallback))
            co_return TouchIdResult::cancelled;
        co_return TouchIdResult::unavailable;
    }
    // Opened by other means, or barred, while the prompt was open: the unwrapped key is wiped unused.
    if (m_status != VaultStatus::locked || m_masterRequired)
        co_return TouchIdResult::unavailable;

    VaultEnvelope envelope = co_await m_store->read();
    bool wrongKey = false;
    try {
        auto opening = _openWith(std::move(*unwrapped.key), std::move(envelope));
        co_await opening;
    } catch (const WrongPasswordException&) {
        wrongKey = true;
    }
    if (wrongKey) {
        // The vault was re-keyed after this key was wrapped.
        auto invalidating = _invalidateTouchId(blob);
        co_await invalidating;
        co_return TouchIdResult::unavailable;
    }
    // The windows keep counting from the master-password entry the wrapped key belongs to.
    m_masterAt = masterAtOf(blob);
    m_pinFailures = 0;
    _notify();
    co_return TouchIdResult::ok;
}

QCoro::Task<> VaultController::_invalidateTouchId(TouchBlob blob)
{
    blob.insert(kInvalidatedMember, kTrue);
    m_touchBlob = blob;
    _notify();
    co_await m_store->writeTouchId(std::move(blob));
}

QCoro::Task<bool> VaultController::_writeTouchBlob()
{
    if (!m_key)
        co_return false;
    // Taken before the wait: the blob belongs to this key and this master-password entry.
    const Micros masterAt = m_masterAt.value_or(now());
    SecureBytes key = *m_key;
    auto wrapping = m_bridge.touchWrap(std::move(key));
    std::optional<TouchBlob> wrapped = co_await wrapping;
    if (!wrapped)
        co_return false;
    wrapped->insert(kMasterAtMember, formatLocalTime(masterAt));
    m_touchBlob = *wrapped;
    auto writing = m_store->writeTouchId(std::move(*wrapped));
    co_await writing;
    co_return true;
}

QCoro::Task<> VaultController::_syncTouchId()
{
    // Taken before any wait: a lock meanwhile may reset the settings in memory.
    const std::optional<QString> enabledState = m_settings.touchIdState;
    std::optional<TouchBlob> onDisk;
    bool damaged = false;
    try {
        onDisk = co_await m_store->readTouchId();
    } catch (const FormatError&) {
        damaged = true; // handled like a missing file: rewritten or deleted below
    }

    if (!enabledState) {
        m_touchBlob.reset();
        if (onDisk || damaged)
            co_await m_store->deleteTouchId();
        co_return;
    }

    bool broken = false;
    if (onDisk) {
        broken = isInvalidated(*onDisk);
    } else {
        // The blob is gone: keep Touch ID only if the fingerprint set is (as far as the host tells) the
        // one it was enabled with.
        const BiometryStatus biometry = co_await m_bridge.biometryStatus();
        broken = biometry.domainState && *biometry.domainState != *enabledState;
    }

    if (!broken) {
        (void)co_await _writeTouchBlob();
        co_return;
    }
    // Locked meanwhile: the next master-password unlock decides again.
    if (m_status != VaultStatus::unlocked)
        co_return;
    m_settings = m_settings.copyWith({.clearTouchId = true});
    touchIdResetNotice = true;
    m_touchBlob.reset();
    // Sealed now, before the wait for the file deletion.
    QCoro::Task<> saving = _save();
    co_await m_store->deleteTouchId();
    co_await saving;
}

} // namespace ombrel

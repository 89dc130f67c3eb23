/*
 * Decides when a PIN or Touch ID may stand in for the master password. Entering the master
 * password starts the PIN window and clears the failure count and the master requirement; wrong
 * PINs and locking can set that requirement again. pinMatches only compares, so the caller has to
 * check pinWindowOpen first and report a miss through wrongPin. Touch ID takes its age from a time
 * stamped into the blob instead of from m_masterAt.
 */
#include "core/unlock/quick_unlock.h"

#include "channel/system_channel.h"
#include "core/base/errors.h"

#include <openssl/evp.h>

#include <memory>

namespace ombrel {

namespace sc = system_channel;

namespace {

constexpr qsizetype kPinLength = 6;
constexpr qsizetype kPinHashBytes = 32;
constexpr Micros kPinWindow = 24 * kMicrosPerHour;
constexpr Micros kTouchIdWindow = 7 * kMicrosPerDay;

// Blob members written by the app; the wrapped-key members come from the host.
const QString kMasterAtMember = QStringLiteral("masterAt");
// Only the exact text "true" marks a blob as invalidated; a missing member or another value leaves
// it usable.
const QString kInvalidatedMember = QStringLiteral("invalidated");
const QString kTrue = QStringLiteral("true");

// When the master password that the wrapped key belongs to was entered; none when missing or unreadable.
std::optional<Micros> masterAtOf(const TouchBlob& blob)
{
    return parseIsoDateTime(blob.value(kMasterAtMember));
}

} // namespace

BiometryError biometryErrorOf(const std::optional<QString>& code)
{
    const QString c = code.value_or(QString());
    if (c == QLatin1String(sc::code::notEnrolled))
        return BiometryError::notEnrolled;
    if (c == QLatin1String(sc::code::notAvailable))
        return BiometryError::notAvailable;
    if (c == QLatin1String(sc::code::lockout))
        return BiometryError::lockout;
    // Both codes give the same result, so callers can't tell a cancel from a fallback.
    if (c == QLatin1String(sc::code::cancel) || c == QLatin1String(sc::code::fallback))
        return BiometryError::cancelled;
    return BiometryError::failed;
}

bool QuickUnlock::isPinAcceptable(const QString& pin)
{
    // Checked character by character: a regular expression's "$" would also accept a trailing newline.
    if (pin.size() != kPinLength)
        return false;
    for (const QChar c : pin) {
        // An explicit range, because QChar::isDigit would also accept decimal digits of other
        // scripts.
        if (c < u'0' || c > u'9')
            return false;
    }
    // Rejects one digit repeated, such as 777777. front() is valid here because the length has
    // been checked.
    if (pin.count(pin.front()) == pin.size())
        return false;
    // Runs of consecutive digits, up or down, including those that wrap between 9 and 0 at one end.
    static const QString ascending = QStringLiteral("01234567890");
    // 567890 and 098765 are found in these strings and refused, while 890123 wraps in the middle
    // and passes.
    static const QString descending = QStringLiteral("09876543210");
    return !ascending.contains(pin) && !descending.contains(pin);
}

// Digests the salt first, then the PIN's UTF-8 bytes. Stored hashes depend on that order, so
// changing it would make every saved PIN fail to match.
SecureBytes QuickUnlock::hashPin(const QString& pin, QByteArrayView salt)
{
    const SecureBytes pinBytes = SecureBytes::utf8Of(pin);
    SecureBytes digest(kPinHashBytes);
    unsigned int length = 0;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The chain stops at the first failing step, so a null context never reaches OpenSSL, and a
    // failure throws instead of returning a partial digest.
    const bool done = context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
                      EVP_DigestUpdate(context.get(), salt.data(), std::size_t(salt.size())) == 1 &&
                      EVP_DigestUpdate(context.get(), pinBytes.data(), pinBytes.size()) == 1 &&
                      EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1;
    if (!done || length != unsigned(kPinHashBytes))
        throw Error("SHA-256 failed");
    return digest;
}

bool QuickUnlock::pinMatches(const QString& pin, const UnlockSettings& settings)
{
    if (!settings.pinHash)
        return false;
    return hashPin(pin, settings.pinSalt.value_or(QByteArray())).equals(*settings.pinHash);
}

void QuickUnlock::masterEntered(Micros at)
{
    m_masterAt = at;
    m_pinFailures = 0;
    m_masterRequired = false;
}

// Takes the time from the blob, not the present, so opening by Touch ID doesn't extend the PIN
// window. If the master password was entered 30 hours ago, the PIN stays closed. m_masterRequired
// is left alone.
void QuickUnlock::openedByTouchId(const TouchBlob& blob)
{
    m_masterAt = masterAtOf(blob);
    m_pinFailures = 0;
}

// The requirement is sticky: locked(false) after locked(true) doesn't lift it. Resetting the count
// doesn't undo a lockout either, since wrongPin records that in m_masterRequired.
void QuickUnlock::locked(bool requireMaster)
{
    m_pinFailures = 0;
    if (requireMaster)
        m_masterRequired = true;
}

PinResult QuickUnlock::wrongPin()
{
    ++m_pinFailures;
    if (m_pinFailures < kMaxPinFailures)
        return PinResult::wrong;
    // This flag also turns Touch ID off, because canUseTouchId reads it.
    m_masterRequired = true;
    return PinResult::lockedOut;
}

// Closes the PIN window but changes neither m_masterRequired nor the blob, so Touch ID keeps its
// own window.
void QuickUnlock::forgetMasterEntry()
{
    m_masterAt.reset();
    m_pinFailures = 0;
}

bool QuickUnlock::pinWindowOpen(Micros now, const UnlockSettings& settings) const
{
    // m_masterAt is tested before it is dereferenced. The limit is exclusive: an age of exactly 24
    // hours is closed.
    return m_masterAt && now - *m_masterAt < kPinWindow && m_pinFailures < kMaxPinFailures && !m_masterRequired &&
           settings.hasPin();
}

bool QuickUnlock::canUseTouchId(Micros now) const
{
    if (!m_blob || m_masterRequired || isInvalidated(*m_blob))
        return false;
    const std::optional<Micros> masterAt = masterAtOf(*m_blob);
    // A clock set back gives a negative age, which counts as within the window.
    return masterAt && now - *masterAt < kTouchIdWindow;
}

// Not the opposite of canUseTouchId: without a blob, or with an invalidated one, both return
// false. m_masterRequired isn't considered here; only an expired or unreadable time gives true.
bool QuickUnlock::touchIdNeedsMaster(Micros now) const
{
    if (!m_blob || isInvalidated(*m_blob))
        return false;
    const std::optional<Micros> masterAt = masterAtOf(*m_blob);
    return !masterAt || now - *masterAt >= kTouchIdWindow;
}

TouchBlob QuickUnlock::stamped(TouchBlob wrapped, Micros masterAt)
{
    wrapped.insert(kMasterAtMember, formatLocalTime(masterAt));
    return wrapped;
}

// Only adds the mark; the wrapped key and its time stay in the returned blob.
TouchBlob QuickUnlock::invalidated(TouchBlob blob)
{
    blob.insert(kInvalidatedMember, kTrue);
    return blob;
}

bool QuickUnlock::isInvalidated(const TouchBlob& blob)
{
    return blob.value(kInvalidatedMember) == kTrue;
}

// Picks out just the key members, leaving masterAt and invalidated behind. A member the blob lacks
// still gets an entry, with a default value.
QMap<QString, QString> QuickUnlock::wrappedFields(const TouchBlob& blob)
{
    QMap<QString, QString> fields;
    for (const char* member : {sc::key::enclaveKey, sc::key::ephemeralPublicKey, sc::key::sealed}) {
        const QString name = QString::fromLatin1(member);
        fields.insert(name, blob.value(name));
    }
    return fields;
}

} // namespace ombrel

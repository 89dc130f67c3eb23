#pragma once

#include "channel/method_channel.h"
#include "channel/system_channel.h"
#include "core/base/errors.h"
#include "core/base/secure_bytes.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace ombrel {

// Whether Touch ID can be used now. available is true only when the host said so in as many words.
struct BiometryStatus {
    bool available = false;
    std::optional<QString> domainState; // Base64 of the enrolled-fingerprint state, when reported
    std::optional<QString> error;       // a system_channel::code when not available

    bool operator==(const BiometryStatus&) const = default;
};

// The outcome of a biometric prompt.
struct BiometryResult {
    bool ok = false;
    std::optional<QString> domainState; // after a passed prompt, when reported
    std::optional<QString> error;       // a system_channel::code when the prompt failed

    bool operator==(const BiometryResult&) const = default;
};

// The outcome of wrapping the vault key: the wrapped form, or else none (the host cannot wrap) and
// perhaps an error code saying why (never both).
struct TouchWrapResult {
    std::optional<QMap<QString, QString>> wrapped;
    std::optional<QString> error;

    bool operator==(const TouchWrapResult&) const = default;
};

// The outcome of unwrapping the vault key: the key, or else an error code (never both).
struct TouchUnwrapResult {
    std::optional<SecureBytes> key;
    std::optional<QString> error;
};

// An error reply from the host ("bad_args", or a reply that did not decode: "malformed_reply"). The
// host never sends one for the arguments the app sends, so it reaches the calling screen unchanged.
class SystemChannelError : public Error {
public:
    SystemChannelError(QString code, QString message, channel::Value details);
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const channel::Value& details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    channel::Value m_details;
};

// The app's side of the system channel "tavo/system": one operation per host method, each turning the
// host's answer into a plain value. When the host does not serve a method, or there is no host at all,
// each operation returns its fixed fallback (below) instead, so the app runs without the executable.
//
// A small value object holding the app's channel end: copies share the one Messenger, which start-up
// owns and keeps for the life of the program. Constructed without a messenger it behaves as if no host
// existed. Main thread only; the bridge may be destroyed while a call waits (the call completes).
// An error reply, or a reply that does not decode, throws SystemChannelError from the operation.
class SystemBridge {
public:
    explicit SystemBridge(channel::Messenger* messenger = nullptr);

    // "copySecret": the host clipboard's change count after writing the text; none without a host
    // (or when the host answers anything but an integer).
    [[nodiscard]] QCoro::Task<std::optional<qint64>> copySecret(QString text) const;
    // "clearSecret": the host clears its clipboard only if its change count still equals changeCount.
    // Without a host: nothing.
    [[nodiscard]] QCoro::Task<> clearSecret(qint64 changeCount) const;
    // "biometryStatus". A null (or non-map) answer: all false/none. Without a host: not available,
    // error "not_available".
    [[nodiscard]] QCoro::Task<BiometryStatus> biometryStatus() const;
    // "authenticateBiometric" with the reason "mengaktifkan Touch ID". Without a host: not ok, error
    // "not_available".
    [[nodiscard]] QCoro::Task<BiometryResult> authenticateBiometric() const;
    // "touchWrap": the wrapped form (texts under "enclaveKey", "ephemeralPublicKey", "sealed"), or none
    // when the host cannot wrap (null answer), answers anything but a map of texts, or is absent; with
    // the code when the host answers {error: code}. The bridge's own copies of the key are wiped.
    [[nodiscard]] QCoro::Task<TouchWrapResult> touchWrap(SecureBytes key) const;
    // "touchUnwrap" with a copy of fields plus "reason" = "membuka vault", replacing any given reason.
    // The key when the answer holds bytes under "key"; else the text under "error"; else "failed".
    // Without a host: no key, error "not_available".
    [[nodiscard]] QCoro::Task<TouchUnwrapResult> touchUnwrap(QMap<QString, QString> fields) const;

    // Serves calls from the host: "lock" runs onLock; every call, "lock" or not, is answered null, a
    // "lock" only once onLock has returned (by then the calls onLock started are on their way).
    // Registered once at start-up; a later call replaces the handler. Does nothing without a messenger.
    void listenForLock(std::function<void()> onLock) const;

private:
    channel::MethodChannel m_channel;
};

} // namespace ombrel

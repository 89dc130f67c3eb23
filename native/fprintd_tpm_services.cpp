#include "native/fprintd_tpm_services.h"

#include "channel/system_channel.h"
#include "core/base/worker.h"
#include "native/login_keyring.h"
#include "native/tpm_key_wrap.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>

#include <optional>
#include <utility>

namespace ombrel {

namespace sc = system_channel;
using channel::Value;

namespace {

QString keyName(const char* name)
{
    return QString::fromLatin1(name);
}

Value errorAnswer(const char* code)
{
    return Value::Map{{keyName(sc::key::error), QString::fromLatin1(code)}};
}

// Standard Base64 with "=" padding and nothing else: no line breaks, blanks or missing padding.
std::optional<QByteArray> strictBase64(const QString& text)
{
    const QByteArray ascii = text.toLatin1();
    QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.toBase64() != ascii)
        return std::nullopt;
    return std::move(result.decoded);
}

std::optional<QByteArray> field(const FingerprintServices::Fields& fields, const char* name)
{
    const auto found = fields.find(keyName(name));
    if (found == fields.end())
        return std::nullopt;
    return strictBase64(found->second);
}

void wipe(QByteArray& bytes)
{
    // A shared copy would be detached (copied) first; the other holder wipes its own.
    if (bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

// The raw SHA-256 behind the Base64 domain state: what anyone with the disk can compute from the
// reader's and the fingers' names.
QByteArray domainStateBytes(const QString& domainState)
{
    return QByteArray::fromBase64(domainState.toLatin1());
}

// The TPM key's auth value: SHA-256 over the domain state's 32 bytes and the keyring's 32 bytes. A
// changed set of fingers, or a keyring that lost its secret, gives another value and the key no
// longer opens.
QByteArray authValueOf(const QByteArray& domainState, QByteArray& keyringSecret)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(domainState);
    hash.addData(keyringSecret);
    wipe(keyringSecret);
    return hash.result();
}

struct WrapOutcome {
    std::optional<tpm::Wrapped> wrapped;
    bool noKeyring = false;
};

Value answerOf(const BiometricOutcome& outcome, const char* flag)
{
    Value::Map map{{keyName(flag), outcome.ok}};
    if (!outcome.domainState.isEmpty())
        map.emplace(keyName(sc::key::domainState), outcome.domainState);
    if (!outcome.error.isEmpty())
        map.emplace(keyName(sc::key::error), outcome.error);
    return map;
}

// The keyring's secret (made now when there is none) and the TPM key, both on the worker: the
// keyring may wait for its unlock prompt, the TPM for the device.
QCoro::Task<> wrapOnWorker(QByteArray tcti, QByteArray key, QByteArray state, FingerprintServices::Done done)
{
    auto task = runOnWorker([tcti = std::move(tcti), key = std::move(key), state = std::move(state)]() mutable {
        WrapOutcome outcome;
        login_keyring::Fetched secret = login_keyring::fetchOrCreate();
        if (secret.status != login_keyring::Status::found) {
            wipe(key);
            outcome.noKeyring = true;
            return outcome;
        }
        QByteArray auth = authValueOf(state, secret.secret);
        outcome.wrapped = tpm::wrap(tcti, key, auth);
        wipe(key);
        wipe(auth);
        return outcome;
    });
    const WrapOutcome outcome = co_await task;
    if (outcome.noKeyring) {
        done(errorAnswer(sc::code::noKeyring));
        co_return;
    }
    const std::optional<tpm::Wrapped>& wrapped = outcome.wrapped;
    if (!wrapped) {
        done(Value());
        co_return;
    }
    done(Value::Map{
        {keyName(sc::key::enclaveKey), QString::fromLatin1(wrapped->tpmKey.toBase64())},
        {keyName(sc::key::ephemeralPublicKey), QString::fromLatin1(wrapped->ephemeralPublicKey.toBase64())},
        {keyName(sc::key::sealed), QString::fromLatin1(wrapped->sealed.toBase64())},
    });
}

// A keyring that no longer holds the secret cannot open the key ever again: "invalidated", so the app
// asks for the master password. One that does not answer now (no service, stays locked) may later:
// "not_available", and the key stays.
QCoro::Task<> unwrapOnWorker(QByteArray tcti, tpm::Wrapped wrapped, QByteArray state, FingerprintServices::Done done)
{
    auto task = runOnWorker([tcti = std::move(tcti), wrapped = std::move(wrapped), state = std::move(state)]() {
        login_keyring::Fetched secret = login_keyring::fetch();
        if (secret.status == login_keyring::Status::missing)
            return tpm::Unwrapped{std::nullopt, tpm::UnwrapError::invalidated};
        if (secret.status == login_keyring::Status::unavailable)
            return tpm::Unwrapped{std::nullopt, tpm::UnwrapError::tpmUnreachable};
        QByteArray auth = authValueOf(state, secret.secret);
        tpm::Unwrapped unwrapped = tpm::unwrap(tcti, wrapped, auth);
        wipe(auth);
        return unwrapped;
    });
    tpm::Unwrapped unwrapped = co_await task;
    if (unwrapped.key) {
        Value answer = Value::Map{{keyName(sc::key::key), *unwrapped.key}};
        wipe(*unwrapped.key);
        done(std::move(answer));
        co_return;
    }
    done(errorAnswer(unwrapped.error == tpm::UnwrapError::tpmUnreachable ? sc::code::notAvailable
                                                                         : sc::code::invalidated));
}

} // namespace

FprintdTpmServices::FprintdTpmServices(std::unique_ptr<FprintdBiometrics> biometrics, QByteArray tcti)
    : m_biometrics(std::move(biometrics)), m_tcti(std::move(tcti))
{
}

FprintdTpmServices::~FprintdTpmServices() = default;

void FprintdTpmServices::status(Done done)
{
    m_biometrics->status(
        [done = std::move(done)](BiometricOutcome outcome) { done(answerOf(outcome, sc::key::available)); });
}

void FprintdTpmServices::authenticate(QString reason, Done done)
{
    m_biometrics->authenticate(std::move(reason), [done = std::move(done)](BiometricOutcome outcome) {
        done(answerOf(outcome, sc::key::ok));
    });
}

void FprintdTpmServices::wrap(QByteArray key, Done done)
{
    m_biometrics->status(
        [tcti = m_tcti, key = std::move(key), done = std::move(done)](BiometricOutcome outcome) mutable {
            if (!outcome.ok || outcome.domainState.isEmpty()) {
                wipe(key);
                done(Value());
                return;
            }
            startDetached(
                wrapOnWorker(std::move(tcti), std::move(key), domainStateBytes(outcome.domainState), std::move(done)));
        });
}

void FprintdTpmServices::unwrap(Fields fields, Done done)
{
    std::optional<QByteArray> tpmKey = field(fields, sc::key::enclaveKey);
    std::optional<QByteArray> ephemeral = field(fields, sc::key::ephemeralPublicKey);
    std::optional<QByteArray> sealed = field(fields, sc::key::sealed);
    if (!tpmKey || !ephemeral || !sealed) {
        done(errorAnswer(sc::code::invalidated));
        return;
    }
    tpm::Wrapped wrapped{std::move(*tpmKey), std::move(*ephemeral), std::move(*sealed)};
    if (!tpm::wellFormed(wrapped)) {
        done(errorAnswer(sc::code::invalidated));
        return;
    }
    const auto reason = fields.find(keyName(sc::key::reason));
    QString text = reason != fields.end() ? reason->second : QString::fromLatin1(sc::kUnlockReason);
    m_biometrics->authenticate(std::move(text), [tcti = m_tcti, wrapped = std::move(wrapped),
                                                 done = std::move(done)](BiometricOutcome outcome) mutable {
        if (!outcome.ok) {
            done(Value::Map{{keyName(sc::key::error),
                             outcome.error.isEmpty() ? QString::fromLatin1(sc::code::failed) : outcome.error}});
            return;
        }
        startDetached(unwrapOnWorker(std::move(tcti), std::move(wrapped), domainStateBytes(outcome.domainState),
                                     std::move(done)));
    });
}

} // namespace ombrel

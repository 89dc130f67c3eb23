#include "native/host_dispatch.h"

#include "channel/system_channel.h"

#include <array>
#include <utility>

namespace ombrel {

namespace sc = system_channel;
using channel::MethodResponder;
using channel::Value;

namespace {

bool badArgs(const MethodResponder& responder, const char* message)
{
    return responder.error(QString::fromLatin1(sc::kBadArgs), QString::fromLatin1(message));
}

// Hands the services' answer to the responder. The services may answer later; the responder keeps the
// call open until then.
FingerprintServices::Done answerWith(const MethodResponder& responder)
{
    return [responder](Value answer) { responder.success(answer); };
}

} // namespace

HostDispatch::HostDispatch(SecretClipboard& clipboard, FingerprintServices& fingerprint)
    : m_clipboard(clipboard), m_fingerprint(fingerprint)
{
}

void HostDispatch::handle(const channel::MethodCall& call, const MethodResponder& responder)
{
    using Method = void (HostDispatch::*)(const Value&, const MethodResponder&);
    static const std::array<std::pair<const char*, Method>, 6> table{{
        {sc::method::copySecret, &HostDispatch::copySecret},
        {sc::method::clearSecret, &HostDispatch::clearSecret},
        {sc::method::biometryStatus, &HostDispatch::biometryStatus},
        {sc::method::authenticateBiometric, &HostDispatch::authenticateBiometric},
        {sc::method::touchWrap, &HostDispatch::touchWrap},
        {sc::method::touchUnwrap, &HostDispatch::touchUnwrap},
    }};
    for (const auto& [name, method] : table) {
        if (call.method == QLatin1String(name)) {
            (this->*method)(call.argument, responder);
            return;
        }
    }
    responder.notImplemented();
}

channel::MethodChannel::Handler HostDispatch::handler()
{
    return [this](channel::MethodCall call, MethodResponder responder) { handle(call, responder); };
}

void HostDispatch::copySecret(const Value& argument, const MethodResponder& responder)
{
    const std::optional<QString> text = argument.toText();
    if (!text) {
        badArgs(responder, sc::message::expectedString);
        return;
    }
    responder.success(m_clipboard.copy(*text));
}

void HostDispatch::clearSecret(const Value& argument, const MethodResponder& responder)
{
    const std::optional<qint64> changeCount = argument.toInt();
    if (!changeCount) {
        badArgs(responder, sc::message::expectedInt);
        return;
    }
    m_clipboard.clear(*changeCount);
    responder.success();
}

void HostDispatch::biometryStatus(const Value&, const MethodResponder& responder)
{
    m_fingerprint.status(answerWith(responder));
}

void HostDispatch::authenticateBiometric(const Value& argument, const MethodResponder& responder)
{
    const QString reason = argument.toText().value_or(QString::fromLatin1(sc::kUnlockReason));
    m_fingerprint.authenticate(reason, answerWith(responder));
}

void HostDispatch::touchWrap(const Value& argument, const MethodResponder& responder)
{
    std::optional<QByteArray> key = argument.toBytes();
    if (!key) {
        badArgs(responder, sc::message::expectedBytes);
        return;
    }
    m_fingerprint.wrap(std::move(*key), answerWith(responder));
}

void HostDispatch::touchUnwrap(const Value& argument, const MethodResponder& responder)
{
    const Value::Map* map = argument.toMap();
    if (!map) {
        badArgs(responder, sc::message::expectedMap);
        return;
    }
    FingerprintServices::Fields fields;
    for (const auto& [key, value] : *map) {
        const std::optional<QString> text = value.toText();
        if (!text) {
            badArgs(responder, sc::message::expectedMap);
            return;
        }
        fields.emplace(key, *text);
    }
    m_fingerprint.unwrap(std::move(fields), answerWith(responder));
}

} // namespace ombrel

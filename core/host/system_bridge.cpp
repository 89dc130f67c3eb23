#include "core/host/system_bridge.h"

namespace ombrel {

namespace sc = system_channel;
using channel::Reply;
using channel::Value;

namespace {

// The reply's success value, std::nullopt when the host does not serve the method; throws for an
// error reply.
std::optional<Value> successOf(const Reply& reply)
{
    switch (reply.kind()) {
    case Reply::Kind::success:
        return reply.value();
    case Reply::Kind::error:
        throw SystemChannelError(reply.errorCode(), reply.errorMessage(), reply.errorDetails());
    case Reply::Kind::notImplemented:
        break;
    }
    return std::nullopt;
}

std::optional<QString> textUnder(const Value& map, const char* key)
{
    const Value* member = map.find(QString::fromLatin1(key));
    return member != nullptr ? member->toText() : std::nullopt;
}

bool isTrueUnder(const Value& map, const char* key)
{
    const Value* member = map.find(QString::fromLatin1(key));
    return member != nullptr && member->toBool() == true;
}

} // namespace

SystemChannelError::SystemChannelError(QString code, QString message, channel::Value details)
    : Error((code + QStringLiteral(": ") + message).toStdString()), m_code(std::move(code)),
      m_message(std::move(message)), m_details(std::move(details))
{
}

SystemBridge::SystemBridge(channel::Messenger* messenger) : m_channel(messenger, QString::fromLatin1(sc::kName)) {}

// Each operation sends before its first suspension and touches no member after it.

QCoro::Task<std::optional<qint64>> SystemBridge::copySecret(QString text) const
{
    const std::optional<Value> result = successOf(co_await m_channel.invoke(sc::method::copySecret, text));
    co_return result ? result->toInt() : std::nullopt;
}

QCoro::Task<> SystemBridge::clearSecret(qint64 changeCount) const
{
    (void)successOf(co_await m_channel.invoke(sc::method::clearSecret, changeCount));
}

QCoro::Task<BiometryStatus> SystemBridge::biometryStatus() const
{
    const std::optional<Value> result = successOf(co_await m_channel.invoke(sc::method::biometryStatus));
    if (!result)
        co_return BiometryStatus{false, std::nullopt, QString::fromLatin1(sc::code::notAvailable)};
    co_return BiometryStatus{isTrueUnder(*result, sc::key::available), textUnder(*result, sc::key::domainState),
                             textUnder(*result, sc::key::error)};
}

QCoro::Task<BiometryResult> SystemBridge::authenticateBiometric() const
{
    const std::optional<Value> result =
        successOf(co_await m_channel.invoke(sc::method::authenticateBiometric, sc::kEnableReason));
    if (!result)
        co_return BiometryResult{false, std::nullopt, QString::fromLatin1(sc::code::notAvailable)};
    co_return BiometryResult{isTrueUnder(*result, sc::key::ok), textUnder(*result, sc::key::domainState),
                             textUnder(*result, sc::key::error)};
}

QCoro::Task<TouchWrapResult> SystemBridge::touchWrap(SecureBytes key) const
{
    QByteArray bytes = key.toByteArray();
    key.wipe();
    // The Value shares bytes' buffer, so wiping bytes after encoding wipes the Value's copy too.
    auto reply = m_channel.invoke(sc::method::touchWrap, bytes);
    wipeByteArray(bytes);
    const std::optional<Value> result = successOf(co_await std::move(reply));
    if (!result)
        co_return TouchWrapResult{};
    const Value::Map* map = result->toMap();
    if (map == nullptr)
        co_return TouchWrapResult{}; // null: the host cannot wrap
    if (map->size() == 1 && map->contains(QString::fromLatin1(sc::key::error)))
        co_return TouchWrapResult{std::nullopt, textUnder(*result, sc::key::error)};
    QMap<QString, QString> wrapped;
    for (const auto& [name, member] : *map) {
        const std::optional<QString> text = member.toText();
        if (!text)
            co_return TouchWrapResult{};
        wrapped.insert(name, *text);
    }
    co_return TouchWrapResult{std::move(wrapped), std::nullopt};
}

QCoro::Task<TouchUnwrapResult> SystemBridge::touchUnwrap(QMap<QString, QString> fields) const
{
    Value::Map argument;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        argument.insert_or_assign(it.key(), Value(it.value()));
    argument.insert_or_assign(QString::fromLatin1(sc::key::reason), Value(sc::kUnlockReason));

    std::optional<Value> result = successOf(co_await m_channel.invoke(sc::method::touchUnwrap, argument));
    if (!result)
        co_return TouchUnwrapResult{std::nullopt, QString::fromLatin1(sc::code::notAvailable)};
    const Value* member = result->find(QString::fromLatin1(sc::key::key));
    if (std::optional<QByteArray> bytes = member != nullptr ? member->toBytes() : std::nullopt) {
        TouchUnwrapResult unwrapped{SecureBytes(*bytes), std::nullopt};
        result.reset(); // drops the reply's reference, so the wipe below reaches the decoded buffer itself
        wipeByteArray(*bytes);
        co_return unwrapped;
    }
    co_return TouchUnwrapResult{std::nullopt,
                                textUnder(*result, sc::key::error).value_or(QString::fromLatin1(sc::code::failed))};
}

void SystemBridge::listenForLock(std::function<void()> onLock) const
{
    m_channel.setHandler(
        [onLock = std::move(onLock)](const channel::MethodCall& call, const channel::MethodResponder& responder) {
            // Answered after the lock: what onLock sent the host (the clipboard's clear) reaches it
            // before the answer, so a host holding up sleep for it lets go only after the clear.
            if (call.method == QLatin1String(sc::method::lock) && onLock)
                onLock();
            responder.success();
        });
}

} // namespace ombrel

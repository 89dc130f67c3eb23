#include "tests/support/fake_fingerprint_host.h"

namespace ombrel::test {

using channel::MethodCall;
using channel::Reply;
using channel::Value;

FakeFingerprintHost::FakeFingerprintHost(FakeHost& fakeHost) : host(fakeHost)
{
    host.serve("biometryStatus", [this](const MethodCall&) { return Reply::success(answer("available")); });
    host.serve("authenticateBiometric", [this](const MethodCall&) { return Reply::success(answer("ok")); });
    host.serve("touchWrap", [this](const MethodCall& call) {
        const std::optional<QByteArray> key = call.argument.toBytes();
        if (!wrapError.isEmpty())
            return Reply::success(Value::Map{{"error", wrapError}});
        if (!canWrap || !key)
            return Reply::success(Value());
        ++wraps;
        return Reply::success(Value::Map{{"enclaveKey", fingerprints},
                                         {"ephemeralPublicKey", QString::number(wraps)},
                                         {"sealed", QString::fromLatin1(key->toBase64())}});
    });
    host.serve("touchUnwrap", [this](const MethodCall& call) {
        const auto text = [&](const char* name) {
            const Value* member = call.argument.find(QString::fromLatin1(name));
            return member != nullptr ? member->toText().value_or(QString()) : QString();
        };
        if (!unwrapError.isEmpty())
            return Reply::success(Value::Map{{"error", unwrapError}});
        if (text("enclaveKey") != fingerprints)
            return Reply::success(Value::Map{{"error", "invalidated"}});
        return Reply::success(Value::Map{{"key", QByteArray::fromBase64(text("sealed").toLatin1())}});
    });
}

int FakeFingerprintHost::prompts() const
{
    return int(host.argumentsOf(QStringLiteral("touchUnwrap")).size());
}

Value FakeFingerprintHost::answer(const char* flag) const
{
    Value::Map map{{flag, true}};
    if (reportsState)
        map.emplace("domainState", fingerprints);
    return map;
}

} // namespace ombrel::test

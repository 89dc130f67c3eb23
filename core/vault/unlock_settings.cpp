#include "core/vault/unlock_settings.h"

#include "core/base/json_text.h"
#include "core/vault/vault_reader.h"

namespace ombrel {

UnlockSettings UnlockSettings::copyWith(const Changes& changes) const
{
    UnlockSettings next = *this;
    if (changes.clearPin) {
        next.pinSalt.reset();
        next.pinHash.reset();
    } else {
        if (changes.pinSalt)
            next.pinSalt = changes.pinSalt;
        if (changes.pinHash)
            next.pinHash = changes.pinHash;
    }
    if (changes.clearTouchId)
        next.touchIdState.reset();
    else if (changes.touchIdState)
        next.touchIdState = changes.touchIdState;
    if (changes.checkUpdates)
        next.checkUpdates = *changes.checkUpdates;
    return next;
}

UnlockSettings UnlockSettings::forComputer(const QString& computer) const
{
    UnlockSettings local = *this;
    if (!touchIdStates.isEmpty()) {
        const auto it = local.touchIdStates.constFind(computer);
        local.touchIdState = it == local.touchIdStates.cend() ? std::nullopt : std::optional<QString>(*it);
        local.touchIdStates.remove(computer);
    }
    return local;
}

UnlockSettings UnlockSettings::forFile(const QString& computer) const
{
    UnlockSettings file = *this;
    if (touchIdState)
        file.touchIdStates.insert(computer, *touchIdState);
    else
        file.touchIdStates.remove(computer);
    return file;
}

void UnlockSettings::appendJson(QByteArray& out) const
{
    out.append('{');
    bool first = true;
    const auto key = [&](const char* name) {
        if (!first)
            out.append(',');
        appendJsonKey(out, name, true);
        first = false;
    };
    const auto base64 = [&](const QByteArray& bytes) { appendJsonString(out, QByteArrayView(bytes.toBase64())); };
    unknown.write(out, UnknownMembers::kAtStart, first);
    if (pinSalt) {
        key("pinSalt");
        base64(*pinSalt);
    }
    unknown.write(out, kPinSalt, first);
    if (pinHash) {
        key("pinHash");
        base64(*pinHash);
    }
    unknown.write(out, kPinHash, first);
    if (touchIdState) {
        key("touchIdState");
        appendJsonString(out, QStringView(*touchIdState));
    }
    unknown.write(out, kTouchIdState, first);
    if (!checkUpdates) {
        key("checkUpdates");
        out.append("false");
    }
    unknown.write(out, kCheckUpdates, first);
    if (!touchIdStates.isEmpty()) {
        key("touchIdStates");
        out.append('{');
        for (auto it = touchIdStates.cbegin(); it != touchIdStates.cend(); ++it) {
            if (it != touchIdStates.cbegin())
                out.append(',');
            appendJsonString(out, QStringView(it.key()));
            out.append(':');
            appendJsonString(out, QStringView(it.value()));
        }
        out.append('}');
    }
    unknown.write(out, kTouchIdStates, first);
    out.append('}');
}

Json UnlockSettings::toJson() const
{
    QByteArray text;
    appendJson(text);
    return Json::parse(text.constBegin(), text.constEnd());
}

UnlockSettings UnlockSettings::fromJson(const Json& json)
{
    const std::string text = json.dump();
    return vaultreader::readSettings(QByteArrayView(text.data(), qsizetype(text.size())));
}

} // namespace ombrel

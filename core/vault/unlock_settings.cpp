#include "core/vault/unlock_settings.h"

#include "core/base/base64.h"
#include "core/base/errors.h"

namespace ombrel {

namespace {

[[noreturn]] void malformed(const char* what)
{
    throw FormatError(std::string("Malformed settings: ") + what);
}

const Json* presentMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QByteArray> optionalBytes(const Json& object, const char* key)
{
    const Json* value = presentMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        malformed(key);
    auto bytes = decodeBase64(value->get_ref<const std::string&>());
    if (!bytes)
        malformed(key);
    return bytes;
}

} // namespace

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

Json UnlockSettings::toJson() const
{
    Json json = Json::object();
    if (pinSalt)
        json["pinSalt"] = encodeBase64(*pinSalt);
    if (pinHash)
        json["pinHash"] = encodeBase64(*pinHash);
    if (touchIdState)
        json["touchIdState"] = toStdString(*touchIdState);
    if (!checkUpdates)
        json["checkUpdates"] = false;
    if (!touchIdStates.isEmpty()) {
        Json states = Json::object();
        for (auto it = touchIdStates.cbegin(); it != touchIdStates.cend(); ++it)
            states[toStdString(it.key())] = toStdString(it.value());
        json["touchIdStates"] = std::move(states);
    }
    return json;
}

UnlockSettings UnlockSettings::fromJson(const Json& json)
{
    UnlockSettings settings;
    if (json.is_null())
        return settings;
    if (!json.is_object())
        malformed("not an object");
    settings.pinSalt = optionalBytes(json, "pinSalt");
    settings.pinHash = optionalBytes(json, "pinHash");
    if (const Json* state = presentMember(json, "touchIdState")) {
        if (!state->is_string())
            malformed("touchIdState");
        settings.touchIdState = toQString(state->get_ref<const std::string&>());
    }
    if (const Json* check = presentMember(json, "checkUpdates")) {
        if (!check->is_boolean())
            malformed("checkUpdates");
        settings.checkUpdates = check->get<bool>();
    }
    if (const Json* states = presentMember(json, "touchIdStates")) {
        if (!states->is_object())
            malformed("touchIdStates");
        for (auto it = states->begin(); it != states->end(); ++it) {
            if (!it->is_string())
                malformed("touchIdStates");
            settings.touchIdStates.insert(toQString(it.key()), toQString(it->get_ref<const std::string&>()));
        }
    }
    return settings;
}

} // namespace ombrel

#pragma once

#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/vault/vault_payload.h"

namespace ombrel::test {

// The payload read the simple way, from a document of the whole text: the reference the streaming
// reader is compared with (same result, same error message).
inline VaultPayload payloadFromDocument(QByteArrayView text)
{
    const Json json = parseJsonText(text, 32, "Malformed vault payload");
    const auto entries = json.is_object() ? json.find("entries") : json.end();
    if (!json.is_object() || entries == json.end() || !entries->is_array())
        throw FormatError("Malformed vault payload");
    VaultPayload payload;
    const auto settings = json.find("settings");
    payload.settings = settings == json.end() ? UnlockSettings{} : UnlockSettings::fromJson(*settings);
    for (const Json& entry : *entries)
        payload.entries.append(Entry::fromJson(entry));
    return payload;
}

} // namespace ombrel::test

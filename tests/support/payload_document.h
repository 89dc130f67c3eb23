#pragma once

#include "core/base/errors.h"
#include "core/vault/vault_payload.h"
#include "tests/support/parsed_document.h"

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

// An entry's JSON as a parsed document writes it: members a later version added are kept as they
// stand in the text read, which the payload read from a document gives in the document's own spelling
// (1E2 as 100.0, \u0041 as A). Equal for two readings of the same entry.
inline std::string normalizedJson(const Entry& entry)
{
    QByteArray text;
    entry.appendJson(text);
    return Json::parse(text.constBegin(), text.constEnd()).dump();
}

// The same entries, each as normalizedJson gives it.
inline bool sameEntries(const QList<Entry>& a, const QList<Entry>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (normalizedJson(a[i]) != normalizedJson(b[i]))
            return false;
    }
    return true;
}

} // namespace ombrel::test

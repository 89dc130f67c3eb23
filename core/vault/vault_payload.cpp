/*
 * Writes a vault payload as JSON text in one growing array, and hands reading to the vault's
 * reader, wiping the text afterwards.
 */
#include "core/vault/vault_payload.h"

#include "core/base/json_text.h"
#include "core/base/secure_bytes.h"
#include "core/vault/vault_reader.h"

#include <QScopeGuard>

#include <algorithm>

namespace ombrel {

QByteArray VaultPayload::toBytes(Micros savedAt, qsizetype expectedBytes) const
{
    QByteArray out;
    // An eighth is added for growth: 8000 expected bytes and 10 entries reserve 9000 + 4096 =
    // 13096.
    out.reserve(std::max(expectedBytes + expectedBytes / 8, entries.size() * 512) + 4096);
    out.append('{');
    bool first = true;
    unknown.write(out, UnknownMembers::kAtStart, first);
    if (!first)
        out.append(',');
    out.append("\"entries\":[");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.append(',');
        entries[i].appendJson(out);
    }
    out.append(']');
    // The entries array now precedes whatever follows, even if no unknown member stood at the
    // start.
    first = false;
    unknown.write(out, kEntries, first);
    out.append(",\"settings\":");
    settings.appendJson(out);
    unknown.write(out, kSettings, first);
    out.append(",\"savedAt\":\"");
    appendLocalTime(out, savedAt);
    out.append('"');
    unknown.write(out, kSavedAt, first);
    out.append('}');
    return out;
}

VaultPayload VaultPayload::fromBytes(QByteArray text)
{
    // Set up before reading, so the text is wiped when the reader throws, too.
    const auto wipe = qScopeGuard([&] { wipeByteArray(text); });
    return vaultreader::readPayload(text);
}

} // namespace ombrel

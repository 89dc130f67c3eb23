#include "core/vault_envelope.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/random.h"

namespace ombrel {

namespace {

constexpr const char* kNotAVault = "Not a ombrel vault";
constexpr const char* kUnsupportedAlgorithm = "Unsupported key derivation algorithm";
constexpr const char* kUnsupportedParameters = "Unsupported key derivation parameters";
constexpr const char* kDamaged = "Damaged vault file";

const Json& requiredMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw FormatError(kDamaged);
    return *it;
}

qint64 requiredInteger(const Json& object, const char* key)
{
    const Json& value = requiredMember(object, key);
    if (value.is_number_unsigned()) {
        // Larger than any bound; report as out of range rather than wrapping.
        if (value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            throw FormatError(kUnsupportedParameters);
        return qint64(value.get<quint64>());
    }
    if (!value.is_number_integer())
        throw FormatError(kDamaged);
    return value.get<qint64>();
}

QByteArray requiredBytes(const Json& object, const char* key)
{
    const Json& value = requiredMember(object, key);
    if (!value.is_string())
        throw FormatError(kDamaged);
    auto bytes = decodeBase64(value.get_ref<const std::string&>());
    if (!bytes)
        throw FormatError(kDamaged);
    return *bytes;
}

void appendBase64Member(QByteArray& out, const char* key, const QByteArray& bytes)
{
    appendJsonKey(out, key);
    out.append('"');
    out.append(bytes.toBase64());
    out.append('"');
}

} // namespace

KdfParams KdfParams::generate()
{
    KdfParams params;
    params.salt = randomBytes(kSaltBytes);
    return params;
}

void KdfParams::checkBounds() const
{
    const bool ok = parallelism >= 1 && parallelism <= kMaxParallelism && iterations >= 1 &&
                    iterations <= kMaxIterations && memoryKiB >= 8 * parallelism && memoryKiB <= kMaxMemoryKiB &&
                    memoryKiB * iterations <= kMaxWorkKiB && salt.size() >= kMinSaltBytes &&
                    salt.size() <= kMaxSaltBytes;
    if (!ok)
        throw FormatError(kUnsupportedParameters);
}

Json KdfParams::toJson() const
{
    Json json = Json::object();
    json["algorithm"] = "argon2id";
    json["memoryKiB"] = memoryKiB;
    json["iterations"] = iterations;
    json["parallelism"] = parallelism;
    json["salt"] = encodeBase64(salt);
    return json;
}

KdfParams KdfParams::fromJson(const Json& json)
{
    if (!json.is_object())
        throw FormatError(kUnsupportedAlgorithm);
    const auto algorithm = json.find("algorithm");
    if (algorithm == json.end() || !algorithm->is_string() || algorithm->get_ref<const std::string&>() != "argon2id")
        throw FormatError(kUnsupportedAlgorithm);
    KdfParams params;
    params.memoryKiB = requiredInteger(json, "memoryKiB");
    params.iterations = requiredInteger(json, "iterations");
    params.parallelism = requiredInteger(json, "parallelism");
    params.salt = requiredBytes(json, "salt");
    params.checkBounds();
    return params;
}

Json VaultEnvelope::toJson() const
{
    const QByteArray bytes = toBytes();
    return Json::parse(bytes.constBegin(), bytes.constEnd());
}

QByteArray VaultEnvelope::toBytes() const
{
    QByteArray out;
    out.reserve(sealed.cipherText.size() * 4 / 3 + 256);
    out.append("{\"format\":\"tavo-vault\",\"version\":1,\"kdf\":");
    out.append(QByteArray::fromStdString(kdf.toJson().dump()));
    appendBase64Member(out, "nonce", sealed.nonce);
    appendBase64Member(out, "cipherText", sealed.cipherText);
    appendBase64Member(out, "mac", sealed.mac);
    out.append('}');
    return out;
}

VaultEnvelope VaultEnvelope::fromJson(const Json& json)
{
    if (!json.is_object())
        throw FormatError(kNotAVault);
    const auto format = json.find("format");
    if (format == json.end() || !format->is_string() || format->get_ref<const std::string&>() != "tavo-vault")
        throw FormatError(kNotAVault);
    const auto kdf = json.find("kdf");
    if (kdf == json.end())
        throw FormatError(kUnsupportedAlgorithm);
    VaultEnvelope envelope;
    envelope.kdf = KdfParams::fromJson(*kdf);
    envelope.sealed.nonce = requiredBytes(json, "nonce");
    envelope.sealed.cipherText = requiredBytes(json, "cipherText");
    envelope.sealed.mac = requiredBytes(json, "mac");
    if (envelope.sealed.nonce.size() != Sealed::kNonceBytes || envelope.sealed.mac.size() != Sealed::kTagBytes)
        throw FormatError(kDamaged);
    return envelope;
}

VaultEnvelope VaultEnvelope::fromBytes(QByteArrayView bytes)
{
    // A vault file is one flat object with one nested object; anything deeper is not a vault.
    return fromJson(parseJsonText(bytes, 8, kNotAVault));
}

} // namespace ombrel

/*
 * Builds the vault file's text from the key derivation parameters and the sealed payload, and
 * leaves reading to the vault reader. toBytes defines the written form: toJson parses its result,
 * and fromJson dumps its document to text before reading it. The sealed parts are encoded directly
 * into the output array, without a separate Base64 copy of the cipher text.
 */
#include "core/vault/vault_envelope.h"

#include "core/base/base64.h"
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/random.h"
#include "core/vault/vault_reader.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace ombrel {

namespace {

constexpr const char* kUnsupportedParameters = "Unsupported key derivation parameters";

// Standard Base64 with padding, encoded straight into out.
void appendBase64Member(QByteArray& out, const char* key, const QByteArray& bytes)
{
    appendJsonKey(out, key);
    out.append('"');
    const qsizetype start = out.size();
    // Every started group of 3 bytes becomes 4 characters: 16 bytes give 18 / 3 * 4 = 24, and an
    // empty array gives 0.
    const qsizetype encoded = (bytes.size() + 2) / 3 * 4;
    out.resize(start + encoded + 1); // EVP_EncodeBlock ends its output with a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                        reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
    out.resize(start + written);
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
    // The order matters: the product is computed only after both factors passed their limits, so
    // it is at most 2^20 * 64 = 2^26 and cannot overflow. At the full 2^20 KiB, 8 iterations pass
    // and 9 fail.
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

Json VaultEnvelope::toJson() const
{
    const QByteArray bytes = toBytes();
    return Json::parse(bytes.constBegin(), bytes.constEnd());
}

QByteArray VaultEnvelope::toBytes() const
{
    QByteArray out;
    // Base64 takes 4/3 of the cipher text, and 256 bytes hold the rest with a 16-byte salt; a much
    // longer salt just makes the array grow.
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
    const std::string text = json.dump();
    return vaultreader::readEnvelope(QByteArray(text.data(), qsizetype(text.size())));
}

VaultEnvelope VaultEnvelope::fromBytes(const QByteArray& bytes)
{
    return vaultreader::readEnvelope(bytes);
}

VaultEnvelope VaultEnvelope::fromBytes(QByteArray&& bytes)
{
    // A named rvalue reference is an lvalue, so without std::move the reader could not take the
    // array over.
    return vaultreader::readEnvelope(std::move(bytes));
}

std::optional<VaultEnvelope> VaultEnvelope::fromFileBytes(QByteArray&& bytes)
{
    return vaultreader::readEnvelopeOnce(std::move(bytes));
}

} // namespace ombrel

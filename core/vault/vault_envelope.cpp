#include "core/vault/vault_envelope.h"

#include "core/base/base64.h"
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/random.h"

#include <algorithm>
#include <array>
#include <string_view>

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

// Collects from the file's text only the members the envelope reads, into a small document for
// fromJson: "format", "kdf" (with only its five members), "nonce", "cipherText" and "mac". A member
// that is an object or array where a text or number belongs is kept as an empty one (fromJson only
// checks its type); everything else is read past and dropped, so a file full of other members costs
// no memory. A later duplicate member replaces an earlier one, as in a parsed document.
class EnvelopeMembers final : public JsonScalarHandler {
public:
    [[nodiscard]] const Json& members() const { return m_members; }

    bool start_object(std::size_t) override
    {
        if (m_depth == 0) {
            m_depth = 1;
            return true;
        }
        if (m_slot) {
            *m_slot = Json::object();
            if (m_depth == 1)
                m_inKdf = m_slot == kdfSlot();
            m_slot = nullptr;
        }
        ++m_depth;
        return true;
    }

    bool start_array(std::size_t) override
    {
        if (m_depth == 0)
            return false; // not an object: not a vault, whatever follows
        if (m_slot)
            *m_slot = Json::array();
        m_slot = nullptr;
        ++m_depth;
        return true;
    }

    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool key(string_t& key) override
    {
        static constexpr std::array<std::string_view, 5> kTop{"format", "kdf", "nonce", "cipherText", "mac"};
        static constexpr std::array<std::string_view, 5> kKdf{"algorithm", "memoryKiB", "iterations", "parallelism",
                                                              "salt"};
        m_slot = nullptr;
        if (m_depth == 1 && std::find(kTop.begin(), kTop.end(), key) != kTop.end())
            m_slot = &m_members[key];
        else if (m_depth == 2 && m_inKdf && std::find(kKdf.begin(), kKdf.end(), key) != kKdf.end())
            m_slot = &(*kdfSlot())[key];
        return true;
    }

private:
    Json* kdfSlot()
    {
        const auto it = m_members.find("kdf");
        return it == m_members.end() ? nullptr : &*it;
    }

    bool scalar(Json value) override
    {
        if (m_depth == 0)
            return false; // not an object
        if (m_slot)
            *m_slot = std::move(value);
        m_slot = nullptr;
        return true;
    }

    bool end()
    {
        if (--m_depth == 1)
            m_inKdf = false;
        return true;
    }

    Json m_members = Json::object();
    Json* m_slot = nullptr; // where the next value goes; null: dropped
    int m_depth = 0;        // 1 inside the top-level object
    bool m_inKdf = false;   // the object at depth 2 is the "kdf" member
};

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
    // The file may be as large as the store allows and comes from anywhere: read it without building a
    // document of it (a document costs some 20 times the text of a long array of small values). A
    // vault file is one flat object with one nested object; anything deeper is not a vault.
    EnvelopeMembers members;
    if (!readJson(bytes, members, 8))
        throw FormatError(kNotAVault);
    return fromJson(members.members());
}

} // namespace ombrel

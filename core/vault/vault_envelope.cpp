#include "core/vault/vault_envelope.h"

#include "core/base/base64.h"
#include "core/base/errors.h"
#include "core/base/fast_json_simd.h"
#include "core/base/json_text.h"
#include "core/base/random.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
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

// Standard Base64 with padding, encoded straight into out.
void appendBase64Member(QByteArray& out, const char* key, const QByteArray& bytes)
{
    appendJsonKey(out, key);
    out.append('"');
    const qsizetype start = out.size();
    const qsizetype encoded = (bytes.size() + 2) / 3 * 4;
    out.resize(start + encoded + 1); // EVP_EncodeBlock ends its output with a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                        reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
    out.resize(start + written);
    out.append('"');
}

namespace sj = simdjson::SIMDJSON_BUILTIN_IMPLEMENTATION::ondemand;

// The fast read of a vault file with simdjson's On-Demand parser: the members straight into the
// envelope, the Base64 decoded from the file's bytes. It takes only files of the form the program
// writes (known members, each once, of the types written, Base64 without escapes, "mac" after
// "cipherText") and returns nothing for anything else; the caller then reads the file the strict
// way, which also words the error.
//
// A vault file is nearly all cipher text, and the parser need not see it: the cipher text's
// characters are cut out and the parser reads the rest, with "cipherText":"" where they stood. That is
// the same file with an empty text in that place only when the cut is exactly the text's contents,
// which the two ends and the Base64 check make sure of: the cut starts right after "cipherText":"
// and ends before the last ","mac":" near the file's end, and Base64 holds no quote or backslash, so
// no string could end inside the cut or run on past it. The rest then decides, as for any file,
// whether that "cipherText" is the top-level member.
class FastEnvelopeReader {
public:
    std::optional<VaultEnvelope> read(const QByteArray& bytes)
    {
        static constexpr QByteArrayView kBefore = "\"cipherText\":\"";
        static constexpr QByteArrayView kAfter = "\",\"mac\":\"";
        constexpr qsizetype kTail = 256; // what follows the cipher text: the "mac" member and a brace
        if (!fastjson::available())
            return std::nullopt;
        const QByteArrayView file(bytes);
        const qsizetype before = file.indexOf(kBefore);
        if (before < 0)
            return std::nullopt;
        const qsizetype start = before + kBefore.size();
        const qsizetype tailStart = std::max(start, file.size() - kTail);
        const qsizetype after = file.sliced(tailStart).lastIndexOf(kAfter);
        if (after < 0)
            return std::nullopt;
        const qsizetype end = tailStart + after;

        QByteArray rest = fastjson::paddedArray(file.size() - (end - start));
        std::memcpy(rest.data(), file.data(), std::size_t(start));
        std::memcpy(rest.data() + start, file.data() + end, std::size_t(file.size() - end));
        auto envelope = readRest(rest);
        if (!envelope)
            return std::nullopt;
        auto cipherText = decodeBase64(file.sliced(start, end - start));
        if (!cipherText)
            return std::nullopt;
        envelope->sealed.cipherText = std::move(*cipherText);
        return envelope;
    }

private:
    // The file with the cipher text cut out: every member but the cipher text, which must be "".
    std::optional<VaultEnvelope> readRest(const QByteArray& bytes)
    {
        if (!fastjson::fewTokens(bytes))
            return std::nullopt;
        const fastjson::ParserInput input(bytes);
        sj::parser parser;
        sj::document document;
        sj::object top;
        if (parser.iterate(input.view()).get(document) != simdjson::SUCCESS ||
            document.get_object().get(top) != simdjson::SUCCESS)
            return std::nullopt;
        enum : unsigned { kFormat = 1, kVersion = 2, kKdf = 4, kNonce = 8, kCipherText = 16, kMac = 32 };
        unsigned seen = 0;
        VaultEnvelope envelope;
        for (auto field : top) {
            sj::raw_json_string key;
            sj::value value;
            if (field.key().get(key) != simdjson::SUCCESS || field.value().get(value) != simdjson::SUCCESS)
                return std::nullopt;
            unsigned member = 0;
            bool ok = false;
            if (key.unsafe_is_equal("format")) {
                member = kFormat;
                const auto format = plain(value);
                ok = format && *format == "tavo-vault";
            } else if (key.unsafe_is_equal("version")) {
                member = kVersion;
                const auto raw = token(value);
                ok = raw && fastjson::smallInteger(*raw);
            } else if (key.unsafe_is_equal("kdf")) {
                member = kKdf;
                ok = readKdf(value, envelope.kdf);
            } else if (key.unsafe_is_equal("nonce")) {
                member = kNonce;
                ok = bytesOf(value, envelope.sealed.nonce);
            } else if (key.unsafe_is_equal("cipherText")) {
                member = kCipherText;
                const auto cut = plain(value);
                ok = cut && cut->empty();
            } else if (key.unsafe_is_equal("mac")) {
                member = kMac;
                ok = bytesOf(value, envelope.sealed.mac);
            }
            if (!ok || (seen & member) != 0)
                return std::nullopt;
            seen |= member;
        }
        if ((seen | kVersion) != (kFormat | kVersion | kKdf | kNonce | kCipherText | kMac) ||
            document.current_location().error() != simdjson::OUT_OF_BOUNDS)
            return std::nullopt;
        if (envelope.sealed.nonce.size() != Sealed::kNonceBytes || envelope.sealed.mac.size() != Sealed::kTagBytes)
            return std::nullopt;
        envelope.kdf.checkBounds();
        return envelope;
    }

    static std::optional<std::string_view> token(sj::value& value) { return value.raw_json_token(); }

    // A string value without escapes, as it stands in the file.
    static std::optional<std::string_view> plain(sj::value& value)
    {
        const auto raw = token(value);
        const auto contents = raw ? fastjson::stringContents(*raw) : std::nullopt;
        return contents ? fastjson::plainString(*contents) : std::nullopt;
    }

    static bool bytesOf(sj::value& value, QByteArray& to)
    {
        const auto text = plain(value);
        auto bytes = text ? decodeBase64(QByteArrayView(text->data(), qsizetype(text->size()))) : std::nullopt;
        if (bytes)
            to = std::move(*bytes);
        return bytes.has_value();
    }

    static bool readKdf(sj::value& value, KdfParams& kdf)
    {
        sj::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS)
            return false;
        enum : unsigned { kAlgorithm = 1, kMemory = 2, kIterations = 4, kParallelism = 8, kSalt = 16 };
        unsigned seen = 0;
        for (auto field : object) {
            sj::raw_json_string key;
            sj::value item;
            if (field.key().get(key) != simdjson::SUCCESS || field.value().get(item) != simdjson::SUCCESS)
                return false;
            unsigned member = 0;
            bool ok = false;
            const auto integer = [&](qint64& to) {
                const auto raw = token(item);
                const auto number = raw ? fastjson::smallInteger(*raw) : std::nullopt;
                if (number)
                    to = *number;
                return number.has_value();
            };
            if (key.unsafe_is_equal("algorithm")) {
                member = kAlgorithm;
                const auto algorithm = plain(item);
                ok = algorithm && *algorithm == "argon2id";
            } else if (key.unsafe_is_equal("memoryKiB")) {
                member = kMemory;
                ok = integer(kdf.memoryKiB);
            } else if (key.unsafe_is_equal("iterations")) {
                member = kIterations;
                ok = integer(kdf.iterations);
            } else if (key.unsafe_is_equal("parallelism")) {
                member = kParallelism;
                ok = integer(kdf.parallelism);
            } else if (key.unsafe_is_equal("salt")) {
                member = kSalt;
                ok = bytesOf(item, kdf.salt);
            }
            if (!ok || (seen & member) != 0)
                return false;
            seen |= member;
        }
        return seen == (kAlgorithm | kMemory | kIterations | kParallelism | kSalt);
    }
};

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

VaultEnvelope VaultEnvelope::fromBytes(const QByteArray& bytes)
{
    // The file may be as large as the store allows and comes from anywhere: read it without building a
    // document of it (a document costs some 20 times the text of a long array of small values). A
    // vault file is one flat object with one nested object; anything deeper is not a vault.
    try {
        if (auto envelope = FastEnvelopeReader().read(bytes))
            return std::move(*envelope);
    } catch (const FormatError&) {
        // Parameters out of bounds: the strict reader below gives the message its rules give.
    }
    EnvelopeMembers members;
    if (!readJson(bytes, members, 8))
        throw FormatError(kNotAVault);
    return fromJson(members.members());
}

} // namespace ombrel

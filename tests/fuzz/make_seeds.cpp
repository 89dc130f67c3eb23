// Writes the seeds of the fuzz corpus that are not plain text:
//   make_fuzz_seeds tests/fuzz/corpus
// - fuzz_vault_envelope/vault.tavo: corpus/fuzz_vault_payload/payload.json sealed under the password
//   "fuzz" with cheap key-derivation parameters, a fixed salt and a fixed nonce (the same bytes on
//   every run; the file opens like any vault);
// - fuzz_codec/*.bin: a value of every type, a call and the two replies that have bytes, encoded.
#include "channel/codec.h"
#include "core/vault/crypto.h"
#include "core/vault/vault_envelope.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace ombrel;
using namespace ombrel::channel;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void writeVault(const QDir& corpus)
{
    KdfParams kdf;
    kdf.memoryKiB = 64;
    kdf.iterations = 1;
    kdf.parallelism = 1;
    kdf.salt = QByteArrayLiteral("fuzz-seed-salt16");
    const SecureBytes key = VaultCrypto::deriveKeyNow(QStringLiteral("fuzz"), kdf);
    const QByteArray payload = read(corpus.filePath(QStringLiteral("fuzz_vault_payload/payload.json")));
    const VaultEnvelope envelope{kdf, crypto_detail::sealWithNonce(key, QByteArrayLiteral("fuzz-nonce12"), payload)};
    write(corpus.filePath(QStringLiteral("fuzz_vault_envelope/vault.tavo")), envelope.toBytes());
}

void writeChannel(const QDir& corpus)
{
    const Value every(Value::Map{
        {QStringLiteral("null"), Value()},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("small"), -7},
        {QStringLiteral("large"), qint64(1) << 40},
        {QStringLiteral("text"), QStringLiteral("sidik jari \u00e9")},
        {QStringLiteral("bytes"), QByteArray("\x00\xff\x10", 3)},
        {QStringLiteral("map"), Value::Map{{QStringLiteral("inner"), Value::Map{{QString(), 1}}}}},
    });
    const QString dir = corpus.filePath(QStringLiteral("fuzz_codec/"));
    write(dir + QStringLiteral("value.bin"), encode(every));
    write(dir + QStringLiteral("call.bin"),
          encodeCall({QStringLiteral("touchUnwrap"),
                      Value::Map{{QStringLiteral("enclaveKey"), QStringLiteral("a2V5")},
                                 {QStringLiteral("reason"), QStringLiteral("membuka vault")}}}));
    write(dir + QStringLiteral("success.bin"), encodeReply(Reply::success(QByteArray(32, '\x5a'))));
    write(dir + QStringLiteral("error.bin"),
          encodeReply(Reply::error(QStringLiteral("notAvailable"), QStringLiteral("No TPM"),
                                   Value::Map{{QStringLiteral("code"), 3}})));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    try {
        const QDir corpus(QString::fromLocal8Bit(argv[1]));
        writeVault(corpus);
        writeChannel(corpus);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

#include "core/base/errors.h"
#include "core/base/large_blocks.h"
#include "core/vault/crypto.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <argon2.h>
#include <cerrno>
#include <sys/mman.h>

#include "tests/support/await_task.h"

using namespace ombrel;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

SecureBytes keyFromHex(const char* text)
{
    return SecureBytes(QByteArray::fromHex(text));
}

} // namespace

class TestVaultCrypto : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The inputs are runs of one byte value, 1 to 4, for password, salt, secret and associated
    // data. The other derivation tests here pass neither a secret nor associated data, so this
    // vector alone covers them.
    void argon2idMatchesRfc9106Vector()
    {
        // RFC 9106 section 5.3: Argon2id, 32 KiB, 3 passes, 4 lanes, with secret and associated data.
        const SecureBytes tag = crypto_detail::argon2id(QByteArray(32, '\x01'), QByteArray(16, '\x02'),
                                                        QByteArray(8, '\x03'), QByteArray(12, '\x04'), 3, 32, 4, 32);
        QCOMPARE(tag.toByteArray().toHex(),
                 QByteArray("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
    }

    void argon2idMatchesAnIndependentImplementation_data()
    {
        // QFETCH asks for exactly the column's type, so the rows write qint64(1) rather than a
        // plain 1, which would be an int.
        QTest::addColumn<qint64>("lanes");
        QTest::addColumn<int>("saltBytes");
        // One lane with a 16-byte salt goes through libsodium; the others through libargon2's context
        // call with our allocator. Each is checked against libargon2's plain call.
        QTest::newRow("product parameters") << qint64(1) << 16;
        QTest::newRow("two lanes") << qint64(2) << 16;
        QTest::newRow("8-byte salt") << qint64(1) << 8;
    }

    void argon2idMatchesAnIndependentImplementation()
    {
        QFETCH(qint64, lanes);
        QFETCH(int, saltBytes);
        // generate() gives the salt and the default costs; just the lanes and the salt's length
        // are changed per row.
        KdfParams params = KdfParams::generate();
        params.parallelism = lanes;
        // The reference call below takes its salt from params too, so both sides hash the same
        // shortened bytes.
        params.salt = params.salt.left(saltBytes);
        // The key must come from the UTF-8 bytes of the password. The last character takes two
        // UTF-16 units in the QString and four bytes in UTF-8, so another encoding would give
        // another key.
        const QString password = QStringLiteral("kata sandi ümlaut 🔑");
        const QByteArray utf8 = password.toUtf8();
        unsigned char expected[32];
        // Passes (3) and memory (65536 KiB) are written out here while deriveKeyNow() takes them
        // from generate(). A change of those defaults therefore fails this test until the numbers
        // here follow.
        QCOMPARE(argon2id_hash_raw(3, 65536, uint32_t(lanes), utf8.constData(), std::size_t(utf8.size()),
                                   params.salt.constData(), std::size_t(params.salt.size()), expected, sizeof expected),
                 int(ARGON2_OK));
        const SecureBytes key = VaultCrypto::deriveKeyNow(password, params);
        QCOMPARE(key.toByteArray(), QByteArray(reinterpret_cast<const char*>(expected), 32));
    }

    // A large mapping asked to be populated whole (libsodium's Argon2 memory) is placed by the
    // program's own mmap(): every page asked for is there, zeroed and writable, munmap takes the block
    // back (the program may keep it for the next mapping of its length: that one still reads as
    // zeros, and a block cut into by a partial munmap is never handed out again), and a mapping that
    // cannot be made still fails as mmap() fails.
    void populatedLargeMappings()
    {
        keepDerivationMemory();
        constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
        constexpr std::size_t kHuge = std::size_t(2) << 20;
        const auto fresh = [](std::size_t length) {
            auto* block = static_cast<char*>(mmap(nullptr, length, PROT_READ | PROT_WRITE, kFlags, -1, 0));
            if (block == MAP_FAILED)
                return static_cast<char*>(nullptr);
            for (std::size_t at = 0; at < length; at += 4096) {
                if (block[at] != '\0' || block[length - 1] != '\0')
                    return static_cast<char*>(nullptr);
                block[at] = 'x';
            }
            block[length - 1] = 'x';
            return block;
        };
        // The same length twice (the second may be the first block again), then another length.
        for (const std::size_t length :
             {std::size_t(8) << 20, std::size_t(8) << 20, (std::size_t(9) << 20) + 4096, std::size_t(8) << 20}) {
            char* block = fresh(length);
            QVERIFY(block);
            QCOMPARE(munmap(block, length), 0);
        }
        // Given back in two parts: the next block of that length is whole, zeroed and writable.
        for (int round = 0; round < 2; ++round) {
            char* block = fresh(std::size_t(8) << 20);
            QVERIFY(block);
            QCOMPARE(munmap(block, kHuge), 0);
            QCOMPARE(munmap(block + kHuge, (std::size_t(8) << 20) - kHuge), 0);
            // Another mapping of that length in the same place is unmapped as it is (a read-only one
            // would fault if it were taken for a block of ours and wiped).
            void* other =
                mmap(block, std::size_t(8) << 20, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            QCOMPARE(other, static_cast<void*>(block));
            QCOMPARE(munmap(other, std::size_t(8) << 20), 0);
        }
        char* last = fresh(std::size_t(8) << 20);
        QVERIFY(last);
        QCOMPARE(munmap(last, std::size_t(8) << 20), 0);
        errno = 0;
        QCOMPARE(mmap(nullptr, std::size_t(1) << 56, PROT_READ | PROT_WRITE, kFlags, -1, 0), MAP_FAILED);
        QCOMPARE(errno, ENOMEM);
    }

    void aesGcmMatchesNistVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("cipherText");
        QTest::addColumn<QByteArray>("tag");
        // GCM specification test cases 13, 14 and 15.
        const QByteArray zeroKey(32, '\0');
        const QByteArray zeroNonce(12, '\0');
        // Without plain text the cipher text is empty too, yet there is still a tag to compare.
        QTest::newRow("empty") << zeroKey << zeroNonce << QByteArray() << QByteArray()
                               << hex("530f8afbc74536b9a963b4f1c4cb738b");
        QTest::newRow("one block") << zeroKey << zeroNonce << QByteArray(16, '\0')
                                   << hex("cea7403d4d606b6e074ec5d3baf39d18")
                                   << hex("d0d1c8a799996bf0265b98b5d48ab919");
        QTest::newRow("four blocks") << hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
                                     << hex("cafebabefacedbaddecaf888")
                                     << hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                            "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
                                     << hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                            "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad")
                                     << hex("b094dac5d93471bdec1a502270e3cc6c");
    }

    // Sealing a copy of the text and sealing a buffer in place give the known cipher text and tag; in
    // place, the cipher text is written over the plain text in the same buffer.
    void aesGcmMatchesNistVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, cipherText);
        QFETCH(QByteArray, tag);
        const SecureBytes secureKey(key);
        // The view overload must leave plaintext as it is, since it is compared again after
        // open().
        const Sealed sealed = crypto_detail::sealWithNonce(secureKey, nonce, QByteArrayView(plaintext));
        QCOMPARE(sealed.cipherText, cipherText);
        QCOMPARE(sealed.mac, tag);
        QCOMPARE(VaultCrypto::open(secureKey, sealed), plaintext);

        // Built from pointer and size to get a buffer of its own. A plain copy would share its
        // bytes with plaintext, and writing to it would first move it to another address.
        QByteArray buffer(plaintext.constData(), plaintext.size());
        const char* const bytes = buffer.constData();
        const Sealed inPlace = crypto_detail::sealWithNonce(secureKey, nonce, std::move(buffer));
        QCOMPARE(inPlace.cipherText, cipherText);
        QCOMPARE(inPlace.mac, tag);
        // An empty text has no bytes to write over, so its address tells nothing.
        if (!plaintext.isEmpty())
            QCOMPARE(inPlace.cipherText.constData(), bytes);
    }

    void alteredSealOrWrongKeyIsWrongPassword_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("bit");
        for (const char* part : {"nonce", "cipherText", "mac"}) {
            QTest::addRow("%s first bit", part) << QString::fromLatin1(part) << 0;
            QTest::addRow("%s last bit", part) << QString::fromLatin1(part) << -1;
        }
        // "key" names no part of the seal, so the test finds no target and alters the key instead;
        // the bit column is not used in this row.
        QTest::addRow("other key") << QStringLiteral("key") << 0;
    }

    void alteredSealOrWrongKeyIsWrongPassword()
    {
        QFETCH(QString, part);
        QFETCH(int, bit);
        SecureBytes key = keyFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        Sealed sealed = VaultCrypto::seal(key, "{\"entries\":[]}");
        QByteArray* target = part == QLatin1String("nonce")        ? &sealed.nonce
                             : part == QLatin1String("cipherText") ? &sealed.cipherText
                             : part == QLatin1String("mac")        ? &sealed.mac
                                                                   : nullptr;
        if (target) {
            // Bits count from the lowest bit of the first byte, and -1 means the last one. For the
            // 16-byte mac that is 16 * 8 - 1 = 127, which is bit 7 of byte 15.
            const int index = bit < 0 ? int(target->size() * 8 - 1) : bit;
            (*target)[index / 8] = char((*target)[index / 8] ^ (1 << (index % 8)));
        } else {
            key.data()[31] ^= 1;
        }
        // The tag depends on key, nonce and cipher text together, so a change in one of them looks
        // the same as a wrong password.
        QVERIFY_THROWS_EXCEPTION(WrongPasswordException, (void)VaultCrypto::open(key, sealed));
    }

    void everySealDrawsANewNonce()
    {
        // GCM loses its protection when a nonce is used twice with one key, so sealing the same
        // text again must give another nonce and with it another cipher text.
        const SecureBytes key(QByteArray(32, '\x07'));
        const Sealed a = VaultCrypto::seal(key, "same text");
        const Sealed b = VaultCrypto::seal(key, "same text");
        QCOMPARE(a.nonce.size(), 12);
        QCOMPARE(a.mac.size(), 16);
        QVERIFY(a.nonce != b.nonce);
        QVERIFY(a.cipherText != b.cipherText);
    }

    void derivationRefusesParametersOutsideBounds_data()
    {
        QTest::addColumn<qint64>("memoryKiB");
        QTest::addColumn<qint64>("iterations");
        QTest::addColumn<qint64>("parallelism");
        // The large values also catch a check made after narrowing: 2^40 cut to 32 bits would be
        // 0.
        QTest::newRow("memory 2^40") << (qint64(1) << 40) << qint64(3) << qint64(1);
        QTest::newRow("iterations 2^31") << qint64(65536) << (qint64(1) << 31) << qint64(1);
        QTest::newRow("lanes 2^24") << qint64(65536) << qint64(3) << (qint64(1) << 24);
        QTest::newRow("zero memory") << qint64(0) << qint64(3) << qint64(1);
        QTest::newRow("zero passes") << qint64(65536) << qint64(0) << qint64(1);
        QTest::newRow("zero lanes") << qint64(65536) << qint64(3) << qint64(0);
        QTest::newRow("negative") << qint64(-1) << qint64(3) << qint64(1);
        // 2^20 KiB is 1 GiB; with 64 passes over it the derivation would fill 64 GiB in all.
        QTest::newRow("1 GiB x 64 passes") << qint64(1 << 20) << qint64(64) << qint64(1);
    }

    void derivationRefusesParametersOutsideBounds()
    {
        QFETCH(qint64, memoryKiB);
        QFETCH(qint64, iterations);
        QFETCH(qint64, parallelism);
        KdfParams params = KdfParams::generate();
        params.memoryKiB = memoryKiB;
        params.iterations = iterations;
        params.parallelism = parallelism;
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)test::await(VaultCrypto::deriveKey("x", params)));
    }

    void eventLoopRunsWhileDeriving()
    {
        // Derivation runs on a worker: a 5 ms timer on this thread keeps firing throughout.
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        int ticks = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // The first tick is left out of longestGap because its wait includes starting the
            // derivation. With at least three ticks, two or more gaps have been measured.
            if (ticks++ > 0)
                longestGap = std::max(longestGap, sinceTick.elapsed());
            sinceTick.restart();
        });
        ticker.start();
        sinceTick.start();
        QElapsedTimer total;
        total.start();
        const SecureBytes key = test::await(VaultCrypto::deriveKey("password", KdfParams::generate()));
        const qint64 derivation = total.elapsed();
        QCOMPARE(key.size(), std::size_t(32));
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
        // The bound is relative so that it holds on fast and slow machines: a derivation of 90 ms
        // allows a gap of at most 29 ms. Deriving on this thread would hold back the ticks until
        // it was done.
        QVERIFY2(longestGap * 3 < derivation,
                 qPrintable(QStringLiteral("gap %1 ms, derivation %2 ms").arg(longestGap).arg(derivation)));
    }
};

QTEST_GUILESS_MAIN(TestVaultCrypto)
#include "tst_vault_crypto.moc"

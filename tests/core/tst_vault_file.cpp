#include "core/base/base64.h"
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/vault/vault_envelope.h"
#include "core/vault/vault_payload.h"
#include "core/vault/vault_reader.h"
#include "core/vault/vault_store.h"
#include "tests/support/parsed_document.h"

#include "tests/support/await_task.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/payload_document.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cstring>
#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ombrel;
using test::await;
using test::FaultyFileSystem;

namespace {

// Envelopes from here differ just in the five bytes of cipher text, so fill tells which save a
// file holds. Nothing is really encrypted; the envelope and store code tested here does not open
// the seal.
VaultEnvelope sampleEnvelope(char fill)
{
    VaultEnvelope envelope;
    envelope.kdf.salt = QByteArray(16, 's');
    envelope.sealed = {QByteArray(12, 'n'), QByteArray(5, fill), QByteArray(16, 'm')};
    return envelope;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask keeps the nine permission bits and drops the file type, so results compare directly
// with 0600 or 0700. A missing file gives -1, which matches no mode.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// How much memory beyond what it held before a child process needed at its peak to run work, in
// bytes; -1 when the child failed, -2 when the peak cannot be reset here, kNotMeasured in a sanitizer
// build. The child first hands freed memory back and resets its peak to its present size, so memory
// the test process held earlier neither counts nor hides what work needs.
constexpr qint64 kNotMeasured = -3;

// Runs work in a forked child and gets the growth back through a pipe. What work changes in memory
// stays in the child, so a caller that needs its result has to run it again in this process.
qint64 peakMemoryGrowth(const std::function<void()>& work)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators keep freed blocks in quarantine and add shadow memory, so a peak
    // there measures them more than the reader: the bound is checked in the plain build.
    Q_UNUSED(work);
    return kNotMeasured;
#else
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::malloc_trim(0);
        // Writing "5" to clear_refs makes Linux set the process's peak resident size back to its
        // present size. Without it, an earlier and higher peak would hide what work adds.
        const int refs = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
        const bool reset = refs >= 0 && ::write(refs, "5", 1) == 1;
        // Stays -2 when the reset failed; work is then not run, as its figure would mean nothing.
        qint64 growth = -2;
        if (reset) {
            rusage before{};
            ::getrusage(RUSAGE_SELF, &before);
            work();
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            // Linux gives ru_maxrss in KiB: a peak going from 20000 to 52000 is a growth of 32000
            // * 1024 = 32768000 bytes.
            growth = qint64(after.ru_maxrss - before.ru_maxrss) * 1024;
        }
        // The child leaves through _exit(), which skips exit handlers and buffered output copied
        // from the parent; the test's report would otherwise be written twice.
        const bool sent = ::write(fds[1], &growth, sizeof growth) == ssize_t(sizeof growth);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent has closed its own writing end first. If the child dies before it answers, the
    // read then ends with no bytes and gives -1 instead of waiting for ever.
    qint64 growth = -1;
    if (child < 0 || ::read(fds[0], &growth, sizeof growth) != ssize_t(sizeof growth))
        growth = -1;
    ::close(fds[0]);
    // Waiting just reaps the child. Its status is not looked at, because a missing answer on the
    // pipe already tells of a failure.
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return growth;
#endif
}

// Sets or clears the immutable attribute of a file or directory, as chattr +i / -i does.
bool setImmutable(const QString& path, bool immutable)
{
    // Reading access is enough, as the attribute is changed through ioctl on the descriptor, and a
    // directory can be opened this way too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The other attributes are read first and written back unchanged; only the immutable bit
        // is set or cleared.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// The envelope read from bytes, as its JSON text, or the message of the FormatError.
QString outcomeOf(const std::function<VaultEnvelope()>& read)
{
    // Just FormatError becomes text. An exception of another type passes through and fails the
    // test, so a reader cannot hide one behind a matching message.
    try {
        return QString::fromStdString(read().toJson().dump());
    } catch (const FormatError& error) {
        return QStringLiteral("FormatError: ") + QString::fromUtf8(error.what());
    }
}

// The payload read from text, as the entries' and settings' JSON, or the message of the FormatError.
QString outcomeOf(const std::function<VaultPayload()>& read)
{
    try {
        const VaultPayload payload = read();
        QByteArray text = QByteArray::fromStdString(payload.settings.toJson().dump());
        for (const Entry& entry : payload.entries)
            text.append('\n').append(test::normalizedJson(entry));
        return QString::fromUtf8(text);
    } catch (const FormatError& error) {
        return QStringLiteral("FormatError: ") + QString::fromUtf8(error.what());
    }
}

// The text in an array with the reader's padding after it, as the decryption hands a payload over:
// read in place (a long one in two parts at once).
QByteArray padded(const QByteArray& text)
{
    QByteArray bytes = vaultreader::paddedArray(text.size());
    std::memcpy(bytes.data(), text.constData(), std::size_t(text.size()));
    return bytes;
}

// count entries as the program writes them, titled "Entry 0000", "entry 0001", "Entry 0002", ... (in
// title order), about 300 bytes each, separated by commas.
QByteArray largeEntries(int count)
{
    // The text has no comma at its end and no brackets, so callers can put it into a list of their
    // own; a count of 0 gives an empty text.
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        // The id is i in 16 hex digits, so 255 ends in "00ff". Titles change case from one to the
        // next, so they are in order just for a comparison that ignores case. The four padded
        // digits keep that order up to 9999. Quotes and a backslash in the notes make the reader
        // handle escapes in each entry.
        Entry::Builder()
            .id(QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')))
            .title(QStringLiteral("%1 %2")
                       .arg(i % 2 ? QStringLiteral("entry") : QStringLiteral("Entry"))
                       .arg(i, 4, 10, QLatin1Char('0')))
            .username(QStringLiteral("user%1@example.org").arg(i))
            .password(QStringLiteral("pw-%1-secret").arg(i))
            .url(QStringLiteral("https://example.org/%1").arg(i))
            .notes(QStringLiteral("note \"%1\" \\ end").arg(i))
            .createdAt(1'700'000'000'000'000 + i)
            .updatedAt(1'700'000'000'000'000 + i)
            .passwordChangedAt(1'700'000'000'000'000)
            .build()
            .appendJson(text);
    }
    return text;
}

// The exact bytes of sampleEnvelope('x'). Many rows below are made by replacing a piece of this
// text, and replace() changes nothing when the piece is not found, so a change here means checking
// the pieces those rows look for.
const QByteArray kValid = R"({"format":"tavo-vault","version":1,"kdf":{"algorithm":"argon2id","memoryKiB":65536,)"
                          R"("iterations":3,"parallelism":1,"salt":"c3Nzc3Nzc3Nzc3Nzc3Nzcw=="},"nonce":)"
                          R"("bm5ubm5ubm5ubm5u","cipherText":"eHh4eHg=","mac":"bW1tbW1tbW1tbW1tbW1tbQ=="})";

} // namespace

class TestVaultFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Held by the store as well, so that a test can order a failure from the very object the store
    // writes through.
    std::shared_ptr<FaultyFileSystem> m_fs;
    std::unique_ptr<VaultStore> m_store;

private Q_SLOTS:
    // Every test runs with each of the parser's kernels the reader may use here.
    void initTestCase_data()
    {
        QTest::addColumn<bool>("portable");
        QTest::newRow("portable kernel") << true;
        if (vaultreader::TEST_avx2KernelAvailable())
            QTest::newRow("AVX2 kernel") << false;
    }

    void init()
    {
        QFETCH_GLOBAL(bool, portable);
        vaultreader::TEST_usePortableKernel(portable);
        QVERIFY(m_dir.isValid());
        m_fs = std::make_shared<FaultyFileSystem>();
        const QString dir = m_dir.path() + QStringLiteral("/nested/ombrel");
        m_store = std::make_unique<VaultStore>([dir] { return dir; }, m_fs);
    }

    void cleanup() { QDir(m_dir.path() + QStringLiteral("/nested")).removeRecursively(); }

    void envelopeBytesAreExact()
    {
        // Fixes the written form to the byte, with its member order, missing blanks and padded
        // Base64; then the same bytes must read back to equal parts.
        QCOMPARE(sampleEnvelope('x').toBytes(), kValid);
        const VaultEnvelope read = VaultEnvelope::fromBytes(kValid);
        QCOMPARE(read.kdf, sampleEnvelope('x').kdf);
        QCOMPARE(read.sealed, sampleEnvelope('x').sealed);
    }

    // The cipher text's decoder must accept and give exactly what Qt's strict decoder does.
    void base64DecodesAsQtStrictDecoder_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Mostly texts at the edge of the rules: bits left over under the padding, padding too
        // early or followed by more, blanks, the URL alphabet. The literal with \x80 is split
        // because the letters after it are hex digits and would join the escape.
        for (const char* text : {"", "QQ==", "QUI=", "QUJD", "QR==", "QUN=", "Q===", "====", "QQ=A",
                                 "QUJ=RA==", "Q Q=", "QUJD\n", "QUJ", "-_==",
                                 "QUJD\x80"
                                 "AAA",
                                 "+/+/", "QUJDRA=="})
            QTest::addRow("\"%s\"", text) << QByteArray(text);
        // Built by size, since a row made from a char pointer as above would end at the first NUL.
        QTest::newRow("NULs") << QByteArray(4, '\0');
        QByteArray bytes;
        // Growing one byte at a time gives each padding length in turn. As 37 is odd, i * 37 runs
        // through all 256 byte values within the first 256 steps.
        for (int i = 0; i < 300; ++i) {
            bytes.append(char(i * 37));
            QTest::addRow("%d random bytes", i + 1) << bytes.toBase64();
        }
        // A long text is decoded in two halves at once; the group where the first half stops is the
        // one before the middle group.
        QByteArray longBytes(3 << 18, Qt::Uninitialized);
        for (qsizetype i = 0; i < longBytes.size(); ++i)
            longBytes[i] = char(i * 7919 >> 3);
        const QByteArray longText = longBytes.repeated(3).toBase64(); // 786 432 groups, halves at 393 216
        QTest::newRow("long") << longText;
        // Replaces the last group by one that holds a single byte, so that padding is met at the
        // end of the second half.
        QTest::newRow("long, padded") << longText.left(longText.size() - 4) + "QQ==";
        // The bad character stands at the very start, at the last character of the first half
        // (393215 * 4 + 3 = 1572863), at the first of the second half (1572864) and at the very
        // end. An error in either half must make the whole text fail.
        for (const qsizetype at :
             {qsizetype(0), qsizetype(393'215) * 4 + 3, qsizetype(393'216) * 4, longText.size() - 1})
            QTest::addRow("long, bad character at %lld", qlonglong(at)) << QByteArray(longText).replace(at, 1, "*");
    }

    void base64DecodesAsQtStrictDecoder()
    {
        QFETCH(QByteArray, text);
        const auto qt =
            QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        const std::optional<QByteArray> expected =
            text.size() % 4 == 0 && qt ? std::optional<QByteArray>(qt.decoded) : std::nullopt;
        QCOMPARE(decodeBase64(QByteArrayView(text)), expected);
        QCOMPARE(isBase64(QByteArrayView(text)), expected.has_value());
        // Decoded in its own buffer, into the text's place and into a place before it.
        for (const qsizetype before : {0, 5}) {
            QByteArray buffer = QByteArray(before, '#') + text;
            const auto length = decodeBase64InPlace(buffer.data() + before, text.size(), buffer.data());
            QCOMPARE(length.has_value(), expected.has_value());
            if (length)
                QCOMPARE(buffer.left(*length), *expected);
        }
    }

    void foreignFilesAreReadAsWritten()
    {
        // Other parameters, version 2, extra members, members in another order.
        const QByteArray foreign =
            R"({"mac":"bW1tbW1tbW1tbW1tbW1tbQ==","version":2,"extra":[1,2],"kdf":{"salt":"c2FsdHNhbHQ=",)"
            R"("parallelism":2,"iterations":4,"memoryKiB":32768,"algorithm":"argon2id"},"nonce":"bm5ubm5ubm5ubm5u",)"
            R"("cipherText":"","format":"tavo-vault"})";
        const VaultEnvelope envelope = VaultEnvelope::fromBytes(foreign);
        QCOMPARE(envelope.kdf.memoryKiB, 32768);
        QCOMPARE(envelope.kdf.iterations, 4);
        QCOMPARE(envelope.kdf.parallelism, 2);
        // A salt of 8 bytes is accepted, while the "short salt" row of the next test, with 2
        // bytes, is refused.
        QCOMPARE(envelope.kdf.salt, QByteArray("saltsalt"));
        QVERIFY(envelope.sealed.cipherText.isEmpty());
    }

    void badFilesGiveFormatErrors_data()
    {
        // The message tells which kind of fault was met. A value of the wrong type is damage, a
        // whole number out of range is an unsupported parameter: 65536 written as a text gives the
        // first, 0 gives the second.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString notVault = QStringLiteral("Not a ombrel vault");
        const QString algorithm = QStringLiteral("Unsupported key derivation algorithm");
        const QString parameters = QStringLiteral("Unsupported key derivation parameters");
        const QString damaged = QStringLiteral("Damaged vault file");
        const auto with = [](const char* from, const char* to) { return QByteArray(kValid).replace(from, to); };
        QTest::newRow("empty") << QByteArray() << notVault;
        QTest::newRow("truncated") << kValid.left(kValid.size() / 2) << notVault;
        QTest::newRow("not JSON") << QByteArray("\x89PNG\r\n") << notVault;
        QTest::newRow("array") << QByteArray("[1,2]") << notVault;
        // 100000 open brackets must end in a normal error; a reader that called itself for each
        // level without a limit could run out of stack.
        QTest::newRow("deep nesting") << QByteArray(100000, '[') << notVault;
        QTest::newRow("other format") << with("tavo-vault", "keepass") << notVault;
        QTest::newRow("format not a string") << with("\"tavo-vault\"", "1") << notVault;
        QTest::newRow("other algorithm") << with("argon2id", "scrypt") << algorithm;
        // The replacement keeps the JSON well formed: the old members of kdf now belong to "x",
        // and kdf itself is a text.
        QTest::newRow("kdf not an object") << with("\"kdf\":{", "\"kdf\":\"argon2id\",\"x\":{") << algorithm;
        QTest::newRow("bad base64") << with("eHh4eHg=", "eHh4e*g=") << damaged;
        QTest::newRow("unpadded base64") << with("eHh4eHg=", "eHh4eHg") << damaged;
        QTest::newRow("memory as text") << with("65536", "\"65536\"") << damaged;
        QTest::newRow("memory fraction") << with("65536", "65536.5") << damaged;
        QTest::newRow("memory 2^40") << with("65536", "1099511627776") << parameters;
        // The largest unsigned 64-bit number. Taken as a signed one it would be -1, so the range
        // has to be judged without such a wrap.
        QTest::newRow("memory 2^64") << with("65536", "18446744073709551615") << parameters;
        QTest::newRow("iterations 2^31") << with("\"iterations\":3", "\"iterations\":2147483648") << parameters;
        QTest::newRow("lanes 2^24") << with("\"parallelism\":1", "\"parallelism\":16777216") << parameters;
        QTest::newRow("zero memory") << with("65536", "0") << parameters;
        QTest::newRow("short salt") << with("c3Nzc3Nzc3Nzc3Nzc3Nzcw==", "c3M=") << parameters;
        QTest::newRow("missing mac") << with(",\"mac\":\"bW1tbW1tbW1tbW1tbW1tbQ==\"", "") << damaged;
        QTest::newRow("short nonce") << with("bm5ubm5ubm5ubm5u", "bm5u") << damaged;
    }

    void badFilesGiveFormatErrors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QElapsedTimer timer;
        timer.start();
        try {
            (void)VaultEnvelope::fromBytes(bytes);
            QFAIL("no error");
        } catch (const FormatError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
        // Refusing a file must not start a costly derivation, however large the parameters it
        // names.
        QVERIFY(timer.elapsed() < 1000);
    }

    // The reader keeps only the envelope's members, yet must read every file exactly as a parsed
    // document of it does: same envelope or same message, whatever the JSON around the members.
    void readerAgreesWithParsedDocument_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const auto extra = [](const QByteArray& value) {
            return QByteArray(kValid).insert(1, "\"extra\":" + value + ",");
        };
        const auto with = [](const char* from, const char* to) { return QByteArray(kValid).replace(from, to); };
        QTest::newRow("as written") << kValid;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + kValid;
        QTest::newRow("broken byte-order mark") << "\xEF\xBB" + kValid;
        QTest::newRow("blanks around") << " \t\r\n" + kValid + "\n ";
        QTest::newRow("text after the object") << kValid + "x";
        QTest::newRow("second object") << kValid + kValid;
        QTest::newRow("NUL after the object") << kValid + QByteArray("\0x", 2);
        QTest::newRow("NUL, then deep nesting") << kValid + QByteArray("\0", 1) + QByteArray(9, '[');
        QTest::newRow("NUL inside") << QByteArray(kValid).insert(1, '\0');
        QTest::newRow("escaped format") << with("tavo-vault", "tavo\\u002dvault");
        QTest::newRow("escaped Base64") << with("eHh4eHg=", "eHh4\\u0065Hg=");
        QTest::newRow("format twice, last wins") << with("{\"format\"", "{\"format\":\"x\",\"format\"");
        QTest::newRow("format twice, last other") << QByteArray(kValid).insert(kValid.size() - 1, ",\"format\":\"x\"");
        QTest::newRow("kdf twice") << QByteArray(kValid).insert(1, "\"kdf\":{\"algorithm\":\"scrypt\"},");
        QTest::newRow("kdf member object, then repeated")
            << with("\"memoryKiB\"", "\"memoryKiB\":{\"a\":[1]},\"iterations\":{},\"memoryKiB\"");
        QTest::newRow("kdf member array") << with("\"iterations\":3", "\"iterations\":[3]");
        QTest::newRow("kdf array") << with("\"kdf\":{", "\"kdf\":[{");
        QTest::newRow("kdf members outside kdf") << extra(R"({"algorithm":"scrypt","salt":1})");
        QTest::newRow("envelope members nested") << extra(R"({"format":"x","mac":[],"kdf":{"memoryKiB":0}})");
        QTest::newRow("nonce as object") << with("\"bm5ubm5ubm5ubm5u\"", "{}");
        QTest::newRow("escapes") << extra("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u00e9\"");
        QTest::newRow("surrogate pair") << extra("\"\\ud83d\\ude00\"");
        QTest::newRow("lone high surrogate") << extra("\"\\ud83d\"");
        QTest::newRow("high surrogate, then not low") << extra("\"\\ud83d\\u0041\"");
        QTest::newRow("lone low surrogate") << extra("\"\\ude00\"");
        QTest::newRow("unknown escape") << extra("\"\\x\"");
        QTest::newRow("short unicode escape") << extra("\"\\u12\"");
        QTest::newRow("raw control character") << extra("\"a\x01\"");
        QTest::newRow("UTF-8 of four bytes") << extra("\"\xF0\x9F\x98\x80\"");
        QTest::newRow("overlong UTF-8") << extra("\"\xC0\xAF\"");
        QTest::newRow("UTF-8 surrogate") << extra("\"\xED\xA0\x80\"");
        QTest::newRow("UTF-8 above U+10FFFF") << extra("\"\xF4\x90\x80\x80\"");
        QTest::newRow("truncated UTF-8") << extra("\"\xE2\x82\"");
        QTest::newRow("stray continuation byte") << extra("\"\x80\"");
        QTest::newRow("numbers") << extra("[-0,0,1E+2,2.5e-3,-9223372036854775808,18446744073709551615]");
        QTest::newRow("integer beyond 64 bits") << with("65536", "18446744073709551616");
        QTest::newRow("negative beyond 64 bits") << with("65536", "-9223372036854775809");
        QTest::newRow("number beyond double") << extra("1e400");
        QTest::newRow("number below double") << extra("1e-400");
        QTest::newRow("leading zero") << extra("01");
        QTest::newRow("bare point") << extra("1.");
        QTest::newRow("leading point") << extra(".5");
        QTest::newRow("bare minus") << extra("-");
        QTest::newRow("plus sign") << extra("+1");
        QTest::newRow("exponent without digits") << extra("1e+");
        QTest::newRow("literals") << extra("[true,false,null]");
        QTest::newRow("broken literal") << extra("tru");
        QTest::newRow("literal with tail") << extra("nulls");
        QTest::newRow("trailing comma in array") << extra("[1,]");
        QTest::newRow("trailing comma in object") << extra(R"({"a":1,})");
        QTest::newRow("missing colon") << extra(R"({"a" 1})");
        QTest::newRow("number key") << extra("{1:2}");
        QTest::newRow("empty key, empty containers") << extra(R"({"":[[],{}]})");
        QTest::newRow("nesting 8 deep") << extra("[[[[[[[1]]]]]]]");
        QTest::newRow("nesting 9 deep") << extra("[[[[[[[[1]]]]]]]]");
        QTest::newRow("unclosed array") << extra("[1");
        QTest::newRow("colon after a value") << extra(R"("y":{"a":1})");
        QTest::newRow("colon after an element") << extra(R"(["y":1])");
        // The cipher text is cut out of the file for the parser: files where that cut is not the text.
        const QByteArray mac = "\"mac\":\"bW1tbW1tbW1tbW1tbW1tbQ==\"";
        QTest::newRow("cipher text twice") << with("\"cipherText\"", "\"cipherText\":\"QUJD\",\"cipherText\"");
        QTest::newRow("mac twice") << with(mac, mac + ",\"mac\":\"QUJD\"");
        QTest::newRow("mac before cipher text")
            << with(",\"cipherText\":\"eHh4eHg=\"", "").insert(1, "\"cipherText\":\"eHh4eHg=\",");
        QTest::newRow("cipher text in a nested object first") << extra("{\"cipherText\":\"QUJD\",\"mac\":\"x\"}");
        QTest::newRow("cipher text and mac only nested")
            << with(",\"cipherText\":\"eHh4eHg=\"," + mac, ",\"x\":{\"cipherText\":\"eHh4eHg=\"," + mac + "}");
        QTest::newRow("cipher text key escaped") << with("\"cipherText\"", "\"cipher\\u0054ext\"");
        QTest::newRow("long cipher text") << with("eHh4eHg=", QByteArray(2 << 20, 'A'));
        const QByteArray longText = QByteArray(1 << 16, 'A');
        QTest::newRow("long cipher text twice")
            << with("\"cipherText\"", "\"cipherText\":\"" + longText + "\",\"cipherText\"");
        QTest::newRow("long cipher text in a nested object first")
            << extra("{\"cipherText\":\"" + longText + "\",\"mac\":\"x\"}");
        QTest::newRow("long cipher text as a key") << extra("{\"cipherText\":\"" + longText + "\":1}");
        QTest::newRow("long cipher text, NUL inside") << with("eHh4eHg=", longText + QByteArray(1, '\0') + longText);
        QTest::newRow("long cipher text, control character inside") << with("eHh4eHg=", longText + "\t" + longText);
        QTest::newRow("long cipher text, no mac") << with("eHh4eHg=", longText).replace(",\"mac\"", ",\"mac2\"");
        QTest::newRow("long cipher text not UTF-8, other algorithm")
            << with("eHh4eHg=", longText + "\xff").replace("argon2id", "scrypt");
        QTest::newRow("long cipher text, escaped")
            << with("eHh4eHg=", "\\u0041" + QByteArray(3 << 18, 'B') + "\\/" + QByteArray(3 << 18, 'C') + "A=");
        QTest::newRow("long cipher text, escaped, bad character late")
            << with("eHh4eHg=", "\\u0041" + QByteArray(2 << 20, 'B').replace(3 << 19, 1, "*") + "AAA");
        QTest::newRow("long cipher text, bad character late")
            << with("eHh4eHg=", QByteArray(2 << 20, 'A').replace(3 << 19, 1, "*"));
    }

    void readerAgreesWithParsedDocument()
    {
        QFETCH(QByteArray, bytes);
        const QString expected =
            outcomeOf([&] { return VaultEnvelope::fromJson(test::parseJsonText(bytes, 8, "Not a ombrel vault")); });
        QCOMPARE(outcomeOf([&] { return VaultEnvelope::fromBytes(bytes); }), expected);
        // The file's own array taken over: the cipher text decoded in its place.
        QCOMPARE(outcomeOf([&] { return VaultEnvelope::fromBytes(padded(bytes)); }), expected);
        // As the store reads a file: decoded there unchecked, the file read again when that fails.
        QFile file(m_store->vaultPath());
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QCOMPARE(outcomeOf([&] { return await(m_store->read()); }), expected);
    }

    // Files as large as the store reads come from anywhere: rejecting one must cost memory in
    // proportion to its size, not the 20-fold a document tree of it costs.
    void hostileFilesAreRejectedInBoundedMemory_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        constexpr qsizetype kSize = qsizetype(16) << 20;
        const QString notVault = QStringLiteral("Not a ombrel vault");
        QTest::newRow("array of zeros") << "[" + QByteArray("0,").repeated(kSize / 2) + "0]" << notVault;
        // More tokens than any vault file holds: refused before the parser indexes them.
        QTest::newRow("zeros in another member")
            << R"({"format":"tavo-vault","x":[)" + QByteArray("0,").repeated(kSize / 2) + "0]}" << notVault;
        QByteArray members = "{";
        for (int i = 0; members.size() < kSize; ++i)
            members += "\"k" + QByteArray::number(i) + "\":0,";
        QTest::newRow("many members") << members + "\"k\":0}" << notVault;
        QTest::newRow("deep nesting") << "{\"x\":" + QByteArray(kSize, '[') << notVault;
        QTest::newRow("unterminated text") << "{\"cipherText\":\"" + QByteArray(kSize, 'A') << notVault;
        QTest::newRow("one long number") << "{\"x\":" + QByteArray(kSize, '9') + "}" << notVault;
        QTest::newRow("long cipher text, no mac") << QByteArray(kValid)
                                                         .replace("eHh4eHg=", QByteArray(kSize, 'A'))
                                                         .replace(",\"mac\":\"bW1tbW1tbW1tbW1tbW1tbQ==\"", "")
                                                  << QStringLiteral("Damaged vault file");
    }

    void hostileFilesAreRejectedInBoundedMemory()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // Measured first, in a child, before this process has held any memory the reading needs.
        const qint64 growth = peakMemoryGrowth([&] {
            try {
                (void)VaultEnvelope::fromBytes(bytes);
            } catch (const FormatError&) {
            }
        });
        if (growth == -2)
            QSKIP("cannot reset a process's peak memory here");
        if (growth != kNotMeasured) {
            QVERIFY(growth >= 0);
            // The input itself was there before the peak was reset and does not count. A file of
            // 16 MiB may thus cost up to 48 MiB more, where a 20-fold tree would take 320 MiB.
            QVERIFY2(growth < 3 * bytes.size(),
                     qPrintable(QStringLiteral("%1 MiB to reject %2 MiB").arg(growth >> 20).arg(bytes.size() >> 20)));
        }
        // Read again in this process, as the child sent back no more than its memory figure.
        QCOMPARE(outcomeOf([&] { return VaultEnvelope::fromBytes(bytes); }), "FormatError: " + message);
    }

    // The payload is read one entry at a time, yet must read as a document of the whole text does.
    void payloadReadsAsDocument_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray a = R"({"id":"a","title":"A","createdAt":"2024-05-01T00:00:00.000","updatedAt":)"
                             R"("2024-05-01T00:00:00.000","passwordChangedAt":"2024-05-01T00:00:00.000",)"
                             R"("history":[{"password":"old","changedAt":"2024-04-01T00:00:00.000","x":{}}],"x":[[]]})";
        const QByteArray b = QByteArray(a).replace("\"a\"", "\"b\"").replace("\"A\"", "null");
        const QByteArray bad = QByteArray(a).replace("\"title\":\"A\"", "\"title\":5");
        const QByteArray settings = R"("settings":{"pinSalt":"YWFh","pinHash":"YmJi","checkUpdates":false})";
        QTest::newRow("as written") << "{\"entries\":[" + a + "," + b + "]," + settings + ",\"savedAt\":\"x\"}";
        QTest::newRow("no entries") << QByteArray(R"({"entries":[]})");
        QTest::newRow("settings first, null") << "{\"settings\":null,\"entries\":[" + a + "]}";
        QTest::newRow("entries twice, last wins") << "{\"entries\":[" + bad + "],\"entries\":[" + b + "]}";
        QTest::newRow("entries twice, last not a list") << "{\"entries\":[" + a + "],\"entries\":{}}";
        QTest::newRow("settings twice") << "{\"settings\":[1],\"entries\":[]," + settings + "}";
        QTest::newRow("entries nested elsewhere") << "{\"x\":{\"entries\":[1]},\"entries\":[" + a + "]}";
        QTest::newRow("no entries member") << QByteArray(R"({"settings":{}})");
        QTest::newRow("entries an object") << "{\"entries\":{\"a\":" + a + "}}";
        QTest::newRow("not an object") << "[" + a + "]";
        QTest::newRow("not JSON") << QByteArray(R"({"entries":[)");
        QTest::newRow("not UTF-8") << QByteArray("{\"entries\":[],\"x\":\"\xff\"}");
        QTest::newRow("bad entry, then bad text") << "{\"entries\":[" + bad + "],\"x\":}";
        QTest::newRow("bad entry, then bad settings") << "{\"entries\":[" + bad + "],\"settings\":[1]}";
        QTest::newRow("first bad entry counts") << "{\"entries\":[" + a + ",0," + bad + "]}";
        QTest::newRow("bad history item") << "{\"entries\":[" + QByteArray(a).replace("\"old\"", "7") + "]}";
        QByteArray many = QByteArray(a).replace("\"title\":\"A\"", "\"title\":\"first\"");
        for (int i = 0; i < 40; ++i)
            many.insert(1, "\"m" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",");
        many.insert(many.size() - 1, ",\"m3\":[],\"title\":\"last\",\"id\":\"c\"");
        QTest::newRow("entry of many members, some twice") << "{\"entries\":[" + many + "]}";
        QTest::newRow("settings of many members, some twice")
            << "{\"entries\":[]," +
                   QByteArray(settings).replace("{", "{" + QByteArray("\"s\":0,").repeated(3) + many.mid(1, 400)) + "}";
        // Payloads as the program writes them, and the small departures from that form a reader that
        // takes the written form straight into entries must either read alike or leave to the strict one.
        const Entry tricky = Entry::Builder()
                                 .id(QStringLiteral("0123456789abcdef"))
                                 .title(QStringLiteral("quote \" backslash \\ newline \n tab \t bell \x01 slash /"))
                                 .username(QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC"))
                                 .password(QString(QChar(0xFEFF)) + QStringLiteral("starts with a byte-order mark"))
                                 .url(QStringLiteral("https://example.com/a?b=c"))
                                 .favorite(true)
                                 .createdAt(-62'135'596'800'000'001)
                                 .updatedAt(1'714'521'600'123'456)
                                 .passwordChangedAt(1'714'521'600'000'000)
                                 .history({{QStringLiteral("older"), 1'700'000'000'000'000}, {QString(), 0}})
                                 .breachCount(123'456'789'012'345'678)
                                 .build();
        const Entry plain = Entry::Builder(tricky).title(QString()).history({}).breachCount(0).favorite(false).build();
        QByteArray written = "{\"entries\":[";
        tricky.appendJson(written);
        plain.appendJson(written.append(','));
        written += "],\"settings\":{\"checkUpdates\":false},\"savedAt\":\"2024-05-01T00:00:00.000\"}";
        QTest::newRow("written entries") << written;
        const QByteArray c = R"({"id":"c","createdAt":"2024-05-01T00:00:00.000","updatedAt":"2024-05-01T00:00:00.000",)"
                             R"("passwordChangedAt":"2024-05-01T00:00:00.000"})";
        const auto entry = [&](const char* member) {
            return "{\"entries\":[" + QByteArray(c).insert(1, member) + "]}";
        };
        QTest::newRow("blanks everywhere")
            << "\n{ \"entries\" :\t[ " + QByteArray(c).replace(",", " ,\r\n ").replace(":", " : ") + " ] }\n";
        QTest::newRow("only the required members") << entry("");
        QTest::newRow("nulls") << entry(R"("title":null,"favorite":null,"history":null,"breachCount":null,)");
        QTest::newRow("escaped pair") << entry(R"("title":"\ud83d\ude00 \u00e9\/\u0000",)");
        QTest::newRow("escaped lone high surrogate") << entry(R"("title":"\ud83d",)");
        QTest::newRow("escaped lone low surrogate") << entry(R"("title":"\ude00",)");
        QTest::newRow("escaped high, then not low") << entry(R"("title":"\ud83d\u0041",)");
        QTest::newRow("escaped time") << entry(R"("url":"x",)").replace("2024-05", "2024\\u002d05");
        QTest::newRow("bad time") << entry("").replace("2024-05-01T", "2024-13-01T");
        QTest::newRow("count minus zero") << entry(R"("breachCount":-0,)");
        QTest::newRow("count negative") << entry(R"("breachCount":-7,)");
        QTest::newRow("count as float") << entry(R"("breachCount":3.0,)");
        QTest::newRow("count of 19 digits") << entry(R"("breachCount":9223372036854775807,)");
        QTest::newRow("count beyond 64 bits") << entry(R"("breachCount":92233720368547758070,)");
        QTest::newRow("count with leading zero") << entry(R"("breachCount":07,)");
        QTest::newRow("favorite as text") << entry(R"("favorite":"true",)");
        QTest::newRow("title as number") << entry(R"("title":1,)");
        QTest::newRow("member twice") << entry(R"("title":"first","title":"second",)");
        QTest::newRow("escaped member name") << entry(R"("t\u0069tle":"x",)");
        // A member given again keeps its first place, also for the unknown members after it.
        QTest::newRow("member twice, unknown members after each")
            << entry(R"("title":"a","x":1,"username":"u","title":"b","y":2,)");
        QTest::newRow("history item of three members")
            << entry(R"("history":[{"password":"p","changedAt":"2024-01-01T00:00:00.000","password":"q"}],)");
        QTest::newRow("history item without time") << entry(R"("history":[{"password":"p"}],)");
        QTest::newRow("colon after a member's value") << entry(R"("x":"y":[1],)");
        QTest::newRow("colon after a member's value, brackets realigned") << entry(R"("x":"y":[1]},)");
        QTest::newRow("colon after an element") << entry(R"("x":["y":[1]]],)");
        QTest::newRow("id missing") << "{\"entries\":[" + QByteArray(c).replace("\"id\":\"c\",", "") + "]}";
        QTest::newRow("savedAt not a text") << QByteArray(R"({"entries":[],"savedAt":[1]})");
        QTest::newRow("settings bad") << QByteArray(R"({"entries":[],"settings":{"pinSalt":7}})");
        QTest::newRow("text after the object") << QByteArray(R"({"entries":[]} x)");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"entries\":[]}");
        QTest::newRow("raw control character") << entry("\"title\":\"a\x01\",");
        QTest::newRow("nesting 32 deep") << "{\"entries\":[],\"x\":" + QByteArray(31, '[') + QByteArray(31, ']') + "}";
        QTest::newRow("nesting 33 deep") << "{\"entries\":[],\"x\":" + QByteArray(32, '[') + QByteArray(32, ']') + "}";
        // Long payloads in the written form, faults in different places: each must read as a document
        // of the whole text does.
        const QByteArray longEntries = largeEntries(5000);
        const QByteArray tail = "]," + settings + ",\"savedAt\":\"x\"}";
        const auto badAt = [&](double share) {
            QByteArray text = longEntries;
            const qsizetype at = text.indexOf("\"title\":", qsizetype(double(text.size()) * share));
            return text.replace(at, 8, "\"title\":5,\"x\":");
        };
        QTest::newRow("long") << "{\"entries\":[" + longEntries + tail;
        QTest::newRow("long, bad entry before the middle") << "{\"entries\":[" + badAt(0.3) + tail;
        QTest::newRow("long, bad entry after the middle") << "{\"entries\":[" + badAt(0.7) + tail;
        QTest::newRow("long, entries twice") << "{\"entries\":[" + longEntries + "],\"entries\":[" + b + tail;
        QTest::newRow("long, bad settings") << "{\"entries\":[" + longEntries + "],\"settings\":{\"pinSalt\":7}}";
        QTest::newRow("long, bad text at the end") << "{\"entries\":[" + longEntries + "]," + settings + ",}";
        QTest::newRow("long, a long text after the entries") << "{\"entries\":[" + largeEntries(500) + tail.chopped(1) +
                                                                    ",\"x\":\"" + QByteArray(longEntries.size(), 'x') +
                                                                    "\"}";
        // Many small objects where a reader of entries might not look for them.
        const QByteArray filler = QByteArray(R"({"s":"abcdefghijklmnopqrstuvwxyz"},)").repeated(40'000);
        QTest::newRow("long, many objects in the settings")
            << "{\"entries\":[" + c + "],\"settings\":{\"x\":[" + filler + "{\"id\":\"y\"}]}}";
        // A long payload is read in two parts at once, cut before an entry object after the middle:
        // objects that look like entries in another member must stay where they are.
        QTest::newRow("long, objects like entries in a later member")
            << "{\"entries\":[" + c + "],\"x\":[" + QByteArray(c + ",").repeated(8000) + c + "]}";
        QTest::newRow("long, many objects in a history")
            << "{\"entries\":[" + c + "," + QByteArray(c).insert(1, "\"history\":[" + filler + "{\"id\":\"y\"}],") +
                   "]}";
    }

    void payloadReadsAsDocument()
    {
        QFETCH(QByteArray, text);
        QCOMPARE(outcomeOf([&] { return VaultPayload::fromBytes(padded(text)); }),
                 outcomeOf([&] { return test::payloadFromDocument(text); }));
    }

    // A payload tells whether its entries stand in title order, so an opened vault need not sort them.
    void payloadKnowsItsTitleOrder_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("inOrder");
        const QByteArray entries = largeEntries(5000); // titles in order, some differing only in case
        const auto swapped = [&](double share) {
            // Titles "Entry 0000" ... ; the one at share of the text takes a title before all others.
            QByteArray text = entries;
            const qsizetype at = text.indexOf("\"title\":\"", qsizetype(double(text.size()) * share));
            return text.replace(at, 9, "\"title\":\"!");
        };
        QTest::newRow("short, in order") << "{\"entries\":[" + largeEntries(3) + "]}" << true;
        QTest::newRow("short, out of order")
            << "{\"entries\":[" + largeEntries(3).replace("Entry 0002", "a") + "]}" << false;
        QTest::newRow("long, in order") << "{\"entries\":[" + entries + "]}" << true;
        QTest::newRow("long, out of order early") << "{\"entries\":[" + swapped(0.2) + "]}" << false;
        QTest::newRow("long, out of order late") << "{\"entries\":[" + swapped(0.8) + "]}" << false;
        // One entry in the middle sorts before the one before it.
        QByteArray across = entries;
        const qsizetype cut = across.indexOf("},{\"id\":\"", across.size() / 2 + 12) + 2;
        across.replace(across.indexOf("\"title\":\"", cut), 9, "\"title\":\"!");
        QTest::newRow("long, out of order in the middle") << "{\"entries\":[" + across + "]}" << false;
    }

    void payloadKnowsItsTitleOrder()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, inOrder);
        const VaultPayload payload = VaultPayload::fromBytes(padded(text));
        QCOMPARE(payload.entries.size(), qsizetype(text.count("\"id\"")));
        QCOMPARE(payload.inTitleOrder, inOrder);
    }

    void payloadEntryOfManyMembers()
    {
        // 2 MB of members in one entry (a document of it would take minutes), the title given again last.
        QByteArray entry = R"({"id":"a","title":"first","createdAt":"2024-05-01T00:00:00.000","updatedAt":)"
                           R"("2024-05-01T00:00:00.000","passwordChangedAt":"2024-05-01T00:00:00.000")";
        // Counting in base 36 keeps the names short, so some 200 000 different members fit.
        // Comparing each name with all earlier ones would take time that grows with the square of
        // that.
        for (int i = 0; entry.size() < (2 << 20); ++i)
            entry += ",\"m" + QByteArray::number(i, 36) + "\":0";
        const VaultPayload payload = VaultPayload::fromBytes("{\"entries\":[" + entry + ",\"title\":\"last\"}]}");
        QCOMPARE(payload.entries.size(), 1);
        QCOMPARE(payload.entries[0].title(), QStringLiteral("last"));
    }

    // Only the holder of the key can write a payload, but a damaged or foreign one must still fail
    // as a format error rather than cost gigabytes first.
    void malformedPayloadIsRejectedInBoundedMemory()
    {
        const QByteArray zeros = "{\"entries\":[" + QByteArray("0,").repeated(8 << 20) + "0]}";
        const qint64 growth = peakMemoryGrowth([&] {
            try {
                (void)VaultPayload::fromBytes(zeros);
            } catch (const FormatError&) {
            }
        });
        if (growth == -2)
            QSKIP("cannot reset a process's peak memory here");
        if (growth != kNotMeasured) {
            QVERIFY(growth >= 0);
            QVERIFY2(growth < zeros.size(),
                     qPrintable(QStringLiteral("%1 MiB to reject %2 MiB").arg(growth >> 20).arg(zeros.size() >> 20)));
        }
        // Denser in tokens than any vault: refused whole, before the parser indexes them.
        QCOMPARE(outcomeOf([&] { return VaultPayload::fromBytes(zeros); }),
                 QStringLiteral("FormatError: Malformed vault payload"));
    }

    void backupFollowsEachSave()
    {
        const QString path = m_store->vaultPath();
        const QString backup = path + QStringLiteral(".bak");
        await(m_store->write(sampleEnvelope('1')));
        QVERIFY(!QFile::exists(backup)); // first save: nothing to back up
        const QByteArray first = readFile(path);

        await(m_store->write(sampleEnvelope('2')));
        QCOMPARE(readFile(backup), first); // ordinary save: the previous file
        const QByteArray second = readFile(path);
        QVERIFY(second != first);

        await(m_store->write(sampleEnvelope('3'), /*rekeyed=*/true));
        QCOMPARE(readFile(backup), readFile(path)); // re-key: the new file, no copy under the old key

        await(m_store->write(sampleEnvelope('4')));
        QCOMPARE(readFile(backup), sampleEnvelope('3').toBytes()); // files are replaced, never written in place

        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(backup), 0600);
        QCOMPARE(modeOf(m_store->directory()), 0700);
        // No temp file is left behind, also by the save that follows a re-key (the backup was then a
        // second name of the vault file).
        QCOMPARE(QDir(m_store->directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList(
                     {QStringLiteral("vault.lock"), QStringLiteral("vault.tavo"), QStringLiteral("vault.tavo.bak")}));
        // Each replaced backup is held open until the save is done, then let go on a worker: none is
        // still open once the workers are idle.
        QThreadPool::globalInstance()->waitForDone();
        QStringList open;
        for (const QFileInfo& fd :
             QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System)) {
            if (fd.symLinkTarget().startsWith(m_store->directory()))
                open.append(fd.symLinkTarget());
        }
        QCOMPARE(open, QStringList());
    }

    void failedWriteLeavesVaultUntouched_data()
    {
        // One row for each of three steps of a save, named by the file system call that is made to
        // fail.
        QTest::addColumn<FaultyFileSystem::Step>("step");
        QTest::newRow("temp file") << FaultyFileSystem::Step::writeDurably;
        QTest::newRow("backup") << FaultyFileSystem::Step::snapshot;
        QTest::newRow("rename") << FaultyFileSystem::Step::rename;
    }

    void failedWriteLeavesVaultUntouched()
    {
        QFETCH(FaultyFileSystem::Step, step);
        // Two saves come first so that both the vault and its backup exist and the step that makes
        // a backup has something to work on.
        await(m_store->write(sampleEnvelope('1')));
        await(m_store->write(sampleEnvelope('2')));
        const QByteArray before = readFile(m_store->vaultPath());
        // Set after the good saves, so that the failure falls on the third one.
        m_fs->failNext(step);
        QVERIFY_THROWS_EXCEPTION(FileError, await(m_store->write(sampleEnvelope('3'))));
        QCOMPARE(readFile(m_store->vaultPath()), before);
        // No partial temp file keeps the space a full disk needs for the next attempt.
        QVERIFY(!QFile::exists(m_store->vaultPath() + QStringLiteral(".tmp")));
        // The next save succeeds.
        await(m_store->write(sampleEnvelope('4')));
        // The same store is used again without being reset, so a failed save must leave nothing
        // behind in it that blocks the next.
        QCOMPARE(readFile(m_store->vaultPath()), sampleEnvelope('4').toBytes());
    }

    void readOnlyDirectoryFailsCleanly()
    {
        // Written first so that the directory exists before it is closed to changes.
        await(m_store->write(sampleEnvelope('1')));
        const QByteArray before = readFile(m_store->vaultPath());
        const QString dir = m_store->directory();
        // root ignores permission bits: make the directory immutable instead (ext4, xfs, btrfs).
        // The flag is set here rather than through chattr: a child process started from this
        // multi-threaded test confuses ThreadSanitizer about which process later starts threads.
        const bool root = ::geteuid() == 0;
        if (root && !setImmutable(dir, true))
            QSKIP("cannot make a directory read-only for root here");
        // 0500 still lets the owner list and enter the directory, but no file can be created or
        // renamed in it.
        if (!root)
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0500) == 0);
        QVERIFY_THROWS_EXCEPTION(FileError, await(m_store->write(sampleEnvelope('2'))));
        // Writing is allowed again before the last comparison, because cleanup() has to delete the
        // directory whatever that comparison finds.
        if (root)
            QVERIFY(setImmutable(dir, false));
        else
            ::chmod(QFile::encodeName(dir).constData(), 0700);
        QCOMPARE(readFile(m_store->vaultPath()), before);
    }

    void readingMissingOrHugeFilesFails()
    {
        // Reading an absent vault is an error, while exists() answers false without one, so a
        // first start can be told from a failed read.
        QVERIFY_THROWS_EXCEPTION(FileError, await(m_store->read()));
        QVERIFY(!await(m_store->exists()));
        await(m_store->write(sampleEnvelope('1')));
        QVERIFY(await(m_store->exists()));
        QCOMPARE(await(m_store->read()).sealed, sampleEnvelope('1').sealed);
    }

    // The blob is read member by member, yet must read as a document of it does.
    void touchBlobReadsAsDocument_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("texts") << QByteArray(R"({"masterAt":"2024-05-01T00:00:00.000","b":"\u00e9"})");
        QTest::newRow("empty") << QByteArray("{}");
        // A repeated name takes its last value, so "a" is expected to be "3".
        QTest::newRow("name twice") << QByteArray(R"({"a":"1","b":"2","a":"3"})");
        QTest::newRow("number, then text") << QByteArray(R"({"a":1,"a":"x"})");
        QTest::newRow("text, then number") << QByteArray(R"({"a":"x","a":null})");
        QTest::newRow("object member") << QByteArray(R"({"a":{}})");
        // Unlike the number two rows above, the array is a level of nesting of its own, so it may
        // fail the file although a text replaces it later.
        QTest::newRow("array member, then text") << QByteArray(R"({"a":[],"a":"x"})");
        QTest::newRow("not an object") << QByteArray(R"("a")");
        QTest::newRow("not JSON") << QByteArray(R"({"a":"x")");
    }

    void touchBlobReadsAsDocument()
    {
        QFETCH(QByteArray, bytes);
        const auto read = [](const std::function<TouchBlob()>& reader) -> std::optional<TouchBlob> {
            try {
                return reader();
            } catch (const FormatError&) {
                return std::nullopt;
            }
        };
        const std::optional<TouchBlob> expected = read([&] {
            const Json json = test::parseJsonText(bytes, 1, "damaged");
            if (!json.is_object())
                throw FormatError("damaged");
            TouchBlob blob;
            for (auto it = json.begin(); it != json.end(); ++it) {
                if (!it->is_string())
                    throw FormatError("damaged");
                blob.insert(toQString(it.key()), toQString(it->get<std::string>()));
            }
            return blob;
        });
        QCOMPARE(read([&] { return VaultStore::touchBlobFromBytes(bytes); }), expected);
    }

    void touchBlobOfManyMembers()
    {
        // A file of the largest size read, in as many members as fit (a document of it took half a minute).
        QByteArray bytes = "{";
        int members = 0;
        // The 32 bytes kept free are enough for the last numbered member, such as 13 bytes with a
        // six-digit name, and the 11 bytes that close the text, so the whole stays within the
        // limit.
        while (bytes.size() < VaultStore::kMaxTouchIdBytes - 32)
            bytes += "\"" + QByteArray::number(members++) + "\":\"x\",";
        bytes += "\"last\":\"y\"}";
        const TouchBlob blob = VaultStore::touchBlobFromBytes(bytes);
        // The numbered members and "last"; each name is different, so none may replace another.
        QCOMPARE(blob.size(), members + 1);
        QCOMPARE(blob.value(QStringLiteral("last")), QStringLiteral("y"));
    }

    void touchBlobFile()
    {
        // A missing blob is a normal state and gives an empty optional, whereas reading a missing
        // vault throws.
        QCOMPARE(await(m_store->readTouchId()), std::optional<TouchBlob>());
        await(m_store->deleteTouchId()); // nothing to delete: no error
        // With the vault written, the directory is there before the blob is saved into it.
        await(m_store->write(sampleEnvelope('1')));
        const TouchBlob blob{{QStringLiteral("masterAt"), QStringLiteral("2024-05-01T00:00:00.000")},
                             {QStringLiteral("sealed"), QStringLiteral("c2VhbGVk")}};
        await(m_store->writeTouchId(blob));
        QCOMPARE(modeOf(m_store->touchIdPath()), 0600);
        // Read back from the file, so writing and reading must agree on the form of the blob.
        QCOMPARE(await(m_store->readTouchId()), std::optional<TouchBlob>(blob));
        await(m_store->deleteTouchId());
        QVERIFY(!QFile::exists(m_store->touchIdPath()));

        // A member that is no text, a list in place of the object, a nested object and bytes that
        // are not JSON: all must give the same type of error.
        for (const QByteArray& bad :
             {QByteArray("{\"a\":1}"), QByteArray("[]"), QByteArray("{\"a\":{\"b\":\"c\"}}"), QByteArray("garbage")})
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)VaultStore::touchBlobFromBytes(bad));
    }
};

QTEST_GUILESS_MAIN(TestVaultFile)
#include "tst_vault_file.moc"

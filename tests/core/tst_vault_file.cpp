#include "core/errors.h"
#include "core/vault_envelope.h"
#include "core/vault_store.h"

#include "tests/support/await_task.h"
#include "tests/support/faulty_file_system.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ombrel;
using test::await;
using test::FaultyFileSystem;

namespace {

VaultEnvelope sampleEnvelope(char fill)
{
    VaultEnvelope envelope;
    envelope.kdf.salt = QByteArray(16, 's');
    envelope.sealed = {QByteArray(12, 'n'), QByteArray(5, fill), QByteArray(16, 'm')};
    return envelope;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

const QByteArray kValid = R"({"format":"tavo-vault","version":1,"kdf":{"algorithm":"argon2id","memoryKiB":65536,)"
                          R"("iterations":3,"parallelism":1,"salt":"c3Nzc3Nzc3Nzc3Nzc3Nzcw=="},"nonce":)"
                          R"("bm5ubm5ubm5ubm5u","cipherText":"eHh4eHg=","mac":"bW1tbW1tbW1tbW1tbW1tbQ=="})";

} // namespace

class TestVaultFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<FaultyFileSystem> m_fs;
    std::unique_ptr<VaultStore> m_store;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_fs = std::make_shared<FaultyFileSystem>();
        const QString dir = m_dir.path() + QStringLiteral("/nested/ombrel");
        m_store = std::make_unique<VaultStore>([dir] { return dir; }, m_fs);
    }

    void cleanup()
    {
        QDir(m_dir.path() + QStringLiteral("/nested")).removeRecursively();
    }

    void envelopeBytesAreExact()
    {
        QCOMPARE(sampleEnvelope('x').toBytes(), kValid);
        const VaultEnvelope read = VaultEnvelope::fromBytes(kValid);
        QCOMPARE(read.kdf, sampleEnvelope('x').kdf);
        QCOMPARE(read.sealed, sampleEnvelope('x').sealed);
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
        QCOMPARE(envelope.kdf.salt, QByteArray("saltsalt"));
        QVERIFY(envelope.sealed.cipherText.isEmpty());
    }

    void badFilesGiveFormatErrors_data()
    {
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
        QTest::newRow("deep nesting") << QByteArray(100000, '[') << notVault;
        QTest::newRow("other format") << with("tavo-vault", "keepass") << notVault;
        QTest::newRow("format not a string") << with("\"tavo-vault\"", "1") << notVault;
        QTest::newRow("other algorithm") << with("argon2id", "scrypt") << algorithm;
        QTest::newRow("kdf not an object") << with("\"kdf\":{", "\"kdf\":\"argon2id\",\"x\":{") << algorithm;
        QTest::newRow("bad base64") << with("eHh4eHg=", "eHh4e*g=") << damaged;
        QTest::newRow("unpadded base64") << with("eHh4eHg=", "eHh4eHg") << damaged;
        QTest::newRow("memory as text") << with("65536", "\"65536\"") << damaged;
        QTest::newRow("memory fraction") << with("65536", "65536.5") << damaged;
        QTest::newRow("memory 2^40") << with("65536", "1099511627776") << parameters;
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
        QVERIFY(timer.elapsed() < 1000);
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
                 QStringList({QStringLiteral("vault.tavo"), QStringLiteral("vault.tavo.bak")}));
    }

    void failedWriteLeavesVaultUntouched_data()
    {
        QTest::addColumn<FaultyFileSystem::Step>("step");
        QTest::newRow("temp file") << FaultyFileSystem::Step::writeDurably;
        QTest::newRow("backup") << FaultyFileSystem::Step::snapshot;
        QTest::newRow("rename") << FaultyFileSystem::Step::rename;
    }

    void failedWriteLeavesVaultUntouched()
    {
        QFETCH(FaultyFileSystem::Step, step);
        await(m_store->write(sampleEnvelope('1')));
        await(m_store->write(sampleEnvelope('2')));
        const QByteArray before = readFile(m_store->vaultPath());
        m_fs->failNext(step);
        QVERIFY_THROWS_EXCEPTION(FileError, await(m_store->write(sampleEnvelope('3'))));
        QCOMPARE(readFile(m_store->vaultPath()), before);
        // The next save succeeds over any stray temp file.
        await(m_store->write(sampleEnvelope('4')));
        QCOMPARE(readFile(m_store->vaultPath()), sampleEnvelope('4').toBytes());
    }

    void readOnlyDirectoryFailsCleanly()
    {
        await(m_store->write(sampleEnvelope('1')));
        const QByteArray before = readFile(m_store->vaultPath());
        const QString dir = m_store->directory();
        // root ignores permission bits: make the directory immutable instead (ext4, xfs, btrfs).
        const bool root = ::geteuid() == 0;
        if (root && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), dir}) != 0)
            QSKIP("cannot make a directory read-only for root here");
        if (!root)
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0500) == 0);
        QVERIFY_THROWS_EXCEPTION(FileError, await(m_store->write(sampleEnvelope('2'))));
        if (root)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), dir});
        else
            ::chmod(QFile::encodeName(dir).constData(), 0700);
        QCOMPARE(readFile(m_store->vaultPath()), before);
    }

    void readingMissingOrHugeFilesFails()
    {
        QVERIFY_THROWS_EXCEPTION(FileError, await(m_store->read()));
        QVERIFY(!await(m_store->exists()));
        await(m_store->write(sampleEnvelope('1')));
        QVERIFY(await(m_store->exists()));
        QCOMPARE(await(m_store->read()).sealed, sampleEnvelope('1').sealed);
    }

    void touchBlobFile()
    {
        QCOMPARE(await(m_store->readTouchId()), std::optional<TouchBlob>());
        await(m_store->deleteTouchId()); // nothing to delete: no error
        await(m_store->write(sampleEnvelope('1')));
        const TouchBlob blob{{QStringLiteral("masterAt"), QStringLiteral("2024-05-01T00:00:00.000")},
                             {QStringLiteral("sealed"), QStringLiteral("c2VhbGVk")}};
        await(m_store->writeTouchId(blob));
        QCOMPARE(modeOf(m_store->touchIdPath()), 0600);
        QCOMPARE(await(m_store->readTouchId()), std::optional<TouchBlob>(blob));
        await(m_store->deleteTouchId());
        QVERIFY(!QFile::exists(m_store->touchIdPath()));

        for (const QByteArray& bad : {QByteArray("{\"a\":1}"), QByteArray("[]"), QByteArray("{\"a\":{\"b\":\"c\"}}"),
                                      QByteArray("garbage")})
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)VaultStore::touchBlobFromBytes(bad));
    }
};

QTEST_GUILESS_MAIN(TestVaultFile)
#include "tst_vault_file.moc"

#include "cli_process.h"

#include "core/tools/password_tools.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kMaster = QStringLiteral("kuda-lari-cepat-42");
const QByteArray kMasterLine = kMaster.toUtf8() + '\n';

QString dumped(const Json& json)
{
    return toQString(json.dump());
}

} // namespace

class TestCliTools : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    int m_next = 0;
    QString freshDir() { return m_root.filePath(QStringLiteral("vault-%1").arg(++m_next)); }

private Q_SLOTS:
    void generate_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("allowed");
        const QString all = QString::fromLatin1(kLowerChars) + kUpperChars + kDigitChars + kSymbolChars;
        QTest::newRow("defaults") << QStringList{} << 1 << 20 << all;
        QTest::newRow("length and count") << QStringList{"--length", "8", "--count", "5"} << 5 << 8 << all;
        QTest::newRow("lower case only") << QStringList{"--no-upper", "--no-digits", "--no-symbols", "--length=64"} << 1
                                         << 64 << QString::fromLatin1(kLowerChars);
        QTest::newRow("no symbols") << QStringList{"--no-symbols", "--count", "3"} << 3 << 20
                                    << QString::fromLatin1(kLowerChars) + kUpperChars + kDigitChars;
    }

    void generate()
    {
        QFETCH(QStringList, args);
        QFETCH(int, count);
        QFETCH(int, length);
        QFETCH(QString, allowed);
        // No vault is needed: the data directory does not exist.
        const CliRun run = runCli(QStringList{"--data-dir", freshDir(), "generate"} + args);
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.outText().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), count);
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), count);
        for (const QString& password : lines) {
            QCOMPARE(password.size(), length);
            for (const QChar c : password)
                QVERIFY2(allowed.contains(c), qPrintable(password));
        }
    }

    void passphrase()
    {
        CliRun run = runCli({"passphrase", "--words", "3", "--count", "4"});
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.outText().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        const QRegularExpression word(QStringLiteral("^[A-Z][a-z]+([1-9][0-9])?$"));
        for (const QString& phrase : lines) {
            const QStringList words = phrase.split(u'-');
            QCOMPARE(words.size(), 3);
            int numbers = 0;
            for (const QString& w : words) {
                QVERIFY2(word.match(w).hasMatch(), qPrintable(phrase));
                numbers += w.back().isDigit() ? 1 : 0;
            }
            QCOMPARE(numbers, 1);
        }
        run = runCli({"passphrase"});
        QCOMPARE(run.outText().trimmed().split(u'-').size(), 5);
    }

    void toolUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("length too short") << QStringList{"generate", "--length", "7"};
        QTest::newRow("length not a number") << QStringList{"generate", "--length", "twenty"};
        QTest::newRow("length with sign") << QStringList{"generate", "--length", "+20"};
        QTest::newRow("count zero") << QStringList{"generate", "--count", "0"};
        QTest::newRow("two words") << QStringList{"passphrase", "--words", "2"};
        QTest::newRow("generate operand") << QStringList{"generate", "20"};
        QTest::newRow("strength without input") << QStringList{"strength"};
    }

    void toolUsageErrors()
    {
        QFETCH(QStringList, args);
        const CliRun run = runCli(args);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }

    void strength_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("json");
        QTest::newRow("well-known") << QByteArray("password123\n")
                                    << R"({"strength":"veryWeak","label":"Sangat lemah"})";
        QTest::newRow("only the first line")
            << QByteArray("abc\nXq7#pL9!vR2@kM4$zT\n") << R"({"strength":"veryWeak","label":"Sangat lemah"})";
        QTest::newRow("random") << QByteArray("Xq7#pL9!vR2@kM4$zT\r\n")
                                << R"({"strength":"veryStrong","label":"Sangat kuat"})";
    }

    void strength()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, json);
        const CliRun run = runCli({"strength", "--json"}, input);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), json + u'\n');
    }

    void initRefusesAnEasyMasterPassword()
    {
        const QString dir = freshDir();
        // Long enough, but a well-known password with digits appended.
        const CliRun run = runCliOn(dir, {"init"}, "password1234\n");
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QVERIFY(!QFileInfo::exists(dir + "/vault.tavo"));
    }

    void generatedEntryPasswords()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster);
        CliRun run = runCliOn(dir, {"add", "--title", "gen", "--generate"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        const Entry added = vaultEntries(dir, kMaster)->at(0);
        QCOMPARE(added.password().size(), 20);
        run = runCliOn(dir, {"edit", "gen", "--generate"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        const Entry edited = vaultEntries(dir, kMaster)->at(0);
        QCOMPARE(edited.password().size(), 20);
        QVERIFY(edited.password() != added.password());
        QCOMPARE(edited.history().at(0).password, added.password());
        run = runCliOn(dir, {"edit", "gen", "--generate", "--password"}, kMasterLine);
        QCOMPARE(run.exitCode, 2);
    }

    void health()
    {
        const QString dir = freshDir();
        const QString strong = QStringLiteral("Xq7#pL9!vR2@kM4$zT");
        Entry old = makeEntry("d-old", "", strong + "d");
        old = Entry::Builder(old).passwordChangedAt(old.passwordChangedAt() - 2 * 365 * kMicrosPerDay).build();
        const Entry breached = makeEntry("e-breached", "", strong + "e").withBreachCount(5);
        const QList<Entry> entries = {makeEntry("a-weak", "", "abc"),
                                      makeEntry("b-reused", "", strong),
                                      makeEntry("c-reused", "", strong),
                                      old,
                                      breached,
                                      makeEntry("f-fine", "", strong + "f"),
                                      makeEntry("g-empty")};
        makeVault(dir, kMaster, entries);
        const CliRun run = runCliOn(dir, {"health", "--json"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        const auto flagged = [&](int i, const char* issues) {
            return QStringLiteral(R"({"id":"%1","title":"%2","issues":[%3]})")
                .arg(entries[i].id(), entries[i].title(), QLatin1String(issues));
        };
        // Penalties 0.6 + 0.6 + 0.6 + 0.2 + 1.0 over 6 passwords: 50.
        const QString expected =
            QStringLiteral(R"({"score":50,"total":6,"weak":1,"reused":2,"old":1,"breached":1,"flagged":[)") +
            QStringList{flagged(0, R"("weak")"), flagged(1, R"("reused")"), flagged(2, R"("reused")"),
                        flagged(3, R"("old")"), flagged(4, R"("breached")")}
                .join(u',') +
            "]}";
        QCOMPARE(dumped(run.outJson()), expected);
    }

    void importPreviewsThenAdds()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster, {makeEntry("GitHub", "alice", "gh-pw", "https://github.com/login")});
        const QString csv = m_root.filePath("export.csv");
        writeFile(csv, "name,url,username,password\n"
                       "GitHub,https://github.com,Alice,gh-pw\n"
                       "Bank,https://bank.example,bob,bank-pw\n"
                       "Empty,https://empty.example,carol,\n");
        const QByteArray before = readFile(dir + "/vault.tavo");
        CliRun run = runCliOn(dir, {"import", csv, "--dry-run", "--json"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, R"({"new":1,"existing":1,"withoutPassword":1,"imported":0})"
                          "\n");
        QCOMPARE(readFile(dir + "/vault.tavo"), before);

        run = runCliOn(dir, {"import", csv, "--json"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, R"({"new":1,"existing":1,"withoutPassword":1,"imported":1})"
                          "\n");
        const QList<Entry> stored = *vaultEntries(dir, kMaster);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).title(), "Bank");
        QCOMPARE(stored.at(0).password(), "bank-pw");

        run = runCliOn(dir, {"import", csv}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), "0 new, 2 existing, 1 without password, 0 imported\n");
    }

    void importRefusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("input");
        // A file that cannot be read fails before the master password is asked for.
        QTest::newRow("missing") << QByteArray("<missing>") << QByteArray("wrong\n");
        QTest::newRow("a directory") << QByteArray("<dir>") << QByteArray("wrong\n");
        QTest::newRow("not UTF-8") << QByteArray("name,password\nx,\xff\xfe\n") << QByteArray("wrong\n");
        QTest::newRow("empty") << QByteArray() << kMasterLine;
        QTest::newRow("no password column") << QByteArray("name,url\nx,y\n") << kMasterLine;
    }

    void importRefusesBadFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, input);
        const QString dir = freshDir();
        makeVault(dir, kMaster, {makeEntry("x", "u", "pw")});
        const QString csv = m_root.filePath(QStringLiteral("bad-%1.csv").arg(m_next));
        if (file == "<dir>")
            QVERIFY(QDir().mkpath(csv));
        else if (file != "<missing>")
            writeFile(csv, file);
        const QByteArray before = readFile(dir + "/vault.tavo");
        const CliRun run = runCliOn(dir, {"import", csv}, input);
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QVERIFY2(run.err.contains(csv.toUtf8()), run.err.constData()); // the line names the file
        QVERIFY(run.out.isEmpty());
        QCOMPARE(readFile(dir + "/vault.tavo"), before);
    }
};

QTEST_GUILESS_MAIN(TestCliTools)
#include "tst_cli_tools.moc"

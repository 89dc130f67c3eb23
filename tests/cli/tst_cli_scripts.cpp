/*
 * Drives the ombrel-cli program the way a shell script would, and checks exact output, exit codes
 * and the files left behind. Several tests fill a new vault from trickyEntries, whose awkward
 * texts must come back unchanged from show, export and import. One-time codes change with time, so
 * codesAround computes the acceptable ones on both sides of a run. Imported entries are read back
 * through the vault code linked into the test, not taken from the program's own report.
 */
#include "cli_process.h"

#include "core/tools/totp.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kMaster = QStringLiteral("kuda-lari-cepat-42");
const QByteArray kMasterLine = kMaster.toUtf8() + '\n';
// 32 Base32 characters, 20 bytes. kUri carries the same secret, so the codes differ only in
// length: 6 digits here, 8 there.
const QString kSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
const QString kUri =
    QStringLiteral("otpauth://totp/Contoh:budi?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Contoh&digits=8");

// Entries whose texts put every CSV rule to work: separators, quotes and line breaks inside cells,
// blanks at either end of a password, characters beyond ASCII, an empty user name. (The import trims
// notes, so none has blanks at its ends.)
QList<Entry> trickyEntries()
{
    QList<Entry> entries;
    const auto add = [&](const QString& title, const QString& username, const QString& password, const QString& url,
                         const QString& notes, const QString& totp) {
        Entry entry = Entry::Builder(Entry::create(systemClock()->now()))
                          .title(title)
                          .username(username)
                          .password(password)
                          .url(url)
                          .notes(notes)
                          .totp(totp)
                          .build();
        entries.append(entry);
    };
    // Title, password and notes each hold a comma and double quotes, which force a CSV cell to be
    // quoted. The notes also hold a CR LF, so one record spans two lines of the file.
    add("Bank, \"utama\"", "budi@contoh.id", " sandi, \"kutip\" ", "https://bank.contoh.id/masuk",
        "baris satu\r\nbaris dua, \"tiga\"", kUri);
    // The emoji takes two QChars and four UTF-8 bytes. The address has no scheme and the secret is
    // in lower case; both must be kept as they are, not tidied up.
    add("Surel", "", "p\u00e4ss-\u20ac-\U0001F600", "mail.contoh.id", "", kSecret.toLower());
    // A password that looks like a spreadsheet formula must come back unchanged. Having no
    // one-time secret, this entry also serves the "no code" rows of scriptCommandErrors.
    add("Forum", "siti", "=1+2", "https://forum.contoh.id", "catatan", QString());
    return entries;
}

// The six texts a CSV export has columns for; anything else an entry holds is left out of the
// comparison.
QStringList fieldsOf(const Entry& e)
{
    return {e.title(), e.username(), e.password(), e.url(), e.notes(), e.totp()};
}

// Sorted, so two lists are equal whatever order their entries come in; duplicates are kept and
// still count.
QList<QStringList> fieldsOf(const QList<Entry>& entries)
{
    QList<QStringList> all;
    for (const Entry& e : entries)
        all.append(fieldsOf(e));
    std::sort(all.begin(), all.end());
    return all;
}

// Runs run and returns the codes the secret gave just before and just after it (two when the run
// crossed a period's end).
QStringList codesAround(const QString& secret, const std::function<void()>& run)
{
    // The secret must parse, for the result is used without a check. The run must also be shorter
    // than one period: it then crosses at most one boundary, and the program's code is one of the
    // two returned. Across two boundaries it could be neither.
    const TotpSpec spec = *TotpSpec::parse(secret).spec;
    const QString before = totpAt(spec, systemClock()->now()).code;
    run();
    return {before, totpAt(spec, systemClock()->now()).code};
}

} // namespace

class TestCliScripts : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    int m_next = 0;

    QString freshDir() { return m_root.filePath(QStringLiteral("vault-%1").arg(++m_next)); }

private Q_SLOTS:
    // show --field prints exactly the stored value and one line end; totp prints the current code.
    void showFieldPrintsExactlyOneValue()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster, trickyEntries());
        // totp is not in this list because its value depends on the time of the run. The blanks
        // around the password and the CR LF in the notes must reach standard output untouched.
        const QList<std::pair<QString, QByteArray>> fields = {
            {"password", " sandi, \"kutip\" \n"},
            {"username", "budi@contoh.id\n"},
            {"url", "https://bank.contoh.id/masuk\n"},
            {"notes", "baris satu\r\nbaris dua, \"tiga\"\n"},
        };
        for (const auto& [field, expected] : fields) {
            // The case differs from the stored title, so the lookup has to ignore it.
            const CliRun run = runCliOn(dir, {"show", "bank, \"UTAMA\"", "--field", field}, kMasterLine);
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.out, expected);
            QVERIFY(run.err.isEmpty());
        }

        CliRun run;
        QStringList codes = codesAround(kUri, [&] {
            run = runCliOn(dir, {"show", "Bank, \"utama\"", "--field", "totp"}, kMasterLine);
        });
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.endsWith('\n'));
        QVERIFY2(codes.contains(run.outText().chopped(1)), run.out.constData());
        QCOMPARE(run.out.size(), 9); // digits=8 in the URI

        // totp, as text and as JSON with the seconds left; the bare Base32 secret gives 6 digits.
        codes = codesAround(kSecret, [&] { run = runCliOn(dir, {"totp", "surel"}, kMasterLine); });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(codes.contains(run.outText().chopped(1)), run.out.constData());
        codes = codesAround(kSecret, [&] { run = runCliOn(dir, {"totp", "surel", "--json"}, kMasterLine); });
        QCOMPARE(run.exitCode, 0);
        const Json answer = run.outJson();
        QVERIFY2(codes.contains(toQString(answer.at("code").get<std::string>())), run.out.constData());
        const int secondsLeft = answer.at("secondsLeft").get<int>();
        // In the first second of a period all 30 are left and in the last second 1, so 0 is never
        // a right answer.
        QVERIFY2(secondsLeft >= 1 && secondsLeft <= 30, run.out.constData());

        // The secret itself is shown only with --reveal.
        run = runCliOn(dir, {"show", "surel", "--json"}, kMasterLine);
        // Without --reveal the member is left out, not blanked. The search for "gezd" covers the
        // rest of the output, in lower case because the secret was stored that way.
        QVERIFY(!run.outJson().contains("totp"));
        QVERIFY(!run.out.contains("gezd"));
        run = runCliOn(dir, {"show", "surel", "--json", "--reveal"}, kMasterLine);
        QCOMPARE(toQString(run.outJson().at("totp").get<std::string>()), kSecret.toLower());
    }

    // Two kinds of failure: 2 for a command line that is wrong in itself, 5 for a proper one that
    // asks for something the vault does not have, such as a code for Forum or an entry called
    // "nobody".
    void scriptCommandErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("unknown field") << QStringList{"show", "forum", "--field", "pin"} << 2;
        QTest::newRow("field and json") << QStringList{"show", "forum", "--field", "url", "--json"} << 2;
        QTest::newRow("no code") << QStringList{"totp", "forum"} << 5;
        QTest::newRow("no code as a field") << QStringList{"show", "forum", "--field", "totp"} << 5;
        QTest::newRow("no such entry") << QStringList{"totp", "nobody"} << 5;
        QTest::newRow("clip of an unknown field") << QStringList{"clip", "forum", "--field", "pin"} << 2;
        QTest::newRow("export without format") << QStringList{"export", "x.csv"} << 2;
        QTest::newRow("export as xml") << QStringList{"export", "--format", "xml", "x.xml"} << 2;
        QTest::newRow("help of an unknown command") << QStringList{"help", "list"} << 2;
    }
    void scriptCommandErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        const QString dir = freshDir();
        makeVault(dir, kMaster, trickyEntries());
        const CliRun run = runCliOn(dir, args, kMasterLine);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QVERIFY(run.out.isEmpty());
    }

    // Export, then import into a new vault: the same titles, user names, passwords, addresses, notes
    // and one-time secrets, through CSV and through JSON.
    void exportImportRoundTrip_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("csv") << "csv";
        QTest::newRow("json") << "json";
    }
    void exportImportRoundTrip()
    {
        QFETCH(QString, format);
        const QString from = freshDir();
        makeVault(from, kMaster, trickyEntries());
        // The name has no extension and import is given no format, so import has to tell CSV from
        // JSON without either.
        const QString file = m_root.filePath("export-" + format);
        CliRun run = runCliOn(from, {"export", "--format", format, file}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.errIsOneLine() && run.err.contains("not encrypted"), run.err.constData());
        // Qt reports the owner's rights twice, as Owner and as User for the current user, so both
        // pairs are masked out. Nothing may be left: no right for group or others, and no execute
        // bit.
        QCOMPARE(QFileInfo(file).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::Permissions());
        if (format == u"csv")
            QVERIFY(readFile(file).startsWith("name,url,username,password,note,totp\n"));

        const QString to = freshDir();
        makeVault(to, kMaster);
        run = runCliOn(to, {"import", file, "--json"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outJson().at("imported").get<int>(), 3);
        const std::optional<QList<Entry>> imported = vaultEntries(to, kMaster);
        QVERIFY(imported);
        QCOMPARE(fieldsOf(*imported), fieldsOf(trickyEntries()));
        if (format == u"json") {
            // Every stored member, the history included, as the vault holds it.
            const std::optional<QList<Entry>> original = vaultEntries(from, kMaster);
            const QByteArray text = readFile(file);
            const Json document = Json::parse(text.constBegin(), text.constEnd());
            // The size is checked before the entries are indexed. Comparing by index also requires
            // the file to keep the vault's order.
            QCOMPARE(document.at("entries").size(), std::size_t(3));
            for (std::size_t i = 0; i < 3; ++i)
                QCOMPARE(QString::fromStdString(document.at("entries").at(i).dump()),
                         QString::fromStdString(original->at(qsizetype(i)).toJson().dump()));
        }
    }

    // An existing file is replaced only with --force, and the replacement is 0600 whatever the old
    // file's mode was.
    void exportNeverOverwritesUnasked()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster, trickyEntries());
        const QString file = m_root.filePath("already-there.csv");
        writeFile(file, "keep me\n");
        // Mode 0604: the read right for others is what the forced export below must not carry
        // over.
        QFile(file).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        CliRun run = runCliOn(dir, {"export", "--format", "csv", file}, kMasterLine);
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QCOMPARE(readFile(file), "keep me\n");
        // A dangling symbolic link is not followed to make a file elsewhere.
        const QString link = m_root.filePath("link.csv");
        // The link's target does not exist, so a check that follows links would find nothing in
        // the way, and the export would create elsewhere.csv.
        QVERIFY(QFile::link(m_root.filePath("elsewhere.csv"), link));
        run = runCliOn(dir, {"export", "--format", "csv", link}, kMasterLine);
        QCOMPARE(run.exitCode, 3);
        QVERIFY(!QFileInfo::exists(m_root.filePath("elsewhere.csv")));

        run = runCliOn(dir, {"export", "--format", "csv", file, "--force"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(readFile(file).startsWith("name,url,"));
        QCOMPARE(int(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)), 0);
    }

    // Well-formed JSON marked as encrypted must be refused with a message that says so, rather
    // than pass as an import of nothing.
    void importRefusesEncryptedBitwardenExport()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster);
        const QString file = m_root.filePath("bitwarden_encrypted_export.json");
        writeFile(file, "{\"encrypted\":true,\"passwordProtected\":true,\"salt\":\"c2FsdA==\",\"kdfType\":0,"
                        "\"kdfIterations\":600000,\"encKeyValidation_DO_NOT_EDIT\":\"2.x|y|z\",\"data\":\"2.a|b|c\"}");
        const CliRun run = runCliOn(dir, {"import", file}, kMasterLine);
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.errIsOneLine() && run.err.contains("encrypted"), run.err.constData());
    }

    // runCli is used directly, with no data directory or password, so help has to work without a
    // vault. That breach-check is absent shows that the general command list is not printed.
    void helpOfOneCommand()
    {
        const CliRun help = runCli({"help", "ls"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.startsWith("Usage: ombrel-cli ls [QUERY] [--favorites] [--json]\n"), help.out.constData());
        QVERIFY(!help.out.contains("breach-check"));
        const CliRun option = runCli({"ls", "--help"});
        QCOMPARE(option.exitCode, 0);
        QCOMPARE(option.out, help.out);
        // After "--", --help is an operand (a title), not a request for help.
        QVERIFY(runCli({"ls", "--", "--help"}).out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliScripts)
#include "tst_cli_scripts.moc"

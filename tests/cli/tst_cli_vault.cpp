/*
 * Runs the real command-line program against throwaway vaults and checks exit status, output and
 * the files left behind. Most tests take a fresh directory, fill it through init or makeVault,
 * feed the master password on standard input, and then read the result back through the program or
 * by opening the vault directly. The expected statuses are 0 for success, 1 for a wrong password,
 * 2 for refused arguments or a refused init or new password, 3 for a missing or unreadable vault,
 * and 5 when an entry reference does not match exactly one entry. Refusals are bracketed by two
 * directory snapshots that must be equal.
 */
#include "cli_process.h"

#include "core/browser/pairing_store.h"
#include "core/vault/crypto.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kMaster = QStringLiteral("kuda-lari-cepat-42");
// The master password is the first input line; tests that also need an entry password or a new
// master password append it as a second line.
const QByteArray kMasterLine = kMaster.toUtf8() + '\n';

// Every file in dir with its bytes, to show that a command wrote nothing.
// The directory's files and their bytes; the writers' lock file, empty and made by any writer, is left out.
QMap<QString, QByteArray> snapshotOf(const QString& dir)
{
    // The map is ordered by file name, so two snapshots compare equal whatever order the directory
    // was listed in. A directory that does not exist gives an empty map.
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info :
         QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.fileName() != QLatin1String("vault.lock"))
            files.insert(info.fileName(), info.isDir() ? QByteArray("<dir>") : readFile(info.filePath()));
    }
    return files;
}

// A vault file sealing payload under password with cheap parameters.
QByteArray sealedVault(const QString& password, const QByteArray& payload)
{
    // The same parameters go into the derivation and into the envelope. A reader derives the key
    // from what the envelope says, so a mismatch would make the vault unopenable even with the
    // right password.
    const KdfParams kdf = cheapKdf();
    const SecureBytes key = VaultCrypto::deriveKeyNow(password, kdf);
    return VaultEnvelope{kdf, VaultCrypto::seal(key, payload)}.toBytes();
}

QByteArray replaced(QByteArray bytes, const QByteArray& from, const QByteArray& to)
{
    // The bytes were taken by value, so the caller's array stays intact. If from does not occur,
    // the result equals the input, and a test row built on it would hold an undamaged file.
    return bytes.replace(from, to);
}

// A JSON string member as text, or the compact JSON of any other value.
QString text(const Json& value)
{
    // Strings lose their quotes here, so the string "5" and the number 5 give the same text.
    return toQString(value.is_string() ? value.get<std::string>() : value.dump());
}

QStringList ids(const Json& list)
{
    // Keeps the order of the list, which lets callers check sorting as well as content. An item
    // without an id throws from at() instead of being skipped.
    QStringList result;
    for (const Json& item : list)
        result.append(toQString(item.at("id").get<std::string>()));
    return result;
}

QStringList titles(const Json& list)
{
    QStringList result;
    for (const Json& item : list)
        result.append(toQString(item.at("title").get<std::string>()));
    return result;
}

} // namespace

class TestCliVault : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Incremented before use, so the first directory is vault-1. It is not reset between tests or
    // data rows, which keeps their vaults apart inside the one temporary root.
    int m_next = 0;

    // A fresh, empty data directory (not created yet).
    QString freshDir() { return m_root.filePath(QStringLiteral("vault-%1").arg(++m_next)); }

private Q_SLOTS:
    void initCreatesVaultAndNeverOverwritesOne()
    {
        const QString dir = freshDir();
        const CliRun created = runCliOn(dir, {QStringLiteral("init")}, kMasterLine);
        QCOMPARE(created.exitCode, 0);
        QVERIFY(created.err.isEmpty());
        const QByteArray file = readFile(dir + QStringLiteral("/vault.tavo"));
        // The key derivation parameters can be read from the envelope without the password. They
        // are compared with the full-cost constants, so init must not write a cheaper vault.
        const VaultEnvelope envelope = VaultEnvelope::fromBytes(file);
        QCOMPARE(envelope.kdf.memoryKiB, KdfParams::kMemoryKiB);
        QCOMPARE(envelope.kdf.iterations, KdfParams::kIterations);
        QCOMPARE(envelope.kdf.parallelism, KdfParams::kParallelism);
        // Group and other bits together; the owner's bits are left out of the mask because they
        // may be set.
        const auto othersMay = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(int(QFileInfo(dir + QStringLiteral("/vault.tavo")).permissions() & othersMay), 0);

        // The second init offers a different password that is long enough to be accepted, so
        // status 2 has to come from the vault that already exists.
        const auto before = snapshotOf(dir);
        const CliRun again = runCliOn(dir, {QStringLiteral("init")}, "another-long-password-77\n");
        QCOMPARE(again.exitCode, 2);
        QVERIFY2(again.errIsOneLine(), again.err.constData());
        QCOMPARE(snapshotOf(dir), before);

        // The vault made by init opens with its password and holds no entry.
        const CliRun listed = runCliOn(dir, {QStringLiteral("ls"), QStringLiteral("--json")}, kMasterLine);
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(listed.out, "[]\n");
    }

    void initChecksTheNewMasterPassword_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no line") << QByteArray() << 2;
        QTest::newRow("empty") << QByteArray("\n") << 2;
        QTest::newRow("9 characters") << QByteArray("Kd8#mPq2z\n") << 2;
        // With the carriage return counted, this line would be ten characters long and pass.
        // Status 2 shows that CR LF is taken off as a whole before the length is checked.
        QTest::newRow("9 characters and CR LF") << QByteArray("Kd8#mPq2z\r\n") << 2;
        // Nine ASCII characters and two stray bytes make eleven bytes, so the length alone would
        // not refuse this row; the encoding must.
        QTest::newRow("not UTF-8") << QByteArray("Kd8#mPq2z\xff\xfe\n") << 2;
        // Five characters outside the BMP are ten UTF-16 code units: long enough.
        QTest::newRow("10 UTF-16 code units") << QString::fromUtf8("😀😁😂🤣😃\n").toUtf8() << 0;
    }

    void initChecksTheNewMasterPassword()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        const QString dir = freshDir();
        const CliRun run = runCliOn(dir, {QStringLiteral("init")}, input);
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 0) {
            // chopped(1) removes the newline and leaves the five emoji as the password, which must
            // open the new vault.
            QVERIFY(vaultEntries(dir, QString::fromUtf8(input).chopped(1)));
        } else {
            QVERIFY2(run.errIsOneLine(), run.err.constData());
            // A refused password must not leave a half-made vault behind, or the next init would
            // find one and refuse too.
            QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/vault.tavo")));
        }
    }

    void addListShowEditRemove()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster);
        // Runs add with the entry's password as the second input line and returns the id that the
        // command prints, without its line end.
        const auto add = [&](const QStringList& args, const QByteArray& password) {
            const CliRun run = runCliOn(dir, QStringList{QStringLiteral("add")} + args, kMasterLine + password + '\n');
            // QCOMPARE leaves its function with a plain return, which does not fit a lambda that
            // returns a string. The inner void lambda takes that return, so a failure is recorded
            // while add itself carries on.
            [&] { QCOMPARE(run.exitCode, 0); }();
            return run.outText().trimmed();
        };
        // Title and username are padded to show that they are trimmed. Notes and password are
        // padded too, and the checks below expect their spaces to survive.
        const QString gamma = add({"--title", "  gamma  ", "--username", " g@example.org ", "--url",
                                   "https://gamma.example", "--notes", "  line one\nline two "},
                                  "  spaced pw  ");
        const QString alpha = add({"--title", "alpha", "--username", "ALICE", "--favorite"}, "alpha-pw");
        // Covers the --title=value spelling and an empty password, which arrives as an empty
        // second line.
        const QString beta = add({"--title=Beta", "--notes", "secret-in-notes"}, "");
        QCOMPARE(gamma.size(), 16);
        QVERIFY(gamma != alpha && alpha != beta);

        // ls: vault order (titles case-insensitively), the app's search rules, the JSON shape.
        CliRun run = runCliOn(dir, {"ls", "--json"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        Json list = run.outJson();
        // Gamma was added first but is listed last. A comparison by character code would have put
        // "Beta" before "alpha".
        QCOMPARE(ids(list), (QStringList{alpha, beta, gamma}));
        // The whole object is compared as text, so an extra member such as the notes or the
        // password would fail here.
        QCOMPARE(text(list.at(0)),
                 R"({"id":")" + alpha + R"(","title":"alpha","username":"ALICE","url":"","favorite":true})");
        QCOMPARE(titles(list), (QStringList{"alpha", "Beta", "gamma"}));

        // Each pair holds the extra arguments and the ids expected in order. In the last one "a"
        // matches all three titles, so the single result shows that the text and --favorites are
        // combined.
        const QList<std::pair<QStringList, QStringList>> searches = {
            {{"Alic"}, {alpha}},        // username, any letter case
            {{"  GAMMA.EX "}, {gamma}}, // web address, trimmed
            {{"secret-in-notes"}, {}},  // notes are not searched
            {{"   "}, {alpha, beta, gamma}},
            {{"--favorites"}, {alpha}},
            {{"a", "--favorites"}, {alpha}},
        };
        for (const auto& [args, expected] : searches) {
            run = runCliOn(dir, QStringList{"ls", "--json"} + args, kMasterLine);
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(ids(run.outJson()), expected);
        }
        run = runCliOn(dir, {"ls", "GAM"}, kMasterLine);
        // The plain listing is one line per entry: id, title, username and web address, with tabs
        // between them.
        QCOMPARE(run.outText(), gamma + "\tgamma\tg@example.org\thttps://gamma.example\n");

        // show: the stored object; the password and earlier passwords only with --reveal.
        run = runCliOn(dir, {"show", "GAMMA", "--json"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        Json shown = run.outJson();
        QCOMPARE(text(shown.at("id")), gamma);
        QCOMPARE(text(shown.at("title")), "gamma");
        QCOMPARE(text(shown.at("username")), "g@example.org");
        QCOMPARE(text(shown.at("notes")), "  line one\nline two ");
        QVERIFY(!shown.contains("password"));
        QVERIFY(!run.out.contains("spaced pw"));
        run = runCliOn(dir, {"show", gamma}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.out.contains("spaced pw"));
        QVERIFY(run.out.contains("title: gamma\n"));
        run = runCliOn(dir, {"show", gamma, "--reveal", "--json"}, kMasterLine);
        // Read before the edits below, because it also serves as the baseline for the creation and
        // password times. Index 2 is gamma in the sorted order alpha, Beta, gamma.
        const std::optional<QList<Entry>> stored = vaultEntries(dir, kMaster);
        QVERIFY(stored);
        // With --reveal the output must match the stored entry member for member, not just include
        // the password.
        QCOMPARE(text(run.outJson()), text(stored->at(2).toJson()));
        QCOMPARE(text(run.outJson().at("password")), "  spaced pw  ");

        // edit: only the given fields change; a new password pushes the old one onto the history.
        run = runCliOn(dir, {"edit", "gamma", "--title", " Gamma 2 ", "--password", "--no-favorite"},
                       kMasterLine + "new gamma pw\n");
        // --password takes no value of its own: the new password was the second input line, which
        // keeps it out of the argument list.
        QCOMPARE(run.exitCode, 0);
        // No --password here, so one input line is enough, and alpha must keep its password and an
        // empty history.
        run = runCliOn(dir, {"edit", "alpha", "--no-favorite"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        run = runCliOn(dir, {"show", gamma, "--json"}, kMasterLine);
        shown = run.outJson();
        QCOMPARE(text(shown.at("title")), "Gamma 2");
        QCOMPARE(text(shown.at("username")), "g@example.org");
        // The old password is now one history item, but without --reveal the item is shown with
        // its password left out.
        QCOMPARE(shown.at("history").size(), 1u);
        QVERIFY(!shown.at("history").at(0).contains("password"));
        const QList<Entry> edited = *vaultEntries(dir, kMaster);
        // The new title "Gamma 2" still sorts last, so the entry stays at index 2.
        const Entry gammaEdited = edited.at(2);
        QCOMPARE(gammaEdited.password(), "new gamma pw");
        QCOMPARE(gammaEdited.history().at(0).password, "  spaced pw  ");
        QCOMPARE(gammaEdited.createdAt(), stored->at(2).createdAt());
        // The creation time stays as it was while the password time moves strictly forward, since
        // this edit did change the password.
        QVERIFY(gammaEdited.passwordChangedAt() > stored->at(2).passwordChangedAt());
        QCOMPARE(edited.at(0).password(), "alpha-pw");
        QVERIFY(!edited.at(0).favorite());
        QCOMPARE(edited.at(0).history().size(), 0);

        // rm: gone; a backup of the previous file is kept.
        run = runCliOn(dir, {"rm", beta}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        run = runCliOn(dir, {"ls", "--json"}, kMasterLine);
        QCOMPARE(ids(run.outJson()), (QStringList{alpha, gamma}));
        QVERIFY(QFileInfo::exists(dir + "/vault.tavo.bak"));
    }

    void textOutputCannotDriveTheTerminal()
    {
        const QString dir = freshDir();
        // The entry is put into the vault directly, so the test depends on how output is written
        // and not on what add would accept. The title carries a terminal escape sequence and a
        // tab, the username a line break.
        makeVault(dir, kMaster, {makeEntry(QStringLiteral("evil\x1b]0;owned\x07\ttitle"), QStringLiteral("u\r\nv"))});
        CliRun run = runCliOn(dir, {"ls"}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.out.contains('\x1b') && !run.out.contains('\x07') && !run.out.contains('\r'));
        QCOMPARE(run.out.count('\n'), 1);
        // Four fields need three separators. If the tab inside the title came through, there would
        // be four and the columns would shift.
        QCOMPARE(run.out.count('\t'), 3);
        // The "--" ends the options, and the reference is the raw title: matching works on the
        // stored text, and only the printed form is altered.
        run = runCliOn(dir, {"show", "--", QStringLiteral("evil\x1b]0;owned\x07\ttitle")}, kMasterLine);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.out.contains('\x1b') && !run.out.contains('\x07'));
        // JSON keeps the text exactly.
        run = runCliOn(dir, {"ls", "--json"}, kMasterLine);
        QCOMPARE(text(run.outJson().at(0).at("title")), QStringLiteral("evil\x1b]0;owned\x07\ttitle"));
    }

    void entryIsAnIdOrOneTitle_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("shownTitle");
        QTest::newRow("unique title, other case") << "GITHUB" << 0 << "GitHub";
        // Ids are made at run time, so the row holds a placeholder that the test replaces with the
        // id of the second "mail" entry.
        QTest::newRow("id") << "id:mail2" << 0 << "mail";
        // "Mail" and "mail" are the same title once case is ignored, so the reference is ambiguous
        // and neither entry is picked.
        QTest::newRow("title of two entries") << "MAIL" << 5 << "";
        QTest::newRow("no such title") << "gitlab" << 5 << "";
        // A title must match as a whole, unlike the search text of ls.
        QTest::newRow("part of a title") << "Git" << 5 << "";
        QTest::newRow("unknown id") << "0123456789abcdef" << 5 << "";
    }

    void entryIsAnIdOrOneTitle()
    {
        QFETCH(QString, ref);
        QFETCH(int, exitCode);
        QFETCH(QString, shownTitle);
        // Static, so that rows which change nothing share one vault. An empty dir means that the
        // vault has to be built.
        static QString dir;
        static QString mail2;
        if (dir.isEmpty()) {
            dir = freshDir();
            Entry second = makeEntry("mail");
            mail2 = second.id();
            makeVault(dir, kMaster, {makeEntry("Mail"), second, makeEntry("GitHub")});
        }
        if (ref == "id:mail2")
            ref = mail2;
        const auto before = snapshotOf(dir);
        const CliRun shown = runCliOn(dir, {"show", ref, "--json"}, kMasterLine);
        QCOMPARE(shown.exitCode, exitCode);
        if (exitCode == 0)
            QCOMPARE(text(shown.outJson().at("title")), shownTitle);
        else
            QVERIFY2(shown.errIsOneLine(), shown.err.constData());
        const CliRun removing = runCliOn(dir, {"rm", ref}, kMasterLine);
        if (exitCode != 0) {
            QCOMPARE(removing.exitCode, exitCode);
            QVERIFY2(removing.errIsOneLine(), removing.err.constData());
            QVERIFY(removing.out.isEmpty());
            QCOMPARE(snapshotOf(dir), before);
        } else {
            // Put the vault back as it was for the next rows.
            QCOMPARE(removing.exitCode, 0);
            QStringList left;
            const QList<Entry> remaining = *vaultEntries(dir, kMaster);
            for (const Entry& entry : remaining)
                left.append(entry.title());
            // Three entries less one. The contains() check below is case-sensitive, so for the id
            // row it passes with "Mail" left and fails if the wrong one of the two was removed.
            QCOMPARE(left.size(), 2);
            QVERIFY(!left.contains(shownTitle));
            // Clearing dir makes the next row build a new vault at a new path, with a new id in
            // mail2. Without that it would run against the deleted directory.
            QDir(dir).removeRecursively();
            dir.clear();
        }
    }

    void usageErrorsComeBeforeThePassword_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"list"};
        QTest::newRow("unknown global option") << QStringList{"--verbose", "ls"};
        QTest::newRow("unknown command option") << QStringList{"ls", "--all"};
        QTest::newRow("single-dash option") << QStringList{"ls", "-j"};
        QTest::newRow("flag with a value") << QStringList{"ls", "--json=yes"};
        QTest::newRow("too many operands") << QStringList{"ls", "a", "b"};
        QTest::newRow("show without entry") << QStringList{"show"};
        QTest::newRow("rm two entries") << QStringList{"rm", "a", "b"};
        QTest::newRow("add without title") << QStringList{"add", "--username", "u"};
        QTest::newRow("add blank title") << QStringList{"add", "--title", "   "};
        QTest::newRow("add title twice") << QStringList{"add", "--title", "a", "--title", "b"};
        QTest::newRow("option value missing") << QStringList{"add", "--title"};
        QTest::newRow("edit nothing") << QStringList{"edit", "x"};
        // The two flags contradict each other, and the command refuses them instead of letting the
        // later one win.
        QTest::newRow("edit both favourite flags") << QStringList{"edit", "x", "--favorite", "--no-favorite"};
        QTest::newRow("edit blank title") << QStringList{"edit", "x", "--title", ""};
        QTest::newRow("passwd with operand") << QStringList{"passwd", "new"};
    }

    void usageErrorsComeBeforeThePassword()
    {
        QFETCH(QStringList, args);
        // One vault serves all rows, because a usage error must not change it; the snapshot
        // comparison at the end of each row checks that.
        static QString dir;
        if (dir.isEmpty()) {
            dir = freshDir();
            makeVault(dir, kMaster, {makeEntry("x")});
        }
        const auto before = snapshotOf(dir);
        // A wrong password would end in exit status 1: the arguments are checked first.
        const CliRun run = runCliOn(dir, args, "wrong password\n");
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QVERIFY(run.out.isEmpty());
        QCOMPARE(snapshotOf(dir), before);
    }

    void versionAndHelp()
    {
        CliRun run = runCli({"--version"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), "ombrel-cli " + currentVersionForTest() + "\n");
        run = runCli({"--help"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith("Usage: ombrel-cli"));
        QVERIFY(run.err.isEmpty());
    }

    void wrongPasswordChangesNothing()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster, {makeEntry("x", "u", "pw")});
        const auto before = snapshotOf(dir);
        // The password differs from the right one in the case of its first letter. A second line
        // is supplied so that add and passwd cannot fail for lack of input.
        for (const QStringList& args :
             {QStringList{"ls"}, QStringList{"add", "--title", "y"}, QStringList{"rm", "x"}, QStringList{"passwd"}}) {
            const CliRun run = runCliOn(dir, args, "Kuda-lari-cepat-42\nsome-new-password-1\n");
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.errIsOneLine(), run.err.constData());
            QVERIFY(run.out.isEmpty());
        }
        // Compared once after all four commands, so a write by any of them shows up, including a
        // backup file that was not there before.
        QCOMPARE(snapshotOf(dir), before);
    }

    void missingVault()
    {
        const QString dir = freshDir();
        const CliRun run = runCliOn(dir, {"ls"}, kMasterLine);
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        // The directory was not created beforehand, and a failed ls must not create it either.
        QVERIFY(!QFileInfo::exists(dir));
    }

    void damagedVaultFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        // An intact, empty vault under the right password. Rows derived from it change one thing
        // each, so the refusal can be traced to that change.
        const QByteArray good =
            sealedVault(kMaster, R"({"entries":[],"settings":{},"savedAt":"2024-01-01T00:00:00.000"})");
        const Json goodJson = Json::parse(good.constBegin(), good.constEnd());
        // Works on a copy, so goodJson stays intact for the following rows.
        const auto withMember = [&](const char* key, const Json& value) {
            Json json = goodJson;
            json[key] = value;
            return QByteArray::fromStdString(json.dump());
        };
        const auto withKdf = [&](const char* key, const Json& value) {
            Json json = goodJson;
            json["kdf"][key] = value;
            return QByteArray::fromStdString(json.dump());
        };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("hello");
        // The length is given because the bytes include a zero; taken as a C string, the array
        // would end after two bytes.
        QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01\x80", 5);
        QTest::newRow("truncated") << good.left(good.size() / 2);
        QTest::newRow("JSON array") << QByteArray("[1,2,3]");
        // Brackets 100000 levels deep: a parser that recursed once per level could exhaust the
        // stack instead of reporting an error.
        QTest::newRow("deeply nested") << QByteArray(100000, '[') + QByteArray(100000, ']');
        QTest::newRow("other format") << replaced(good, "tavo-vault", "tavo-vault2");
        QTest::newRow("other algorithm") << replaced(good, "argon2id", "scrypt");
        // 1 << 21 KiB is 2 GiB. The file must be refused for asking that much, not tried.
        QTest::newRow("memory too large") << withKdf("memoryKiB", 1 << 21);
        QTest::newRow("no iterations") << withKdf("iterations", nullptr);
        QTest::newRow("salt not Base64") << withKdf("salt", "***");
        // "AAAA" is valid Base64 but decodes to three bytes, so it is the length that is wrong
        // here.
        QTest::newRow("nonce too short") << withMember("nonce", "AAAA");
        QTest::newRow("cipher text a number") << withMember("cipherText", 12);
        QTest::newRow("no mac") << [&] {
            Json json = goodJson;
            json.erase("mac");
            return QByteArray::fromStdString(json.dump());
        }();
        // From here on, the rows that use sealedVault decrypt correctly with the master password,
        // so the damage lies in the payload and comes to light only after the unlock.
        QTest::newRow("payload not an object") << sealedVault(kMaster, "[1,2]");
        QTest::newRow("payload not JSON") << sealedVault(kMaster, "{\"entries\":[");
        QTest::newRow("payload not UTF-8") << sealedVault(kMaster, "{\"entries\":[],\"x\":\"\xff\"}");
        QTest::newRow("payload without entries") << sealedVault(kMaster, "{\"settings\":{}}");
        QTest::newRow("entry without id") << sealedVault(
            kMaster, R"({"entries":[{"title":"a","createdAt":"2024-01-01T00:00:00.000",)"
                     R"("updatedAt":"2024-01-01T00:00:00.000","passwordChangedAt":"2024-01-01T00:00:00.000"}]})");
        QTest::newRow("entry with a bad time") << sealedVault(
            kMaster, R"({"entries":[{"id":"a","createdAt":"yesterday",)"
                     R"("updatedAt":"2024-01-01T00:00:00.000","passwordChangedAt":"2024-01-01T00:00:00.000"}]})");
        QTest::newRow("title a number") << sealedVault(
            kMaster, R"({"entries":[{"id":"a","title":5,"createdAt":"2024-01-01T00:00:00.000",)"
                     R"("updatedAt":"2024-01-01T00:00:00.000","passwordChangedAt":"2024-01-01T00:00:00.000"}]})");
        QTest::newRow("settings not an object") << sealedVault(kMaster, R"({"entries":[],"settings":[1]})");
        // This value and the next are markers, not file content: the test creates a directory or
        // an oversized file in their place.
        QTest::newRow("vault is a directory") << QByteArray("<dir>");
        QTest::newRow("larger than any vault") << QByteArray("<sparse>");
    }

    void damagedVaultFiles()
    {
        QFETCH(QByteArray, file);
        const QString dir = freshDir();
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + "/vault.tavo";
        if (file == "<dir>") {
            QVERIFY(QDir().mkpath(path));
        } else if (file == "<sparse>") {
            // Resizing sets the length without writing the data, and one byte over the limit is
            // enough to be refused.
            QFile sparse(path);
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            QVERIFY(sparse.resize(VaultStore::kMaxVaultBytes + 1));
        } else {
            writeFile(path, file);
        }
        const auto before = snapshotOf(dir);
        for (const QStringList& args : {QStringList{"ls"}, QStringList{"add", "--title", "y"}, QStringList{"passwd"}}) {
            // The second line is 21 characters long, enough for a new master password, so passwd
            // too must fail because of the file. Status 3 keeps this apart from a wrong password,
            // which gives 1.
            const CliRun run = runCliOn(dir, args, kMasterLine + "entry or new password\n");
            QCOMPARE(run.exitCode, 3);
            QVERIFY2(run.errIsOneLine(), run.err.constData());
            QVERIFY(run.out.isEmpty());
        }
        QCOMPARE(snapshotOf(dir), before);
    }

    void passwdReplacesTheMasterPassword()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster, {makeEntry("x", "u", "pw")});

        // Too short: refused after the unlock, nothing written.
        const auto before = snapshotOf(dir);
        CliRun run = runCliOn(dir, {"passwd"}, kMasterLine + "short\n");
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QCOMPARE(snapshotOf(dir), before);

        // A browser paired with the window: its pairing is sealed under a key derived from the vault key.
        {
            auto vault = controllerOn(dir);
            await(vault->init());
            // The unlock has to come first, because the pairing key is derived from the vault key.
            // The pairing store is then opened with that derived key before anything is added to
            // it.
            QVERIFY(await(vault->unlock(kMaster)));
            browser::PairingStore pairings(vault->sharedStore());
            await(pairings.open(*vault->derivedKey(browser::PairingStore::kKeyPurpose)));
            await(pairings.add(
                {QStringLiteral("profile"), QStringLiteral("Chromium"), SecureBytes(QByteArray(32, 'k')), 0}));
        }

        run = runCliOn(dir, {"passwd"}, kMasterLine + "another-long-password-77\n");
        QCOMPARE(run.exitCode, 0);
        // The pairing opens under the new master password.
        {
            auto vault = controllerOn(dir);
            await(vault->init());
            QVERIFY(await(vault->unlock(QStringLiteral("another-long-password-77"))));
            browser::PairingStore pairings(vault->sharedStore());
            await(pairings.open(*vault->derivedKey(browser::PairingStore::kKeyPurpose)));
            // One pairing is still there, so passwd carried it over to the key derived from the
            // new password; otherwise the browser would have to be paired again.
            QCOMPARE(pairings.pairings().size(), 1);
        }
        // The backup holds the new file, so no copy under the old password remains.
        QCOMPARE(readFile(dir + "/vault.tavo.bak"), readFile(dir + "/vault.tavo"));
        QCOMPARE(VaultEnvelope::fromBytes(readFile(dir + "/vault.tavo")).kdf.memoryKiB, KdfParams::kMemoryKiB);
        // The old password must now fail as a wrong one, with status 1, while the new one lists
        // the same entry as before.
        run = runCliOn(dir, {"ls"}, kMasterLine);
        QCOMPARE(run.exitCode, 1);
        run = runCliOn(dir, {"ls", "--json"}, "another-long-password-77\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(titles(run.outJson()), QStringList{"x"});
    }

private:
    // The version comes from a macro set by the build, so the expected --version line follows it
    // without a change here.
    static QString currentVersionForTest() { return QStringLiteral(OMBREL_VERSION); }
};

// Provides main() with a core application and no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestCliVault)
#include "tst_cli_vault.moc"

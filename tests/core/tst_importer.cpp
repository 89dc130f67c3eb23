/*
 * Qt Test suite for an importer that turns exported password lists into a preview of new entries.
 * It exercises the path in layers: bytes or a file are decoded to text, text is split into rows,
 * and rows or JSON items become entries compared with those already known. Slots ending in _data
 * fill a table, and the slot with the matching name runs once per table row, fetching columns by
 * name. The tests share no state: each passes its own text, known entries and time to the
 * importer, or writes its own temporary file.
 */
#include "core/base/errors.h"
#include "core/tools/importer.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;

using Rows = QList<QStringList>;

// Text with embedded NUL characters, taken whole from a literal.
template <qsizetype N>
QString withNul(const char (&text)[N])
{
    // N counts the terminating NUL of the literal, so N - 1 leaves the written characters: "a\0b"
    // has N = 4 and gives a string of 3. Passing the length explicitly keeps the conversion from
    // stopping at the first NUL.
    return QString::fromLatin1(text, N - 1);
}

// The test runner finds tests through the meta-object, so a new test must be declared as a private
// slot to run at all. A table function must be named exactly like its test plus _data, or the test
// runs without its rows.
class TestImporter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows are compared as whole nested lists, so the number of rows, the number of fields in each
    // and every character count.
    void parsesCsv_data();
    void parsesCsv();
    void importsRealExports_data();
    void importsRealExports();
    void picksColumnsByPreferredHeader_data();
    void picksColumnsByPreferredHeader();
    void refusesFilesWithoutRowsOrPasswordColumn_data();
    void refusesFilesWithoutRowsOrPasswordColumn();
    void skipsKnownLoginsAndCountsEveryRow();
    void fillsTitlesAndTrimsAllButPassword();
    void newEntriesAreFreshAtNow();
    void cellContentCannotForgeADuplicate();
    void hostileTextStaysSafe();
    void readsStrictUtf8WithinLimit_data();
    void readsStrictUtf8WithinLimit();
    void refusesOversizedAndMissingFiles();
};

void TestImporter::parsesCsv_data()
{
    // The column names and types must match the QFETCH lines in parsesCsv(), since they are looked
    // up by name at run time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Rows>("rows");
    QTest::addRow("empty text") << "" << Rows{};
    QTest::addRow("plain") << "a,b\nc,d" << Rows{{"a", "b"}, {"c", "d"}};
    // Within quotes, commas and line breaks are data and a doubled quote stands for one. The CRLF
    // inside the field comes back as CRLF, not normalised, while the LF after w ends the row.
    QTest::addRow("quoted comma, doubled quotes, line breaks") << "\"x, \"\"y\"\"\r\nz\",w\n"
                                                               << Rows{{"x, \"y\"\r\nz", "w"}};
    // CRLF must count as one line end and a lone CR as one too. The last CRLF closes row d without
    // opening another.
    QTest::addRow("CRLF, LF and CR mixed") << "a\r\nb\rc\nd\r\n" << Rows{{"a"}, {"b"}, {"c"}, {"d"}};
    QTest::addRow("blank lines dropped") << "\n\na\n\r\n\r\rb\r\n\n" << Rows{{"a"}, {"b"}};
    QTest::addRow("CR CR LF is a blank line") << "a\r\r\nb" << Rows{{"a"}, {"b"}};
    QTest::addRow("no final line end") << "a,b\nc" << Rows{{"a", "b"}, {"c"}};
    // Two commas make three empty fields. Such a row is kept, unlike a blank line, and this is
    // what later lets previewImport() count it as a row without password.
    QTest::addRow("row of commas stays") << "a\n,,\n" << Rows{{"a"}, {"", "", ""}};
    QTest::addRow("trailing comma gives empty field") << "a,\n" << Rows{{"a", ""}};
    QTest::addRow("one byte-order mark dropped") << u"\uFEFFa,b"_qs << Rows{{"a", "b"}};
    // Just the first mark is an encoding prefix; what follows it belongs to the first field.
    QTest::addRow("second byte-order mark kept") << u"\uFEFF\uFEFFa"_qs << Rows{{u"\uFEFFa"_qs}};
    // A quote in the middle of a field opens a quoted stretch: in ab"c,d"e the comma is protected,
    // the quotes vanish and the field becomes abc,de.
    QTest::addRow("quote inside a field") << "ab\"c,d\"e,f" << Rows{{"abc,de", "f"}};
    QTest::addRow("quote closed by other text") << "\"a\"b,c" << Rows{{"ab", "c"}};
    // A row whose sole field is empty is dropped even if that field was quoted, so it is treated
    // like a blank line. With a comma, as in the next case, the row has two fields and stays.
    QTest::addRow("quoted empty alone") << "\"\"" << Rows{};
    QTest::addRow("quoted empties") << "\"\",\"\"" << Rows{{"", ""}};
    // Of the four quotes, the first opens the field, the middle two give one literal quote and the
    // last closes it.
    QTest::addRow("quoted quote") << "\"\"\"\"" << Rows{{"\""}};
    // Without a closing quote, both the comma and the line feed after b become part of the second
    // field.
    QTest::addRow("unterminated quote runs to end") << "a,\"b,c\nd" << Rows{{"a", "b,c\nd"}};
    QTest::addRow("quote as last character") << "a,\"" << Rows{{"a", ""}};
    QTest::addRow("no trimming") << " a , b \n" << Rows{{" a ", " b "}};
    QTest::addRow("NUL characters are text") << withNul("a\0b,\0") << Rows{{withNul("a\0b"), withNul("\0")}};
    // Each emoji is two UTF-16 units, and neither half may be mistaken for a delimiter or split
    // off.
    QTest::addRow("surrogate pairs pass through") << u"😀,\"😀\""_qs << Rows{{u"😀"_qs, u"😀"_qs}};
}

void TestImporter::parsesCsv()
{
    QFETCH(QString, text);
    QFETCH(Rows, rows);
    QCOMPARE(parseCsv(text), rows);
}

void TestImporter::importsRealExports_data()
{
    QTest::addColumn<QString>("text");
    // The order of this list must match the list built in importsRealExports(). An empty string
    // means the entry must hold nothing in that field.
    QTest::addColumn<QStringList>("expected"); // title, url, username, password, notes, one-time secret

    // Used by three of the cases below, and expected back unchanged from a CSV cell as well as
    // from a JSON string.
    const QString uri = QStringLiteral("otpauth://totp/Contoh:budi?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    QTest::addRow("Chrome and Edge")
        << "name,url,username,password,note\n"
           "example.com,https://www.example.com/login,alice@example.com,\"p,ss\"\"1\",my note\n"
        << QStringList{"example.com", "https://www.example.com/login", "alice@example.com", "p,ss\"1", "my note", ""};
    // There is no title column, so the title falls back to the host of the URL. The empty
    // httpRealm cell must still hold its place, though columns without a matching field are
    // ignored.
    QTest::addRow("Firefox")
        << "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\","
           "\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\r\n"
           "\"https://accounts.example.org\",\"bob\",\"s3cret!\",,\"https://accounts.example.org\","
           "\"{0c5b4b5e-1d2c-4d7e-9f00-6a2b3c4d5e6f}\",\"1700000000000\",\"1700000000000\","
           "\"1700000000000\"\r\n"
        << QStringList{"accounts.example.org", "https://accounts.example.org", "bob", "s3cret!", "", ""};
    // The line break inside the quoted notes must not split the login into two rows.
    QTest::addRow("Safari and Apple Passwords")
        << "Title,URL,Username,Password,Notes,OTPAuth\n"
           "Example (carol),https://example.com/,carol,pw-1,\"line 1\nline 2\",otpauth://totp/x?secret=AB\n"
        << QStringList{"Example (carol)", "https://example.com/",      "carol", "pw-1",
                       "line 1\nline 2",  "otpauth://totp/x?secret=AB"};
    // The login_ prefixed headers are accepted for URL, user name, password and one-time secret,
    // while the title comes from name.
    QTest::addRow("Bitwarden") << "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
                                  "login_password,login_totp\n"
                                  "Work,1,login,Intranet,VPN too,,0,https://intranet.example.net,dave,hunter2," +
                                      uri + "\n"
                               << QStringList{"Intranet", "https://intranet.example.net", "dave", "hunter2", "VPN too",
                                              uri};
    // Notes come after OTPAuth in this file but before it in the expected list: columns are found
    // by header, not by position.
    QTest::addRow("1Password 8") << "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n"
                                    "Bank,https://bank.example.com,erin,pw 2,,true,false,finance,branch 12\n"
                                 << QStringList{"Bank", "https://bank.example.com", "erin", "pw 2", "branch 12", ""};
    QTest::addRow("KeePassXC") << "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
                                  "\"Last Modified\",\"Created\"\n"
                                  "\"Root/Email\",\"Mail\",\"frank\",\"pw3\",\"https://mail.example.com\",\"\",\"" +
                                      uri + "\",\"0\",\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"\n"
                               << QStringList{"Mail", "https://mail.example.com", "frank", "pw3", "", uri};
    // Proton Pass keeps the e-mail apart from the user name; a login with only an e-mail keeps it.
    QTest::addRow("Proton Pass, e-mail only")
        << "type,name,url,email,username,password,note,totp,createTime,modifyTime,vault\n"
           "login,Shop,https://shop.example.com/,gina@proton.me,,pw4,, GEZD GNBV GY3T QOJQ ,1700000000,1700000000,"
           "Personal\n"
        << QStringList{"Shop", "https://shop.example.com/", "gina@proton.me", "pw4", "", "GEZD GNBV GY3T QOJQ"};
    // Both columns are filled, so gina77 becomes the user name and the e-mail is left out of the
    // checked fields.
    QTest::addRow("Proton Pass, user name wins")
        << "type,name,url,email,username,password,note,totp,createTime,modifyTime,vault\n"
           "login,Forum,https://forum.example.com/,gina@proton.me,gina77,pw5,hi,,1700000000,1700000000,Personal\n"
        << QStringList{"Forum", "https://forum.example.com/", "gina77", "pw5", "hi", ""};
    // The notes come from the extra column, and the title from name even though it stands far to
    // the right.
    QTest::addRow("LastPass") << "url,username,password,totp,extra,name,grouping,fav\n"
                                 "https://club.example.com,hank,pw6,,club notes,Club,Social,0\n"
                              << QStringList{"Club", "https://club.example.com", "hank", "pw6", "club notes", ""};
    // Bitwarden's unencrypted JSON: a secure note and a card are no logins; null members are empty.
    QTest::addRow("Bitwarden JSON")
        << "\uFEFF {\"encrypted\": false, \"folders\": [], \"items\": ["
           "{\"id\":\"a1\",\"type\":2,\"name\":\"Catatan\",\"notes\":\"rahasia\",\"secureNote\":{\"type\":0}},"
           "{\"id\":\"a2\",\"type\":1,\"name\":\"Surat\",\"notes\":null,\"favorite\":false,"
           "\"login\":{\"uris\":[{\"match\":null,\"uri\":\"https://mail.example.com\"},"
           "{\"match\":null,\"uri\":\"https://other.example.com\"}],"
           "\"username\":\"ika\",\"password\":\"pw7\",\"totp\":\"" +
               uri +
               "\"}},"
               "{\"id\":\"a3\",\"type\":3,\"name\":\"Kartu\",\"card\":{\"number\":\"4111\"}}]}"
        << QStringList{"Surat", "https://mail.example.com", "ika", "pw7", "", uri};
}

void TestImporter::importsRealExports()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    // No known entries are passed, so nothing can be counted as existing, and time 0 serves
    // because times are not checked in this test.
    const ImportPreview preview = previewImport(text, {}, 0);
    // For the JSON case this also proves that the secure note and the card produce no entry; the
    // next line proves that they are not counted as logins without password either.
    QCOMPARE(preview.newEntries.size(), 1);
    QCOMPARE(preview.withoutPassword, 0);
    const Entry& e = preview.newEntries.first();
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    QCOMPARE((QStringList{e.title(), e.url(), e.username(), e.password(), e.notes(), e.totp()}), expected);
}

void TestImporter::picksColumnsByPreferredHeader_data()
{
    QTest::addColumn<QString>("csv");
    // The text (none) marks cases where no title can be derived; picksColumnsByPreferredHeader()
    // translates it to the default title.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("password");
    // Headers are trimmed and matched without regard to case, so " NAME " and "\tPassword " are
    // both recognised.
    QTest::addRow("any case, surrounding blanks") << " NAME ,\tPassword \nT,p"
                                                  << "T"
                                                  << "p";
    // The preference among accepted names outranks column order: title stands further left, yet
    // name supplies the value.
    QTest::addRow("name beats title") << "title,name,password\nfrom title,from name,p"
                                      << "from name"
                                      << "p";
    QTest::addRow("password beats login_password") << "login_password,password\nlp,p"
                                                   << "(none)"
                                                   << "p";
    // When the same header occurs twice, the leftmost column wins, so n1 and p1 are taken and n2
    // and p2 ignored.
    QTest::addRow("leftmost of equal names") << "password,name,password,name\np1,n1,p2,n2"
                                             << "n1"
                                             << "p1";
    // Blank lines are dropped before the header is chosen, so the header is the first row that
    // remains, not the first line.
    QTest::addRow("header after blank lines") << "\r\n\npassword\np"
                                              << "(none)"
                                              << "p";
}

void TestImporter::picksColumnsByPreferredHeader()
{
    QFETCH(QString, csv);
    QFETCH(QString, title);
    QFETCH(QString, password);
    const ImportPreview preview = previewImport(csv, {}, 0);
    QCOMPARE(preview.newEntries.size(), 1);
    // With no title, URL or user name to draw on, the entry gets the fixed default title.
    QCOMPARE(preview.newEntries.first().title(), title == "(none)" ? "Tanpa nama" : title);
    QCOMPARE(preview.newEntries.first().password(), password);
}

void TestImporter::refusesFilesWithoutRowsOrPasswordColumn_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("message");
    QTest::addRow("empty") << ""
                           << "Empty file";
    QTest::addRow("blank lines only") << "\n\r\n\r"
                                      << "Empty file";
    // Once the mark is removed no row is left, so this must be reported like an empty file and not
    // as a missing column.
    QTest::addRow("byte-order mark only") << u"\uFEFF"_qs << "Empty file";
    QTest::addRow("no password header") << "name,url,username\nx,y,z"
                                        << "No password column";
    // Header names must match in full: neither a longer word such as passwords nor a shorter one
    // such as pass is accepted.
    QTest::addRow("near misses are no password header") << "passwords,pass,pwd,secret\n"
                                                        << "No password column";
    // Bitwarden's two encrypted forms: protected by a password of its own, and by the account.
    QTest::addRow("Bitwarden JSON under a password")
        << "{\"encrypted\":true,\"passwordProtected\":true,\"salt\":\"c2FsdA==\",\"kdfType\":0,"
           "\"kdfIterations\":600000,\"encKeyValidation_DO_NOT_EDIT\":\"2.x|y|z\",\"data\":\"2.a|b|c\"}"
        << "Encrypted export";
    // This form has an items list shaped like a plain export, so the encrypted flag must decide
    // first. Otherwise the encrypted string in the password member would be imported as the
    // password.
    QTest::addRow("Bitwarden JSON under the account")
        << "{\"encrypted\":true,\"encKeyValidation_DO_NOT_EDIT\":\"2.x|y|z\",\"folders\":[],"
           "\"items\":[{\"type\":1,\"name\":\"2.q|r|s\",\"login\":{\"password\":\"2.t|u|v\"}}]}"
        << "Encrypted export";
    // Text that starts as a JSON object is judged as JSON even when it does not parse. Treated as
    // CSV, it would be refused for its missing password column, with a misleading message.
    QTest::addRow("JSON cut off") << "{\"encrypted\":false,\"items\":["
                                  << "Not a JSON export";
    // Well-formed JSON is not enough: this object has neither the encrypted nor the items member
    // that the Bitwarden cases carry.
    QTest::addRow("JSON of another kind") << "{\"logins\":[]}"
                                          << "Not a JSON export";
}

void TestImporter::refusesFilesWithoutRowsOrPasswordColumn()
{
    QFETCH(QString, csv);
    QFETCH(QString, message);
    try {
        (void)previewImport(csv, {}, 0);
        // Reached only if previewImport() returned normally, which is itself the failure.
        QFAIL("no error");
    } catch (const FormatError& error) {
        // All refusals share one exception type, so the message is what tells an empty file, a
        // missing column, an encrypted export and unusable JSON apart.
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void TestImporter::skipsKnownLoginsAndCountsEveryRow()
{
    const Entry known = Entry::Builder(Entry::create(0))
                            .url("https://www.example.com/login")
                            .username("Alice")
                            .password("Secret1")
                            .build();
    const QString csv = "url,username,password\n"
                        "http://example.com,alice,Secret1\n"       // in the vault: scheme, www and case differ
                        "example.com/other?x=1,ALICE ,Secret1\n"   // in the vault: path, blanks, case
                        "https://example.com,alice,secret1\n"      // new: password case counts
                        "https://EXAMPLE.com/a,Alice,secret1\n"    // same as the row before: existing
                        "https://example.com:8443,alice,Secret1\n" // new: the port is part of the domain
                        "https://example.com,bob,\n"               // without password
                        "https://example.com\n"                    // short row: without password
                        ",,\n"                                     // only commas: without password
                        "https://example.com,carol, \n";           // a blank is a password
    // Nine data rows go in and each lands in exactly one group. Rows 1 and 2 match the known entry
    // and row 4 repeats row 3, giving 3 existing; rows 6 to 8 have no password; rows 3, 5 and 9
    // are new. A change to the matching rule must keep this sum.
    const ImportPreview preview = previewImport(csv, {known}, 0);
    QCOMPARE(preview.existing, 3);
    QCOMPARE(preview.withoutPassword, 3);
    QStringList urls;
    for (const Entry& e : preview.newEntries)
        urls.append(e.url());
    // New entries keep the order of the file and the URL as written there; the simplified form
    // serves for comparison and does not replace it.
    QCOMPARE(urls, (QStringList{"https://example.com", "https://example.com:8443", "https://example.com"}));
    QCOMPARE(preview.newEntries.last().password(), " ");

    // A header with a password column but no data rows is a valid file with nothing in it, unlike
    // a file with no rows at all, which is refused.
    const ImportPreview headerOnly = previewImport("name,password\r\n", {known}, 0);
    QVERIFY(headerOnly.newEntries.isEmpty());
    QCOMPARE(headerOnly.existing, 0);
    QCOMPARE(headerOnly.withoutPassword, 0);
}

void TestImporter::fillsTitlesAndTrimsAllButPassword()
{
    // Each row leaves one more source for the title empty. The fallback runs from name to the
    // domain without www, then to the user name, then to the default title. The blanks in the last
    // row count as empty because trimming comes first.
    const QString csv = "name,url,username,password,notes\n"
                        "  Mail  ,  https://www.mail.example.com/x  ,  ida  ,  p 1  ,  note  \n"
                        ",https://www.shop.example.com/cart,ida,p2,\n"
                        ",,ida@example.com,p3,\n"
                        " , , ,p4, \n";
    const ImportPreview preview = previewImport(csv, {}, 0);
    QCOMPARE(preview.newEntries.size(), 4);
    const Entry& first = preview.newEntries[0];
    // The password keeps both outer blanks, since they may be part of it; trimming them would
    // store a password that no longer works.
    QCOMPARE((QStringList{first.title(), first.url(), first.username(), first.password(), first.notes()}),
             (QStringList{"Mail", "https://www.mail.example.com/x", "ida", "  p 1  ", "note"}));
    QCOMPARE(preview.newEntries[1].title(), "shop.example.com");
    QCOMPARE(preview.newEntries[2].title(), "ida@example.com");
    QCOMPARE(preview.newEntries[3].title(), "Tanpa nama");
}

void TestImporter::newEntriesAreFreshAtNow()
{
    // The nonzero last digits would reveal a time that was rounded on its way into an entry.
    constexpr Micros now = 1'750'000'000'123'456;
    QString csv = "password\n";
    // The passwords must differ: with no URL or user name, equal passwords would make the rows
    // duplicates, and fewer than 50 entries would come out.
    for (int i = 0; i < 50; ++i)
        csv += QStringLiteral("pw%1\n").arg(i);
    const ImportPreview preview = previewImport(csv, {}, now);
    QCOMPARE(preview.newEntries.size(), 50);
    static const QRegularExpression hex16(QStringLiteral("^[0-9a-f]{16}$"));
    QSet<QString> ids;
    for (const Entry& e : preview.newEntries) {
        // An id must be exactly 16 lowercase hexadecimal digits; the offending id is printed on
        // failure.
        QVERIFY2(hex16.match(e.id()).hasMatch(), qPrintable(e.id()));
        ids.insert(e.id());
        QCOMPARE(e.createdAt(), now);
        QCOMPARE(e.updatedAt(), now);
        QCOMPARE(e.passwordChangedAt(), now);
        QVERIFY(!e.favorite());
        QVERIFY(e.history().isEmpty());
        QVERIFY(!e.breachCount().has_value());
    }
    // A set drops repeated values, so a full count of 50 proves that no two entries share an id.
    QCOMPARE(ids.size(), 50);
}

void TestImporter::cellContentCannotForgeADuplicate()
{
    // Joined with NUL separators these two logins would share one key ("site\0a\0b\0c").
    const Entry known = Entry::Builder(Entry::create(0)).url("site").username(withNul("a\0b")).password("c").build();
    // withNul() is needed because a plain conversion of the literal would end at the NUL inside
    // the quoted cell and lose the rest.
    const QString csv = withNul("url,username,password\nsite,a,\"b\0c\"\n");
    const ImportPreview preview = previewImport(csv, {known}, 0);
    // The user names a\0b and a differ, and so do the passwords c and b\0c, so the row must come
    // out as a new entry. The comparison has to keep field borders apart whatever characters the
    // fields hold.
    QCOMPARE(preview.existing, 0);
    QCOMPARE(preview.newEntries.size(), 1);
    QCOMPARE(preview.newEntries.first().password(), withNul("b\0c"));
}

void TestImporter::hostileTextStaysSafe()
{
    // A 10 MB cell, quoted with a doubled quote inside, comes through whole.
    const QString big(10 * 1024 * 1024, QLatin1Char('x'));
    // Three quotes follow the long run of x: the first two give one literal quote and the third
    // closes the cell. That is why the expected size is one more than that of the run.
    ImportPreview preview = previewImport("password,notes\n\"" + big + "\"\"\",n\n", {}, 0);
    QCOMPARE(preview.newEntries.size(), 1);
    QCOMPARE(preview.newEntries.first().password().size(), big.size() + 1);

    // A quote that never closes swallows the rest of the file into one cell.
    preview = previewImport("password,name\np1,\"open\np2,second\n" + big, {}, 0);
    // The row p2,second is inside the open cell, so one entry results instead of two. The end of
    // the title is then compared to show that the long tail was not cut off.
    QCOMPARE(preview.newEntries.size(), 1);
    QVERIFY(preview.newEntries.first().title().endsWith(big.right(10)));

    // A header of five million empty cells, the password column last: nothing is kept per cell.
    const QString wide = QString(5'000'000, QLatin1Char(',')) + "password\n";
    // Five million commas put the password header at index 5,000,000. The data row needs as many
    // commas for p to fall into the same column.
    preview = previewImport(wide + QString(5'000'000, QLatin1Char(',')) + "p\n", {}, 0);
    QCOMPARE(preview.newEntries.size(), 1);
    QCOMPARE(preview.newEntries.first().password(), "p");

    // Millions of tiny distinct rows would mean gigabytes of entries: refused. Duplicates and rows
    // without password do not count towards the limit.
    QString tiny = "password\n";
    // The loop includes its upper bound and so writes kMaxImportEntries + 1 distinct passwords,
    // one more than allowed.
    for (qsizetype i = 0; i <= kMaxImportEntries; ++i)
        tiny += QString::number(i, 36) + '\n';
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)previewImport(tiny, {}, 0));
    // Removes the last row. Searching back from position -2 skips the final line feed and finds
    // the one before it. For "password\n0\n1\n", size 13, that is index 10, so 13 - 10 - 1 = 2
    // characters go and "password\n0\n" remains.
    tiny.chop(tiny.size() - tiny.lastIndexOf('\n', -2) - 1); // exactly at the limit
    // The added 0 repeats the first data row and is counted as existing, the blank line vanishes,
    // and the lone comma is a row without password. None of them may push the full preview over
    // its limit.
    preview = previewImport(tiny + "0\n\n,\n", {}, 0);
    QCOMPARE(preview.newEntries.size(), kMaxImportEntries);
    QCOMPARE(preview.existing, 1);

    // NUL characters are ordinary text.
    preview = previewImport(withNul("pass\0word,password\n\0,x\0\n"), {}, 0);
    QCOMPARE(preview.newEntries.size(), 1);
    QCOMPARE(preview.newEntries.first().password(), withNul("x\0"));
}

void TestImporter::readsStrictUtf8WithinLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // empty when the bytes must be refused
    QTest::addRow("ASCII") << QByteArray("password\np") << "password\np";
    // Covers sequences of two, three and four bytes in turn.
    QTest::addRow("multi-byte") << QByteArray("\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80") << u"ñ€😀"_qs;
    // Reading leaves the mark in place; parseCsv() is the step that drops it.
    QTest::addRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBFpassword") << u"\uFEFFpassword"_qs;
    // The explicit length 3 is needed, as the array would otherwise end before the NUL.
    QTest::addRow("NUL byte") << QByteArray("a\0b", 3) << withNul("a\0b");
    QTest::addRow("lone continuation byte") << QByteArray("a\x80z") << "";
    // In UTF-8 the byte E9 announces two more bytes, and none follow. Refusing the file avoids
    // importing passwords with replacement characters in them.
    QTest::addRow("Latin-1 text") << QByteArray("caf\xE9") << "";
    // C0 AF is a two-byte spelling of the slash, whose only valid form is the single byte 2F.
    QTest::addRow("overlong slash") << QByteArray("\xC0\xAF") << "";
    // These bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not permit.
    QTest::addRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << "";
    // Would decode to U+110000, one past the last code point.
    QTest::addRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "";
    QTest::addRow("0xFF") << QByteArray("\xFF") << "";
    // The first two of the three bytes of the euro sign: an incomplete sequence at the end must be
    // refused, not silently dropped.
    QTest::addRow("cut off at the end") << QByteArray("ok\xE2\x82") << "";
}

void TestImporter::readsStrictUtf8WithinLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The directory and the file in it are removed when this object goes out of scope, also when a
    // check returns early.
    QTemporaryDir dir;
    const QString path = dir.filePath("export.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes buffered bytes to disk before readCsvFile() opens the path by itself.
    file.close();
    // Empty expected text stands for refusal, so this table cannot hold a case that should decode
    // to an empty string.
    if (text.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)readCsvFile(path));
    } else {
        QCOMPARE(readCsvFile(path), text);
    }
}

void TestImporter::refusesOversizedAndMissingFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // NUL bytes are accepted as text by the decoder, so the size alone can cause the refusal that
    // is checked by its message.
    QVERIFY(file.resize(50 * 1024 * 1024)); // sparse: 50 MB of NUL bytes
    file.close();
    try {
        (void)readCsvFile(path);
        QFAIL("no error");
    } catch (const FormatError& error) {
        QCOMPARE(error.what(), "File too large");
    }
    // The limit is inclusive: one byte more is refused, and exactly the limit passes on the next
    // line. Each 'a' is one byte and one character, so the sizes can be compared directly.
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)decodeCsvFile(QByteArray(kMaxCsvFileBytes + 1, 'a')));
    QCOMPARE(decodeCsvFile(QByteArray(kMaxCsvFileBytes, 'a')).size(), kMaxCsvFileBytes);

    // A device without a size is cut off while reading.
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)readCsvFile("/dev/zero"));
    // A file that cannot be opened raises FileError, while unacceptable content raises
    // FormatError, so callers can tell the two apart.
    QVERIFY_THROWS_EXCEPTION(FileError, (void)readCsvFile(dir.filePath("missing.csv")));
}

// Generates a main() with a core application object, so the tests run without a display. The moc
// output is included below because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestImporter)
#include "tst_importer.moc"

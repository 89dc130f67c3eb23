/*
 * Tests vault entries, unlock settings and the local time texts they are stored with, mainly by
 * building a value, writing it to JSON or text and reading it back. A fixed sample entry and a
 * fixed zone of UTC+7 let the expected outputs be written out byte for byte. Many checks run from
 * tables: a data function fills rows and its partner checks one row per call. The zone is state of
 * the whole process, so a test that switches it has to switch it back and reset the local time
 * cache after each change, or later expectations would shift.
 */
#include "core/base/errors.h"
#include "core/base/local_time.h"
#include "core/vault/entry.h"
#include "core/vault/unlock_settings.h"
#include "core/vault/vault_payload.h"
#include "core/vault/vault_store.h"

#include <QTest>

#include <limits>

using namespace ombrel;

namespace {

// A whole second, so its text ends in ".000" and offsets added in the tests show up directly as
// fraction digits. In the test zone it reads 2023-11-15T05:13:20.
constexpr Micros kT0 = 1'700'000'000'000'000; // 2023-11-14T22:13:20Z

// All three times are equal and a breach count is set, so a test can tell exactly which of them an
// edit moved or cleared. The password is not empty, which matters because an edit that replaces it
// then adds a history item.
Entry sampleEntry()
{
    return Entry::Builder()
        .id(QStringLiteral("0123456789abcdef"))
        .title(QStringLiteral("Bank"))
        .password(QStringLiteral("old-secret"))
        .createdAt(kT0)
        .updatedAt(kT0)
        .passwordChangedAt(kT0)
        .breachCount(4)
        .build();
}

Json json(const char* text)
{
    return Json::parse(text);
}

} // namespace

// Qt Test calls the private slots as tests, and initTestCase before the others. A slot named like
// a test plus "_data" is not a test itself: it fills the table, and the test then runs once for
// each row. Names and types given to QFETCH must match the columns. A failed check returns from
// the current function, so the lines after it do not run.
class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Expected texts and the readings of times without a zone are fixed at +7 hours, whatever
        // zone the machine uses. The cache reset comes after the variable is set, so that the next
        // conversion works with the new zone.
        qputenv("TZ", "Asia/Jakarta"); // UTC+7, no daylight saving
        resetLocalTimeCache();
    }

    void editKeepsOrMovesPasswordState_data()
    {
        // An empty optional means that the edit does not touch the password. That differs from
        // passing the current password again, but both rows expect the same result: what counts is
        // whether the value changes, not whether one was given.
        QTest::addColumn<std::optional<QString>>("newPassword");
        QTest::addColumn<bool>("passwordMoves");
        QTest::addColumn<int>("historyItems");
        QTest::newRow("title only") << std::optional<QString>() << false << 0;
        QTest::newRow("same password") << std::optional<QString>(QStringLiteral("old-secret")) << false << 0;
        QTest::newRow("new password") << std::optional<QString>(QStringLiteral("new-secret")) << true << 1;
    }

    void editKeepsOrMovesPasswordState()
    {
        QFETCH(std::optional<QString>, newPassword);
        QFETCH(bool, passwordMoves);
        QFETCH(int, historyItems);
        const Entry before = sampleEntry();
        const Micros later = kT0 + 5 * kMicrosPerSecond;
        const Entry after =
            before.edit({.favorite = true, .title = QStringLiteral("Bank 2"), .password = newPassword}, later);
        QCOMPARE(after.id(), before.id());
        QCOMPARE(after.createdAt(), before.createdAt());
        QCOMPARE(after.title(), QStringLiteral("Bank 2"));
        QVERIFY(after.favorite());
        QCOMPARE(after.updatedAt(), later);
        // The password time and the breach count belong to the password, not to the entry. A title
        // edit moves updatedAt by five seconds but leaves kT0 and 4 alone; a new password takes
        // the new time and drops the count, which described the old one.
        QCOMPARE(after.passwordChangedAt(), passwordMoves ? later : kT0);
        QCOMPARE(after.breachCount(), passwordMoves ? std::optional<qint64>() : std::optional<qint64>(4));
        QCOMPARE(after.history().size(), historyItems);
        // The item holds the replaced password with the earlier time kT0, not the time of the
        // edit. The inner parentheses are needed because the preprocessor would split the macro
        // arguments at the comma inside the braces. The size test keeps first() from being called
        // on an empty list.
        if (historyItems > 0)
            QCOMPARE(after.history().first(), (PasswordHistory{QStringLiteral("old-secret"), kT0}));
    }

    void changingAnEmptyPasswordLeavesNoHistory()
    {
        // The builder sets the field directly, without the bookkeeping of an edit, so the entry
        // still has its breach count of 4 here. The edit then clears the count and moves the
        // password time, but an empty old password is not worth a history item.
        const Entry entry = Entry::Builder(sampleEntry()).password(QString()).build();
        const Entry after = entry.edit({.password = QStringLiteral("first")}, kT0 + 1);
        QVERIFY(after.history().isEmpty());
        QCOMPARE(after.passwordChangedAt(), kT0 + 1);
        QVERIFY(!after.breachCount());
    }

    void historyKeepsTwentyNewest()
    {
        Entry entry = sampleEntry();
        // Each edit pushes the password it replaces: the first pushes "old-secret", the 21st
        // pushes "p20". That makes 21 items for 20 places, so the oldest one falls out.
        for (int i = 1; i <= 21; ++i)
            entry = entry.edit({.password = QStringLiteral("p%1").arg(i)}, kT0 + i);
        QCOMPARE(entry.history().size(), 20);
        // Newest comes first. The time kept with "p20" is kT0 + 20, when it was set, not kT0 + 21,
        // when it was replaced.
        QCOMPARE(entry.history().first().password, QStringLiteral("p20"));
        QCOMPARE(entry.history().last().password, QStringLiteral("p1")); // "old-secret" dropped
        QCOMPARE(entry.history().first().changedAt, kT0 + 20);
    }

    void domainOf_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("domain");
        QTest::newRow("full address") << "  https://www.example.com/login?next=/a  "
                                      << "example.com";
        QTest::newRow("upper-case scheme and WWW") << "HTTPS://WWW.Example.com/x"
                                                   << "WWW.Example.com";
        QTest::newRow("port, no path") << "example.com:8443"
                                       << "example.com:8443";
        // Only a slash ends the result, so a port or a query directly after the host stays in it.
        QTest::newRow("query without slash") << "http://example.com?x=1"
                                             << "example.com?x=1";
        QTest::newRow("only one www") << "www.www.example.com"
                                      << "www.example.com";
        QTest::newRow("other scheme") << "ftp://files.example.com/pub"
                                      << "files.example.com";
        // A scheme is dropped only if it consists of ASCII letters. "h2" has a digit, so nothing
        // is removed and the cut at the first slash leaves "h2:". The next two rows end with a
        // colon for the same reason.
        QTest::newRow("scheme with a digit stays") << "h2://example.com"
                                                   << "h2:";
        QTest::newRow("separator without scheme stays") << "://example.com"
                                                        << ":";
        QTest::newRow("non-ASCII scheme stays")
            << QString::fromUtf8("\xC3\xBC://example.com") << QString::fromUtf8("\xC3\xBC:");
        QTest::newRow("scheme without slashes stays") << "mailto:me@example.com"
                                                      << "mailto:me@example.com";
        QTest::newRow("only a scheme") << "https://"
                                       << "";
        QTest::newRow("upper-case WWW stays, trailing tab") << "WWW.example.com\t"
                                                            << "WWW.example.com";
        QTest::newRow("blank") << "   "
                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void domainOf()
    {
        QFETCH(QString, url);
        QFETCH(QString, domain);
        QCOMPARE(Entry::domainOf(url), domain);
    }

    void idsAreSixteenHexDigits()
    {
        const QString a = Entry::newId();
        // The size check is not redundant: "$" in the pattern also matches before a final line
        // break, so 16 digits and a line break would pass the pattern alone.
        QCOMPARE(a.size(), 16);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(a).hasMatch());
        QVERIFY(a != Entry::newId());
    }

    void entryJsonIsExact()
    {
        // The notes cover the escapes: line break, quote, tab and a control character without a
        // short form. Of the times, only updatedAt has digits below the millisecond, so it alone
        // gets six fraction digits and the others keep three.
        const Entry entry = Entry::Builder(sampleEntry())
                                .notes(QStringLiteral("line 1\nline \"2\"\t\u0001"))
                                .updatedAt(kT0 + 345'678) // microseconds beyond the millisecond are written
                                .history({{QStringLiteral("older"), kT0 - kMicrosPerDay}})
                                .build();
        QByteArray text;
        entry.appendJson(text);
        QCOMPARE(text, QByteArray("{\"id\":\"0123456789abcdef\",\"title\":\"Bank\",\"username\":\"\",\"password\":"
                                  "\"old-secret\",\"url\":\"\",\"notes\":\"line 1\\nline \\\"2\\\"\\t\\u0001\","
                                  "\"favorite\":false,\"createdAt\":\"2023-11-15T05:13:20.000\",\"updatedAt\":"
                                  "\"2023-11-15T05:13:20.345678\",\"passwordChangedAt\":\"2023-11-15T05:13:20.000\","
                                  "\"history\":[{\"password\":\"older\",\"changedAt\":\"2023-11-14T05:13:20.000\"}],"
                                  "\"breachCount\":4}"));
        QCOMPARE(Entry::fromJson(Json::parse(text.constBegin(), text.constEnd())), entry);
        // There are two ways to JSON, the direct text and the Json value, and they must agree to
        // the byte. That includes the member order, which is not alphabetical.
        QCOMPARE(entry.toJson().dump(), text.toStdString());
    }

    // The one-time-password secret follows "breachCount" only when set, so readers that know only the
    // older members still open the file; the vault's reader and the document reader both read it back.
    // Setting it is an edit that keeps the password history as it is.
    void oneTimeSecretIsWrittenLastOnlyWhenSet()
    {
        const QString secret = QStringLiteral("otpauth://totp/Bank:budi?secret=JBFHX9CSUMMI2IFV&issuer=Bank");
        const Entry plain = sampleEntry();
        const Entry coded = plain.edit({.favorite = plain.favorite(), .totp = secret}, kT0 + 1);
        QCOMPARE(coded.totp(), secret);
        QCOMPARE(coded.history(), plain.history());
        QCOMPARE(coded.passwordChangedAt(), plain.passwordChangedAt());
        QCOMPARE(coded.updatedAt(), kT0 + 1);

        QByteArray text;
        plain.appendJson(text);
        QVERIFY(!text.contains("totp"));
        // appendJson adds to the end of the array, so the text of the first entry has to go before
        // the second is written.
        text.clear();
        coded.appendJson(text);
        QVERIFY2(text.endsWith(",\"breachCount\":4,\"totp\":\"otpauth://totp/Bank:budi?secret=JBFHX9CSUMMI2IFV"
                               "&issuer=Bank\"}"),
                 text.constData());
        QCOMPARE(Entry::fromJson(Json::parse(text.constBegin(), text.constEnd())), coded);
        const VaultPayload payload = VaultPayload::fromBytes("{\"entries\":[" + text + "]}");
        QCOMPARE(payload.entries.size(), 1);
        QCOMPARE(payload.entries.first(), coded);
    }

    // The text an entry keeps is the one of its own fields, whichever way it was made or changed: read
    // back, it gives the same entry.
    void keptJsonMatchesTheEntry_data()
    {
        QTest::addColumn<Entry>("entry");
        const Entry sample = sampleEntry();
        // A default entry must read back too, so its id and times have to be written even though
        // nobody set them: a missing id is a format error.
        QTest::newRow("default") << Entry();
        QTest::newRow("built") << sample;
        QTest::newRow("created") << Entry::create(kT0);
        QTest::newRow("read") << Entry::fromJson(sample.toJson());
        QTest::newRow("edited title") << sample.edit({.title = QStringLiteral("Bank 2")}, kT0 + 1);
        // Two edits in a row check that the second starts from the result of the first, and the
        // quotes in the password check that the kept text is escaped.
        QTest::newRow("edited password")
            << sample.edit({.password = QStringLiteral("new \"secret\"")}, kT0 + 1).edit({.favorite = true}, kT0 + 2);
        QTest::newRow("breach count set") << sample.withBreachCount(7);
        QTest::newRow("breach count cleared") << sample.withBreachCount(std::nullopt);
        QTest::newRow("rebuilt") << Entry::Builder(sample).url(QStringLiteral("https://bank.example")).build();
    }

    void keptJsonMatchesTheEntry()
    {
        QFETCH(Entry, entry);
        QByteArray text;
        entry.appendJson(text);
        QCOMPARE(Entry::fromJson(Json::parse(text.constBegin(), text.constEnd())), entry);
    }

    // Times are kept as local time texts: after the zone changes they are written in the new zone.
    void keptJsonFollowsAZoneChange()
    {
        const Entry entry = sampleEntry();
        qputenv("TZ", "Europe/Berlin");
        resetLocalTimeCache();
        QByteArray text;
        entry.appendJson(text);
        // The zone goes back before the check, because a failing check returns at once and would
        // leave Berlin set for the tests that follow. The expected text is 22:13:20Z plus one
        // hour.
        qputenv("TZ", "Asia/Jakarta");
        resetLocalTimeCache();
        QVERIFY2(text.contains("\"createdAt\":\"2023-11-14T23:13:20.000\""), text.constData());
    }

    // A text that begins with U+FEFF keeps it through the vault's JSON, in an entry and in the fingerprint
    // key file: decoding must not take it for a byte-order mark.
    void textsBeginningWithFeffRoundTrip()
    {
        const QString feff = QStringLiteral("\uFEFF");
        // The history password is nothing but U+FEFF, so it would come back empty if the character
        // were dropped.
        const Entry entry = Entry::Builder(sampleEntry())
                                .title(feff + feff + QStringLiteral("Bank"))
                                .password(feff + QStringLiteral("secret"))
                                .history({{feff, kT0}})
                                .build();
        QByteArray text;
        entry.appendJson(text);
        QCOMPARE(Entry::fromJson(Json::parse(text.constBegin(), text.constEnd())), entry);

        const TouchBlob blob{{feff + feff, feff + QStringLiteral("  :")}};
        QCOMPARE(VaultStore::touchBlobFromBytes(VaultStore::touchBlobToBytes(blob)), blob);
    }

    void entryJsonDefaults()
    {
        // The three times differ in their zone: none means local time (+7), then UTC, then +02:00.
        // In UTC they are 06:45:12.345, 13:45:12 and 11:45:12.345, which gives the differences of
        // 7 and 2 hours, less 345 ms, checked below. A null title counts as a missing one.
        const Entry entry = Entry::fromJson(json(R"({"id":"a","createdAt":"2024-05-01T13:45:12.345",
            "updatedAt":"2024-05-01T13:45:12Z","passwordChangedAt":"2024-05-01T13:45:12.345+02:00",
            "breachCount":null,"title":null})"));
        QVERIFY(entry.title().isEmpty());
        QVERIFY(!entry.favorite());
        QVERIFY(entry.history().isEmpty());
        QVERIFY(!entry.breachCount());
        QCOMPARE(entry.updatedAt() - entry.passwordChangedAt(), 2 * kMicrosPerHour - 345'000);
        QCOMPARE(entry.updatedAt() - entry.createdAt(), 7 * kMicrosPerHour - 345'000);
    }

    void malformedEntriesAreFormatErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The three required times, valid as they stand, so that a row fails for the one thing it
        // changes. Rows that alter them work on a copy, since replace() changes the array in
        // place.
        const QByteArray times = R"("createdAt":"2024-05-01T00:00:00.000","updatedAt":"2024-05-01T00:00:00.000",
            "passwordChangedAt":"2024-05-01T00:00:00.000")";
        QTest::newRow("no id") << "{" + times + "}";
        QTest::newRow("numeric id") << "{\"id\":7," + times + "}";
        QTest::newRow("no createdAt") << QByteArray(R"({"id":"a","updatedAt":"2024-05-01T00:00:00.000",
            "passwordChangedAt":"2024-05-01T00:00:00.000"})");
        QTest::newRow("bad time") << "{\"id\":\"a\"," + QByteArray(times).replace("05-01T", "13-01T") + "}";
        QTest::newRow("number title") << "{\"id\":\"a\",\"title\":5," + times + "}";
        QTest::newRow("string favorite") << "{\"id\":\"a\",\"favorite\":\"yes\"," + times + "}";
        QTest::newRow("history item without password")
            << "{\"id\":\"a\",\"history\":[{\"changedAt\":\"2024-05-01T00:00:00.000\"}]," + times + "}";
        QTest::newRow("fractional breach count") << "{\"id\":\"a\",\"breachCount\":1.5," + times + "}";
        QTest::newRow("breach count 1e300") << "{\"id\":\"a\",\"breachCount\":1e300," + times + "}";
        QTest::newRow("breach count -1e300") << "{\"id\":\"a\",\"breachCount\":-1e300," + times + "}";
        // One more than the largest qint64. It fits in an unsigned 64-bit number, so a plain
        // conversion would wrap to a negative count instead of failing.
        QTest::newRow("breach count 2^63") << "{\"id\":\"a\",\"breachCount\":9223372036854775808," + times + "}";
        // As a double, the largest qint64 rounds up to 2^63, so a range check of the form "value
        // <= max" would let this one through. The upper bound has to exclude 2^63 itself.
        QTest::newRow("breach count 2^63 as float")
            << "{\"id\":\"a\",\"breachCount\":9223372036854775808.0," + times + "}";
        // The six-digit year is well formed, but 64 bits of microseconds reach only about 292,000
        // years either side of 1970.
        QTest::newRow("created in year -999999")
            << "{\"id\":\"a\"," + QByteArray(times).replace("\"2024-05-01T", "\"-999999-05-01T") + "}";
        QTest::newRow("history time in year +999999")
            << "{\"id\":\"a\",\"history\":[{\"password\":\"p\",\"changedAt\":\"+999999-05-01T00:00:00.000\"}]," +
                   times + "}";
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void malformedEntriesAreFormatErrors()
    {
        QFETCH(QByteArray, text);
        // The rows are valid JSON, so the error has to come from fromJson and not from the parser.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)Entry::fromJson(Json::parse(text.constBegin(), text.constEnd())));
    }

    void breachCountReadsWholeNumbers_data()
    {
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << QByteArray("3") << qint64(3);
        QTest::newRow("whole float") << QByteArray("3.0") << qint64(3);
        // Reading this through a double would round it to 2^63, so integers must not take that
        // way.
        QTest::newRow("largest integer") << QByteArray("9223372036854775807") << std::numeric_limits<qint64>::max();
        // The range is not symmetric: -2^63 is a valid qint64 and exact as a double, while +2^63
        // is refused above.
        QTest::newRow("-2^63 as float") << QByteArray("-9223372036854775808.0") << std::numeric_limits<qint64>::min();
    }

    void breachCountReadsWholeNumbers()
    {
        QFETCH(QByteArray, count);
        QFETCH(qint64, expected);
        const QByteArray text =
            R"({"id":"a","createdAt":"2024-05-01T00:00:00.000","updatedAt":"2024-05-01T00:00:00.000",)"
            R"("passwordChangedAt":"2024-05-01T00:00:00.000","breachCount":)" +
            count + "}";
        QCOMPARE(Entry::fromJson(Json::parse(text.constBegin(), text.constEnd())).breachCount(),
                 std::optional<qint64>(expected));
    }

    void settingsWriteOnlyWhatCarriesInformation()
    {
        const UnlockSettings defaults;
        // Members at their default are left out, so reading must supply the same defaults for an
        // empty object and for a default-constructed Json.
        QCOMPARE(defaults.toJson().dump(), "{}");
        QCOMPARE(UnlockSettings::fromJson(json("{}")), defaults);
        QCOMPARE(UnlockSettings::fromJson(Json()), defaults);

        const UnlockSettings full = defaults.copyWith({.pinSalt = QByteArray(16, 'a'),
                                                       .pinHash = QByteArray(32, 'b'),
                                                       .touchIdState = QStringLiteral("enclave"),
                                                       .checkUpdates = false});
        QCOMPARE(full.toJson().dump(), "{\"pinSalt\":\"YWFhYWFhYWFhYWFhYWFhYQ==\",\"pinHash\":"
                                       "\"YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmI=\",\"touchIdState\":"
                                       "\"enclave\",\"checkUpdates\":false}");
        QCOMPARE(UnlockSettings::fromJson(full.toJson()), full);
        // Bad Base64 must be reported. Qt's fromBase64 skips illegal characters unless told
        // otherwise, which would give a wrong hash without any error.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)UnlockSettings::fromJson(json(R"({"pinHash":"not base64!"})")));
    }

    void copyWithClearFlagsWin()
    {
        const UnlockSettings withPin = UnlockSettings{}.copyWith(
            {.pinSalt = QByteArray("s"), .pinHash = QByteArray("h"), .touchIdState = QStringLiteral("x")});
        // A new hash and clearPin arrive together: the flag wins, and it removes the salt along
        // with the hash.
        const UnlockSettings cleared =
            withPin.copyWith({.pinHash = QByteArray("new"), .clearPin = true, .clearTouchId = true});
        QVERIFY(!cleared.pinHash && !cleared.pinSalt && !cleared.touchIdState);
        QVERIFY(cleared.checkUpdates);
    }

    void timeTextRoundTrips_data()
    {
        QTest::addColumn<Micros>("instant");
        QTest::addColumn<QString>("text");
        QTest::newRow("milliseconds") << Micros(kT0 + 345'000) << "2023-11-15T05:13:20.345";
        QTest::newRow("microseconds") << Micros(kT0 + 345'678) << "2023-11-15T05:13:20.345678";
        QTest::newRow("one microsecond") << Micros(kT0 + 1) << "2023-11-15T05:13:20.000001";
        QTest::newRow("before 1970") << Micros(-kMicrosPerDay) << "1969-12-31T07:00:00.000";
        // 253,402,300,800 seconds is the start of year 10000 in UTC; seven hours less makes it
        // local midnight. Years beyond four digits are written with a sign and six digits.
        QTest::newRow("year 10000") << Micros(253'402'300'800'000'000 - 7 * kMicrosPerHour)
                                    << "+010000-01-01T00:00:00.000";
    }

    void timeTextRoundTrips()
    {
        QFETCH(Micros, instant);
        QFETCH(QString, text);
        QCOMPARE(formatLocalTime(instant), text);
        QCOMPARE(parseIsoDateTime(text), std::optional<Micros>(instant));
        // The parser takes UTF-16 and 8-bit text, and both must give the same instant.
        QCOMPARE(parseIsoDateTime(std::string_view(text.toStdString())), std::optional<Micros>(instant));
    }

    void timeTextFollowsDaylightSavingChanges()
    {
        qputenv("TZ", "Europe/Berlin");
        resetLocalTimeCache();
        const Micros change = 1'711'846'800'000'000; // 2024-03-31T01:00:00Z, clocks go from 02:00 to 03:00
        // One second before the change the offset is +1, so 00:59:59Z reads 01:59:59. At the
        // change it is +2, and 01:00:00Z reads 03:00:00. The days on either side check that each
        // instant gets its own offset.
        QCOMPARE(formatLocalTime(change - kMicrosPerSecond), QStringLiteral("2024-03-31T01:59:59.000"));
        QCOMPARE(formatLocalTime(change), QStringLiteral("2024-03-31T03:00:00.000"));
        QCOMPARE(formatLocalTime(change - kMicrosPerDay), QStringLiteral("2024-03-30T02:00:00.000"));
        QCOMPARE(formatLocalTime(change + kMicrosPerDay), QStringLiteral("2024-04-01T03:00:00.000"));
        QCOMPARE(parseIsoDateTime(u"2024-03-31T03:00:00.000"), std::optional<Micros>(change));
        QCOMPARE(parseIsoDateTime(u"2024-03-31T01:59:59"), std::optional<Micros>(change - kMicrosPerSecond));
        qputenv("TZ", "Asia/Jakarta");
        resetLocalTimeCache();
    }

    void timeTextVariants_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Micros>>("instant");
        const Micros midnightLocal = 1'714'496'400'000'000; // 2024-05-01T00:00:00+07:00
        QTest::newRow("zulu") << "2024-04-30T17:00:00Z" << std::optional(midnightLocal);
        QTest::newRow("offset") << "2024-05-01T02:00:00+02:00" << std::optional(midnightLocal + 7 * kMicrosPerHour);
        QTest::newRow("basic form") << "20240501T000000" << std::optional(midnightLocal);
        QTest::newRow("blank separator") << "2024-05-01 00:00:00.5" << std::optional(midnightLocal + 500'000);
        // Digits past the sixth are cut, not rounded: rounding would give 123,457.
        QTest::newRow("nanoseconds dropped")
            << "2024-05-01T00:00:00.123456789" << std::optional(midnightLocal + 123'456);
        // The digits past the sixth must not be accumulated, or the number would overflow.
        QTest::newRow("fraction longer than a qint64")
            << "2024-05-01T00:00:00.1234567777777777777777777777777799999" << std::optional(midnightLocal + 123'456);
        QTest::newRow("date only") << "2024-05-01" << std::optional(midnightLocal);
        QTest::newRow("no minutes") << "2024-05-01T00" << std::optional(midnightLocal);
        QTest::newRow("empty") << "" << std::optional<Micros>();
        QTest::newRow("words") << "yesterday" << std::optional<Micros>();
        QTest::newRow("month 13") << "2024-13-01T00:00:00" << std::optional<Micros>();
        QTest::newRow("30 February") << "2024-02-30T00:00:00" << std::optional<Micros>();
        // The rows "as written" have the three fraction digits that formatLocalTime produces. From
        // 29 February to 1 May is 1 + 31 + 30 = 62 days.
        QTest::newRow("29 February as written")
            << "2024-02-29T00:00:00.000" << std::optional(midnightLocal - 62 * kMicrosPerDay);
        QTest::newRow("29 February 2023 as written") << "2023-02-29T00:00:00.000" << std::optional<Micros>();
        // Hour 24 is midnight at the end of the day, hence 1 May; minute 60 gets no such reading.
        QTest::newRow("hour 24 as written") << "2024-04-30T24:00:00.000" << std::optional(midnightLocal);
        QTest::newRow("minute 60 as written") << "2024-05-01T00:60:00.000" << std::optional<Micros>();
        QTest::newRow("letter in the fraction") << "2024-05-01T00:00:00.0a0" << std::optional<Micros>();
        QTest::newRow("hour 25") << "2024-05-01T25:00:00" << std::optional<Micros>();
        QTest::newRow("trailing text") << "2024-05-01T00:00:00.000x" << std::optional<Micros>();
        QTest::newRow("bad zone") << "2024-05-01T00:00:00+7" << std::optional<Micros>();
        QTest::newRow("year -999999") << "-999999-01-01T00:00:00.000" << std::optional<Micros>();
        QTest::newRow("year +999999") << "+999999-12-31T23:59:59.999Z" << std::optional<Micros>();
        // This year would still fit in Micros, which ends in the year 294247, but it lies past the
        // latest time the parser accepts.
        QTest::newRow("year +292278") << "+292278-01-01T00:00:00Z" << std::optional<Micros>();
        QTest::newRow("year -292278") << "-292278-01-01T00:00:00Z" << std::optional<Micros>();
    }

    void timeTextVariants()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<Micros>, instant);
        QCOMPARE(parseIsoDateTime(text), instant);
        QCOMPARE(parseIsoDateTime(std::string_view(text.toStdString())), instant);
    }

    void timesStopAtTheLimits_data()
    {
        QTest::addColumn<Micros>("limit");
        QTest::addColumn<Micros>("beyond");
        QTest::newRow("latest") << kLatestTime << kLatestTime + 1;
        QTest::newRow("earliest") << kEarliestTime << kEarliestTime - 1;
    }

    void timesStopAtTheLimits()
    {
        QFETCH(Micros, limit);
        QFETCH(Micros, beyond);
        QCOMPARE(parseIsoDateTime(formatLocalTime(limit)), std::optional<Micros>(limit));
        // The formatter still writes an instant one microsecond past the limit, but the parser
        // refuses that text. A time outside the limits can therefore be written but not read back.
        QCOMPARE(parseIsoDateTime(formatLocalTime(beyond)), std::optional<Micros>());
    }

    // Formatting stays defined over the whole range of Micros (checked by the sanitizer build).
    void extremeInstantsFormat()
    {
        // The offset here is not +7 but Jakarta's local mean time, +7:07:12, which applies before
        // standard time began: 19:59:05 UTC becomes 03:06:17 on the next day. The largest value
        // uses +7 again.
        QCOMPARE(formatLocalTime(std::numeric_limits<Micros>::min()), QStringLiteral("-290308-12-22T03:06:17.224192"));
        QCOMPARE(formatLocalTime(std::numeric_limits<Micros>::max()), QStringLiteral("+294247-01-10T11:00:54.775807"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the generated code for the Q_OBJECT class, which must come after the class because the class is
// defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"

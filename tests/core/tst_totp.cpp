/*
 * Checks one-time codes and the reading of their secrets. totpAt is compared with the RFC's
 * published vectors, with oathtool on random input and with itself around a period's end; those
 * tests build their TotpSpec through specOf. TotpSpec::parse is tested apart from that, with a
 * table of accepted and refused texts. Times are given in microseconds, so values in seconds are
 * multiplied by kMicrosPerSecond first.
 */
#include "core/tools/totp.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace ombrel;

// Both types are used as table columns, and the macro has to stand at global scope.
Q_DECLARE_METATYPE(ombrel::TotpAlgorithm)
Q_DECLARE_METATYPE(std::optional<ombrel::TotpProblem>)

namespace {

// Sets the fields directly instead of going through TotpSpec::parse, so a key or number that parse
// would refuse is not caught here. The defaults, 8 digits and 30 seconds, are those of the RFC
// vectors.
TotpSpec specOf(QByteArray key, TotpAlgorithm algorithm, int digits = 8, int period = 30)
{
    TotpSpec spec;
    spec.key = SecureBytes(key);
    spec.algorithm = algorithm;
    spec.digits = digits;
    spec.period = period;
    return spec;
}

// Gives the spelling that oathtool expects after --totp=.
QString algorithmName(TotpAlgorithm algorithm)
{
    switch (algorithm) {
    case TotpAlgorithm::sha1:
        return QStringLiteral("sha1");
    case TotpAlgorithm::sha256:
        return QStringLiteral("sha256");
    case TotpAlgorithm::sha512:
        return QStringLiteral("sha512");
    }
    // The switch has no default, so a compiler can warn when a new algorithm lacks a case; such a
    // value would end up here as an empty name.
    return {};
}

} // namespace

class TestTotp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The test vectors of RFC 6238, appendix B: every algorithm at every listed time, 8 digits.
    void rfcVectors_data()
    {
        QTest::addColumn<TotpAlgorithm>("algorithm");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code");
        // The last time, 20000000000, does not fit in 32 bits, so it also catches a time cut to
        // that width.
        const struct {
            qint64 time;
            const char *sha1, *sha256, *sha512;
        } rows[] = {
            {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
            {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
            {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
        };
        // Six times by three algorithms make 18 rows. The time is part of the row name, so a
        // failure names its vector.
        for (const auto& row : rows) {
            QTest::addRow("sha1 at %lld", row.time) << TotpAlgorithm::sha1 << row.time << QString::fromLatin1(row.sha1);
            QTest::addRow("sha256 at %lld", row.time)
                << TotpAlgorithm::sha256 << row.time << QString::fromLatin1(row.sha256);
            QTest::addRow("sha512 at %lld", row.time)
                << TotpAlgorithm::sha512 << row.time << QString::fromLatin1(row.sha512);
        }
    }
    void rfcVectors()
    {
        QFETCH(TotpAlgorithm, algorithm);
        QFETCH(qint64, time);
        QFETCH(QString, code);
        // The RFC's seeds: the ASCII digits repeated to the hash's own length.
        const QByteArray digits = QByteArrayLiteral("1234567890");
        // Seven repeats give 70 characters, enough for the longest seed. The cut leaves two full
        // runs for 20, three and "12" for 32, and six and "1234" for 64.
        const int length = algorithm == TotpAlgorithm::sha1 ? 20 : algorithm == TotpAlgorithm::sha256 ? 32 : 64;
        const QByteArray seed = digits.repeated(7).left(length);
        QCOMPARE(totpAt(specOf(seed, algorithm), time * kMicrosPerSecond).code, code);
    }

    // Debian's oathtool as an independent reference, for random keys of several lengths and every
    // algorithm, digit count and a few periods, at random times.
    void agreesWithOathtool()
    {
        const QString oathtool = QStandardPaths::findExecutable(QStringLiteral("oathtool"));
        if (oathtool.isEmpty())
            QSKIP("oathtool is not installed (scripts/setup.sh installs it)");
        // A fixed seed repeats the same keys and times on every run, so a failure can be
        // reproduced.
        QRandomGenerator random(20270103);
        const TotpAlgorithm algorithms[] = {TotpAlgorithm::sha1, TotpAlgorithm::sha256, TotpAlgorithm::sha512};
        const int periods[] = {30, 60, 15};
        for (const TotpAlgorithm algorithm : algorithms) {
            for (int digits = 6; digits <= 8; ++digits) {
                for (const int period : periods) {
                    // bounded(54) yields 0 to 53, so keys are 10 to 63 bytes long. The array
                    // starts uninitialised and the loop below fills every byte.
                    QByteArray key(10 + int(random.bounded(54)), Qt::Uninitialized);
                    for (char& byte : key)
                        byte = char(random.bounded(256));
                    // The bound is a double, so the draw is a fraction from 0 up to but not
                    // including 4000000000, cut to whole seconds.
                    const qint64 seconds = qint64(random.bounded(4'000'000'000.0));
                    QProcess process;
                    // The key is passed in hex, which oathtool reads by default; the leading @
                    // marks the time as seconds since the epoch.
                    process.start(oathtool,
                                  {QStringLiteral("--totp=") + algorithmName(algorithm),
                                   QStringLiteral("--digits=%1").arg(digits),
                                   QStringLiteral("--time-step-size=%1").arg(period),
                                   QStringLiteral("--now=@%1").arg(seconds), QString::fromLatin1(key.toHex())});
                    QVERIFY(process.waitForFinished(60'000));
                    QCOMPARE(process.exitCode(), 0);
                    // Trimming removes the newline that oathtool prints after the code.
                    const QString expected = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
                    // oathtool gets whole seconds, while totpAt gets 123456 microseconds more. The
                    // part of a second must not change the code.
                    const QString code =
                        totpAt(specOf(key, algorithm, digits, period), seconds * kMicrosPerSecond + 123'456).code;
                    QVERIFY2(code == expected,
                             qPrintable(QStringLiteral("%1, %2 digits, %3 s, key %4 at %5: %6, oathtool %7")
                                            .arg(algorithmName(algorithm))
                                            .arg(digits)
                                            .arg(period)
                                            .arg(QString::fromLatin1(key.toHex()))
                                            .arg(seconds)
                                            .arg(code, expected)));
                }
            }
        }
    }

    // A clock stepping across a period's end: the code stays until the last microsecond of its
    // period, changes at the boundary, and the countdown runs 30 … 1 then starts again at 30.
    void clockCrossingPeriodBoundary()
    {
        const TotpSpec spec = specOf(QByteArrayLiteral("12345678901234567890"), TotpAlgorithm::sha1, 6);
        // 1111111110 is 37037037 times 30, so a new period starts exactly here.
        const Micros boundary = 1111111110LL * kMicrosPerSecond; // a multiple of 30 s
        const TotpCode start = totpAt(spec, boundary - 30 * kMicrosPerSecond);
        const TotpCode lastSecond = totpAt(spec, boundary - 1'000'000);
        const TotpCode lastMicro = totpAt(spec, boundary - 1);
        const TotpCode after = totpAt(spec, boundary);
        const TotpCode afterHalf = totpAt(spec, boundary + 500'000);
        QCOMPARE(start.secondsLeft, 30);
        QCOMPARE(lastSecond.secondsLeft, 1);
        // The rest is rounded up: one microsecond before the end still shows 1, never 0, and half
        // a second into a period the 29.5 seconds left show as 30.
        QCOMPARE(lastMicro.secondsLeft, 1);
        QCOMPARE(after.secondsLeft, 30);
        QCOMPARE(afterHalf.secondsLeft, 30);
        QCOMPARE(lastMicro.code, start.code);
        QCOMPARE(lastMicro.code, QStringLiteral("081804")); // RFC 4226 truncation of 07081804 at 1111111109
        // The last six digits of 14050471, the RFC's code for 1111111111, which lies in the same
        // period.
        QCOMPARE(after.code, QStringLiteral("050471"));
        QCOMPARE(afterHalf.code, after.code);
    }

    void parsesSecretTexts_data()
    {
        QTest::addColumn<QString>("text");
        // An empty problem means that the text must be accepted.
        QTest::addColumn<std::optional<TotpProblem>>("problem");
        QTest::addColumn<TotpAlgorithm>("algorithm");
        QTest::addColumn<int>("digits");
        QTest::addColumn<int>("period");
        const auto ok = std::optional<TotpProblem>();
        const auto sha1 = TotpAlgorithm::sha1;
        // "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ" is Base32 of the RFC's 20-byte seed.
        QTest::newRow("bare Base32") << "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ" << ok << sha1 << 6 << 30;
        // Spaces, hyphens, letter case and the line break are ignored. The 32 letters carry 160
        // bits, exactly 20 bytes, so no padding is needed, yet it is accepted.
        QTest::newRow("bare, lower case in groups, padded") << "  gezd gnbv gy3t qojq-gezd gnbv gy3t qojq==\n"
                                                            << ok << sha1 << 6 << 30;
        QTest::newRow("uri with every parameter")
            << "otpauth://totp/Contoh:budi%40contoh.id?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Contoh"
               "&algorithm=SHA512&digits=8&period=60"
            << ok << TotpAlgorithm::sha512 << 8 << 60;
        // Scheme, type, parameter names and algorithm are matched in any letter case. Digits and
        // period are left out and fall back to 6 and 30.
        QTest::newRow("uri in other letter cases, defaults")
            << "OTPAUTH://TOTP/x?Secret=gezdgnbvgy3tqojqgezdgnbvgy3tqojq&Algorithm=sha256" << ok
            << TotpAlgorithm::sha256 << 6 << 30;
        QTest::newRow("uri with a percent-encoded padding")
            << "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ%3D%3D" << ok << sha1 << 6 << 30;

        const auto row = [&](const char* name, const char* text, TotpProblem problem) {
            // The algorithm and the two zeros only fill the row; the test returns before it
            // fetches them.
            QTest::newRow(name) << QString::fromUtf8(text) << std::optional(problem) << sha1 << 0 << 0;
        };
        row("empty", "", TotpProblem::notBase32);
        // Base32 uses A to Z and 2 to 7, so the 1 is refused.
        row("a digit outside Base32", "GEZDGNBVGY3TQOJ1GEZDGNBVGY3TQOJQ", TotpProblem::notBase32);
        row("padding inside", "GEZDGNBV=GY3TQOJQGEZDGNBVGY3TQOJQ", TotpProblem::notBase32);
        // This is valid Base32, but its eight letters give only 40 bits, 5 bytes, so the length is
        // what gets refused.
        row("a word, too short", "JBSWY3DP", TotpProblem::tooShort);
        row("hotp uri", "otpauth://hotp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&counter=1", TotpProblem::notTotp);
        // A text with another scheme is reported as not being a one-time-password address, rather
        // than as bad Base32.
        row("a web address", "https://contoh.id/2fa", TotpProblem::notTotp);
        row("uri without secret", "otpauth://totp/x?issuer=Contoh", TotpProblem::missingSecret);
        row("uri with a bad secret", "otpauth://totp/x?secret=abc!", TotpProblem::notBase32);
        row("md5", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&algorithm=MD5", TotpProblem::badAlgorithm);
        // Together with the next row this brackets the accepted range: 5 and 9 are refused, while
        // the 6 and 8 of the rows above pass.
        row("5 digits", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=5", TotpProblem::badDigits);
        row("9 digits", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=9", TotpProblem::badDigits);
        row("period 0", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=0", TotpProblem::badPeriod);
        // The number must fill the whole value; "30s" is not read as 30.
        row("period not a number", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=30s",
            TotpProblem::badPeriod);
    }
    void parsesSecretTexts()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<TotpProblem>, problem);
        const TotpSpec::Parsed parsed = TotpSpec::parse(text);
        QCOMPARE(parsed.problem, problem);
        // Exactly one of the two is set: a spec on success, a problem on refusal.
        QCOMPARE(parsed.spec.has_value(), !problem.has_value());
        if (!parsed.spec)
            return;
        QFETCH(TotpAlgorithm, algorithm);
        QFETCH(int, digits);
        QFETCH(int, period);
        // Every accepted row encodes the same 20 characters, so the key needs no column of its
        // own.
        QCOMPARE(parsed.spec->key.view(), QByteArrayView("12345678901234567890"));
        QCOMPARE(parsed.spec->algorithm, algorithm);
        QCOMPARE(parsed.spec->digits, digits);
        QCOMPARE(parsed.spec->period, period);
    }

    void groupsCodesInThrees()
    {
        // Codes are handled as text, so the leading zero survives. Groups are counted from the
        // left, and a last group of one or two digits stays short.
        QCOMPARE(groupedCode(QStringLiteral("012345")), QStringLiteral("012 345"));
        QCOMPARE(groupedCode(QStringLiteral("1234567")), QStringLiteral("123 456 7"));
        QCOMPARE(groupedCode(QStringLiteral("12345678")), QStringLiteral("123 456 78"));
    }
};

// The tests need no window, only the core application object.
QTEST_GUILESS_MAIN(TestTotp)
#include "tst_totp.moc"

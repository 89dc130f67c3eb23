/*
 * Pins down the password strength estimate with tables of inputs and expected results. The rows
 * show the model: length times log2 of the pool, where the pool adds 26 for lower case, 26 for
 * upper case, 10 for digits and 33 for everything else, then a factor of 0.6 for few distinct
 * characters, then 12 bits off for a listed sequence or word. Bits map to a class at 28, 40, 60
 * and 80, while well-known passwords are checked by class only.
 */
#include "core/tools/strength.h"

#include <QTest>

#include <cmath>

using namespace ombrel;

// QFETCH reads the column back from a QVariant, so the type is declared as a metatype; the macro
// has to stand outside the namespace.
Q_DECLARE_METATYPE(ombrel::Strength)

class TestStrength : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wellKnownPasswordsAreVeryWeak_data();
    void wellKnownPasswordsAreVeryWeak();
    void ratesByEstimatedBits_data();
    void ratesByEstimatedBits();
    void thresholdsGoUp_data();
    void thresholdsGoUp();
    void labelsAndIndices();
};

void TestStrength::wellKnownPasswordsAreVeryWeak_data()
{
    QTest::addColumn<QString>("password");
    const char* common[] = {"password",  "passw0rd", "123456",   "12345678",  "123456789", "1234567890", "qwerty",
                            "qwerty123", "abc123",   "iloveyou", "admin",     "welcome",   "letmein",    "monkey",
                            "dragon",    "football", "sayang",   "bismillah", "indonesia", "rahasia",    "katasandi",
                            "password1", "111111",   "000000",   "asdfgh"};
    for (const char* word : common) {
        const QString text = QString::fromLatin1(word);
        QTest::addRow("%s", word) << text;
        // The lookup has to ignore case. For words made of digits the upper-case row repeats the
        // same text under another name.
        QTest::addRow("%s upper case", word) << text.toUpper();
    }
    // A trailing run of digits and ! @ # . is stripped before the lookup.
    QTest::addRow("qwerty + 987!") << "qwerty987!";
    // Both steps together: stripping leaves Rahasia, which matches rahasia only when case is
    // ignored.
    QTest::addRow("Rahasia + 2024@.") << "Rahasia2024@.";
    QTest::addRow("DRAGON + #") << "DRAGON#";
    QTest::addRow("empty") << "";
}

void TestStrength::wellKnownPasswordsAreVeryWeak()
{
    QFETCH(QString, password);
    QCOMPARE(estimateStrength(password), Strength::veryWeak);
}

void TestStrength::ratesByEstimatedBits_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<double>("bits");
    QTest::addColumn<Strength>("strength");

    const auto log2 = [](double pool) { return std::log2(pool); };
    QTest::addRow("single character") << "x" << log2(26) << Strength::veryWeak;
    QTest::addRow("10 distinct lower case") << "jmkxwtzgpv" << 10 * log2(26) << Strength::fair;
    QTest::addRow("12 mixed classes") << "aB3$eF7*iJ9%" << 12 * log2(95) << Strength::strong;
    QTest::addRow("13 mixed classes") << "aB3$eF7*iJ9%k" << 13 * log2(95) << Strength::veryStrong;
    QTest::addRow("upper case only has pool 26") << "KXMQZVTRPW" << 10 * log2(26) << Strength::fair;
    QTest::addRow("upper adds 26 beside lower") << "KXMQZvtrpw" << 10 * log2(52) << Strength::fair;
    // The suffix rule only looks at the end: in front, the run counts as ordinary characters.
    QTest::addRow("987! before qwerty") << "987!qwerty" << 10 * log2(69) - 12 << Strength::fair;
    // Nothing but strippable characters still gets the full count: 10 digits and 33 others make
    // pool 43, and 14 * 5.43 is 76.0.
    QTest::addRow("only suffix characters go on") << "9!8@7#6.5!4@3#" << 14 * log2(43) << Strength::strong;
    // Distinct characters: fewer than half the length costs 40 %; exactly half does not.
    QTest::addRow("9 distinct in 20") << "kxmqzvtrpkxmqzvtrpkx" << 20 * log2(26) * 0.6 << Strength::fair;
    QTest::addRow("10 distinct in 20") << "kxmqzvtrpwkxmqzvtrpw" << 20 * log2(26) << Strength::veryStrong;
    QTest::addRow("distinct is case-sensitive") << "kxmqzKXMQZkxmqzKXMQZ" << 20 * log2(52) << Strength::veryStrong;
    // Sequences are found in the lower-cased text, each listed one once, overlaps all counting.
    QTest::addRow("upper-case ASDF") << "ASDFghjkmnpr" << 12 * log2(52) - 12 << Strength::fair;
    // 1234, 2345, 3456 and 4567 overlap and cost 12 each: 46.5 - 48 leaves -1.5, so an estimate
    // can be negative.
    QTest::addRow("1 to 7 loses 48") << "xq1234567" << 9 * log2(36) - 48 << Strength::veryWeak;
    // Seven distinct in 15 is below 7.5. The factor comes before the deduction: 85.5 * 0.6 - 12 is
    // 39.3, weak; the other order would give 44.1, fair.
    QTest::addRow("repeated sequence counts once") << "qwerTqwerYqwerU" << 15 * log2(52) * 0.6 - 12 << Strength::weak;
    QTest::addRow("password inside a longer text") << "myPassword!x7" << 13 * log2(95) - 12 << Strength::strong;
    QTest::addRow("admin and abcd") << "Xabcdadmin9" << 11 * log2(62) - 24 << Strength::fair;
    QTest::addRow("5678 and zxcv") << "k5678zxcvQ" << 10 * log2(62) - 24 << Strength::weak;
    // Capital letters, digits and others give 26 + 10 + 33 = 69; ñ belongs to the others, not to
    // lower case.
    QTest::addRow("6789 and ZXCV beside non-ASCII")
        << QString::fromUtf8("ZXCV6789ñ!") << 10 * log2(69) - 24 << Strength::weak;
    // Lengths and distinct characters are UTF-16 code units: each emoji is two.
    QTest::addRow("eight emoji") << QString::fromUtf8("😀😀😀😀😀😀😀😀") << 16 * log2(33) * 0.6 << Strength::fair;
    QTest::addRow("non-ASCII letters are other") << QString::fromUtf8("ñandúçãoé") << 9 * log2(59) << Strength::fair;
    QTest::addRow("blanks are other") << "kata sandi baru" << 15 * log2(59) << Strength::veryStrong;
}

void TestStrength::ratesByEstimatedBits()
{
    QFETCH(QString, password);
    QFETCH(double, bits);
    QFETCH(Strength, strength);
    // The tolerance allows for rounding when the estimate adds up its terms in another order; 12
    // decimals in the message make so small a deviation visible.
    QVERIFY2(std::abs(estimateBits(password) - bits) < 1e-9,
             qPrintable(QString::number(estimateBits(password), 'f', 12) + " vs " + QString::number(bits, 'f', 12)));
    QCOMPARE(estimateStrength(password), strength);
}

void TestStrength::thresholdsGoUp_data()
{
    QTest::addColumn<double>("bits");
    QTest::addColumn<Strength>("strength");
    QTest::addRow("negative") << -30.0 << Strength::veryWeak;
    // The largest double under 28: each threshold belongs to the class above it.
    QTest::addRow("just below 28") << std::nextafter(28.0, 0.0) << Strength::veryWeak;
    QTest::addRow("28") << 28.0 << Strength::weak;
    QTest::addRow("just below 40") << std::nextafter(40.0, 0.0) << Strength::weak;
    QTest::addRow("40") << 40.0 << Strength::fair;
    QTest::addRow("just below 60") << std::nextafter(60.0, 0.0) << Strength::fair;
    QTest::addRow("60") << 60.0 << Strength::strong;
    QTest::addRow("just below 80") << std::nextafter(80.0, 0.0) << Strength::strong;
    QTest::addRow("80") << 80.0 << Strength::veryStrong;
}

void TestStrength::thresholdsGoUp()
{
    QFETCH(double, bits);
    QFETCH(Strength, strength);
    QCOMPARE(strengthForBits(bits), strength);
}

void TestStrength::labelsAndIndices()
{
    const QList<std::pair<Strength, QString>> expected = {
        {Strength::veryWeak, "Sangat lemah"},
        {Strength::weak, "Lemah"},
        {Strength::fair, "Cukup"},
        {Strength::strong, "Kuat"},
        {Strength::veryStrong, "Sangat kuat"},
    };
    // The position in the list is the expected index, so the list must stay ordered from weakest
    // to strongest.
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(strengthIndex(expected[i].first), i);
        QCOMPARE(strengthLabel(expected[i].first), expected[i].second);
    }
}

QTEST_GUILESS_MAIN(TestStrength)
#include "tst_strength.moc"

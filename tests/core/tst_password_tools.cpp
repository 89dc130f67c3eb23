/*
 * Checks the password and passphrase generators, whose results are random, by drawing many samples
 * and testing properties that must hold for each sample or for the whole batch. Table-driven tests
 * cover lengths, character classes and word counts, while the batch tests collect what was seen
 * and compare it with the full range. The passphrase tests look words up in the same table the
 * generator exposes, and a digest pins that table. The tests share only constants, so they can run
 * in any order.
 */
#include "core/tools/password_tools.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <stdexcept>

using namespace ombrel;

class TestPasswordTools : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with its rows by name: the slot ending in _data fills the table, and
    // the slot without that suffix runs once per row. Renaming one means renaming the other.
    void passwordHasLengthAndClasses_data();
    void passwordHasLengthAndClasses();
    void passwordIsShuffledAndCoversPool();
    void passphraseHasWordsAndOneNumber_data();
    void passphraseHasWordsAndOneNumber();
    void passphraseNumberSpansTenToNinetyNine();
    void passphraseNeedsAWord();
    void wordTableIsFixed();
};

namespace {

// Built from the generator's own character constants, so the class checks follow a change to them;
// the literal pool size of 70 further down does not.
const QString kLower = QString::fromLatin1(kLowerChars);
const QString kUpper = QString::fromLatin1(kUpperChars);
const QString kDigits = QString::fromLatin1(kDigitChars);
const QString kSymbols = QString::fromLatin1(kSymbolChars);

bool containsAnyOf(const QString& text, const QString& chars)
{
    for (const QChar c : text) {
        if (chars.contains(c))
            return true;
    }
    return false;
}

} // namespace

void TestPasswordTools::passwordHasLengthAndClasses_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<bool>("digits");
    QTest::addColumn<bool>("symbols");
    QTest::addColumn<int>("expectedLength");
    QTest::addRow("defaults") << 20 << true << true << true << 20;
    QTest::addRow("lower case only") << 20 << false << false << false << 20;
    QTest::addRow("length 8, all classes") << 8 << true << true << true << 8;
    // A length too short for one character of each chosen class is raised to the number of
    // classes: 2 with all four on gives 4. Lower case is always on, so length 0 without the others
    // still gives 1.
    QTest::addRow("length 2, all classes") << 2 << true << true << true << 4;
    QTest::addRow("length 0, lower only") << 0 << false << false << false << 1;
    QTest::addRow("upper and symbols") << 12 << true << false << true << 12;
    QTest::addRow("digits only beside lower") << 64 << false << true << false << 64;
}

void TestPasswordTools::passwordHasLengthAndClasses()
{
    QFETCH(int, length);
    QFETCH(bool, upper);
    QFETCH(bool, digits);
    QFETCH(bool, symbols);
    QFETCH(int, expectedLength);
    const QString pool = kLower + (upper ? kUpper : "") + (digits ? kDigits : "") + (symbols ? kSymbols : "");
    for (int run = 0; run < 200; ++run) {
        const QString password = generatePassword({length, upper, digits, symbols});
        QCOMPARE(password.size(), expectedLength);
        for (const QChar c : password) {
            QVERIFY2(pool.contains(c), qPrintable(password));
            // The pool comes from the generator's constants, so the check above would still pass
            // if a look-alike character were added to them. This literal list catches that.
            QVERIFY2(!QStringLiteral("lIO01").contains(c), qPrintable(password));
        }
        QVERIFY(containsAnyOf(password, kLower));
        // Compared in both directions: a chosen class must appear in every password, even the
        // shortest, and a class left out must never appear.
        QCOMPARE(containsAnyOf(password, kUpper), upper);
        QCOMPARE(containsAnyOf(password, kDigits), digits);
        QCOMPARE(containsAnyOf(password, kSymbols), symbols);
    }
}

void TestPasswordTools::passwordIsShuffledAndCoversPool()
{
    // With one character per class, an unshuffled result would always read lower, upper, digit,
    // symbol; a uniform shuffle puts every class at every position (miss chance about 1e-50).
    const QList<QString> classes = {kLower, kUpper, kDigits, kSymbols};
    QSet<QString> seenClassAtPosition;
    for (int run = 0; run < 400; ++run) {
        const QString password = generatePassword({4, true, true, true});
        for (int pos = 0; pos < 4; ++pos) {
            for (int k = 0; k < 4; ++k) {
                if (classes[k].contains(password[pos]))
                    seenClassAtPosition.insert(QStringLiteral("%1/%2").arg(pos).arg(k));
            }
        }
    }
    QCOMPARE(seenClassAtPosition.size(), 16);

    // Every one of the 70 pool characters is reachable (6,000 draws).
    QSet<QChar> seen;
    for (int run = 0; run < 300; ++run) {
        for (const QChar c : generatePassword())
            seen.insert(c);
    }
    QCOMPARE(seen.size(), 70);
}

void TestPasswordTools::passphraseHasWordsAndOneNumber_data()
{
    QTest::addColumn<int>("words");
    QTest::addRow("1 word") << 1;
    QTest::addRow("3 words") << 3;
    QTest::addRow("5 words") << 5;
    QTest::addRow("10 words") << 10;
}

void TestPasswordTools::passphraseHasWordsAndOneNumber()
{
    QFETCH(int, words);
    QSet<QString> table;
    for (const char* word : passphraseWords())
        table.insert(QString::fromLatin1(word));
    // Group 2 is the optional number from 10 to 99. "Abu-Zamrud42" splits into "Abu", with no
    // number, and "Zamrud42", which captures "Zamrud" and "42", so the count is 1.
    static const QRegularExpression part(QStringLiteral("^([A-Z][a-z]*)([1-9][0-9])?$"));
    for (int run = 0; run < 100; ++run) {
        const QString phrase = generatePassphrase(words);
        const QStringList parts = phrase.split(QLatin1Char('-'));
        QCOMPARE(parts.size(), words);
        int numbers = 0;
        for (const QString& p : parts) {
            const auto match = part.match(p);
            QVERIFY2(match.hasMatch(), qPrintable(phrase));
            QVERIFY2(table.contains(match.captured(1).toLower()), qPrintable(phrase));
            if (match.hasCaptured(2))
                ++numbers;
        }
        QCOMPARE(numbers, 1);
    }
}

void TestPasswordTools::passphraseNumberSpansTenToNinetyNine()
{
    // 3,000 one-word draws of 90 values: both ends appear (miss chance about 1e-14), nothing outside.
    static const QRegularExpression number(QStringLiteral("[0-9]+$"));
    // Both start values lie outside the valid range, so the first draw replaces them.
    int lowest = 1000, highest = -1;
    for (int run = 0; run < 3000; ++run) {
        // A phrase without a number yields an empty capture, which converts to 0 and fails the
        // check on the lowest value. A three-digit number is captured whole and would push the
        // highest past 99.
        const int value = number.match(generatePassphrase(1)).captured().toInt();
        lowest = qMin(lowest, value);
        highest = qMax(highest, value);
    }
    QCOMPARE(lowest, 10);
    QCOMPARE(highest, 99);
}

void TestPasswordTools::passphraseNeedsAWord()
{
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)generatePassphrase(0));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)generatePassphrase(-3));
}

void TestPasswordTools::wordTableIsFixed()
{
    // A drawn index selects by position, so count, spelling and order are all pinned by the digest.
    QStringList words;
    for (const char* word : passphraseWords())
        words.append(QString::fromLatin1(word));
    QCOMPARE(words.size(), 315);
    // A duplicate would shrink the set, and would also make that word more likely to be drawn than
    // the others.
    QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), 315);
    // Plain lower-case letters keep the phrase format unambiguous: a hyphen or digit inside a word
    // would be mistaken for a separator or the number.
    static const QRegularExpression shape(QStringLiteral("^[a-z]{2,9}$"));
    for (const QString& word : words)
        QVERIFY2(shape.match(word).hasMatch(), qPrintable(word));
    QCOMPARE(words.first(), "abu");
    QCOMPARE(words.last(), "zamrud");
    QVERIFY(words.indexOf("gitar") < words.indexOf("gigi"));
    // No word can contain a comma after the shape check, so the joined text maps to exactly one
    // list. Any deliberate edit to the table needs a new digest here.
    QCOMPARE(QCryptographicHash::hash(words.join(',').toLatin1(), QCryptographicHash::Sha256).toHex(),
             "18a155b585776bb9fd5641ec4f10e07448259730231999575c6b9cda18015317");
}

QTEST_GUILESS_MAIN(TestPasswordTools)
#include "tst_password_tools.moc"

// Recognising a cleared secret by its keyed hash: which texts match, and that the object keeps
// neither the text nor a hash anyone outside could recompute.

#include "native/cleared_secret_match.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QTest>

using namespace ombrel;

namespace {

// The matcher's own bytes (it holds no heap memory), to look for what it must not keep.
QByteArrayView bytesOf(const ClearedSecretMatch& match)
{
    return {reinterpret_cast<const char*>(&match), static_cast<qsizetype>(sizeof match)};
}

const QString kSecret = QStringLiteral("correct horse battery staple ü");

} // namespace

class TestClearedSecretMatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matchesOnlyTheClearedText_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("matches");
        QTest::addRow("the same text") << kSecret << true;
        QTest::addRow("another text") << QStringLiteral("something else") << false;
        QTest::addRow("a prefix of it") << kSecret.left(kSecret.size() - 1) << false;
        QTest::addRow("with a newline after") << kSecret + QLatin1Char('\n') << false;
        QTest::addRow("in capitals") << kSecret.toUpper() << false;
        QTest::addRow("the accent decomposed") << kSecret.normalized(QString::NormalizationForm_D) << false;
        QTest::addRow("empty") << QString() << false;
    }
    void matchesOnlyTheClearedText()
    {
        QFETCH(QString, offered);
        QFETCH(bool, matches);
        ClearedSecretMatch match;
        QVERIFY(!match.matches(kSecret));
        match.remember(kSecret);
        QVERIFY(match.isHeld());
        QCOMPARE(match.matches(offered), matches);
    }

    void remembersOnlyTheLastText()
    {
        ClearedSecretMatch match;
        match.remember(QStringLiteral("first secret"));
        match.remember(QStringLiteral("second secret"));
        QVERIFY(!match.matches(QStringLiteral("first secret")));
        QVERIFY(match.matches(QStringLiteral("second secret")));
    }

    void keepsNeitherTheTextNorAnUnkeyedHash()
    {
        ClearedSecretMatch match;
        match.remember(kSecret);
        const QByteArrayView kept = bytesOf(match);
        const QByteArray utf8 = kSecret.toUtf8();
        const QByteArray utf16(reinterpret_cast<const char*>(kSecret.utf16()), kSecret.size() * 2);
        QVERIFY(!kept.contains(utf8));
        QVERIFY(!kept.contains(utf16));
        QVERIFY(!kept.contains(QCryptographicHash::hash(utf8, QCryptographicHash::Sha256)));

        // The key is drawn per matcher: the same secret leaves different bytes in another one.
        ClearedSecretMatch other;
        other.remember(kSecret);
        QVERIFY(bytesOf(other) != kept);
        QVERIFY(other.matches(kSecret));
    }

    void forgetWipesKeyAndDigest()
    {
        ClearedSecretMatch match;
        match.remember(kSecret);
        match.forget();
        QVERIFY(!match.isHeld());
        QVERIFY(!match.matches(kSecret));
        const QByteArrayView kept = bytesOf(match);
        QVERIFY(std::all_of(kept.begin(), kept.end(), [](char byte) { return byte == 0; }));
    }
};

QTEST_APPLESS_MAIN(TestClearedSecretMatch)

#include "tst_cleared_secret_match.moc"

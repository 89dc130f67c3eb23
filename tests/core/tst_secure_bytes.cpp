/*
 * Checks two properties of SecureBytes: dropping short-lived keys leaves the memory of a live one
 * locked, and its UTF-8 encoding gives the same bytes as Qt's. The first check compares the
 * kernel's count of locked memory before and after, and is skipped where no count can be read or
 * nothing is locked.
 */
#include "core/base/secure_bytes.h"

#include <QFile>
#include <QTest>

#include <optional>

using namespace ombrel;

namespace {

// The kilobytes of this process's memory that are locked against swapping (VmLck).
std::optional<qint64> lockedKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The prefix has six characters; a rest of "  4 kB" is trimmed and cut at the blank,
        // giving 4.
        if (line.startsWith("VmLck:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return std::nullopt;
}

} // namespace

class TestSecureBytes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Locking works per page: dropping one key must not unlock the page of another key still in use.
    void droppingOneKeyKeepsAnotherLocked()
    {
        SecureBytes live(32);
        const std::optional<qint64> withLive = lockedKiB();
        if (!withLive || *withLive == 0)
            QSKIP("this process may not lock memory");
        for (int i = 0; i < 8; ++i) {
            SecureBytes other(QByteArrayView("a short-lived copy of some key"));
            other.wipe();
        }
        // The copies are gone by now, so an unlock that hit the live key's page would show as a
        // smaller count.
        QCOMPARE(lockedKiB(), withLive);
        QVERIFY(live.equals(QByteArray(32, '\0')));
    }

    void utf8OfEncodesLikeQt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("kuda-lari-cepat-42");
        QTest::newRow("accents and emoji") << QStringLiteral("sandi-ñé-\U0001F511");
    }

    void utf8OfEncodesLikeQt()
    {
        QFETCH(QString, text);
        QCOMPARE(SecureBytes::utf8Of(text).toByteArray(), text.toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestSecureBytes)
#include "tst_secure_bytes.moc"

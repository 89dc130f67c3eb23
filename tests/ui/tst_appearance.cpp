// The desktop appearance through the settings portal, served by a fake portal on the test's private
// session bus.

#include "ui/shell/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

using namespace ombrel;

namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";

// Answers Read like the real portal: the value wrapped in two variants.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        Q_UNUSED(group);
        Q_UNUSED(key);
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }
};

void emitSettingChanged(const QString& group, const QString& key, uint value)
{
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                     QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    QDBusConnection::sessionBus().send(signal);
}

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT

private:
    FakePortal m_portal;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        qunsetenv("OMBREL_APPEARANCE");
    }

    void withoutPortalTheAppearanceIsLight()
    {
        Appearance appearance;
        QTest::qWait(200);
        QVERIFY(!appearance.dark());
    }

    void followsThePortalAtStartAndOnChange()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QString::fromLatin1(kPath), &m_portal, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QString::fromLatin1(kService)));
        m_portal.scheme = 1;

        Appearance appearance;
        QSignalSpy spy(&appearance, &Appearance::darkChanged);
        QTRY_COMPARE(spy.size(), 1);
        QVERIFY(appearance.dark());
        QCOMPARE(spy.at(0).at(1).toBool(), true); // the first answer is applied without animation

        // Another setting, or the same one in another group, changes nothing.
        emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2);
        emitSettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 2);
        QTest::qWait(200);
        QVERIFY(appearance.dark());
        QCOMPARE(spy.size(), 1);
        emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
        QTRY_COMPARE(spy.size(), 2);
        QVERIFY(!appearance.dark());
        QCOMPARE(spy.at(1).at(1).toBool(), false);

        emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
        QTRY_VERIFY(appearance.dark());
        QCOMPARE(spy.size(), 3);
    }

    void environmentForcesTheAppearance()
    {
        m_portal.scheme = 1;
        qputenv("OMBREL_APPEARANCE", "light");
        Appearance appearance;
        QVERIFY(appearance.forced());
        emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
        QTest::qWait(200);
        QVERIFY(!appearance.dark());
        qunsetenv("OMBREL_APPEARANCE");
    }
};

QTEST_GUILESS_MAIN(TestAppearance)
#include "tst_appearance.moc"

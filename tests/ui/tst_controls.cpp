// The shared controls in an offscreen window, loaded from small QML snippets.

#include "main/app_root.h"
#include "ui/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace ombrel;

class TestControls : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;

    // Creates the QML snippet (with the Ombrel module imported) on the window's content item.
    std::unique_ptr<QQuickItem> load(const QByteArray& body)
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Ombrel\n" + body, QUrl(QStringLiteral("inline.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (!object) {
            qWarning().noquote() << component.errorString();
            return {};
        }
        auto* item = qobject_cast<QQuickItem*>(object.release());
        item->setParentItem(m_window.contentItem());
        return std::unique_ptr<QQuickItem>(item);
    }

    void click(QQuickItem* item)
    {
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, centre);
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareEngine(&m_engine);
        Theme::instance()->setDark(false, true);
        m_window.resize(400, 200);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    void buttonReactsOnlyWhenEnabled_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<bool>("spinner");
        QTest::addRow("enabled") << QByteArray("action: () => clicks++") << 1.0 << 1 << false;
        QTest::addRow("no action") << QByteArray() << 0.4 << 0 << false;
        QTest::addRow("busy") << QByteArray("action: () => clicks++; busy: true") << 1.0 << 0 << true;
    }
    void buttonReactsOnlyWhenEnabled()
    {
        QFETCH(QByteArray, state);
        QFETCH(double, opacity);
        QFETCH(int, clicks);
        QFETCH(bool, spinner);
        auto button =
            load("AppButton { property int clicks: 0; label: \"Simpan\"; icon: Icons.check; kind: \"primary\"; " +
                 state + " }");
        QVERIFY(button);
        QTRY_COMPARE(button->opacity(), opacity);
        click(button.get());
        QCOMPARE(button->property("clicks").toInt(), clicks);
        bool spinnerShown = false;
        for (QQuickItem* child : button->findChildren<QQuickItem*>()) {
            if (QByteArray(child->metaObject()->className()).startsWith("Spinner"))
                spinnerShown = child->isVisible();
        }
        QCOMPARE(spinnerShown, spinner);
    }

    void avatarShowsFirstLetterOfTrimmedTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("letter");
        QTest::addRow("padded") << QStringLiteral("  github  ") << QStringLiteral("G");
        QTest::addRow("empty") << QString() << QStringLiteral("?");
        QTest::addRow("blank") << QStringLiteral(" \t ") << QStringLiteral("?");
        QTest::addRow("accented") << QStringLiteral("éclair") << QStringLiteral("É");
        QTest::addRow("outside the BMP") << QStringLiteral("\U0001D49Cbc") << QStringLiteral("\U0001D49C");
    }
    void avatarShowsFirstLetterOfTrimmedTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, letter);
        auto avatar = load("EntryAvatar { size: 30 }");
        QVERIFY(avatar);
        avatar->setProperty("title", title);
        QCOMPARE(avatar->property("letter").toString(), letter);
    }

    void strengthMeterLightsOneSegmentPerLevel()
    {
        auto meter = load("StrengthMeter { width: 300 }");
        QVERIFY(meter);
        QCOMPARE(meter->property("lit").toInt(), 0);
        for (const QString& password : {QStringLiteral("abc"), QStringLiteral("Kopi-Pagi-77"),
                                        QStringLiteral("w9$Lq!2zR#v8Kp@4Xc&7Nm^3Tb*6Hy%1Jd+5Fs=0Gu")}) {
            meter->setProperty("password", password);
            const int level = meter->property("level").toInt();
            QVERIFY(level >= 0 && level <= 4);
            QCOMPARE(meter->property("lit").toInt(), level + 1);
            QCOMPARE(meter->property("levelColor").value<QColor>(), Theme::instance()->strengthColor(level));
        }
        meter->setProperty("password", QString());
        QCOMPARE(meter->property("lit").toInt(), 0);
    }

    void strengthColoursFollowTheLevel()
    {
        const AppColors light = AppColors::light();
        const QList<QColor> expected = {light.danger, light.danger, light.warning, light.success, light.success};
        for (int level = 0; level < 5; ++level)
            QCOMPARE(Theme::instance()->strengthColor(level), expected[level]);
    }

    // Tab goes into a field's text, then to its buttons, then on; coming back by Tab or Shift+Tab
    // lands in the text again, never in the button that had the focus last.
    void tabVisitsTheTextThenTheButtonsOfAField_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addRow("one line") << 1;
        QTest::addRow("several lines") << 3;
    }
    void tabVisitsTheTextThenTheButtonsOfAField()
    {
        QFETCH(int, maxLines);
        auto column = load("Column { AppButton { objectName: \"before\"; label: \"A\"; action: () => {} } "
                           "AppTextField { objectName: \"field\"; width: 200; maxLines: " +
                           QByteArray::number(maxLines) +
                           "; AppIconButton { objectName: \"inner\"; icon: Icons.eye } } "
                           "AppButton { objectName: \"after\"; label: \"B\"; action: () => {} } }");
        QVERIFY(column);
        auto* field = column->findChild<QQuickItem*>(QStringLiteral("field"));
        auto* editor = field->property("editor").value<QQuickItem*>();
        const auto focused = [&]() -> QString {
            QQuickItem* item = m_window.activeFocusItem();
            if (item == editor)
                return QStringLiteral("text");
            return item ? item->objectName() : QString();
        };
        column->findChild<QQuickItem*>(QStringLiteral("before"))->forceActiveFocus();
        QStringList visited;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(&m_window, Qt::Key_Tab);
            visited.append(focused());
        }
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(&m_window, Qt::Key_Backtab, Qt::ShiftModifier);
            visited.append(focused());
        }
        QTest::keyClick(&m_window, Qt::Key_Tab);
        visited.append(focused());
        QCOMPARE(visited, QStringList({"text", "inner", "after", "inner", "text", "before", "text"}));
        QCOMPARE(field->property("text").toString(), QString());
    }

    void textFieldAppliesInputFiltersWhileTyping()
    {
        auto field = load("AppTextField { width: 200; inputFilters: [InputFilters.digitsOnly, "
                          "InputFilters.maxLength(6)]; property int submits: 0; onSubmitted: submits++ }");
        QVERIFY(field);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        for (char c : QByteArray("1a-2 b34567"))
            QTest::keyClick(&m_window, c);
        QCOMPARE(field->property("text").toString(), QStringLiteral("123456"));
        QTest::keyClick(&m_window, Qt::Key_Return);
        QCOMPARE(field->property("submits").toInt(), 1);
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"

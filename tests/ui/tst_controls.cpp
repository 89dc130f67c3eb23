// The shared controls in an offscreen window, loaded from small QML snippets.

#include "tests/support/shown_window.h"
#include "ui/shell/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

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

    // WCAG 2 contrast ratio of two opaque colours: (L1 + 0.05) / (L2 + 0.05) of their relative luminances.
    static double contrast(const QColor& a, const QColor& b)
    {
        const auto luminance = [](const QColor& c) {
            const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
        };
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    void click(QQuickItem* item)
    {
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, centre);
    }

private Q_SLOTS:
    void initTestCase()
    {
        Theme::instance()->setDark(false, true);
        QVERIFY(test::showWindow(&m_engine, &m_window, QSize(400, 200)));
    }
    void cleanup() { Theme::instance()->setDark(false, true); }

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

    // A button pressed from the keyboard turns busy (or loses its action) while it holds the focus: it
    // keeps the focus quietly, and leaves the Tab chain once the focus has moved on.
    void focusedButtonTurningInactiveKeepsTheFocus()
    {
        auto button = load("AppButton { property bool armed: true; label: \"Buat vault\"; kind: \"primary\"; "
                           "action: armed ? () => {} : null }");
        QVERIFY(button);
        button->forceActiveFocus();
        QVERIFY(button->hasActiveFocus());
        QTest::failOnWarning(QRegularExpression(QStringLiteral("activeFocusOnTab")));
        button->setProperty("busy", true);
        button->setProperty("busy", false);
        button->setProperty("armed", false);
        QVERIFY(button->hasActiveFocus());
        button->setFocus(false);
        QVERIFY(!button->hasActiveFocus());
        QVERIFY(!button->activeFocusOnTab());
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

    // The meter restyles with the theme, live: a strong password is the dark set's green in dark.
    void strengthMeterFollowsTheTheme()
    {
        auto meter = load("StrengthMeter { width: 300; password: \"w9$Lq!2zR#v8Kp@4Xc&7Nm^3Tb*6Hy%1Jd+5Fs=0Gu\" }");
        QVERIFY(meter);
        QCOMPARE(meter->property("levelColor").value<QColor>(), AppColors::light().success);
        // The meter is a row of the segments' row and the label.
        const QList<QQuickItem*> parts = meter->childItems();
        QCOMPARE(parts.size(), 2);
        QQuickItem* firstSegment = parts[0]->childItems().value(0);
        QQuickItem* label = parts[1];
        QVERIFY(firstSegment && firstSegment->inherits("QQuickRectangle"));
        for (bool dark : {true, false}) {
            Theme::instance()->setDark(dark, true);
            const QColor expected = dark ? AppColors::dark().success : AppColors::light().success;
            QCOMPARE(meter->property("levelColor").value<QColor>(), expected);
            QCOMPARE(label->property("color").value<QColor>(), expected);
            QTRY_COMPARE(firstSegment->property("color").value<QColor>(), expected);
        }
    }

    // Placeholders and captions stay readable: a contrast of at least 4.5:1 (WCAG AA for text) against
    // the field and the window, in both themes.
    void hintTextsHaveEnoughContrast_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void hintTextsHaveEnoughContrast()
    {
        QFETCH(bool, dark);
        Theme* theme = Theme::instance();
        theme->setDark(dark, true);
        auto field = load("AppTextField { width: 200; hint: \"Master password\" }");
        auto caption = load("FieldLabel { text: \"Username\" }");
        QVERIFY(field && caption);
        auto* editor = field->property("editor").value<QQuickItem*>();
        const QColor placeholder = editor->property("placeholderTextColor").value<QColor>();
        const QColor captionColor = caption->property("color").value<QColor>();
        for (const auto& [what, text, behind] :
             {std::tuple{"placeholder on the field", placeholder, theme->surface()},
              std::tuple{"placeholder on the window", placeholder, theme->background()},
              std::tuple{"caption on the window", captionColor, theme->background()},
              std::tuple{"caption on a field", captionColor, theme->surface()}}) {
            const double ratio = contrast(text, behind);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                                  .arg(QLatin1String(what), text.name(), behind.name())
                                                  .arg(ratio, 0, 'f', 2)));
        }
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

// Drives the generator section of the home screen in the real app root, offscreen: the value follows
// every setting (mode, sliders, switches), the sliders stop at their ends, a copy goes through the
// clipboard guard and leaves the value alone, and each opening of the section starts from the defaults.

#include "core/host/clipboard_guard.h"
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/app_window_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_host.h"
#include "tests/support/test_kdf.h"
#include "ui/screens/generator_view.h"
#include "ui/screens/home_screen.h"
#include "ui/shell/shell.h"
#include "ui/shell/strength_rating.h"

#include <QAccessible>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <memory>

using namespace ombrel;
using namespace ombrel::test;

namespace {

// A whole password of n characters from the allowed classes, each included class present.
QString passwordPattern(int n, bool upper, bool digits, bool symbols)
{
    QString pattern = QStringLiteral("^(?=.*[a-km-z])");
    QString pool = QStringLiteral("a-km-z");
    if (upper) {
        pattern += QStringLiteral("(?=.*[A-HJ-NP-Z])");
        pool += QStringLiteral("A-HJ-NP-Z");
    }
    if (digits) {
        pattern += QStringLiteral("(?=.*[2-9])");
        pool += QStringLiteral("2-9");
    }
    if (symbols) {
        pattern += QStringLiteral("(?=.*[!@#$%^&*\\-_=+?])");
        pool += QStringLiteral("!@#$%^&*\\-_=+?");
    }
    return pattern + QStringLiteral("[%1]{%2}$").arg(pool).arg(n);
}

// n capitalised words joined by "-", one of them ending in a number from 10 to 99.
QString passphrasePattern(int n)
{
    const QString word = QStringLiteral("[A-Z][a-z]+(?:[1-9][0-9])?");
    return QStringLiteral("^(?=[^0-9]*[1-9][0-9](?:-|$)[^0-9]*$)%1(?:-%1){%2}$").arg(word).arg(n - 1);
}

} // namespace

class TestGeneratorView : public QObject, public AppWindowFixture {
    Q_OBJECT

private:
    std::shared_ptr<FakePlainClipboard> m_clipboard;
    std::unique_ptr<ClipboardGuard> m_guard;

    // An unlocked, empty vault in the window with the generator section open.
    void showGenerator()
    {
        makeVault();
        m_guard = std::make_unique<ClipboardGuard>(SystemBridge(), m_clipboard);
        m_vault->setClipboardGuard(m_guard.get());
        await(m_vault->create(kPassword));
        showWindow();
        QTRY_VERIFY(m_root->findChild<HomeScreenModel*>(QStringLiteral("homeModel")));
        openSection();
    }
    void openSection()
    {
        QTest::keyClick(&m_window, Qt::Key_4, Qt::ControlModifier);
        QTRY_VERIFY(gen());
        QTRY_VERIFY(item(QStringLiteral("generatedValue")));
    }

    [[nodiscard]] GeneratorViewModel* gen() const
    {
        return m_root->findChild<GeneratorViewModel*>(QStringLiteral("generatorModel"));
    }
    // The first visible item of that name, searched through the item tree (which also holds the
    // items that repeaters and lists make).
    [[nodiscard]] QQuickItem* item(const QString& name, QQuickItem* from = nullptr) const
    {
        for (QQuickItem* child : (from ? from : m_root)->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name)
                return child;
            if (QQuickItem* found = item(name, child))
                return found;
        }
        return nullptr;
    }
    [[nodiscard]] QString shown() const { return item(QStringLiteral("generatedValue"))->property("text").toString(); }
    [[nodiscard]] QString number(const QString& row) const
    {
        QQuickItem* found = item(row + QStringLiteral("-number"));
        return found ? found->property("text").toString() : QStringLiteral("<hidden>");
    }
    // The meter's level (0 very weak .. 4 very strong) and how many segments it lights.
    [[nodiscard]] int meterLevel() const
    {
        return item(QStringLiteral("generatorStrength"))->property("level").toInt();
    }
    [[nodiscard]] int meterLit() const { return item(QStringLiteral("generatorStrength"))->property("lit").toInt(); }
    [[nodiscard]] static int levelOf(const QString& value)
    {
        return StrengthRating::create(nullptr, nullptr)->level(value);
    }
    [[nodiscard]] static QString nameOf(QQuickItem* item)
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    void click(QQuickItem* target, qreal atX = 0.5)
    {
        QVERIFY(target);
        // Where the target is drawn once the layouts changed by the last step are done.
        QVERIFY(QQuickTest::qWaitForPolish(&m_window));
        const QPointF at = target->mapToScene(QPointF(target->width() * atX, target->height() / 2));
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }
    void click(const QString& name) { click(item(name)); }
    // Clicks a slider at its far left (0) or far right (1) end.
    void clickSliderEnd(const QString& row, bool right)
    {
        QQuickItem* slider = item(row + QStringLiteral("-slider"));
        QVERIFY(slider);
        const qreal inset = right ? slider->width() - 2 : 2;
        click(slider, inset / slider->width());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_window.resize(1120, 720);
        m_window.show();
    }

    void init()
    {
        initFixture();
        m_clipboard = std::make_shared<FakePlainClipboard>();
        showGenerator();
    }

    void cleanup()
    {
        cleanupFixture();
        m_guard.reset();
    }

    // The section opens on a 20-character password with every class and its rating; "Passphrase"
    // shows five words; clicking the current segment again still makes a new value.
    void opensOnADefaultPassword()
    {
        QVERIFY(QRegularExpression(passwordPattern(20, true, true, true)).match(shown()).hasMatch());
        QCOMPARE(number(QStringLiteral("lengthRow")), QStringLiteral("20"));
        QCOMPARE(meterLevel(), levelOf(shown()));
        QCOMPARE(meterLit(), levelOf(shown()) + 1);

        click(QStringLiteral("segmentPassphrase"));
        QVERIFY(gen()->passphrase());
        QVERIFY2(QRegularExpression(passphrasePattern(5)).match(shown()).hasMatch(), qPrintable(shown()));
        QCOMPARE(number(QStringLiteral("wordsRow")), QStringLiteral("5"));
        QCOMPARE(number(QStringLiteral("lengthRow")), QStringLiteral("<hidden>"));
        QVERIFY(!item(QStringLiteral("switch-upper")));

        const QString before = shown();
        click(QStringLiteral("segmentPassphrase"));
        QVERIFY(gen()->passphrase());
        QVERIFY(shown() != before);
        click(QStringLiteral("segmentRandom"));
        QVERIFY(QRegularExpression(passwordPattern(20, true, true, true)).match(shown()).hasMatch());
    }

    void rules_data()
    {
        QTest::addColumn<bool>("passphrase");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("words");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<bool>("digits");
        QTest::addColumn<bool>("symbols");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("number");
        QTest::newRow("lower case only") << false << 20.0 << 5.0 << false << false << false
                                         << QStringLiteral("^[a-km-z]{20}$") << "20";
        QTest::newRow("no symbols") << false << 20.0 << 5.0 << true << true << false
                                    << passwordPattern(20, true, true, false) << "20";
        QTest::newRow("shortest, all classes")
            << false << 8.0 << 5.0 << true << true << true << passwordPattern(8, true, true, true) << "8";
        QTest::newRow("longest") << false << 64.0 << 5.0 << true << true << true
                                 << passwordPattern(64, true, true, true) << "64";
        QTest::newRow("length between steps rounds")
            << false << 12.6 << 5.0 << true << false << false << passwordPattern(13, true, false, false) << "13";
        QTest::newRow("length past the end")
            << false << 70.0 << 5.0 << false << false << false << QStringLiteral("^[a-km-z]{64}$") << "64";
        QTest::newRow("fewest words") << true << 20.0 << 3.0 << true << true << true << passphrasePattern(3) << "3";
        QTest::newRow("most words") << true << 20.0 << 10.0 << true << true << true << passphrasePattern(10) << "10";
        QTest::newRow("words between steps round")
            << true << 20.0 << 6.4 << true << true << true << passphrasePattern(6) << "6";
        QTest::newRow("words below the range")
            << true << 20.0 << 1.0 << true << true << true << passphrasePattern(3) << "3";
    }

    // Each setting makes a value of its own kind; sliders count in whole numbers within their range.
    void rules()
    {
        QFETCH(bool, passphrase);
        QFETCH(double, length);
        QFETCH(double, words);
        QFETCH(bool, upper);
        QFETCH(bool, digits);
        QFETCH(bool, symbols);
        QFETCH(QString, pattern);
        QFETCH(QString, number);
        GeneratorViewModel* model = gen();
        model->setPassphrase(passphrase);
        model->setUpper(upper);
        model->setDigits(digits);
        model->setSymbols(symbols);
        model->setLength(length);
        model->setWords(words);
        const QRegularExpression expected(pattern);
        for (int i = 0; i < 20; ++i) {
            QVERIFY2(expected.match(shown()).hasMatch(), qPrintable(shown()));
            model->regenerate();
        }
        QCOMPARE(this->number(passphrase ? QStringLiteral("wordsRow") : QStringLiteral("lengthRow")), number);
    }

    // Through the controls: every switch and slider change makes a new value and the meter follows;
    // the sliders stop at 8 and 64, and at 3 and 10 words, and Home and End reach those ends.
    void controlsMakeNewValues()
    {
        for (const char* name : {"switch-upper", "switch-digits", "switch-symbols"}) {
            const QString before = shown();
            click(QString::fromLatin1(name));
            QVERIFY2(shown() != before, name);
        }
        QVERIFY(!gen()->upper() && !gen()->digits() && !gen()->symbols());
        QVERIFY(QRegularExpression(QStringLiteral("^[a-km-z]{20}$")).match(shown()).hasMatch());
        QCOMPARE(meterLevel(), levelOf(shown()));

        clickSliderEnd(QStringLiteral("lengthRow"), false);
        QCOMPARE(shown().size(), 8);
        QCOMPARE(number(QStringLiteral("lengthRow")), QStringLiteral("8"));
        QCOMPARE(meterLevel(), levelOf(shown()));
        clickSliderEnd(QStringLiteral("lengthRow"), true);
        QCOMPARE(shown().size(), 64);
        QCOMPARE(number(QStringLiteral("lengthRow")), QStringLiteral("64"));
        QCOMPARE(meterLevel(), 4); // 64 lower-case letters are very strong whatever they are

        click(QStringLiteral("segmentPassphrase"));
        clickSliderEnd(QStringLiteral("wordsRow"), false);
        QVERIFY(QRegularExpression(passphrasePattern(3)).match(shown()).hasMatch());
        // The keyboard cannot push the slider past its end either.
        item(QStringLiteral("wordsRow-slider"))->forceActiveFocus();
        QTest::keyClick(&m_window, Qt::Key_Left);
        QCOMPARE(number(QStringLiteral("wordsRow")), QStringLiteral("3"));
        clickSliderEnd(QStringLiteral("wordsRow"), true);
        QVERIFY(QRegularExpression(passphrasePattern(10)).match(shown()).hasMatch());
        QTest::keyClick(&m_window, Qt::Key_Right);
        QCOMPARE(number(QStringLiteral("wordsRow")), QStringLiteral("10"));
        const QString before = shown();
        QTest::keyClick(&m_window, Qt::Key_Left);
        QCOMPARE(number(QStringLiteral("wordsRow")), QStringLiteral("9"));
        QVERIFY(shown() != before);
        // Home and End go to the ends at once, each with a new value.
        QTest::keyClick(&m_window, Qt::Key_Home);
        QCOMPARE(number(QStringLiteral("wordsRow")), QStringLiteral("3"));
        QVERIFY(QRegularExpression(passphrasePattern(3)).match(shown()).hasMatch());
        QTest::keyClick(&m_window, Qt::Key_End);
        QCOMPARE(number(QStringLiteral("wordsRow")), QStringLiteral("10"));
        QVERIFY(QRegularExpression(passphrasePattern(10)).match(shown()).hasMatch());
        QTest::keyClick(&m_window, Qt::Key_Left);

        const QString beforeRefresh = shown();
        click(QStringLiteral("regenerateButton"));
        QVERIFY(shown() != beforeRefresh);
        QVERIFY(QRegularExpression(passphrasePattern(9)).match(shown()).hasMatch());
    }

    // Each copy puts the value on the guarded clipboard and shows the toast; the value stays.
    void copyKeepsTheValue()
    {
        const QString value = shown();
        for (int round = 1; round <= 2; ++round) {
            click(QStringLiteral("copyGeneratedButton"));
            QTRY_COMPARE(m_toasts->size(), round);
            QCOMPARE(m_toasts->last().at(0).toString(),
                     QStringLiteral("Disalin · dihapus dari clipboard dalam 30 detik"));
            QCOMPARE(m_clipboard->content, value);
            QCOMPARE(shown(), value);
        }
    }

    // Leaving the section and coming back starts again from the defaults with a new value.
    void reopeningStartsFromTheDefaults()
    {
        GeneratorViewModel* model = gen();
        model->setLength(40);
        model->setSymbols(false);
        model->setWords(8);
        model->setPassphrase(true);
        const QString before = shown();
        QTest::keyClick(&m_window, Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(!gen());
        openSection();
        model = gen();
        QVERIFY(!model->passphrase());
        QCOMPARE(model->lengthShown(), 20);
        QCOMPARE(model->wordsShown(), 5);
        QVERIFY(model->upper() && model->digits() && model->symbols());
        QVERIFY(QRegularExpression(passwordPattern(20, true, true, true)).match(shown()).hasMatch());
        QVERIFY(shown() != before);
    }

    // Every control of the section can be reached with Tab and carries a name for screen readers.
    void controlsAreReachableByKeyboard()
    {
        QSet<QString> reached;
        QQuickItem* view = item(QStringLiteral("generatorView"));
        item(QStringLiteral("segmentRandom"))->forceActiveFocus();
        for (int i = 0; i < 9; ++i) {
            QQuickItem* focused = m_window.activeFocusItem();
            QVERIFY(focused && view->isAncestorOf(focused));
            QVERIFY2(!nameOf(focused).isEmpty(), qPrintable(focused->objectName()));
            reached.insert(focused->objectName());
            QTest::keyClick(&m_window, Qt::Key_Tab);
        }
        for (const char* name :
             {"segmentRandom", "segmentPassphrase", "generatedValue", "regenerateButton", "copyGeneratedButton",
              "lengthRow-slider", "switch-upper", "switch-digits", "switch-symbols"})
            QVERIFY2(reached.contains(QString::fromLatin1(name)), name);
    }
};

QTEST_MAIN(TestGeneratorView)
#include "tst_generator_view.moc"

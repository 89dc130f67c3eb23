// Drives the real app root in an offscreen window: screen switching, the window-wide dialogs, the
// toast, shortcuts and the theme.

#include "main/app_root.h"
#include "main/root_model.h"
#include "ui/controls/primary_shortcut.h"
#include "ui/shell/shell.h"
#include "ui/shell/theme.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJSEngine>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace ombrel;

namespace {

// The libraries an ELF file asks the loader for (its DT_NEEDED entries, read from the dynamic section
// and its string table); empty when the file cannot be read or is not a 64-bit ELF file.
QStringList neededLibraries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    const auto fits = [&data](quint64 offset, quint64 size) {
        return offset <= quint64(data.size()) && size <= quint64(data.size()) - offset;
    };
    Elf64_Ehdr header{};
    if (!fits(0, sizeof header))
        return {};
    std::memcpy(&header, data.constData(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return {};
    const auto section = [&](quint64 index) {
        Elf64_Shdr found{};
        const quint64 at = header.e_shoff + index * sizeof found;
        if (index < header.e_shnum && fits(at, sizeof found))
            std::memcpy(&found, data.constData() + at, sizeof found);
        return found;
    };
    QStringList needed;
    for (quint64 i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC || !fits(dynamic.sh_offset, dynamic.sh_size))
            continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        if (!fits(strings.sh_offset, strings.sh_size))
            continue;
        const QByteArray table = data.mid(qsizetype(strings.sh_offset), qsizetype(strings.sh_size));
        for (quint64 at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            std::memcpy(&entry, data.constData() + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < quint64(table.size())) {
                const qsizetype start = qsizetype(entry.d_un.d_val);
                const qsizetype end = table.indexOf('\0', start);
                needed.append(QString::fromUtf8(table.mid(start, end < 0 ? -1 : end - start)));
            }
        }
    }
    return needed;
}

// What each library the shipped binaries link is on the licence page, by the start of its file name.
// An empty component: the system's C and C++ runtime, which every program on it uses, or ombrel's own.
const struct {
    const char* soname;
    const char* component;
} kLinkedLibraries[] = {
    {"libQt6", "Qt"},
    {"libQCoro6", "QCoro"},
    {"libcrypto.so", "OpenSSL"},
    {"libssl.so", "OpenSSL"},
    {"libcurl.so", "libcurl"},
    {"libargon2.so", "Argon2 (libargon2)"},
    {"libsodium.so", "libsodium"},
    {"libsimdjson.so", "simdjson"},
    {"libpsl.so", "libpsl"},
    {"libtss2-", "tpm2-tss"},
    {"libsecret-1.so", "libsecret"},
    {"libgio-2.0.so", "GLib"},
    {"libgobject-2.0.so", "GLib"},
    {"libglib-2.0.so", "GLib"},
    {"libombrel-", ""},
    {"libc.so", ""},
    {"libm.so", ""},
    {"libstdc++.so", ""},
    {"libgcc_s.so", ""},
    {"ld-linux", ""},
    // The system's OpenGL dispatch (libglvnd), which a build without --as-needed keeps from Qt's link line.
    {"libGLX.so", ""},
    {"libOpenGL.so", ""},
    // Runtimes of the sanitizer builds the tests also run in; never part of a shipped build.
    {"libasan.so", ""},
    {"libubsan.so", ""},
    {"libtsan.so", ""},
};

// Receives the answers of confirmation dialogs.
class Answers : public QObject {
    Q_OBJECT

public:
    QList<bool> received;
    Q_INVOKABLE void record(bool confirmed) { received.append(confirmed); }
};

} // namespace

class TestAppWindow : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    RootModel m_model;
    QQuickItem* m_root = nullptr;
    Answers m_answers;

    QQuickItem* slot(const QString& key) const { return m_root->findChild<QQuickItem*>(QStringLiteral("slot-") + key); }
    QObject* popup(const char* name) const { return m_root->findChild<QObject*>(QString::fromLatin1(name)); }
    QQuickItem* item(const char* name) const { return m_root->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    // The licence page's list of components (null when the page has no list).
    QAbstractItemModel* licenseComponents() const
    {
        QQuickItem* list = item("licenseList");
        return list ? qobject_cast<QAbstractItemModel*>(list->property("model").value<QObject*>()) : nullptr;
    }

    void click(QQuickItem* target)
    {
        QVERIFY(target);
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, centre);
    }

    // Shows a status and waits until its screen is the only one left.
    void settleOn(VaultStatus status)
    {
        m_model.update(status);
        const QString key = RootModel::keyFor(status);
        QTRY_VERIFY(slot(key) && qFuzzyCompare(slot(key)->opacity(), 1.0));
        QTRY_COMPARE(m_root->findChildren<QQuickItem*>(QRegularExpression(QStringLiteral("^slot-"))).size(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareEngine(&m_engine);
        Theme::instance()->setDark(false, true);
        m_window.resize(1120, 720);
        m_root = mountRoot(&m_window, &m_engine, &m_model);
        QVERIFY(m_root);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        m_engine.globalObject().setProperty(QStringLiteral("answers"), m_engine.newQObject(&m_answers));
        QJSEngine::setObjectOwnership(&m_answers, QJSEngine::CppOwnership);
    }

    void startsOnTheLoadingPage()
    {
        QVERIFY(slot(QStringLiteral("loading")));
        QCOMPARE(slot(QStringLiteral("loading"))->opacity(), 1.0);
        QCOMPARE(m_window.color(), Theme::instance()->background());
    }

    void newScreenKeyCrossFadesAndDiscardsTheOldScreen()
    {
        settleOn(VaultStatus::loading);
        QPointer<QQuickItem> outgoing = slot(QStringLiteral("loading"));
        m_model.update(VaultStatus::needsSetup);
        QPointer<QQuickItem> incoming = slot(QStringLiteral("setup"));
        QVERIFY(incoming);
        QTest::qWait(80);
        // Half-way both are on screen, neither fully: a fade, not a cut.
        QVERIFY(outgoing);
        QVERIFY(outgoing->opacity() > 0.0 && outgoing->opacity() < 1.0);
        QVERIFY(incoming->opacity() > 0.0 && incoming->opacity() < 1.0);
        QVERIFY(!outgoing->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(outgoing.isNull(), 1000);
        QCOMPARE(incoming->opacity(), 1.0);
    }

    void screenLeftBeforeItFadedInIsDiscarded()
    {
        settleOn(VaultStatus::locked);
        // Unlocked, and locked again before the home screen has begun to appear (a lock signal
        // arriving together with the unlock): the home screen and all it holds must still go.
        m_model.update(VaultStatus::unlocked);
        QPointer<QQuickItem> home = slot(QStringLiteral("home"));
        QVERIFY(home);
        QCOMPARE(home->opacity(), 0.0);
        m_model.update(VaultStatus::locked);
        QTRY_VERIFY_WITH_TIMEOUT(home.isNull(), 1000);
        QTRY_COMPARE(m_root->findChildren<QQuickItem*>(QRegularExpression(QStringLiteral("^slot-"))).size(), 1);
    }

    void sameKeyKeepsTheScreenAndItsState()
    {
        settleOn(VaultStatus::unlocked);
        QPointer<QQuickItem> home = slot(QStringLiteral("home"))->property("screen").value<QQuickItem*>();
        QVERIFY(home);
        home->setProperty("typedSearch", QStringLiteral("github"));

        m_model.update(VaultStatus::unlocked); // e.g. an entry was saved
        QTest::qWait(50);
        QCOMPARE(slot(QStringLiteral("home"))->property("screen").value<QQuickItem*>(), home.data());
        QCOMPARE(home->property("typedSearch").toString(), QStringLiteral("github"));

        // Locking and unlocking again gives a fresh home screen.
        settleOn(VaultStatus::locked);
        QVERIFY(home.isNull());
        settleOn(VaultStatus::unlocked);
        auto* fresh = slot(QStringLiteral("home"))->property("screen").value<QQuickItem*>();
        QVERIFY(fresh);
        QVERIFY(!fresh->property("typedSearch").isValid());
    }

    void everyDialogOpensAndClosesOnEscape_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addRow("about") << QStringLiteral("aboutDialog");
        QTest::addRow("licenses") << QStringLiteral("licenseDialog");
        QTest::addRow("confirm") << QStringLiteral("confirmDialog");
    }
    void everyDialogOpensAndClosesOnEscape()
    {
        QFETCH(QString, dialog);
        QObject* popup = m_root->findChild<QObject*>(dialog);
        QVERIFY(popup);
        if (dialog == QLatin1String("aboutDialog"))
            Shell::instance()->showAbout();
        else if (dialog == QLatin1String("licenseDialog"))
            Shell::instance()->showLicenses();
        else
            Shell::instance()->confirm(QStringLiteral("Hapus entri?"), QStringLiteral("Tidak bisa dibatalkan."), {});
        QTRY_VERIFY(popup->property("opened").toBool());
        QTest::keyClick(&m_window, Qt::Key_Escape);
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

    void aboutDialogShowsVersionAndOpensLicences()
    {
        Shell::instance()->showAbout();
        QObject* about = popup("aboutDialog");
        QTRY_VERIFY(about->property("opened").toBool());
        QCOMPARE(item("aboutVersion")->property("text").toString(),
                 QStringLiteral("Versi ") + QStringLiteral(OMBREL_VERSION));
        click(item("aboutLicenses"));
        QObject* licenses = popup("licenseDialog");
        QTRY_VERIFY(licenses->property("opened").toBool());
        // Every listed component has its licence text in the resources.
        QVERIFY(licenseComponents());
        for (int i = 0; i < licenseComponents()->rowCount(); ++i) {
            licenses->setProperty("current", i);
            QVERIFY2(item("licenseText")->property("text").toString().size() > 500, qPrintable(QString::number(i)));
        }
        click(item("licenseClose"));
        QTRY_VERIFY(!licenses->property("visible").toBool());
        QTest::keyClick(&m_window, Qt::Key_Escape);
        QTRY_VERIFY(!about->property("visible").toBool());
    }

    // Each library the shipped binaries link is on the licence page (or is the system's runtime).
    void licencePageListsEveryLinkedLibrary()
    {
        QStringList listed;
        QAbstractItemModel* components = licenseComponents();
        QVERIFY(components);
        const int nameRole = components->roleNames().key("name");
        for (int row = 0; row < components->rowCount(); ++row)
            listed.append(components->data(components->index(row, 0), nameRole).toString());

        for (const QString& binary :
             {QStringLiteral(OMBREL_CORE_FILE), QStringLiteral(OMBREL_APP_FILE), QStringLiteral(OMBREL_HOST_FILE)}) {
            const QStringList needed = neededLibraries(binary);
            QVERIFY2(!needed.isEmpty(), qPrintable(binary));
            for (const QString& soname : needed) {
                const auto* known =
                    std::find_if(std::begin(kLinkedLibraries), std::end(kLinkedLibraries),
                                 [&soname](const auto& library) { return soname.startsWith(library.soname); });
                QVERIFY2(known != std::end(kLinkedLibraries),
                         qPrintable(binary + QStringLiteral(" links ") + soname +
                                    QStringLiteral(": put it on the licence page and into kLinkedLibraries")));
                QVERIFY2(!*known->component || listed.contains(QLatin1String(known->component)),
                         qPrintable(binary + QStringLiteral(" links ") + soname + QStringLiteral(", but ") +
                                    QLatin1String(known->component) + QStringLiteral(" is not on the licence page")));
            }
        }
    }

    // Tab reaches the list; Up and Down move through it, Space or Return shows the row's licence.
    void licenceListWorksFromTheKeyboard()
    {
        Shell::instance()->showLicenses();
        QObject* licenses = popup("licenseDialog");
        QTRY_VERIFY(licenses->property("opened").toBool());
        QQuickItem* list = item("licenseList");
        QVERIFY(list);
        const QImage unfocused = m_window.grabWindow();
        for (int i = 0; i < 5 && !list->hasActiveFocus(); ++i)
            QTest::keyClick(&m_window, Qt::Key_Tab);
        QVERIFY(list->hasActiveFocus());
        const QRect area = list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).toAlignedRect();
        QVERIFY2(m_window.grabWindow().copy(area) != unfocused.copy(area), "the list does not show its focus");

        const QString first = item("licenseText")->property("text").toString();
        QTest::keyClick(&m_window, Qt::Key_Down);
        QCOMPARE(licenses->property("current").toInt(), 0);
        QTest::keyClick(&m_window, Qt::Key_Return);
        QCOMPARE(licenses->property("current").toInt(), 1);
        QVERIFY(item("licenseText")->property("text").toString() != first);
        QTest::keyClick(&m_window, Qt::Key_End);
        QTest::keyClick(&m_window, Qt::Key_Space);
        QCOMPARE(licenses->property("current").toInt(), licenseComponents()->rowCount() - 1);
        QTest::keyClick(&m_window, Qt::Key_Up);
        QTest::keyClick(&m_window, Qt::Key_Home);
        QTest::keyClick(&m_window, Qt::Key_Return);
        QCOMPARE(licenses->property("current").toInt(), 0);

        QTest::keyClick(&m_window, Qt::Key_Escape);
        QTRY_VERIFY(!licenses->property("visible").toBool());
    }

    void confirmIsTrueOnlyForHapus_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::addRow("Hapus") << QStringLiteral("confirmDelete") << true;
        QTest::addRow("Batal") << QStringLiteral("confirmCancel") << false;
        QTest::addRow("Escape") << QString() << false;
        QTest::addRow("click beside") << QStringLiteral("outside") << false;
    }
    void confirmIsTrueOnlyForHapus()
    {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        m_answers.received.clear();
        Shell::instance()->confirm(QStringLiteral("Hapus entri?"), QStringLiteral("Tidak bisa dibatalkan."),
                                   m_engine.evaluate(QStringLiteral("(function (ok) { answers.record(ok) })")));
        QObject* dialog = popup("confirmDialog");
        QTRY_VERIFY(dialog->property("opened").toBool());
        if (how.isEmpty())
            QTest::keyClick(&m_window, Qt::Key_Escape);
        else if (how == QLatin1String("outside"))
            QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        else
            click(m_root->findChild<QQuickItem*>(how));
        QTRY_COMPARE(m_answers.received, QList<bool>{expected});
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void toastReplacesTheShownOneInsteadOfQueueing()
    {
        QObject* toast = popup("toast");
        QVERIFY(toast);
        Shell::instance()->showToast(QStringLiteral("Username disalin"));
        QTRY_VERIFY(toast->property("opened").toBool());
        QTest::qWait(1200);
        Shell::instance()->showToast(QStringLiteral("Password disalin"));
        QCOMPARE(toast->property("message").toString(), QStringLiteral("Password disalin"));
        // The second toast keeps its own full 2 seconds, past the end of the first one's.
        QTest::qWait(1300);
        QVERIFY(toast->property("visible").toBool());
        QCOMPARE(toast->property("message").toString(), QStringLiteral("Password disalin"));
        QTRY_VERIFY_WITH_TIMEOUT(!toast->property("visible").toBool(), 1500);
    }

    void primaryShortcutNeedsExactModifiers_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("plainFired");
        QTest::addColumn<int>("shiftedFired");
        QTest::addRow("Ctrl+L") << Qt::KeyboardModifiers(Qt::ControlModifier) << false << 1 << 0;
        QTest::addRow("Ctrl+Shift+L") << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << false << 0
                                      << 1;
        QTest::addRow("Ctrl+Alt+L") << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier) << false << 0 << 0;
        QTest::addRow("Ctrl+Meta+Shift+L")
            << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier) << false << 0 << 0;
        QTest::addRow("L alone") << Qt::KeyboardModifiers(Qt::NoModifier) << false << 0 << 0;
        QTest::addRow("Shift+L") << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << 0 << 0;
        QTest::addRow("Ctrl+L on the keypad")
            << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier) << false << 1 << 0;
        QTest::addRow("Ctrl+L held (auto-repeat)") << Qt::KeyboardModifiers(Qt::ControlModifier) << true << 1 << 0;
    }
    void primaryShortcutNeedsExactModifiers()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(int, plainFired);
        QFETCH(int, shiftedFired);
        settleOn(VaultStatus::unlocked);
        PrimaryShortcut plain(m_root);
        plain.setKey(Qt::Key_L);
        PrimaryShortcut shifted(m_root);
        shifted.setKey(Qt::Key_L);
        shifted.setShift(true);
        QSignalSpy plainSpy(&plain, &PrimaryShortcut::activated);
        QSignalSpy shiftedSpy(&shifted, &PrimaryShortcut::activated);

        if (autoRepeat) {
            QKeyEvent first(QEvent::KeyPress, Qt::Key_L, modifiers, QStringLiteral("l"), false);
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_L, modifiers, QStringLiteral("l"), true);
            QCoreApplication::sendEvent(&m_window, &first);
            QCoreApplication::sendEvent(&m_window, &repeat);
            plainFired *= 2;
            shiftedFired *= 2;
        } else {
            QTest::keyClick(&m_window, Qt::Key_L, modifiers);
        }
        QCOMPARE(plainSpy.size(), plainFired);
        QCOMPARE(shiftedSpy.size(), shiftedFired);
        QCOMPARE(plain.text(), QStringLiteral("Ctrl+L"));
        QCOMPARE(shifted.text(), QStringLiteral("Ctrl+Shift+L"));
    }

    void shortcutOfAHiddenScreenDoesNotFire()
    {
        settleOn(VaultStatus::unlocked);
        QQuickItem* home = slot(QStringLiteral("home"))->property("screen").value<QQuickItem*>();
        auto* shortcut = new PrimaryShortcut(home);
        shortcut->setKey(Qt::Key_N);
        QSignalSpy spy(shortcut, &PrimaryShortcut::activated);
        m_model.update(VaultStatus::locked); // home fades out, disabled at once
        QTest::keyClick(&m_window, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(spy.size(), 0);
    }

    void appearanceChangeRestylesOverTwoHundredMilliseconds()
    {
        settleOn(VaultStatus::locked);
        Theme* theme = Theme::instance();
        const QColor light = AppColors::light().background;
        const QColor dark = AppColors::dark().background;
        QCOMPARE(theme->background(), light);
        theme->setDark(true);
        QTest::qWait(100);
        QVERIFY(theme->background() != light && theme->background() != dark);
        QTRY_COMPARE_WITH_TIMEOUT(theme->background(), dark, 1000);
        QCOMPARE(theme->danger(), AppColors::dark().danger);
        QCOMPARE(m_window.color(), dark);
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), dark);
        theme->setDark(false, true);
        QCOMPARE(theme->background(), light);
    }
};

QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"

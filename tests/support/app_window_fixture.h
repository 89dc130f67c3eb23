#pragma once

#include "core/base/local_time.h"
#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_kdf.h"
#include "ui/shell/shell.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <memory>

namespace ombrel::test {

// What the UI tests that drive the whole app window share, as a base of their test class: the engine
// and the window, a vault controller on a temporary data directory (a fake clock, a file system that
// can be made to fail, cheap key derivation), the app's root shown over it, the toasts it asks for,
// and the steps a user takes (find, click, press, type). The test class calls initFixture() from its
// init() and cleanupFixture() from its cleanup().
class AppWindowFixture {
protected:
    static inline const QString kPassword = QStringLiteral("Kopi-Pantai42-Bulan");
    static constexpr Micros kNow = 1'750'000'000 * kMicrosPerSecond;

    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FaultyFileSystem> m_files;
    std::unique_ptr<VaultController> m_vault;
    QPointer<RootModel> m_model;
    QQuickItem* m_root = nullptr;
    std::unique_ptr<QSignalSpy> m_toasts;

    void initFixture()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_clock = std::make_shared<FakeClock>(kNow);
        m_files = std::make_shared<FaultyFileSystem>();
        m_toasts = std::make_unique<QSignalSpy>(Shell::instance(), &Shell::toastRequested);
    }

    // Drops the window's root and then the controller, once a change a screen started is on disk.
    void cleanupFixture()
    {
        delete m_root;
        m_root = nullptr;
        delete m_model;
        m_engine.collectGarbage();
        if (m_vault)
            QTRY_VERIFY(!m_vault->saving());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_vault.reset();
    }

    // A controller on the temporary directory, initialised; the test goes on to create or open a vault.
    VaultController* makeVault()
    {
        const QString path = m_dir->path();
        m_vault =
            std::make_unique<VaultController>(std::make_shared<VaultStore>([path] { return path; }, m_files), m_clock);
        m_vault->setKdfParamsFactory(&cheapKdf);
        await(m_vault->init());
        return m_vault.get();
    }

    // Shows the app's root over the controller, in the active window; m_root is null when it failed.
    void showWindow(SystemBridge bridge = SystemBridge())
    {
        const ShownApp shown = showApp(&m_window, &m_engine, m_vault.get(), bridge);
        m_model = shown.model;
        m_root = shown.root;
        QVERIFY(m_root);
        m_window.requestActivate();
    }

    // The first visible item of that name among the root's objects (popups included).
    [[nodiscard]] QQuickItem* item(const QString& name) const
    {
        if (!m_root)
            return nullptr;
        for (QQuickItem* each : m_root->findChildren<QQuickItem*>(name)) {
            if (each->isVisible())
                return each;
        }
        return nullptr;
    }
    // The text of that item, or "<hidden>" when no such item is visible.
    [[nodiscard]] QString textOf(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<hidden>");
    }
    [[nodiscard]] QString lastToast() const
    {
        return m_toasts->isEmpty() ? QString() : m_toasts->last().at(0).toString();
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&m_window, key, modifiers);
    }
    // One key press per character (QTest has no keyClicks for a QQuickWindow).
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(&m_window, c.toLatin1());
    }
    // A click at the centre of the visible item of that name, where it is drawn once the layouts changed
    // by the last step are done (a notice that comes or goes moves everything below it).
    void click(const QString& name)
    {
        QVERIFY(QQuickTest::qWaitForPolish(&m_window));
        QQuickItem* target = item(name);
        QVERIFY2(target, qPrintable(name));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
};

} // namespace ombrel::test

#include "native/main_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace ombrel {

MainWindow::MainWindow()
{
    setTitle(QStringLiteral("ombrel"));
    setMinimumSize(kMinimumSize);
    resize(kSize);
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        setPosition(area.center() - QPoint(kSize.width() / 2, kSize.height() / 2));
    }
}

void MainWindow::activate()
{
    if (windowStates() & Qt::WindowMinimized)
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
    raise();
    requestActivate();
    // Activation arrives later, if at all. Qt ignores the alert on an active window and ends it when
    // the window becomes active.
    alert(0);
}

} // namespace ombrel

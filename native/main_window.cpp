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

} // namespace ombrel

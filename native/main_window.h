#pragma once

#include <QQuickWindow>

namespace ombrel {

// The one window of the program: titled "ombrel", 1120 x 720, never smaller than 900 x 580, centred
// on its screen when first shown. Closing it quits the program (it is the last window).
class MainWindow : public QQuickWindow {
    Q_OBJECT

public:
    static constexpr QSize kSize{1120, 720};
    static constexpr QSize kMinimumSize{900, 580};

    MainWindow();
};

} // namespace ombrel

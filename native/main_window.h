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

    // Brings the window to the front, as when ombrel is started a second time: restores it when
    // minimised (keeping it maximised or full-screen if it was), raises it and asks for the focus. A
    // window manager may refuse the focus to a program the user is not working in; the window then
    // asks for attention (the task bar marks it) until the user comes to it.
    void activate();
};

} // namespace ombrel

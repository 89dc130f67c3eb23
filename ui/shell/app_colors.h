#pragma once

#include "ui/shell/app_export.h"

#include <QColor>

namespace ombrel {

// The thirteen colour roles of one theme. Every screen and control draws with these roles only, so a
// change of appearance restyles everything by swapping the set.
struct OMBREL_APP_EXPORT AppColors {
    QColor background;
    QColor sidebar;
    QColor surface;
    QColor hover;
    QColor border;
    QColor foreground;
    QColor muted;
    QColor faint;
    QColor accent;
    QColor onAccent;
    QColor success;
    QColor warning;
    QColor danger;

    [[nodiscard]] static AppColors light();
    [[nodiscard]] static AppColors dark();
    // The set a fraction t (0..1) of the way from a to b, channel by channel.
    [[nodiscard]] static AppColors blend(const AppColors& a, const AppColors& b, qreal t);

    bool operator==(const AppColors&) const = default;
};

} // namespace ombrel

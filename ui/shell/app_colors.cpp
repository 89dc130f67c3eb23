/*
 * Supplies the light and dark palettes and any mixture of the two. Both palettes fill the same set
 * of roles, and blend() mixes them role by role through mix(), so a role added to one place needs
 * adding to all three.
 */
#include "ui/shell/app_colors.h"

namespace ombrel {

// The neutral roles are pure greys (equal channels); only the signal colours carry hue. accent equals
// foreground and onAccent equals background, so a primary button is an inverted block.
AppColors AppColors::light()
{
    // From background through sidebar, surface and hover to border the greys darken step by step,
    // 0xFF down to 0xE2; in dark() the same sequence lightens, 0x11 up to 0x30.
    AppColors c;
    c.background = QColor(0xFF, 0xFF, 0xFF);
    c.sidebar = QColor(0xFA, 0xFA, 0xFA);
    c.surface = QColor(0xF4, 0xF4, 0xF4);
    c.hover = QColor(0xEC, 0xEC, 0xEC);
    c.border = QColor(0xE2, 0xE2, 0xE2);
    c.foreground = QColor(0x18, 0x18, 0x1B);
    c.muted = QColor(0x6B, 0x6B, 0x6B);
    c.faint = QColor(0xA3, 0xA3, 0xA3);
    // Copies the value, so foreground and background must already be set here.
    c.accent = c.foreground;
    c.onAccent = c.background;
    c.success = QColor(0x16, 0xA3, 0x4A);
    c.warning = QColor(0xD9, 0x77, 0x06);
    c.danger = QColor(0xDC, 0x26, 0x26);
    return c;
}

AppColors AppColors::dark()
{
    AppColors c;
    c.background = QColor(0x11, 0x11, 0x13);
    c.sidebar = QColor(0x18, 0x18, 0x18);
    c.surface = QColor(0x1F, 0x1F, 0x1F);
    c.hover = QColor(0x27, 0x27, 0x27);
    c.border = QColor(0x30, 0x30, 0x30);
    c.foreground = QColor(0xF4, 0xF4, 0xF5);
    c.muted = QColor(0xA1, 0xA1, 0xA1);
    c.faint = QColor(0x6E, 0x6E, 0x6E);
    c.accent = c.foreground;
    c.onAccent = c.background;
    c.success = QColor(0x4A, 0xDE, 0x80);
    c.warning = QColor(0xFB, 0xBF, 0x24);
    c.danger = QColor(0xF8, 0x71, 0x71);
    return c;
}

namespace {
// Linear per channel, alpha included: t = 0 gives a, t = 1 gives b. Red going from 255 to 17 at t
// = 0.5 lands on 136. t is not clamped here.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
} // namespace

AppColors AppColors::blend(const AppColors& a, const AppColors& b, qreal t)
{
    AppColors c;
    c.background = mix(a.background, b.background, t);
    c.sidebar = mix(a.sidebar, b.sidebar, t);
    c.surface = mix(a.surface, b.surface, t);
    c.hover = mix(a.hover, b.hover, t);
    c.border = mix(a.border, b.border, t);
    c.foreground = mix(a.foreground, b.foreground, t);
    c.muted = mix(a.muted, b.muted, t);
    c.faint = mix(a.faint, b.faint, t);
    // Accent still equals foreground at every t when blending light() with dark(), because both
    // ends of the two mixes are equal.
    c.accent = mix(a.accent, b.accent, t);
    c.onAccent = mix(a.onAccent, b.onAccent, t);
    c.success = mix(a.success, b.success, t);
    c.warning = mix(a.warning, b.warning, t);
    c.danger = mix(a.danger, b.danger, t);
    return c;
}

} // namespace ombrel

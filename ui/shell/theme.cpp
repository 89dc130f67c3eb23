/*
 * Holds the colour set on display and moves it to another when the appearance changes. Desktop
 * changes and direct callers meet in setDark, which picks the target set and either jumps to it or
 * starts the blend. Each animation step goes through setCurrent, which emits colorsChanged so that
 * bindings read the roles again. The application palette is replaced once the target is reached,
 * not at every step.
 */
#include "ui/shell/theme.h"

#include "ui/shell/appearance.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>

namespace ombrel {

namespace {
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}
} // namespace

Theme* Theme::instance()
{
    static Theme* theme = [] {
        auto* t = new Theme(qApp);
        QJSEngine::setObjectOwnership(t, QJSEngine::CppOwnership);
        return t;
    }();
    return theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*)
{
    return instance();
}

Theme::Theme(QObject* parent) : QObject(parent), m_appearance(new Appearance(this))
{
    m_dark = m_appearance->dark();
    m_current = m_dark ? AppColors::dark() : AppColors::light();
    // The target starts equal to the current set, so the palette applied below already has valid
    // colours.
    m_to = m_current;
    m_restyle.setDuration(kRestyleMs);
    m_restyle.setStartValue(0.0);
    m_restyle.setEndValue(1.0);
    m_restyle.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_restyle, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& t) { setCurrent(AppColors::blend(m_from, m_to, t.toReal())); });
    connect(&m_restyle, &QVariantAnimation::finished, this, [this] {
        // Lands on the exact target set, whatever rounding the last blend step left.
        setCurrent(m_to);
        applyPalette();
    });
    // The portal's first answer is passed as immediate, so start-up shows no fade.
    connect(m_appearance, &Appearance::darkChanged, this, [this](bool dark, bool first) { setDark(dark, first); });
    applyPalette();
}

void Theme::setDark(bool dark, bool immediate)
{
    if (dark == m_dark) {
        // The flag already names the wanted set, but a fade towards it may still be running; an
        // immediate request cuts it short.
        if (immediate && m_restyle.state() == QAbstractAnimation::Running) {
            m_restyle.stop();
            // Stopping an animation early does not emit finished, so its closing steps are done by
            // hand.
            setCurrent(m_to);
            applyPalette();
        }
        return;
    }
    m_dark = dark;
    m_to = dark ? AppColors::dark() : AppColors::light();
    m_restyle.stop();
    if (immediate) {
        setCurrent(m_to);
        applyPalette();
    } else {
        // Starts from the colours on display, not from the full old set. Switching back 100 ms
        // into a fade therefore runs from the half-way mix without a jump. It must be set before
        // start, as the blend steps read it.
        m_from = m_current;
        m_restyle.start();
    }
    // Emitted once the new flag is stored; in the animated case the colours are still on their way
    // at this point.
    Q_EMIT darkChanged();
}

void Theme::setCurrent(const AppColors& colors)
{
    // Blend steps that change no colour wake no bindings.
    if (colors == m_current)
        return;
    m_current = colors;
    Q_EMIT colorsChanged();
}

// Toolkit controls that are given no explicit role read the application palette: keep it on the
// target set (set once per change; the blend above restyles our own controls smoothly).
void Theme::applyPalette()
{
    const AppColors& c = m_to.background.isValid() ? m_to : m_current;
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.foreground);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.sidebar);
    p.setColor(QPalette::Text, c.foreground);
    p.setColor(QPalette::Button, c.background);
    p.setColor(QPalette::ButtonText, c.foreground);
    p.setColor(QPalette::BrightText, c.onAccent);
    // The selection is translucent, so selected text can keep the normal foreground colour.
    p.setColor(QPalette::Highlight, withAlpha(c.muted, 0.30));
    p.setColor(QPalette::HighlightedText, c.foreground);
    // Tooltips swap foreground and background to stand out from the window.
    p.setColor(QPalette::ToolTipBase, c.foreground);
    p.setColor(QPalette::ToolTipText, c.background);
    p.setColor(QPalette::PlaceholderText, c.faint);
    p.setColor(QPalette::Link, c.foreground);
    p.setColor(QPalette::LinkVisited, c.muted);
    p.setColor(QPalette::Light, c.background);
    p.setColor(QPalette::Midlight, c.hover);
    p.setColor(QPalette::Mid, c.border);
    p.setColor(QPalette::Dark, c.faint);
    p.setColor(QPalette::Shadow, c.foreground);
    // Must follow the calls above: setting a role without a group writes it for all groups,
    // disabled included.
    p.setColor(QPalette::Disabled, QPalette::Text, c.faint);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.faint);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.faint);
    QGuiApplication::setPalette(p);
}

QString Theme::fontFamily() const
{
    return QStringLiteral("Inter");
}

QString Theme::monoFamily() const
{
    return QStringLiteral("JetBrains Mono");
}

// Didot and Bodoni are not found on Linux desktops; the chain ends in serifs that ship with Debian.
QString Theme::serifFamily() const
{
    // Looked up once per process, which suits the CONSTANT property; a font installed later is not
    // noticed.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* candidate :
             {"Didot", "Bodoni MT", "Georgia", "Times New Roman", "Liberation Serif", "DejaVu Serif"}) {
            if (families.contains(QString::fromLatin1(candidate)))
                return QString::fromLatin1(candidate);
        }
        // With none of the candidates installed, the generic name leaves the choice to font
        // matching.
        return QStringLiteral("serif");
    }();
    return family;
}

QString Theme::iconFamily() const
{
    return QStringLiteral("Material Icons");
}

QColor Theme::strengthColor(int level) const
{
    // Five levels share three colours: 0 and 1 danger, 2 warning, 3 and 4 success.
    switch (level) {
    case 0:
    case 1:
        return m_current.danger;
    case 2:
        return m_current.warning;
    case 3:
    case 4:
        return m_current.success;
    default:
        return m_current.faint;
    }
}

QList<QColor> Theme::strengthColors() const
{
    // Built anew on each read from the current set, so during a fade the list holds the blended
    // colours.
    QList<QColor> colors;
    for (int level = 0; level < 5; ++level)
        colors.append(strengthColor(level));
    return colors;
}

} // namespace ombrel

#pragma once

#include "ui/shell/app_colors.h"
#include "ui/shell/app_export.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace ombrel {

class Appearance;

// The active theme as QML sees it (singleton "Theme"): the thirteen colour roles of the current
// AppColors set, the fonts, and whether the dark set is active. A change of appearance blends every
// role from the old set to the new one over 200 ms, so all bindings restyle together. It also keeps
// the application palette in step, for toolkit controls that are given no role. One instance per
// process, owned by C++, living on the UI thread.
class OMBREL_APP_EXPORT Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor sidebar READ sidebar NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor hover READ hover NOTIFY colorsChanged)
    Q_PROPERTY(QColor border READ border NOTIFY colorsChanged)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY colorsChanged)
    Q_PROPERTY(QColor muted READ muted NOTIFY colorsChanged)
    Q_PROPERTY(QColor faint READ faint NOTIFY colorsChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY colorsChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY colorsChanged)
    Q_PROPERTY(QColor success READ success NOTIFY colorsChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY colorsChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY colorsChanged)
    Q_PROPERTY(QList<QColor> strengthColors READ strengthColors NOTIFY colorsChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString serifFamily READ serifFamily CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    Q_PROPERTY(int restyleDuration READ restyleDuration CONSTANT)

public:
    static constexpr int kRestyleMs = 200;

    // The process-wide theme; created on first use, following the desktop appearance.
    [[nodiscard]] static Theme* instance();
    static Theme* create(QQmlEngine*, QJSEngine*);

    [[nodiscard]] bool dark() const { return m_dark; }
    // Switches the set; animated unless immediate. Used by the appearance watcher, the gallery and tests.
    void setDark(bool dark) { setDark(dark, false); }
    void setDark(bool dark, bool immediate);

    [[nodiscard]] const AppColors& colors() const { return m_current; }
    [[nodiscard]] QColor background() const { return m_current.background; }
    [[nodiscard]] QColor sidebar() const { return m_current.sidebar; }
    [[nodiscard]] QColor surface() const { return m_current.surface; }
    [[nodiscard]] QColor hover() const { return m_current.hover; }
    [[nodiscard]] QColor border() const { return m_current.border; }
    [[nodiscard]] QColor foreground() const { return m_current.foreground; }
    [[nodiscard]] QColor muted() const { return m_current.muted; }
    [[nodiscard]] QColor faint() const { return m_current.faint; }
    [[nodiscard]] QColor accent() const { return m_current.accent; }
    [[nodiscard]] QColor onAccent() const { return m_current.onAccent; }
    [[nodiscard]] QColor success() const { return m_current.success; }
    [[nodiscard]] QColor warning() const { return m_current.warning; }
    [[nodiscard]] QColor danger() const { return m_current.danger; }
    [[nodiscard]] QString fontFamily() const;
    [[nodiscard]] QString monoFamily() const;
    [[nodiscard]] QString serifFamily() const;
    [[nodiscard]] QString iconFamily() const;
    [[nodiscard]] int restyleDuration() const { return kRestyleMs; }

    // The colour of a strength level (0 veryWeak .. 4 veryStrong; anything else: faint).
    [[nodiscard]] QColor strengthColor(int level) const;
    // The five levels' colours in order, for bindings: they follow every change of the set.
    [[nodiscard]] QList<QColor> strengthColors() const;

Q_SIGNALS:
    void darkChanged();
    void colorsChanged();

private:
    explicit Theme(QObject* parent = nullptr);
    void setCurrent(const AppColors& colors);
    void applyPalette();

    Appearance* m_appearance = nullptr;
    bool m_dark = false;
    AppColors m_current;
    AppColors m_from;
    AppColors m_to;
    QVariantAnimation m_restyle;
};

} // namespace ombrel

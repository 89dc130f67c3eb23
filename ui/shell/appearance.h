#pragma once

#include "ui/shell/app_export.h"

#include <QObject>
#include <QString>

class QDBusVariant;

namespace ombrel {

// Follows the desktop's light/dark preference through the desktop portal's settings interface
// ("org.freedesktop.appearance" / "color-scheme": 1 prefers dark, anything else is light) and its
// SettingChanged signal. OMBREL_APPEARANCE=light|dark forces one and ignores the portal. Without a
// session bus or portal the appearance stays light. Lives on the UI thread.
class OMBREL_APP_EXPORT Appearance : public QObject {
    Q_OBJECT

public:
    explicit Appearance(QObject* parent = nullptr);

    [[nodiscard]] bool dark() const { return m_dark; }
    // True when OMBREL_APPEARANCE fixed the appearance.
    [[nodiscard]] bool forced() const { return m_forced; }

Q_SIGNALS:
    // first is true for the first answer of the portal after start-up (applied without animation).
    void darkChanged(bool dark, bool first);

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void apply(const QVariant& value, bool first);

    bool m_dark = false;
    bool m_forced = false;
};

} // namespace ombrel

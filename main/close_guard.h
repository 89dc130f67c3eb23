#pragma once

#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

namespace ombrel {

// Keeps the window from closing while a change is not on disk: a close request (the window's close
// button, the window manager's shortcut) while the controller has unsaved changes or a save under way
// is refused and the app's confirmation asks first; "Tutup tanpa menyimpan" closes the window, which
// quits the program. Without such changes the window closes as it always does. Watches the window's
// events; neither the window nor the controller is owned. UI thread only.
class OMBREL_APP_EXPORT CloseGuard : public QObject {
    Q_OBJECT

public:
    CloseGuard(QQuickWindow* window, VaultController* vault, QObject* parent = nullptr);
    ~CloseGuard() override;

    // The confirmation is open, waiting for the user's answer.
    [[nodiscard]] bool asking() const { return m_asking; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool changesAtRisk() const;
    void answered(bool confirmed);

    QPointer<QQuickWindow> m_window;
    QPointer<VaultController> m_vault;
    bool m_asking = false;
    bool m_confirmed = false;
};

} // namespace ombrel

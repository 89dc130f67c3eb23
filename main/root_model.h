#pragma once

#include "core/browser/browser_service.h"
#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace ombrel {

// What the app root shows: the screen key for the vault's status ("loading", "setup", "locked",
// "home") and the controller every screen receives as `vault`. The start-up code feeds it from the
// controller's changed() signal; the root keeps the screen on display while the key stays the same
// (it only hears notified()) and replaces it when the key changes.
class OMBREL_APP_EXPORT RootModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the start-up code")

    Q_PROPERTY(QString screenKey READ screenKey NOTIFY screenKeyChanged)
    Q_PROPERTY(ombrel::VaultController* vault READ vault CONSTANT)
    Q_PROPERTY(ombrel::browser::BrowserService* browser READ browser NOTIFY browserChanged)

public:
    // vault: the controller handed to the screens (not owned; may be null in tests and the gallery).
    explicit RootModel(VaultController* vault = nullptr, QObject* parent = nullptr);

    [[nodiscard]] QString screenKey() const { return m_screenKey; }
    [[nodiscard]] VaultController* vault() const { return m_vault; }
    // The browser link the home screen's pairing dialog and security section show (not owned; null
    // when none was started).
    [[nodiscard]] browser::BrowserService* browser() const { return m_browser; }
    void setBrowser(browser::BrowserService* browser);

    [[nodiscard]] static QString keyFor(VaultStatus status);

    // The controller notified a change: follow its status, then tell the screen on display.
    void update(VaultStatus status);

    // A screen was discarded with everything it held: the texts its fields handed to JavaScript (a
    // typed master password, a revealed entry) live on in the engine's heap until a collection
    // frees them, and the allocator wipes them then. Runs that collection once the screen is gone,
    // after the window's next frame (window: where the screen was shown; null: at once).
    Q_INVOKABLE void screenDiscarded(QQuickWindow* window = nullptr);

Q_SIGNALS:
    void screenKeyChanged();
    void browserChanged();
    // Every notification of the controller, after screenKey is up to date.
    void notified();

private:
    // The collection waits at most this long for the window's next frame.
    static constexpr std::chrono::milliseconds kCollectAtLatest{200};

    QPointer<VaultController> m_vault;
    QPointer<browser::BrowserService> m_browser;
    bool m_collectPending = false;
    QString m_screenKey = QStringLiteral("loading");
};

} // namespace ombrel

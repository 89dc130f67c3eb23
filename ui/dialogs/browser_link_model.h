#pragma once

#include "core/browser/browser_service.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// The window's side of browser pairing, for the pairing dialog (BrowserPairingDialog.qml) and the
// security section's browser rows. `service` is the browser link (not owned; none: nothing to show).
// UI thread only.
class OMBREL_APP_EXPORT BrowserLinkModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::browser::BrowserService* service READ service WRITE setService NOTIFY serviceChanged)
    Q_PROPERTY(bool pairingPending READ pairingPending NOTIFY stateChanged)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY stateChanged)
    Q_PROPERTY(QString pairingBrowser READ pairingBrowser NOTIFY stateChanged)
    // The paired browser profiles, oldest first: each {id, name, pairedAt (microseconds since the epoch)}.
    Q_PROPERTY(QVariantList profiles READ profiles NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    explicit BrowserLinkModel(QObject* parent = nullptr);

    [[nodiscard]] browser::BrowserService* service() const { return m_service.data(); }
    void setService(browser::BrowserService* service);

    [[nodiscard]] bool pairingPending() const { return m_service && m_service->pairingPending(); }
    // The six digits in two groups of three ("123 456"), as the browser's popup shows them.
    [[nodiscard]] QString pairingCode() const;
    [[nodiscard]] QString pairingBrowser() const { return m_service ? m_service->pairingBrowser() : QString(); }
    [[nodiscard]] QVariantList profiles() const;
    [[nodiscard]] bool busy() const { return m_busy; }

    Q_INVOKABLE void confirmPairing();
    Q_INVOKABLE void refusePairing();
    // Revokes a pairing; a write that fails is reported with the could-not-be-saved toast.
    Q_INVOKABLE void revoke(const QString& id);
    // Registers ombrel-browser-host for this user in Chromium, Chrome and Firefox (its --install) and
    // toasts the outcome.
    Q_INVOKABLE void registerHost();

    // Where the host program is: beside the window's program (the build tree), else in the private
    // program folder of the installed tree (<prefix>/libexec/ombrel). Empty when neither exists.
    [[nodiscard]] static QString hostProgram();

Q_SIGNALS:
    // A toast for the window to show (the item hands it to the shell).
    void toast(const QString& message);
    void serviceChanged();
    void stateChanged();
    // A browser asks to be paired: the dialog opens.
    void pairingRequested();
    void pairingEnded();

private:
    QPointer<browser::BrowserService> m_service;
    QList<QMetaObject::Connection> m_connections;
    bool m_busy = false;
};

} // namespace ombrel

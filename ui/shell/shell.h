#pragma once

#include "ui/shell/app_export.h"

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace ombrel {

// What every screen may ask of the window as a whole (QML singleton "Shell"): toasts, the confirmation
// before a deletion (or before closing with unsaved changes), the about and licence dialogs, relative times and a few
// facts about the app. The root item (OmbrelApp.qml) owns the toast and the dialogs and answers the requests emitted
// here. One instance per process, owned by C++, on the UI thread.
class OMBREL_APP_EXPORT Shell : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QUrl siteUrl READ siteUrl CONSTANT)
    Q_PROPERTY(QUrl privacyUrl READ privacyUrl CONSTANT)
    // A window-wide dialog (confirmation, about, licences) is open; set by the root.
    Q_PROPERTY(bool dialogOpen READ dialogOpen WRITE setDialogOpen NOTIFY dialogOpenChanged)

public:
    [[nodiscard]] static Shell* instance();
    static Shell* create(QQmlEngine*, QJSEngine*);

    // The running version; empty when it cannot be told.
    [[nodiscard]] QString version() const;
    // $OMBREL_SITE_URL when it is an https address, else the built-in site.
    [[nodiscard]] QUrl siteUrl() const;
    [[nodiscard]] QUrl privacyUrl() const;
    [[nodiscard]] bool dialogOpen() const { return m_dialogOpen; }
    void setDialogOpen(bool open);

    // Hides any toast at once and shows message for 2 seconds. Toasts never queue.
    Q_INVOKABLE void showToast(const QString& message);
    // Asks before a deletion; onResult(bool) is called once when the dialog closes: true only for
    // "Hapus". A confirmation still open when another is requested is answered false first.
    Q_INVOKABLE void confirm(const QString& title, const QString& message, const QJSValue& onResult);
    // The same dialog for C++ callers, with confirmLabel on the destructive button in place of "Hapus".
    void confirmWith(const QString& title, const QString& message, const QString& confirmLabel,
                     std::function<void(bool)> onResult);
    // Called by the confirmation dialog when it closes.
    Q_INVOKABLE void answerConfirm(bool confirmed);
    Q_INVOKABLE void showAbout();
    Q_INVOKABLE void showLicenses();
    // Opens an https address in the default browser; any other scheme is refused.
    Q_INVOKABLE bool openUrl(const QUrl& url);

    // Indonesian relative time of a moment (microseconds since the epoch) against the system clock.
    Q_INVOKABLE QString relativeTime(double moment) const;
    // Text of a resource file (licence texts), empty when missing.
    Q_INVOKABLE QString readText(const QString& path) const;

Q_SIGNALS:
    void toastRequested(const QString& message);
    void confirmRequested(const QString& title, const QString& message, const QString& confirmLabel);
    void aboutRequested();
    void licensesRequested();
    void dialogOpenChanged();

private:
    explicit Shell(QObject* parent = nullptr);

    std::function<void(bool)> m_pendingConfirm;
    bool m_dialogOpen = false;
};

} // namespace ombrel

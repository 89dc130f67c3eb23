#pragma once

#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// View model of the unlock screen (UnlockScreen.qml), shown while the vault is closed: open it with
// the fingerprint, the PIN or the master password. Created by its QML screen, it lives exactly as long
// as that screen and runs on the UI thread. `vault` is the controller the app root hands to every
// screen (not owned; null in the gallery, where the screen shows its empty state and starts nothing).
//
// Unlocks run as coroutines on the controller; their results are delivered only while the model still
// exists, so a result that arrives after its screen has gone is dropped. The model does not navigate: a
// successful unlock changes the controller's status and the root replaces the screen. Errors other than
// the expected outcomes (a damaged or unreadable vault file) end the busy state with one Indonesian
// message.

// The unlock screen. Its mode follows the controller on every change it announces:
//   showTouch  not forced to the master password and the controller can use Touch ID now;
//   showPin    not forced to the master password and the controller can reopen with the PIN;
//   quick      either of them; otherwise the screen is in master-password mode.
// The one text field is the PIN field when showPin, the master-password field when not quick, and
// absent when only Touch ID is offered.
class OMBREL_APP_EXPORT UnlockScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(bool forceMaster READ forceMaster NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool autoTried READ autoTried NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(bool error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool showTouch READ showTouch NOTIFY stateChanged)
    Q_PROPERTY(bool showPin READ showPin NOTIFY stateChanged)
    Q_PROPERTY(bool quick READ quick NOTIFY stateChanged)
    Q_PROPERTY(bool showField READ showField NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QString lineText READ lineText NOTIFY stateChanged)
    Q_PROPERTY(bool lineIsError READ lineIsError NOTIFY stateChanged)
    Q_PROPERTY(QString pendingText READ pendingText NOTIFY stateChanged)

public:
    static constexpr int kPinLength = 6;

    explicit UnlockScreenModel(QObject* parent = nullptr);

    [[nodiscard]] VaultController* vault() const;
    void setVault(VaultController* vault);

    // The window the screen is drawn in: its first frame after this is set counts as the screen's
    // first frame (see shown()).
    [[nodiscard]] QQuickWindow* window() const { return m_window.data(); }
    void setWindow(QQuickWindow* window);

    // The text of the field. In PIN mode, reaching six digits submits the PIN by itself.
    [[nodiscard]] QString input() const { return m_input; }
    void setInput(const QString& input);

    [[nodiscard]] bool forceMaster() const { return m_forceMaster; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool autoTried() const { return m_autoTried; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] bool error() const { return m_error; }
    [[nodiscard]] bool showTouch() const { return m_showTouch; }
    [[nodiscard]] bool showPin() const { return m_showPin; }
    [[nodiscard]] bool quick() const { return m_showTouch || m_showPin; }
    [[nodiscard]] bool showField() const { return !quick() || m_showPin; }
    // "Terkunci" when a quick unlock is offered, else "Vault terkunci".
    [[nodiscard]] QString statusText() const;
    // The line under the field: the message; else "Membuka vault…" while a master-password unlock
    // runs; else, in master mode only, the 7-day Touch ID reminder when it applies; else empty.
    [[nodiscard]] QString lineText() const;
    [[nodiscard]] bool lineIsError() const { return !m_message.isEmpty() && m_error; }
    // While changes made before the lock wait, sealed, to be written: says they are kept; else empty.
    [[nodiscard]] QString pendingText() const;

    // Return in the field: the PIN in PIN mode, else the master password.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void submitMaster();
    Q_INVOKABLE void submitPin();
    // The Touch ID step (button or automatic attempt); ignored while busy.
    Q_INVOKABLE void startTouchId();
    // "Gunakan master password": master mode for the rest of this screen's life.
    Q_INVOKABLE void useMasterPassword();
    // The screen has drawn its first frame: from now on the automatic Touch ID attempt runs whenever
    // the application is in the foreground, at most once per screen.
    Q_INVOKABLE void shown();

Q_SIGNALS:
    void vaultChanged();
    void windowChanged();
    void inputChanged();
    void stateChanged();
    // The field (whichever is shown now) should take the keyboard focus.
    void focusRequested();

private:
    // Re-reads the controller's quick-unlock offers (on every change it announces).
    void refresh();
    void autoTouchId();
    void setMessage(const QString& message, bool error);

    QPointer<VaultController> m_vault;
    QPointer<QQuickWindow> m_window;
    QString m_input;
    bool m_forceMaster = false;
    bool m_busy = false;
    bool m_autoTried = false;
    bool m_shown = false;
    QString m_message;
    bool m_error = false;
    bool m_showTouch = false;
    bool m_showPin = false;
};

} // namespace ombrel

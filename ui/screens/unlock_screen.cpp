#include "ui/screens/unlock_screen.h"

#include "core/base/errors.h"
#include "core/vault_controller.h"
#include "ui/shell/user_texts.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickWindow>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace ombrel {

namespace {

// An operation's outcome for the screen: its value; none when it failed with an error; interrupted
// when a lock overtook it (the vault stays locked and nothing changed, so the screen only leaves its
// busy state). Errors never escape these wrappers, so the screen always hears back.
template <typename T>
struct Outcome {
    std::optional<T> value;
    bool interrupted = false;
};

template <typename T>
QCoro::Task<Outcome<T>> outcomeOf(QCoro::Task<T> task)
{
    try {
        T value = co_await task;
        co_return Outcome<T>{value, false};
    } catch (const InterruptedError&) {
        co_return Outcome<T>{std::nullopt, true};
    } catch (const std::exception&) {
        co_return Outcome<T>{};
    }
}

bool isPin(const QString& text)
{
    if (text.size() != UnlockScreenModel::kPinLength)
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

UnlockScreenModel::UnlockScreenModel(QObject* parent) : QObject(parent)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_shown)
            autoTouchId();
    });
}

VaultController* UnlockScreenModel::vault() const
{
    return m_vault.data();
}

void UnlockScreenModel::setVault(VaultController* controller)
{
    if (controller == m_vault)
        return;
    if (m_vault)
        disconnect(m_vault, nullptr, this, nullptr);
    m_vault = controller;
    if (m_vault)
        connect(m_vault, &VaultController::changed, this, &UnlockScreenModel::refresh);
    Q_EMIT vaultChanged();
    refresh();
}

void UnlockScreenModel::setWindow(QQuickWindow* window)
{
    if (window == m_window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    // frameSwapped comes from the render thread in a threaded render loop: queue it to ours.
    if (m_window && !m_shown)
        connect(m_window, &QQuickWindow::frameSwapped, this, &UnlockScreenModel::shown,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    Q_EMIT windowChanged();
}

void UnlockScreenModel::refresh()
{
    // Once the vault has opened, the screen keeps its look while the root fades it out.
    if (m_vault && m_vault->status() != VaultStatus::locked)
        return;
    m_showTouch = m_vault && !m_forceMaster && m_vault->canUseTouchId();
    m_showPin = m_vault && !m_forceMaster && m_vault->canQuickUnlock();
    Q_EMIT stateChanged();
}

void UnlockScreenModel::setInput(const QString& input)
{
    if (input == m_input)
        return;
    m_input = input;
    Q_EMIT inputChanged();
    // The sixth digit submits. Queued, so the field finishes its own edit before it is cleared.
    if (m_showPin && m_input.size() == kPinLength && !m_busy)
        QMetaObject::invokeMethod(this, &UnlockScreenModel::submitPin, Qt::QueuedConnection);
}

QString UnlockScreenModel::statusText() const
{
    return quick() ? QStringLiteral("Terkunci") : QStringLiteral("Vault terkunci");
}

QString UnlockScreenModel::lineText() const
{
    if (!m_message.isEmpty())
        return m_message;
    if (quick())
        return {};
    if (m_busy)
        return QStringLiteral("Membuka vault…");
    if (m_vault && m_vault->touchIdNeedsMaster())
        return QStringLiteral("Sudah 7 hari. Masukkan master password sekali lagi.");
    return {};
}

QString UnlockScreenModel::pendingText() const
{
    return m_vault && m_vault->unsavedChanges() ? texts::pendingWhileLocked : QString();
}

void UnlockScreenModel::setMessage(const QString& message, bool error)
{
    m_message = message;
    m_error = error;
}

void UnlockScreenModel::submit()
{
    if (m_showPin)
        submitPin();
    else if (!quick())
        submitMaster();
}

void UnlockScreenModel::submitMaster()
{
    if (quick() || m_input.isEmpty() || m_busy || !m_vault)
        return;
    m_busy = true;
    setMessage({}, false);
    Q_EMIT stateChanged();
    auto task = outcomeOf(m_vault->unlock(m_input));
    QCoro::connect(std::move(task), this, [this](const Outcome<bool>& outcome) {
        const std::optional<bool> opened = outcome.value;
        if (opened.value_or(false))
            return;
        m_busy = false;
        if (outcome.interrupted) {
            // Locked again while opening (the laptop went to sleep): the typed password stays.
        } else if (opened) {
            m_input.clear();
            Q_EMIT inputChanged();
            setMessage(texts::wrongMaster, true);
        } else {
            // The password may well be right: keep it for another try once the file is back.
            setMessage(texts::vaultUnreadable, true);
        }
        refresh();
        Q_EMIT focusRequested();
    });
}

void UnlockScreenModel::submitPin()
{
    if (!m_showPin || !isPin(m_input) || m_busy || !m_vault)
        return;
    m_busy = true;
    Q_EMIT stateChanged();
    auto task = outcomeOf(m_vault->unlockWithPin(m_input));
    QCoro::connect(std::move(task), this, [this](const Outcome<PinResult>& outcome) {
        const std::optional<PinResult> result = outcome.value;
        if (result == PinResult::ok)
            return;
        m_input.clear();
        Q_EMIT inputChanged();
        m_busy = false;
        if (outcome.interrupted) {
            setMessage({}, false);
        } else if (!result) {
            setMessage(texts::vaultUnreadable, true);
        } else {
            switch (*result) {
            case PinResult::ok:
                break;
            case PinResult::wrong:
                setMessage(
                    QStringLiteral("PIN salah · sisa %1 percobaan").arg(m_vault ? m_vault->pinAttemptsLeft() : 0),
                    true);
                break;
            case PinResult::lockedOut:
                setMessage(texts::pinLockedOut, true);
                break;
            case PinResult::unavailable:
                setMessage(texts::pinExpired, false);
                break;
            }
        }
        // After lockedOut and unavailable the controller no longer offers the PIN: master mode.
        refresh();
        Q_EMIT focusRequested();
    });
}

void UnlockScreenModel::startTouchId()
{
    if (m_busy || !m_showTouch || !m_vault)
        return;
    m_busy = true;
    Q_EMIT stateChanged();
    auto task = outcomeOf(m_vault->unlockWithTouchId());
    QCoro::connect(std::move(task), this, [this](const Outcome<TouchIdResult>& outcome) {
        const std::optional<TouchIdResult> result = outcome.value;
        m_busy = false;
        if (result == TouchIdResult::ok) {
            Q_EMIT stateChanged();
            return;
        }
        if (outcome.interrupted) {
            // Locked again while the prompt was open: nothing to say.
        } else if (!result) {
            setMessage(texts::vaultUnreadable, true);
        } else {
            switch (*result) {
            case TouchIdResult::ok:
            case TouchIdResult::cancelled:
                break;
            case TouchIdResult::fingerprintsChanged:
                setMessage(texts::fingerprintsChanged, true);
                break;
            case TouchIdResult::unavailable:
                setMessage(texts::fingerprintUnusable, true);
                break;
            case TouchIdResult::lockedOut:
                setMessage(texts::biometryError(BiometryError::lockout), true);
                break;
            }
        }
        refresh();
        Q_EMIT focusRequested();
    });
}

void UnlockScreenModel::useMasterPassword()
{
    if (m_busy)
        return;
    m_input.clear();
    Q_EMIT inputChanged();
    m_forceMaster = true;
    setMessage({}, false);
    refresh();
    Q_EMIT focusRequested();
}

void UnlockScreenModel::shown()
{
    if (m_shown)
        return;
    m_shown = true;
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        autoTouchId();
}

void UnlockScreenModel::autoTouchId()
{
    if (m_autoTried || !m_showTouch)
        return;
    m_autoTried = true;
    startTouchId();
}

} // namespace ombrel

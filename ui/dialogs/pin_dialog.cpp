/*
 * Holds a new PIN and its repetition, and stores the PIN in the vault once both agree. problem()
 * only explains what is wrong, while ready() is the gate that save() obeys. During the write
 * m_busy freezes both fields against edits.
 */
#include "ui/dialogs/pin_dialog.h"

#include "ui/shell/screen_tasks.h"
#include "ui/shell/user_texts.h"

#include <qcoro/qcorotask.h>

namespace ombrel {

namespace {

bool isComplete(const QString& pin)
{
    return pin.size() == PinDialogModel::kPinLength;
}

} // namespace

PinDialogModel::PinDialogModel(QObject* parent) : VaultDialogModel(parent) {}

void PinDialogModel::setPin(const QString& pin)
{
    if (pin == m_pin || m_busy)
        return;
    m_pin = pin;
    Q_EMIT stateChanged();
}

void PinDialogModel::setRepeat(const QString& repeat)
{
    if (repeat == m_repeat || m_busy)
        return;
    m_repeat = repeat;
    Q_EMIT stateChanged();
}

QString PinDialogModel::problem() const
{
    // An unfinished entry is no mistake yet: with an acceptable PIN and "12" as repetition there
    // is no message, though ready() is still false.
    if (!isComplete(m_pin))
        return {};
    if (!VaultController::isPinAcceptable(m_pin))
        return texts::pinTooEasy;
    if (isComplete(m_repeat) && m_repeat != m_pin)
        return texts::pinMismatch;
    return {};
}

bool PinDialogModel::ready() const
{
    return VaultController::isPinAcceptable(m_pin) && m_repeat == m_pin;
}

void PinDialogModel::save()
{
    if (!ready() || m_busy || !live())
        return;
    m_busy = true;
    Q_EMIT stateChanged();
    // finished() is emitted whether or not the write succeeded; a failure text only replaces the
    // success toast.
    QCoro::connect(writeFailure(m_vault->setPin(m_pin)), this, [this](const QString& failure) {
        if (!live())
            return;
        m_busy = false;
        Q_EMIT stateChanged();
        Q_EMIT finished();
        Q_EMIT toast(failure.isEmpty() ? texts::pinSaved : failure);
    });
}

void PinDialogModel::clear()
{
    m_pin.clear();
    m_repeat.clear();
    Q_EMIT stateChanged();
}

} // namespace ombrel

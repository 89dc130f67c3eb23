#pragma once

#include "core/vault_controller.h"
#include "ui/dialogs/vault_dialog_model.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// The PIN dialog: a new PIN and its repetition, six digits each.
// Created by its QML dialog on the UI thread; it ends with the unlocked vault (VaultDialogModel), and
// a change that could not be written stays in memory and is told with the could-not-be-saved toast.
class OMBREL_APP_EXPORT PinDialogModel : public ombrel::VaultDialogModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY stateChanged)
    Q_PROPERTY(QString repeat READ repeat WRITE setRepeat NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)

public:
    static constexpr int kPinLength = 6;

    explicit PinDialogModel(QObject* parent = nullptr);

    [[nodiscard]] QString pin() const { return m_pin; }
    void setPin(const QString& pin);
    [[nodiscard]] QString repeat() const { return m_repeat; }
    void setRepeat(const QString& repeat);
    [[nodiscard]] bool busy() const { return m_busy; }

    // Nothing until the new PIN is complete; then a PIN that is too easy to guess, else (once the
    // repetition is complete too) a repetition that differs.
    [[nodiscard]] QString problem() const;
    // The new PIN is acceptable and repeated exactly.
    [[nodiscard]] bool ready() const;

    // When ready and not busy: stores the PIN, then emits finished() with a toast ("PIN disimpan", or
    // the could-not-be-saved text when the write failed; the PIN is set in memory either way).
    Q_INVOKABLE void save();
    // Forgets both texts (the dialog has closed).
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void stateChanged();
    // The save is over: the dialog closes.
    void finished();

private:
    QString m_pin;
    QString m_repeat;
    bool m_busy = false;
};

} // namespace ombrel

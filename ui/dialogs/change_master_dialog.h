#pragma once

#include "core/vault_controller.h"
#include "ui/dialogs/vault_dialog_model.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ombrel {

// The change-master-password dialog: the current password, the new one and its repetition.
// Created by its QML dialog on the UI thread; it ends with the unlocked vault (VaultDialogModel), and
// a change that could not be written stays in memory and is told with the could-not-be-saved toast.
class OMBREL_APP_EXPORT ChangeMasterDialogModel : public ombrel::VaultDialogModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString current READ current WRITE setCurrent NOTIFY stateChanged)
    Q_PROPERTY(QString fresh READ fresh WRITE setFresh NOTIFY stateChanged)
    Q_PROPERTY(QString repeat READ repeat WRITE setRepeat NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)

public:
    static constexpr int kMinimumLength = 10;

    explicit ChangeMasterDialogModel(QObject* parent = nullptr);

    [[nodiscard]] QString current() const { return m_current; }
    void setCurrent(const QString& current);
    [[nodiscard]] QString fresh() const { return m_fresh; }
    void setFresh(const QString& fresh);
    [[nodiscard]] QString repeat() const { return m_repeat; }
    void setRepeat(const QString& repeat);
    [[nodiscard]] bool busy() const { return m_busy; }
    // Why the last attempt failed; empty otherwise. Kept while typing, cleared by the next attempt.
    [[nodiscard]] QString error() const { return m_error; }

    // The current password is not empty, the new one has at least 10 characters (UTF-16 code units)
    // and rates fair or better, and the repetition equals it. The new one may equal the current one.
    [[nodiscard]] bool ready() const;

    // When ready and not busy: checks the current password (a wrong one ends with "Master password saat
    // ini salah", every field kept), then re-keys the vault and emits finished() with a toast
    // ("Master password diganti", or the could-not-be-saved text when the re-keyed file could not be
    // written: the new password then holds in memory and is written with the next change).
    Q_INVOKABLE void submit();
    // Forgets the three texts and the error (the dialog has closed).
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void stateChanged();
    void finished();

private:
    void verified(std::optional<bool> matches);

    QString m_current;
    QString m_fresh;
    QString m_repeat;
    bool m_busy = false;
    QString m_error;
};

} // namespace ombrel

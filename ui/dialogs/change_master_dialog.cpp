/*
 * Changes the master password in two waits on the vault: submit() has the current password
 * checked, and verified() asks for the re-keying only if it matched. m_busy is set across both
 * waits and makes the setters ignore edits. After each wait live() is asked again, because the
 * vault may have been locked meanwhile.
 */
#include "ui/dialogs/change_master_dialog.h"

#include "core/tools/strength.h"
#include "ui/shell/screen_tasks.h"
#include "ui/shell/user_texts.h"

#include <qcoro/qcorotask.h>

#include <exception>

namespace ombrel {

namespace {

// Whether the password derives the vault's key; none when the check itself failed.
QCoro::Task<std::optional<bool>> matchesMaster(QCoro::Task<bool> verifying)
{
    // Turns an exception into an empty optional, so verified() can tell a wrong password (false)
    // from a check that broke down (none).
    try {
        const bool matches = co_await std::move(verifying);
        co_return std::optional<bool>(matches);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

} // namespace

ChangeMasterDialogModel::ChangeMasterDialogModel(QObject* parent) : VaultDialogModel(parent) {}

void ChangeMasterDialogModel::setCurrent(const QString& current)
{
    if (current == m_current || m_busy)
        return;
    m_current = current;
    Q_EMIT stateChanged();
}

void ChangeMasterDialogModel::setFresh(const QString& fresh)
{
    // Edits are refused while busy because verified() reads m_fresh only after the check of the
    // current password has come back.
    if (fresh == m_fresh || m_busy)
        return;
    m_fresh = fresh;
    Q_EMIT stateChanged();
}

void ChangeMasterDialogModel::setRepeat(const QString& repeat)
{
    if (repeat == m_repeat || m_busy)
        return;
    m_repeat = repeat;
    Q_EMIT stateChanged();
}

bool ChangeMasterDialogModel::ready() const
{
    // The length test comes before the strength estimate, so a text of 9 characters is turned down
    // without being rated.
    return !m_current.isEmpty() && m_fresh.size() >= kMinimumLength &&
           strengthIndex(estimateStrength(m_fresh)) >= strengthIndex(Strength::fair) && m_repeat == m_fresh;
}

void ChangeMasterDialogModel::submit()
{
    if (!ready() || m_busy || !live())
        return;
    m_busy = true;
    m_error.clear();
    Q_EMIT stateChanged();
    QCoro::connect(matchesMaster(m_vault->verifyMasterPassword(m_current)), this,
                   [this](std::optional<bool> matches) { verified(matches); });
}

void ChangeMasterDialogModel::verified(std::optional<bool> matches)
{
    // A lock during the check: the vault is not re-keyed.
    if (!live())
        return;
    // Both failures unlock the fields for another try; only the message differs.
    if (!matches || !*matches) {
        m_busy = false;
        m_error = matches ? texts::wrongCurrentMaster : texts::masterCheckFailed;
        Q_EMIT stateChanged();
        return;
    }
    // An empty failure text means the change was written. The dialog finishes in either case, and
    // the text only decides the toast.
    QCoro::connect(writeFailure(m_vault->changeMasterPassword(m_fresh)), this, [this](const QString& failure) {
        if (!live())
            return;
        m_busy = false;
        Q_EMIT stateChanged();
        Q_EMIT finished();
        Q_EMIT toast(failure.isEmpty() ? texts::masterChanged : failure);
    });
}

void ChangeMasterDialogModel::clear()
{
    m_current.clear();
    m_fresh.clear();
    m_repeat.clear();
    m_error.clear();
    Q_EMIT stateChanged();
}

} // namespace ombrel

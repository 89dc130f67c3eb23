#include "ui/dialogs/rekeyed_dialog.h"

#include "core/base/errors.h"
#include "ui/shell/user_texts.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

namespace ombrel {

namespace {

// What became of an adoption, as a value.
struct Adoption {
    std::optional<bool> opened; // none: it failed before the password was tried, or the lock came first
    QString saveFailure;        // the password was right, but the merged vault could not be written
};

QCoro::Task<Adoption> adoptionOf(QCoro::Task<bool> adopting)
{
    try {
        const bool opened = co_await std::move(adopting);
        co_return Adoption{opened, {}};
    } catch (const InterruptedError&) {
        co_return Adoption{};
    } catch (const FileError& error) {
        co_return Adoption{true, texts::saveFailure(error)};
    } catch (const RekeyedElsewhereError& error) {
        // Re-keyed once more while the merged vault was being saved: the dialog stays for that one.
        co_return Adoption{false, texts::saveFailure(error)};
    } catch (const std::exception& error) {
        co_return Adoption{std::nullopt, texts::saveFailure(error)};
    }
}

} // namespace

RekeyedDialogModel::RekeyedDialogModel(QObject* parent) : VaultDialogModel(parent) {}

void RekeyedDialogModel::setPassword(const QString& password)
{
    if (password == m_password || m_busy)
        return;
    m_password = password;
    Q_EMIT stateChanged();
}

void RekeyedDialogModel::submit()
{
    if (!ready() || !live())
        return;
    if (!m_vault->rekeyedElsewhere()) {
        Q_EMIT finished();
        return;
    }
    m_busy = true;
    m_error.clear();
    Q_EMIT stateChanged();
    QCoro::connect(adoptionOf(m_vault->adoptRekeyedFile(m_password)), this, [this](const Adoption& adoption) {
        if (!live())
            return;
        m_busy = false;
        if (!adoption.saveFailure.isEmpty())
            Q_EMIT toast(adoption.saveFailure);
        if (adoption.opened == true) {
            m_password.clear();
            Q_EMIT stateChanged();
            Q_EMIT finished();
            return;
        }
        if (adoption.opened == false && adoption.saveFailure.isEmpty()) {
            m_password.clear();
            m_error = texts::wrongMaster;
        }
        Q_EMIT stateChanged();
    });
}

void RekeyedDialogModel::clear()
{
    if (m_busy)
        return;
    m_password.clear();
    m_error.clear();
    Q_EMIT stateChanged();
}

} // namespace ombrel

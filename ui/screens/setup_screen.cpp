/*
 * Holds the state of the first-run form and starts vault creation once its rules pass. Setters
 * ignore unchanged values and announce real changes through stateChanged; problem() and ready()
 * are computed afresh from the fields on every read. submit() hands the password to the
 * createVault coroutine, whose result returns to finishCreate().
 */
#include "ui/screens/setup_screen.h"

#include "core/tools/password_tools.h"
#include "core/tools/strength.h"
#include "core/vault_controller.h"
#include "ui/shell/user_texts.h"

#include <qcoro/qcorotask.h>

#include <exception>

namespace ombrel {

namespace {

const QString kTooShort = QStringLiteral("Minimal 10 karakter");
const QString kTooWeak = QStringLiteral("Terlalu mudah ditebak");
const QString kMismatch = QStringLiteral("Konfirmasi belum sama");

// Takes both arguments by value because a coroutine may outlive its caller's variables. Turning
// exceptions into false lets finishCreate() end the busy state after a failed write.
QCoro::Task<bool> createVault(QPointer<VaultController> vault, QString password)
{
    try {
        auto task = vault->create(std::move(password));
        co_await task;
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace

SetupScreenModel::SetupScreenModel(QObject* parent) : QObject(parent) {}

VaultController* SetupScreenModel::vault() const
{
    return m_vault.data();
}

void SetupScreenModel::setVault(VaultController* controller)
{
    if (controller == m_vault)
        return;
    m_vault = controller;
    Q_EMIT vaultChanged();
    Q_EMIT stateChanged();
}

void SetupScreenModel::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    m_failure.clear();
    Q_EMIT stateChanged();
}

void SetupScreenModel::setConfirmation(const QString& confirmation)
{
    if (confirmation == m_confirmation)
        return;
    m_confirmation = confirmation;
    m_failure.clear();
    Q_EMIT stateChanged();
}

void SetupScreenModel::setRevealed(bool revealed)
{
    if (revealed == m_revealed)
        return;
    m_revealed = revealed;
    Q_EMIT stateChanged();
}

void SetupScreenModel::setAcknowledged(bool acknowledged)
{
    if (acknowledged == m_acknowledged || m_busy)
        return;
    m_acknowledged = acknowledged;
    Q_EMIT stateChanged();
}

void SetupScreenModel::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT stateChanged();
}

QString SetupScreenModel::problem() const
{
    // The order decides the message: nine characters with a differing confirmation still yield
    // kTooShort, not kMismatch.
    if (m_password.size() < kMinimumLength)
        return kTooShort;
    if (strengthIndex(estimateStrength(m_password)) < strengthIndex(Strength::fair))
        return kTooWeak;
    if (m_confirmation != m_password)
        return kMismatch;
    return {};
}

bool SetupScreenModel::ready() const
{
    return problem().isEmpty() && m_acknowledged && !m_busy;
}

void SetupScreenModel::submit()
{
    if (!ready() || !m_vault)
        return;
    m_failure.clear();
    // Busy goes up before the coroutine is called, since QCoro tasks start running at once;
    // ready() then turns away a second submit.
    setBusy(true);
    auto task = createVault(m_vault, m_password);
    QCoro::connect(std::move(task), this, [this](bool created) { finishCreate(created); });
}

void SetupScreenModel::finishCreate(bool created)
{
    // On success the root is about to replace this screen; it stays busy until then.
    if (created)
        return;
    m_failure = texts::createFailed;
    // Assigned directly instead of through setBusy(), so the message and the end of busy reach the
    // screen in one signal.
    m_busy = false;
    Q_EMIT stateChanged();
}

void SetupScreenModel::suggestPassphrase()
{
    if (m_busy)
        return;
    const QString passphrase = generatePassphrase(kSuggestedWords);
    // One string fills both fields, so the confirmation matches. The acknowledgement is untouched
    // and still has to be ticked before submit() works.
    m_password = passphrase;
    m_confirmation = passphrase;
    m_revealed = true;
    m_failure.clear();
    Q_EMIT stateChanged();
}

} // namespace ombrel

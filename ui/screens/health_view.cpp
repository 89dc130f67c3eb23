#include "ui/screens/health_view.h"

#include "core/base/errors.h"
#include "ui/shell/list_rows.h"
#include "ui/shell/user_texts.h"

#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace ombrel {

namespace {

enum class CheckOutcome { done, failed, saveFailed, interrupted };

struct CheckEnd {
    CheckOutcome outcome = CheckOutcome::done;
    QString saveFailure; // the toast of a save that failed
};

// How a breach check ended, as a value: the check's own errors are look-up failures (network,
// status, answer), except those only the save after the look-ups raises (a FileError, a file
// re-keyed elsewhere).
QCoro::Task<CheckEnd> outcomeOf(QCoro::Task<int> check)
{
    try {
        co_await std::move(check);
        co_return CheckEnd{};
    } catch (const InterruptedError&) {
        co_return CheckEnd{CheckOutcome::interrupted, {}};
    } catch (const FileError& error) {
        co_return CheckEnd{CheckOutcome::saveFailed, texts::saveFailure(error)};
    } catch (const RekeyedElsewhereError& error) {
        co_return CheckEnd{CheckOutcome::saveFailed, texts::saveFailure(error)};
    } catch (const std::exception&) {
        co_return CheckEnd{CheckOutcome::failed, {}};
    }
}

int issueCount(IssueSet issues)
{
    return int(issues.toList().size());
}

} // namespace

HealthViewModel::HealthViewModel(QObject* parent) : QObject(parent), m_flagged(new FlaggedEntryModel(this)) {}

void HealthViewModel::setVault(VaultController* vault)
{
    if (!m_vault.set(vault, this, [this] { refresh(); }))
        return;
    Q_EMIT vaultChanged();
    refresh();
}

void HealthViewModel::refresh()
{
    // Once locked the view is on its way out; it keeps what it shows and takes no further result.
    if (m_vault.ended())
        return;
    QList<FlaggedEntryModel::Row> rows;
    if (m_vault) {
        const HealthReport& report = m_vault->health();
        m_score = report.score();
        m_total = report.total();
        for (Issue issue : {Issue::weak, Issue::reused, Issue::old, Issue::breached})
            m_counts[int(issue)] = report.count(issue);
        rows.reserve(report.issues().size());
        for (const Entry& entry : m_vault->entries()) {
            const IssueSet issues = report.issuesOf(entry.id());
            if (!issues.isEmpty())
                rows.append({entry.id(), entry.title(), entry.username(), issues});
        }
        // Worst first; entries with as many issues keep the controller's title order.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return issueCount(a.issues) > issueCount(b.issues); });
    } else {
        m_score = 100;
        m_total = 0;
        std::fill(std::begin(m_counts), std::end(m_counts), 0);
    }
    m_flagged->setRows(std::move(rows));
    Q_EMIT reportChanged();
}

QString HealthViewModel::ending() const
{
    if (m_total == 0)
        return QStringLiteral("empty");
    return m_flagged->rows().isEmpty() ? QStringLiteral("healthy") : QStringLiteral("flagged");
}

QString HealthViewModel::bandOf(int score)
{
    if (score >= 80)
        return QStringLiteral("success");
    if (score >= 50)
        return QStringLiteral("warning");
    return QStringLiteral("danger");
}

QString HealthViewModel::checkLabel() const
{
    if (!m_checking)
        return texts::breachCheckIdle;
    if (m_checkTotal == 0)
        return texts::breachCheckStarting;
    return texts::breachCheckProgress(m_done, m_checkTotal);
}

void HealthViewModel::setProgress(bool checking, int done, int total)
{
    m_checking = checking;
    m_done = done;
    m_checkTotal = total;
    Q_EMIT checkChanged();
}

void HealthViewModel::TEST_showProgress(int done, int total)
{
    setProgress(true, done, total);
}

void HealthViewModel::checkBreaches()
{
    if (m_checking || m_total == 0 || !live())
        return;
    setProgress(true, 0, 0);
    // The progress callback is kept by the controller's check, which may outlive this model.
    QPointer<HealthViewModel> self = this;
    BreachProgress progress = [self](int done, int total) {
        if (self && self->live())
            self->setProgress(true, done, total);
    };
    auto check = m_vault->checkBreaches(std::move(progress));
    QCoro::connect(outcomeOf(std::move(check)), this, [this](const CheckEnd& end) {
        if (!live())
            return;
        switch (end.outcome) {
        case CheckOutcome::done:
            Q_EMIT toast(texts::breachCheckFound(m_vault->health().count(Issue::breached)));
            break;
        case CheckOutcome::failed:
            Q_EMIT toast(texts::breachCheckFailed);
            break;
        case CheckOutcome::saveFailed:
            Q_EMIT toast(end.saveFailure);
            break;
        case CheckOutcome::interrupted:
            break;
        }
        setProgress(false, 0, 0);
    });
}

} // namespace ombrel

#pragma once

#include "core/tools/health.h"
#include "core/vault_controller.h"
#include "ui/screens/flagged_entry_model.h"
#include "ui/shell/app_export.h"
#include "ui/shell/vault_link.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// The view model of the health section (HealthView.qml): the controller's health report as the view
// shows it (score and its colour band, the four counts, which ending, the flagged entries ordered by
// their number of issues, most first) and the breach check started from here. It reads the report
// afresh whenever the controller announces a change. Created by its QML view, which lives only while
// the section is shown; UI thread only.
//
// The breach check runs in the controller, not here: leaving the section destroys this model, but a
// check already started goes on, stores its results and saves them; only its progress and closing
// toast, which belong to this model, are dropped. A lock ends the check in the controller (nothing is
// applied or written) and this model shows nothing of it.
class OMBREL_APP_EXPORT HealthViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(int score READ score NOTIFY reportChanged)
    // "success", "warning" or "danger": the colour role of the score and the bar.
    Q_PROPERTY(QString scoreBand READ scoreBand NOTIFY reportChanged)
    Q_PROPERTY(int total READ total NOTIFY reportChanged)
    Q_PROPERTY(int weakCount READ weakCount NOTIFY reportChanged)
    Q_PROPERTY(int reusedCount READ reusedCount NOTIFY reportChanged)
    Q_PROPERTY(int oldCount READ oldCount NOTIFY reportChanged)
    Q_PROPERTY(int breachedCount READ breachedCount NOTIFY reportChanged)
    Q_PROPERTY(int flaggedCount READ flaggedCount NOTIFY reportChanged)
    // "empty" (no password at all), "healthy" (nothing flagged) or "flagged".
    Q_PROPERTY(QString ending READ ending NOTIFY reportChanged)
    Q_PROPERTY(ombrel::FlaggedEntryModel* flagged READ flagged CONSTANT)
    Q_PROPERTY(bool checking READ checking NOTIFY checkChanged)
    Q_PROPERTY(QString checkLabel READ checkLabel NOTIFY checkChanged)

public:
    explicit HealthViewModel(QObject* parent = nullptr);

    [[nodiscard]] VaultController* vault() const { return m_vault.get(); }
    void setVault(VaultController* vault);

    [[nodiscard]] int score() const { return m_score; }
    [[nodiscard]] QString scoreBand() const { return bandOf(m_score); }
    [[nodiscard]] int total() const { return m_total; }
    [[nodiscard]] int weakCount() const { return m_counts[0]; }
    [[nodiscard]] int reusedCount() const { return m_counts[1]; }
    [[nodiscard]] int oldCount() const { return m_counts[2]; }
    [[nodiscard]] int breachedCount() const { return m_counts[3]; }
    [[nodiscard]] int flaggedCount() const { return int(m_flagged->rows().size()); }
    [[nodiscard]] QString ending() const;
    [[nodiscard]] FlaggedEntryModel* flagged() const { return m_flagged; }
    [[nodiscard]] bool checking() const { return m_checking; }
    // "Cek kebocoran" while idle, "Memeriksa…" until the first look-up is done, then "Memeriksa 3/12".
    [[nodiscard]] QString checkLabel() const;

    // 80 and above "success", 50 to 79 "warning", below 50 "danger".
    [[nodiscard]] static QString bandOf(int score);

    // Starts the breach check, unless one started here still runs or there is no password to check.
    // Ends with a toast for what it found or for the failure, while the view is still shown.
    Q_INVOKABLE void checkBreaches();

    // Gallery door: the button as it is while a check runs.
    void TEST_showProgress(int done, int total);

Q_SIGNALS:
    // A toast for the window to show (the screen hands it to the shell).
    void toast(const QString& message);
    void vaultChanged();
    void reportChanged();
    void checkChanged();

private:
    [[nodiscard]] bool live() const { return m_vault.live(); }
    void refresh();
    void setProgress(bool checking, int done, int total);

    VaultLink m_vault;
    FlaggedEntryModel* m_flagged;
    int m_score = 100;
    int m_total = 0;
    int m_counts[4] = {0, 0, 0, 0};
    bool m_checking = false;
    int m_done = 0;
    int m_checkTotal = 0;
};

} // namespace ombrel

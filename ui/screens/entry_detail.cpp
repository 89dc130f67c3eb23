/*
 * Presents one vault entry, found by its id. A new vault, a new id and a change announced by the
 * controller all lead to refresh(), which reads the entry again, then its one-time-password
 * secret, and signals the screen; the text methods compute from that copy when they are read.
 * tick() renews the code on a timer of its own. Copying, the favourite and deletion each start a
 * task whose callback asks live() again before it acts, since the vault may lock while the task
 * runs.
 */
#include "ui/screens/entry_detail.h"

#include "core/tools/health.h"
#include "core/tools/strength.h"
#include "ui/shell/relative_time.h"
#include "ui/shell/screen_tasks.h"
#include "ui/shell/shell.h"
#include "ui/shell/user_texts.h"

#include <QDesktopServices>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace ombrel {

EntryDetailModel::EntryDetailModel(QObject* parent) : QObject(parent)
{
    // tick() starts the timer anew each time with a delay worked out from the clock, so lateness
    // does not add up. A coarse timer may fire about 5% early, which could land before the second
    // has turned.
    m_tick.setSingleShot(true);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &EntryDetailModel::tick);
}

EntryDetailModel::~EntryDetailModel() = default;

void EntryDetailModel::setVault(VaultController* vault)
{
    if (m_vault == vault)
        return;
    // Without this the former vault would go on calling refresh() here.
    if (m_vault)
        disconnect(m_vault, nullptr, this, nullptr);
    m_vault = vault;
    if (m_vault)
        connect(m_vault, &VaultController::changed, this, &EntryDetailModel::refresh);
    Q_EMIT vaultChanged();
    refresh();
}

void EntryDetailModel::setEntryId(const QString& id)
{
    if (m_entryId == id)
        return;
    m_entryId = id;
    // Another entry: it starts hidden, with its history closed.
    m_revealed = false;
    m_historyOpen = false;
    // m_entry is still the former entry until refresh() runs. The flags are already false, so
    // whatever reads the texts during these signals gets bullets and no history rows.
    Q_EMIT entryIdChanged();
    Q_EMIT flagsChanged();
    refresh();
}

void EntryDetailModel::setRevealed(bool revealed)
{
    if (m_revealed == revealed)
        return;
    m_revealed = revealed;
    Q_EMIT flagsChanged();
    Q_EMIT passwordTextChanged();
}

void EntryDetailModel::setHistoryOpen(bool open)
{
    if (m_historyOpen == open)
        return;
    m_historyOpen = open;
    Q_EMIT flagsChanged();
    // history() is announced by passwordTextChanged, not by flagsChanged; without this signal the
    // rows would not follow the flag.
    Q_EMIT passwordTextChanged();
}

bool EntryDetailModel::live() const
{
    return !m_ended && m_vault && m_vault->status() == VaultStatus::unlocked;
}

void EntryDetailModel::refresh()
{
    if (m_vault && m_vault->status() != VaultStatus::unlocked) {
        // Nothing sets this back to false. After a later unlock refresh() can load the entry
        // again, but live() stays false, so codes, copies and writes remain off.
        m_ended = true;
        m_entry.reset();
    } else {
        // No vault, no id or an id the vault does not hold all leave the entry empty, and the
        // getters then return empty or zero values.
        m_entry = m_vault && !m_entryId.isEmpty() ? m_vault->byId(m_entryId) : std::nullopt;
    }
    // Comes before entryChanged because totpUsable and totpPeriod are announced by that signal and
    // read m_totp.
    resetTotp();
    Q_EMIT entryChanged();
    Q_EMIT passwordTextChanged();
}

void EntryDetailModel::resetTotp()
{
    const QString text = m_entry ? m_entry->totp() : QString();
    // Changes that leave the secret alone skip the parsing and keep m_totp; only the code is
    // renewed below.
    if (text != m_totpText || text.isEmpty()) {
        m_totpText = text;
        m_totp.reset();
        if (!text.isEmpty())
            m_totp = TotpSpec::parse(text).spec;
    }
    tick();
}

void EntryDetailModel::tick()
{
    if (!m_totp || !live()) {
        // With no restart here the ticking ends; the next refresh() that finds a usable secret in
        // a live vault starts it again.
        m_tick.stop();
        m_code = {};
        Q_EMIT totpChanged();
        return;
    }
    const Micros now = m_vault->now();
    m_code = totpAt(*m_totp, now);
    // Woken again just after the next whole second, when the countdown (and perhaps the code) moves.
    const Micros intoSecond = now % kMicrosPerSecond;
    // The division drops the part below a millisecond, so one is added to land past the turn of
    // the second. At 250400 µs into a second, 749600 / 1000 gives 749, plus 1 is 750 ms: 400 µs
    // after the turn, where 749 would wake 600 µs before it.
    m_tick.start(int((kMicrosPerSecond - intoSecond) / 1000) + 1);
    Q_EMIT totpChanged();
}

QString EntryDetailModel::totpCode() const
{
    return groupedCode(m_code.code);
}

QString EntryDetailModel::totpCountdown() const
{
    return m_code.code.isEmpty() ? QString() : texts::totpCountdown(m_code.secondsLeft);
}

void EntryDetailModel::copyTotp()
{
    if (!m_totp || !live())
        return;
    // The code of this moment, which may be newer than the one on screen by a tick.
    copy(totpAt(*m_totp, m_vault->now()).code, QStringLiteral("Kode 2FA"));
}

QString EntryDetailModel::passwordText() const
{
    if (!m_entry)
        return {};
    return m_revealed ? m_entry->password() : QString(kHiddenLength, QChar(0x2022));
}

int EntryDetailModel::strengthLevel() const
{
    return m_entry ? int(estimateStrength(m_entry->password())) : 0;
}

QVariantList EntryDetailModel::pills() const
{
    QVariantList pills;
    if (!m_entry || !m_vault)
        return pills;
    for (const Issue issue : m_vault->health().issuesOf(m_entry->id()).toList()) {
        pills.append(
            QVariantMap{{QStringLiteral("text"), issueLabel(issue)}, {QStringLiteral("warning"), issue == Issue::old}});
    }
    return pills;
}

QString EntryDetailModel::datesText() const
{
    if (!m_entry || !m_vault)
        return {};
    const Micros now = m_vault->now();
    QString text = QStringLiteral("Password diubah ") + relativeTime(m_entry->passwordChangedAt(), now) +
                   QStringLiteral(" · dibuat ") + relativeTime(m_entry->createdAt(), now);
    // Any other value leaves the text without a word about breaches.
    if (m_entry->breachCount() == 0)
        text += QStringLiteral(" · tidak ditemukan di data bocor");
    return text;
}

QString EntryDetailModel::historyHeader() const
{
    return QStringLiteral("Riwayat password (%1)").arg(historyCount());
}

QVariantList EntryDetailModel::history() const
{
    QVariantList rows;
    if (!m_entry || !m_historyOpen || !m_vault)
        return rows;
    const Micros now = m_vault->now();
    // Each old password was in use until the next newer one was set; the newest until the current one.
    Micros replacedAt = m_entry->passwordChangedAt();
    // Relies on the history running newest first. With the current password set on day 10 and old
    // ones set on days 6 and 2, the first row reads as used until day 10 and the second until day
    // 6.
    for (const PasswordHistory& item : m_entry->history()) {
        rows.append(
            QVariantMap{{QStringLiteral("password"), item.password},
                        {QStringLiteral("time"), QStringLiteral("dipakai sampai ") + relativeTime(replacedAt, now)}});
        replacedAt = item.changedAt;
    }
    return rows;
}

bool EntryDetailModel::showAdvice() const
{
    // Needs the Strength values to be ordered from weakest to strongest.
    return hasPassword() && estimateStrength(m_entry->password()) <= Strength::weak;
}

QString EntryDetailModel::deleteTitle() const
{
    return QStringLiteral("Hapus \"") + title() + QStringLiteral("\"?");
}

QUrl EntryDetailModel::openableUrl(const QString& address)
{
    return QUrl(address.contains(QStringLiteral("://")) ? address : QStringLiteral("https://") + address);
}

void EntryDetailModel::copy(const QString& value, const QString& label)
{
    if (!live() || value.isEmpty())
        return;
    QCoro::connect(copied(m_vault->clipboardGuard(), value), this, [this, label](bool done) {
        if (done && live())
            Shell::instance()->showToast(texts::copiedFromDetail(label));
    });
}

void EntryDetailModel::copyUsername()
{
    copy(username(), QStringLiteral("Username"));
}

void EntryDetailModel::copyPassword()
{
    // Without an entry the text is empty, and copy() returns on that without a toast.
    copy(m_entry ? m_entry->password() : QString(), QStringLiteral("Password"));
}

void EntryDetailModel::copyHistory(int index)
{
    // The index counts rows in the order history() lists them. It is checked because the list may
    // have changed since the screen drew it, and at() requires a valid index.
    if (m_entry && index >= 0 && index < m_entry->history().size())
        copy(m_entry->history().at(index).password, QStringLiteral("Password lama"));
}

void EntryDetailModel::openWebsite()
{
    if (m_entry && !m_entry->url().isEmpty())
        QDesktopServices::openUrl(openableUrl(m_entry->url()));
}

void EntryDetailModel::toggleFavorite()
{
    if (!live() || !m_entry)
        return;
    QCoro::connect(writeFailure(m_vault->toggleFavorite(m_entry->id())), this, [this](const QString& failure) {
        if (!failure.isEmpty() && live())
            Shell::instance()->showToast(failure);
    });
}

void EntryDetailModel::remove()
{
    if (!live() || !m_entry)
        return;
    // The callback does not use m_entry, which a refresh() may have emptied by the time it runs.
    QCoro::connect(writeFailure(m_vault->remove(m_entry->id())), this, [this](const QString& failure) {
        if (!live())
            return;
        // Gone from memory even when the file could not be written.
        if (!failure.isEmpty())
            Shell::instance()->showToast(failure);
        Q_EMIT deleted();
    });
}

} // namespace ombrel

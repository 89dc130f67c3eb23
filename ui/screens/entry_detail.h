#pragma once

#include "core/tools/totp.h"
#include "core/vault/entry.h"
#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ombrel {

// The view model of the entry detail (EntryDetail.qml): one entry of the controller, by id, read
// afresh on every change the controller announces, so an edit or a favourite shows at once. It keeps
// two flags of its own, `revealed` and `historyOpen`, which return to false whenever it is given
// another entry and keep their values across new versions of the same entry.
//
// A password reaches the screen only while it is shown: hidden, the field holds twelve "•" whatever
// its length, and the old passwords are handed out only while the history is open. Copies go through
// the controller's clipboard guard. Results of copies and deletions that arrive after the vault was
// locked are dropped. UI thread only; created by its QML item and living as long as it.
//
// An entry with a one-time-password secret shows its current code and the seconds until the next,
// renewed each second from the controller's clock while the vault is open. The decoded key (in wiped
// memory) and the code are dropped when the vault locks or another entry is shown.
class OMBREL_APP_EXPORT EntryDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(QString entryId READ entryId WRITE setEntryId NOTIFY entryIdChanged)
    Q_PROPERTY(bool revealed READ revealed WRITE setRevealed NOTIFY flagsChanged)
    Q_PROPERTY(bool historyOpen READ historyOpen WRITE setHistoryOpen NOTIFY flagsChanged)
    Q_PROPERTY(bool exists READ exists NOTIFY entryChanged)
    Q_PROPERTY(QString title READ title NOTIFY entryChanged)
    Q_PROPERTY(QString domain READ domain NOTIFY entryChanged)
    Q_PROPERTY(QString username READ username NOTIFY entryChanged)
    Q_PROPERTY(QString url READ url NOTIFY entryChanged)
    Q_PROPERTY(bool favorite READ favorite NOTIFY entryChanged)
    Q_PROPERTY(bool hasPassword READ hasPassword NOTIFY entryChanged)
    Q_PROPERTY(QString passwordText READ passwordText NOTIFY passwordTextChanged)
    Q_PROPERTY(int strengthLevel READ strengthLevel NOTIFY entryChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY entryChanged)
    Q_PROPERTY(bool showNotes READ showNotes NOTIFY entryChanged)
    Q_PROPERTY(QVariantList pills READ pills NOTIFY entryChanged)
    Q_PROPERTY(QString datesText READ datesText NOTIFY entryChanged)
    Q_PROPERTY(int historyCount READ historyCount NOTIFY entryChanged)
    Q_PROPERTY(QString historyHeader READ historyHeader NOTIFY entryChanged)
    Q_PROPERTY(QVariantList history READ history NOTIFY passwordTextChanged)
    Q_PROPERTY(bool showAdvice READ showAdvice NOTIFY entryChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY entryChanged)
    Q_PROPERTY(bool hasTotp READ hasTotp NOTIFY entryChanged)
    Q_PROPERTY(bool totpUsable READ totpUsable NOTIFY entryChanged)
    Q_PROPERTY(QString totpCode READ totpCode NOTIFY totpChanged)
    Q_PROPERTY(int totpSecondsLeft READ totpSecondsLeft NOTIFY totpChanged)
    Q_PROPERTY(int totpPeriod READ totpPeriod NOTIFY entryChanged)
    Q_PROPERTY(QString totpCountdown READ totpCountdown NOTIFY totpChanged)

public:
    static constexpr int kHiddenLength = 12;

    explicit EntryDetailModel(QObject* parent = nullptr);
    ~EntryDetailModel() override;

    [[nodiscard]] VaultController* vault() const { return m_vault.data(); }
    void setVault(VaultController* vault);
    [[nodiscard]] QString entryId() const { return m_entryId; }
    void setEntryId(const QString& id);
    [[nodiscard]] bool revealed() const { return m_revealed; }
    void setRevealed(bool revealed);
    [[nodiscard]] bool historyOpen() const { return m_historyOpen; }
    void setHistoryOpen(bool open);

    [[nodiscard]] bool exists() const { return m_entry.has_value(); }
    [[nodiscard]] QString title() const { return m_entry ? m_entry->title() : QString(); }
    [[nodiscard]] QString domain() const { return m_entry ? m_entry->domain() : QString(); }
    [[nodiscard]] QString username() const { return m_entry ? m_entry->username() : QString(); }
    [[nodiscard]] QString url() const { return m_entry ? m_entry->url() : QString(); }
    [[nodiscard]] bool favorite() const { return m_entry && m_entry->favorite(); }
    [[nodiscard]] bool hasPassword() const { return m_entry && !m_entry->password().isEmpty(); }
    // Twelve "•" while hidden, the password itself while revealed.
    [[nodiscard]] QString passwordText() const;
    // 0 very weak .. 4 very strong.
    [[nodiscard]] int strengthLevel() const;
    [[nodiscard]] QString notes() const { return m_entry ? m_entry->notes() : QString(); }
    [[nodiscard]] bool showNotes() const { return m_entry && !m_entry->notes().trimmed().isEmpty(); }
    // The health issues of the entry, in report order: {"text": label, "warning": true for "old"}.
    [[nodiscard]] QVariantList pills() const;
    // "Password diubah … · dibuat …", with " · tidak ditemukan di data bocor" after a clean check.
    [[nodiscard]] QString datesText() const;
    [[nodiscard]] int historyCount() const { return m_entry ? int(m_entry->history().size()) : 0; }
    [[nodiscard]] QString historyHeader() const;
    // While the history is open, its items newest first: {"password", "time"}, where time reads
    // "dipakai sampai <when it was replaced>". Empty while closed.
    [[nodiscard]] QVariantList history() const;
    // The password is rated very weak or weak.
    [[nodiscard]] bool showAdvice() const;
    [[nodiscard]] QString deleteTitle() const;
    // The entry has a one-time-password secret; it gives codes (a stored text may not).
    [[nodiscard]] bool hasTotp() const { return m_entry && !m_entry->totp().isEmpty(); }
    [[nodiscard]] bool totpUsable() const { return m_totp.has_value(); }
    // The current code in groups of three ("123 456"), empty without a usable secret.
    [[nodiscard]] QString totpCode() const;
    [[nodiscard]] int totpSecondsLeft() const { return m_code.secondsLeft; }
    [[nodiscard]] int totpPeriod() const { return m_totp ? m_totp->period : 30; }
    // "Berganti dalam 17 detik".
    [[nodiscard]] QString totpCountdown() const;

    // What the browser is given for a web address: it as it is when it names a scheme ("://"),
    // else with "https://" in front.
    [[nodiscard]] static QUrl openableUrl(const QString& address);

    Q_INVOKABLE void copyUsername();
    Q_INVOKABLE void copyPassword();
    Q_INVOKABLE void copyHistory(int index);
    // Copies the current code (digits only) through the clipboard guard.
    Q_INVOKABLE void copyTotp();
    Q_INVOKABLE void openWebsite();
    Q_INVOKABLE void toggleFavorite();
    // Deletes the entry (the screen has asked first); `deleted` follows unless the vault was locked.
    Q_INVOKABLE void remove();

Q_SIGNALS:
    void vaultChanged();
    void entryIdChanged();
    void flagsChanged();
    void entryChanged();
    void passwordTextChanged();
    void totpChanged();
    void deleted();

private:
    [[nodiscard]] bool live() const;
    void refresh();
    void copy(const QString& value, const QString& label);
    // Reads the entry's secret afresh (or drops it) and shows the code of now.
    void resetTotp();
    void tick();

    QPointer<VaultController> m_vault;
    QString m_entryId;
    std::optional<Entry> m_entry;
    bool m_revealed = false;
    bool m_historyOpen = false;
    bool m_ended = false;
    std::optional<TotpSpec> m_totp; // the shown entry's usable secret
    QString m_totpText;             // the stored text it was read from
    TotpCode m_code;
    QTimer m_tick;
};

} // namespace ombrel

#pragma once

#include "core/vault/entry.h"
#include "core/vault_controller.h"
#include "ui/shell/app_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ombrel {

// View model of the entry editor (EntryEditor.qml): the texts and flags of one new or edited entry,
// and the entry they make when saved. One instance per dialog, created by it and living as long as it;
// UI thread only.
//
// The editor never touches the vault: save() only builds the entry, the dialog hands it to its caller,
// and the caller stores it. `vault` (not owned; a destroyed controller counts as none) is read for the
// entry being edited, copied once by startEdit and looked up again when saving, and for the time.
// Without a vault nothing can be saved.
//
// Every change of state, `vault` aside, is announced by stateChanged().
class OMBREL_APP_EXPORT EntryEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY stateChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY stateChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY stateChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY stateChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY stateChanged)
    Q_PROPERTY(QString website READ website WRITE setWebsite NOTIFY stateChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY stateChanged)
    Q_PROPERTY(QString totp READ totp WRITE setTotp NOTIFY stateChanged)
    Q_PROPERTY(QString totpProblem READ totpProblem NOTIFY stateChanged)
    Q_PROPERTY(bool favorite READ favorite WRITE setFavorite NOTIFY stateChanged)
    Q_PROPERTY(bool passwordVisible READ passwordVisible WRITE setPasswordVisible NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)

public:
    explicit EntryEditorModel(QObject* parent = nullptr);

    [[nodiscard]] VaultController* vault() const;
    void setVault(VaultController* vault);

    // Empties every field for a new entry.
    Q_INVOKABLE void startNew();
    // Fills the fields from the entry with this id as the vault holds it now; that copy is what save()
    // edits. An id the vault does not hold (or no vault) leaves an editor with empty fields that can
    // never save: there is nothing to edit, and making a new entry instead would surprise the caller.
    Q_INVOKABLE void startEdit(const QString& entryId);

    // True after startNew (and initially), false after startEdit.
    [[nodiscard]] bool isNew() const { return m_isNew; }
    // "Entri baru" or "Edit entri".
    [[nodiscard]] QString heading() const;

    // The texts exactly as typed.
    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString& name);
    [[nodiscard]] QString username() const { return m_username; }
    void setUsername(const QString& username);
    [[nodiscard]] QString password() const { return m_password; }
    void setPassword(const QString& password);
    [[nodiscard]] QString website() const { return m_website; }
    void setWebsite(const QString& website);
    [[nodiscard]] QString notes() const { return m_notes; }
    void setNotes(const QString& notes);
    // The one-time-password secret as typed or pasted: an otpauth:// URI or Base32, empty for none.
    [[nodiscard]] QString totp() const { return m_totp; }
    void setTotp(const QString& totp);
    // Why the secret field's text cannot be used, in words for the user; empty when it is empty or
    // usable. Checked on every change.
    [[nodiscard]] QString totpProblem() const { return m_totpProblem; }
    [[nodiscard]] bool favorite() const { return m_favorite; }
    void setFavorite(bool favorite);
    // The password field shows its text in the clear. Starts false.
    [[nodiscard]] bool passwordVisible() const { return m_passwordVisible; }
    void setPasswordVisible(bool visible);

    // The name has a character other than white space, the one-time-password field is empty or usable,
    // there is a vault to take the time from, and (when editing) the entry was found.
    [[nodiscard]] bool canSave() const;

    // Puts a fresh password of the generator's default form into the password field and reveals it.
    Q_INVOKABLE void generatePassword();

    // When canSave: builds the result at the vault's current time and returns true. Name, username and
    // website are saved without surrounding white space, and so is the one-time-password secret;
    // password and notes exactly as typed. A new
    // entry gets a fresh id and all three times set to now; an edited one is the entry as the vault
    // holds it now (the copy taken by startEdit when it is gone) with Entry::edit applied to the fields
    // that differ from that copy, so its password history and breach count follow the rules of edit and
    // what another writer changed in the other fields meanwhile stays. Otherwise returns false and
    // changes nothing.
    Q_INVOKABLE bool save();
    // The entry built by the last successful save(); none before it, and after any start or clear().
    [[nodiscard]] std::optional<Entry> result() const { return m_result; }

    // Forgets every text, the copy of the edited entry and the result, so that no password the dialog
    // held outlives it. A new entry's editor is then as after startNew; an edited entry's cannot save
    // until started again.
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void vaultChanged();
    void stateChanged();

private:
    void reset(bool isNew);

    QPointer<VaultController> m_vault;
    bool m_isNew = true;
    std::optional<Entry> m_original; // the entry being edited
    QString m_name;
    QString m_username;
    QString m_password;
    QString m_website;
    QString m_notes;
    QString m_totp;
    QString m_totpProblem;
    bool m_favorite = false;
    bool m_passwordVisible = false;
    std::optional<Entry> m_result;
};

} // namespace ombrel

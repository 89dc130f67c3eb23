/*
 * Turns the fields of one entry form into an Entry. startNew() or startEdit() first empties what
 * was there; startEdit() also keeps the entry it read in m_original, the baseline that tells
 * save() what the user changed. The setters store a text as typed and signal only when it differs,
 * so a two-way binding does not loop. save() leaves its entry in m_result, which the caller must
 * read before clear() or another start drops it.
 */
#include "ui/screens/entry_editor.h"

#include "core/tools/password_tools.h"
#include "core/tools/totp.h"
#include "ui/shell/user_texts.h"

namespace ombrel {

namespace {

const QString kHeadingNew = QStringLiteral("Entri baru");
const QString kHeadingEdit = QStringLiteral("Edit entri");

} // namespace

EntryEditorModel::EntryEditorModel(QObject* parent) : QObject(parent) {}

VaultController* EntryEditorModel::vault() const
{
    return m_vault.data();
}

void EntryEditorModel::setVault(VaultController* vault)
{
    if (vault == m_vault)
        return;
    m_vault = vault;
    Q_EMIT vaultChanged();
    // canSave() depends on the vault and is announced by this signal. The fields and m_original
    // stay as they were.
    Q_EMIT stateChanged();
}

// Emits nothing itself, so that each caller signals once, after its fields have their final
// values.
void EntryEditorModel::reset(bool isNew)
{
    m_isNew = isNew;
    m_original.reset();
    m_name.clear();
    m_username.clear();
    m_password.clear();
    m_website.clear();
    m_notes.clear();
    m_totp.clear();
    m_totpProblem.clear();
    m_favorite = false;
    m_passwordVisible = false;
    m_result.reset();
}

void EntryEditorModel::startNew()
{
    reset(true);
    Q_EMIT stateChanged();
}

void EntryEditorModel::startEdit(const QString& entryId)
{
    reset(false);
    if (m_vault)
        m_original = m_vault->byId(entryId);
    if (m_original) {
        m_name = m_original->title();
        m_username = m_original->username();
        m_password = m_original->password();
        m_website = m_original->url();
        m_notes = m_original->notes();
        m_totp = m_original->totp();
        // A stored secret is checked like a typed one: an entry whose secret cannot be used cannot
        // be saved until that field is corrected or emptied.
        m_totpProblem = texts::totpProblemOf(m_totp);
        m_favorite = m_original->favorite();
    }
    Q_EMIT stateChanged();
}

QString EntryEditorModel::heading() const
{
    return m_isNew ? kHeadingNew : kHeadingEdit;
}

void EntryEditorModel::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT stateChanged();
}

void EntryEditorModel::setUsername(const QString& username)
{
    if (username == m_username)
        return;
    m_username = username;
    Q_EMIT stateChanged();
}

void EntryEditorModel::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    Q_EMIT stateChanged();
}

void EntryEditorModel::setWebsite(const QString& website)
{
    if (website == m_website)
        return;
    m_website = website;
    Q_EMIT stateChanged();
}

void EntryEditorModel::setNotes(const QString& notes)
{
    if (notes == m_notes)
        return;
    m_notes = notes;
    Q_EMIT stateChanged();
}

void EntryEditorModel::setTotp(const QString& totp)
{
    if (totp == m_totp)
        return;
    m_totp = totp;
    // Set before the signal, because canSave() looks at the problem and not at the text.
    m_totpProblem = texts::totpProblemOf(totp);
    Q_EMIT stateChanged();
}

void EntryEditorModel::setFavorite(bool favorite)
{
    if (favorite == m_favorite)
        return;
    m_favorite = favorite;
    Q_EMIT stateChanged();
}

void EntryEditorModel::setPasswordVisible(bool visible)
{
    if (visible == m_passwordVisible)
        return;
    m_passwordVisible = visible;
    Q_EMIT stateChanged();
}

bool EntryEditorModel::canSave() const
{
    return m_vault && (m_isNew || m_original) && !m_name.trimmed().isEmpty() && m_totpProblem.isEmpty();
}

void EntryEditorModel::generatePassword()
{
    // The namespace is needed: the bare name would find this method instead of the generator.
    m_password = ombrel::generatePassword();
    m_passwordVisible = true;
    Q_EMIT stateChanged();
}

bool EntryEditorModel::save()
{
    if (!canSave())
        return false;
    const Micros now = m_vault->now();
    // Trimming comes before the comparisons below, so a stored name with white space around it
    // counts as edited even when the user left it alone.
    const QString title = m_name.trimmed();
    const QString username = m_username.trimmed();
    const QString url = m_website.trimmed();
    const QString totp = m_totp.trimmed();
    if (m_original) {
        // Another writer may have changed the entry while the editor was open (merged into the vault
        // meanwhile): only the fields edited here replace the entry as it is now, so a change made
        // elsewhere to the other fields survives. An entry deleted elsewhere comes back as edited.
        const std::optional<Entry> present = m_vault->byId(m_original->id());
        const Entry& base = present ? *present : *m_original;
        // Compares with the copy taken at the start, not with base. If the website was "a.id" at
        // the start, another writer made it "b.id" and the user changed only the name, the field
        // still equals the copy, so no change is passed and "b.id" stays. Compared with base, the
        // untouched "a.id" would look like an edit and undo the other writer's.
        const auto edited = [](const QString& value, const QString& before) {
            return value != before ? std::optional<QString>(value) : std::nullopt;
        };
        Entry::Changes changes;
        // Follows the same rule but always passes a value: a favourite set elsewhere survives when
        // the user did not switch the flag here.
        changes.favorite = m_favorite != m_original->favorite() ? m_favorite : base.favorite();
        changes.title = edited(title, m_original->title());
        changes.username = edited(username, m_original->username());
        changes.password = edited(m_password, m_original->password());
        changes.url = edited(url, m_original->url());
        changes.notes = edited(m_notes, m_original->notes());
        changes.totp = edited(totp, m_original->totp());
        // m_original is not moved forward, so saving again compares with the same baseline and
        // replaces the earlier result.
        m_result = base.edit(changes, now);
    } else {
        m_result = Entry::Builder(Entry::create(now))
                       .title(title)
                       .username(username)
                       .password(m_password)
                       .url(url)
                       .notes(m_notes)
                       .totp(totp)
                       .favorite(m_favorite)
                       .build();
    }
    return true;
}

void EntryEditorModel::clear()
{
    // Keeps the mode, so heading() does not change when the fields are emptied.
    reset(m_isNew);
    Q_EMIT stateChanged();
}

} // namespace ombrel

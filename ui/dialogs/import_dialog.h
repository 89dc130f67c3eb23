#pragma once

#include "core/tools/importer.h"
#include "core/vault/entry.h"
#include "core/vault_controller.h"
#include "ui/dialogs/import_preview_list_model.h"
#include "ui/shell/app_export.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// View model of the import dialog (ImportDialog.qml): its three stages, the chosen file, the preview
// of what the file would add, the import itself and the deletion of the CSV file afterwards. One
// instance per dialog, created by it; UI thread only. clear() is called when the dialog closes and
// forgets everything, so no password of the file outlives the dialog.
//
// Reading and previewing a file run on a worker thread (an export may hold tens of thousands of
// logins); a result that arrives after clear(), after another choice or once the vault has left the
// unlocked state is dropped. The model stops for good when it sees the vault leave the unlocked
// state: it drops the preview and every later wait ends with nothing done, so nothing of it is kept
// across a lock.
class OMBREL_APP_EXPORT ImportDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(QString stage READ stage NOTIFY stateChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool reading READ reading NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool deleted READ deleted NOTIFY stateChanged)
    Q_PROPERTY(bool saveFailed READ saveFailed NOTIFY stateChanged)
    Q_PROPERTY(int newCount READ newCount NOTIFY stateChanged)
    Q_PROPERTY(int existingCount READ existingCount NOTIFY stateChanged)
    Q_PROPERTY(int withoutPasswordCount READ withoutPasswordCount NOTIFY stateChanged)
    Q_PROPERTY(int importedCount READ importedCount NOTIFY stateChanged)
    Q_PROPERTY(QString importLabel READ importLabel NOTIFY stateChanged)
    Q_PROPERTY(QString importedText READ importedText NOTIFY stateChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY stateChanged)
    Q_PROPERTY(ombrel::ImportPreviewListModel* newEntries READ newEntries CONSTANT)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)

public:
    explicit ImportDialogModel(QObject* parent = nullptr);
    ~ImportDialogModel() override;

    [[nodiscard]] VaultController* vault() const { return m_vault.data(); }
    void setVault(VaultController* vault);

    // "intro", "preview" or "done".
    [[nodiscard]] QString stage() const { return m_stage; }
    // The chosen file's name (the last part of its path); empty before a file was previewed.
    [[nodiscard]] QString fileName() const;
    // The format-error message at the intro; empty when there is none.
    [[nodiscard]] QString errorMessage() const { return m_error; }
    // A chosen file is being read and previewed.
    [[nodiscard]] bool reading() const { return m_readToken != 0; }
    // The import is waiting for the vault to take and save the new logins.
    [[nodiscard]] bool busy() const { return m_busy; }
    // The CSV file was deleted.
    [[nodiscard]] bool deleted() const { return m_deleted; }
    // The import's save failed: the logins are in the open vault but not yet on disk, so the dialog
    // does not offer to delete the only copy that is.
    [[nodiscard]] bool saveFailed() const { return m_saveFailed; }
    [[nodiscard]] int newCount() const { return int(m_preview.newEntries.size()); }
    [[nodiscard]] int existingCount() const { return m_preview.existing; }
    [[nodiscard]] int withoutPasswordCount() const { return m_preview.withoutPassword; }
    [[nodiscard]] int importedCount() const { return m_imported; }
    // The primary button of the preview: "Impor 3 login", or "Tidak ada yang baru".
    [[nodiscard]] QString importLabel() const;
    // "3 login diimpor".
    [[nodiscard]] QString importedText() const;
    // The notice box of the done stage.
    [[nodiscard]] QString noticeText() const;
    [[nodiscard]] ImportPreviewListModel* newEntries() const { return m_list; }
    // Where the file dialog opens: the downloads folder, where the browser put the export.
    [[nodiscard]] static QUrl startFolder();

    // The user chose a file in the file dialog; an empty address means the dialog was cancelled and
    // changes nothing. The file is read (as UTF-8, within the importer's size limit) and previewed
    // against the vault's entries on a worker. A format error sets the error message and stays at the
    // intro; a file that cannot be read changes nothing; success keeps file and preview, clears the
    // error and goes to the preview. A newer choice replaces one still being read.
    Q_INVOKABLE void chooseFile(const QUrl& file);
    // Hands the preview's new logins to the vault and, once the vault has taken them, goes to the done
    // stage. A save that fails is reported with a toast; the logins stay in the open vault and the
    // done stage follows, without the offer to delete the file. Does nothing without new logins or
    // while busy.
    Q_INVOKABLE void importAll();
    // Deletes the chosen file at the done stage; a file that cannot be deleted (already gone, no
    // permission) is reported with a toast and the stage stays as it was, so the user can try again.
    Q_INVOKABLE void deleteFile();
    // Back to the intro with nothing chosen; what is still being read or imported finishes without
    // touching the dialog (a failed save is still reported).
    Q_INVOKABLE void clear();

    // Test door: the file the dialog would delete.
    [[nodiscard]] QString TEST_path() const { return m_path; }

Q_SIGNALS:
    void vaultChanged();
    void stateChanged();

private:
    // What a worker found in a file.
    struct Reading {
        enum class Outcome { preview, formatError, encrypted, unreadable } outcome = Outcome::unreadable;
        ImportPreview preview;
    };
    static Reading readAndPreview(QString path, QList<Entry> existing, Micros now);

    // Whether the vault is open and has stayed open since the model first saw it so.
    [[nodiscard]] bool live() const;
    void vaultChangedState();
    void takeReading(quint64 token, const QString& path, Reading reading);
    void setPreview(ImportPreview preview);

    QPointer<VaultController> m_vault;
    QMetaObject::Connection m_vaultWatch;
    bool m_ended = false;
    ImportPreviewListModel* m_list;
    QString m_stage = QStringLiteral("intro");
    QString m_path;
    QString m_error;
    ImportPreview m_preview;
    quint64 m_nextToken = 0;
    quint64 m_readToken = 0;   // the reading in progress; 0 for none
    quint64 m_importToken = 0; // the import in progress; 0 for none
    bool m_busy = false;
    bool m_deleted = false;
    bool m_saveFailed = false;
    int m_imported = 0;
};

} // namespace ombrel

/*
 * Takes a CSV export from file to vault in three stages: chooseFile() has a worker read and
 * compare it, takeReading() shows the result, and importAll() hands the new logins over. Each wait
 * carries a token from one rising counter, and its result touches the dialog only while that token
 * is still the current one. clear() sets both tokens to 0, which disowns whatever is still
 * running. Once m_ended is set, live() stays false and neither a reading nor an import can start.
 */
#include "ui/dialogs/import_dialog.h"

#include "core/base/errors.h"
#include "core/base/worker.h"
#include "ui/shell/screen_tasks.h"
#include "ui/shell/shell.h"
#include "ui/shell/user_texts.h"

#include <QFile>
#include <QStandardPaths>

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

namespace ombrel {

namespace {

const QString kIntro = QStringLiteral("intro");
const QString kPreview = QStringLiteral("preview");
const QString kDone = QStringLiteral("done");

} // namespace

ImportDialogModel::ImportDialogModel(QObject* parent) : QObject(parent), m_list(new ImportPreviewListModel(this)) {}

ImportDialogModel::~ImportDialogModel() = default;

void ImportDialogModel::setVault(VaultController* vault)
{
    if (m_vault == vault)
        return;
    // The handle is empty on the first call, and disconnecting an empty handle does nothing.
    disconnect(m_vaultWatch);
    m_vault = vault;
    if (vault)
        m_vaultWatch = connect(vault, &VaultController::changed, this, &ImportDialogModel::vaultChangedState);
    Q_EMIT vaultChanged();
    vaultChangedState();
}

bool ImportDialogModel::live() const
{
    return !m_ended && m_vault && m_vault->status() == VaultStatus::unlocked;
}

void ImportDialogModel::vaultChangedState()
{
    // A vault that was open and is no longer: the dialog belongs to that opening only.
    if (m_ended || !m_vault || m_vault->status() == VaultStatus::unlocked)
        return;
    m_ended = true;
    clear();
}

QString ImportDialogModel::fileName() const
{
    // Takes the part after the last slash: "/home/u/export.csv" gives "export.csv", and an empty
    // path gives an empty name.
    return m_path.section(u'/', -1);
}

QUrl ImportDialogModel::startFolder()
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

QString ImportDialogModel::importLabel() const
{
    return texts::importButton(newCount());
}

QString ImportDialogModel::importedText() const
{
    return texts::importedCount(m_imported);
}

QString ImportDialogModel::noticeText() const
{
    // The order matters: the last text, about a file still lying there in clear, is right only
    // when the file was neither deleted nor has to be kept.
    if (m_deleted)
        return texts::importCsvDeleted;
    if (m_saveFailed)
        return texts::importKeepCsv(fileName());
    return texts::importCsvInClear(fileName());
}

ImportDialogModel::Reading ImportDialogModel::readAndPreview(QString path, QList<Entry> existing, Micros now)
{
    Reading reading;
    try {
        const QString text = readCsvFile(path);
        reading.preview = previewImport(text, existing, now);
        reading.outcome = Reading::Outcome::preview;
    } catch (const FormatError& e) {
        // The encrypted case is told apart by the exact wording of the exception; if that text
        // changed, such a file would be reported as a plain format error.
        reading.outcome = std::string_view(e.what()) == "Encrypted export" ? Reading::Outcome::encrypted
                                                                           : Reading::Outcome::formatError;
    } catch (const std::exception&) {
        reading.outcome = Reading::Outcome::unreadable;
    }
    return reading;
}

void ImportDialogModel::chooseFile(const QUrl& file)
{
    if (file.isEmpty() || !live() || m_stage != kIntro)
        return;
    // Only local files: any other address reads as a file that cannot be opened.
    const QString path = file.toLocalFile();
    // The counter is raised before use, so a token is never the 0 that stands for none. If file A
    // gets 1 and file B then gets 2, A's late result finds m_readToken at 2 and is dropped.
    const quint64 token = ++m_nextToken;
    m_readToken = token;
    Q_EMIT stateChanged();
    // The entries and the time are captured by value on the UI thread, so the worker never touches
    // the vault.
    auto work = [path, existing = m_vault->entries(), now = m_vault->now()] {
        return readAndPreview(path, existing, now);
    };
    auto reading = runOnWorker(std::move(work));
    QCoro::connect(std::move(reading), this,
                   [this, token, path](Reading result) { takeReading(token, path, std::move(result)); });
}

void ImportDialogModel::takeReading(quint64 token, const QString& path, Reading reading)
{
    if (token != m_readToken)
        return; // replaced by a newer choice, or the dialog was cleared
    m_readToken = 0;
    if (!live()) {
        Q_EMIT stateChanged();
        return;
    }
    switch (reading.outcome) {
    case Reading::Outcome::preview:
        m_path = path;
        m_error.clear();
        setPreview(std::move(reading.preview));
        m_stage = kPreview;
        break;
    case Reading::Outcome::formatError:
        m_error = texts::importNotAnExport;
        break;
    case Reading::Outcome::encrypted:
        m_error = texts::importEncrypted;
        break;
    // Stage and message stay as they were, so an error from an earlier file remains visible.
    case Reading::Outcome::unreadable:
        break;
    }
    Q_EMIT stateChanged();
}

void ImportDialogModel::setPreview(ImportPreview preview)
{
    // The counts read m_preview and the rows come from m_list, so both are replaced together here.
    // QList shares its data, so handing over the entries copies none of them.
    m_preview = std::move(preview);
    m_list->setEntries(m_preview.newEntries);
}

void ImportDialogModel::importAll()
{
    if (m_stage != kPreview || m_busy || m_preview.newEntries.isEmpty() || !live())
        return;
    const quint64 token = ++m_nextToken;
    m_importToken = token;
    m_busy = true;
    Q_EMIT stateChanged();
    // Counted now because the preview is emptied before the done stage: with 3 new logins,
    // newCount() drops to 0 while m_imported becomes 3.
    const int count = int(m_preview.newEntries.size());
    QCoro::connect(writeFailure(m_vault->addAll(m_preview.newEntries)), this,
                   [this, token, count](const QString& failure) {
                       if (!live())
                           return;
                       const bool done = failure.isEmpty();
                       // Reported even when the dialog was closed meanwhile: the logins are only in memory.
                       if (!done)
                           Shell::instance()->showToast(failure);
                       // After clear() the token is 0, so a finished import no longer moves a
                       // closed or reopened dialog to the done stage.
                       if (token != m_importToken)
                           return;
                       m_importToken = 0;
                       m_busy = false;
                       m_saveFailed = !done;
                       m_imported = count;
                       setPreview({});
                       m_stage = kDone;
                       Q_EMIT stateChanged();
                   });
}

void ImportDialogModel::deleteFile()
{
    // m_deleted stops a second call, which would find no file and toast a failure.
    if (m_stage != kDone || m_deleted || m_saveFailed || m_path.isEmpty())
        return;
    if (!QFile::remove(m_path)) {
        Shell::instance()->showToast(texts::importDeleteFailed);
        return;
    }
    m_deleted = true;
    Q_EMIT stateChanged();
}

void ImportDialogModel::clear()
{
    m_readToken = 0;
    m_importToken = 0;
    m_stage = kIntro;
    m_path.clear();
    m_error.clear();
    setPreview({});
    m_busy = false;
    m_deleted = false;
    m_saveFailed = false;
    m_imported = 0;
    Q_EMIT stateChanged();
}

} // namespace ombrel

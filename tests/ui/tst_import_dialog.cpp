// Drives the import dialog over the home screen in the real app root, offscreen, against a real vault
// controller on a temporary data directory that already holds one login: password exports as four
// browsers and managers write them, files that are not exports, the file dialog, deleting the CSV
// file, a save that fails and a lock while the dialog waits.

#include "core/vault_controller.h"
#include "main/app_start.h"
#include "main/root_model.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_kdf.h"
#include "ui/dialogs/import_dialog.h"
#include "ui/dialogs/import_preview_list_model.h"
#include "ui/screens/home_screen.h"
#include "ui/shell/shell.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kPassword = QStringLiteral("Kopi-Pantai42-Bulan");
constexpr Micros kSecond = 1'000'000;
const QString kSaveFailed = QStringLiteral(
    "Vault gagal disimpan. Periksa ruang disk dan izin folder; perubahan disimpan lagi saat berikutnya.");
const QString kNotAnExport = QStringLiteral("File ini bukan ekspor password (kolom \"password\" tidak ditemukan).");

// The login the vault holds before every import; each export below holds it too.
Entry knownLogin()
{
    return Entry::Builder(Entry::create(1'749'000'000 * kSecond))
        .title(QStringLiteral("GitHub"))
        .username(QStringLiteral("budi@example.com"))
        .password(QStringLiteral("gh-Sandi-Panjang-77"))
        .url(QStringLiteral("https://github.com"))
        .build();
}

// Exports as the browsers write them: Chrome (plain header, no quotes), Firefox (every cell quoted,
// CRLF, no name column), Safari (capitalised header, OTP column) and Bitwarden (prefixed login
// columns, a secure note without password).
const QByteArray kChrome = "name,url,username,password,note\n"
                           "github.com,https://github.com/login,budi@example.com,gh-Sandi-Panjang-77,\n"
                           "mail.google.com,https://accounts.google.com/,budi@gmail.com,gm-Kuat-Sekali-99,\n"
                           "tokopedia.com,https://www.tokopedia.com/login,budi_s,Toko#Sandi2023,\"kode, lama\"\n"
                           "klikbca.com,https://klikbca.com/,budi,,\n";
const QByteArray kFirefox =
    "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
    "\"timeLastUsed\",\"timePasswordChanged\"\r\n"
    "\"https://github.com\",\"BUDI@example.com\",\"gh-Sandi-Panjang-77\",,\"https://github.com\","
    "\"{5ec0d12f-1b2c-4c52-9e1a-0c3d1c7a2a10}\",\"1700000000000\",\"1700000000000\",\"1700000000000\"\r\n"
    "\"https://www.netflix.com\",\"budi.santoso@gmail.com\",\"Nf-Film-Malam-12\",,\"https://www.netflix.com\","
    "\"{0b6e2a61-7f0e-4f7e-8f4f-3f5a2b9c1d22}\",\"1700000000000\",\"1700000000000\",\"1700000000000\"\r\n";
const QByteArray kSafari = "Title,URL,Username,Password,Notes,OTPAuth\n"
                           "Shopee (budi.s),https://shopee.co.id/,budi.s,Belanja-Hemat-88,,\n"
                           "github.com (budi@example.com),https://github.com/,budi@example.com,gh-Sandi-Panjang-77,,\n"
                           "Wi-Fi kantor,,,,Tanya IT,\n";
const QByteArray kBitwarden =
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
    ",1,login,Gojek,,,0,https://gojek.com,0812345678,Ojek-Cepat-2024,\n"
    "Kerja,,login,Jira,Akun kantor,,0,https://kantor.atlassian.net,budi@kantor.co.id,Jira-Sprint-Panjang-5,\n"
    ",,note,Catatan WiFi,SSID rumah,,0,,,,\n"
    ",,login,GitHub,,,0,https://github.com,budi@example.com,gh-Sandi-Panjang-77,\n";

} // namespace

class TestImportDialog : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_csvDir;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FaultyFileSystem> m_files;
    std::unique_ptr<VaultController> m_vault;
    QPointer<RootModel> m_model;
    QQuickItem* m_root = nullptr;
    std::unique_ptr<QSignalSpy> m_toasts;

    // The home screen of an unlocked vault that holds knownLogin(), with the import dialog opened by
    // its keyboard shortcut.
    void openImport()
    {
        const QString path = m_dir->path();
        m_vault =
            std::make_unique<VaultController>(std::make_shared<VaultStore>([path] { return path; }, m_files), m_clock);
        m_vault->setKdfParamsFactory(&cheapKdf);
        await(m_vault->init());
        await(m_vault->create(kPassword));
        await(m_vault->upsert(knownLogin()));
        const ShownApp shown = showApp(&m_window, &m_engine, m_vault.get(), SystemBridge(nullptr));
        m_model = shown.model;
        m_root = shown.root;
        QVERIFY(m_root);
        m_window.requestActivate();
        QTRY_VERIFY(home());
        QTRY_VERIFY(m_root->findChild<QQuickItem*>(QStringLiteral("slot-home"))->opacity() == 1.0);
        QTest::keyClick(&m_window, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(dialogOpen());
        QVERIFY(importer());
        QCOMPARE(importer()->stage(), QStringLiteral("intro"));
    }

    [[nodiscard]] HomeScreenModel* home() const
    {
        return m_root ? m_root->findChild<HomeScreenModel*>(QStringLiteral("homeModel")) : nullptr;
    }
    [[nodiscard]] ImportDialogModel* importer() const
    {
        return m_root ? m_root->findChild<ImportDialogModel*>(QStringLiteral("importModel")) : nullptr;
    }
    [[nodiscard]] bool dialogOpen() const
    {
        QObject* dialog = m_root ? m_root->findChild<QObject*>(QStringLiteral("importDialog")) : nullptr;
        return dialog && dialog->property("opened").toBool();
    }
    [[nodiscard]] QQuickItem* item(const QString& name) const
    {
        for (QQuickItem* each : m_root->findChildren<QQuickItem*>(name)) {
            if (each->isVisible())
                return each;
        }
        return nullptr;
    }
    [[nodiscard]] QString textOf(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<hidden>");
    }
    [[nodiscard]] QString lastToast() const
    {
        return m_toasts->isEmpty() ? QString() : m_toasts->last().at(0).toString();
    }
    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        QVERIFY2(target, qPrintable(name));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    QString writeCsv(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_csvDir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Chooses the file as the file dialog would hand it over, and waits until it has been read.
    void choose(const QString& path)
    {
        importer()->chooseFile(QUrl::fromLocalFile(path));
        QTRY_VERIFY(!importer()->reading());
    }
    // The title and username of each row of the preview's list, as "title | username".
    [[nodiscard]] QStringList listedRows() const
    {
        QStringList rows;
        ImportPreviewListModel* list = importer()->newEntries();
        for (int row = 0; row < list->rowCount(); ++row) {
            const QModelIndex at = list->index(row);
            rows << list->data(at, ImportPreviewListModel::TitleRole).toString() + QStringLiteral(" | ") +
                        list->data(at, ImportPreviewListModel::UsernameRole).toString();
        }
        return rows;
    }
    [[nodiscard]] QByteArray vaultBytes() const
    {
        QFile file(m_vault->store().vaultPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_window.resize(1120, 720);
        m_window.show();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_csvDir = std::make_unique<QTemporaryDir>();
        m_clock = std::make_shared<FakeClock>(1'750'000'000 * kSecond);
        m_files = std::make_shared<FaultyFileSystem>();
        m_toasts = std::make_unique<QSignalSpy>(Shell::instance(), &Shell::toastRequested);
    }

    void cleanup()
    {
        delete m_root;
        m_root = nullptr;
        delete m_model;
        m_engine.collectGarbage();
        if (m_vault)
            QTRY_VERIFY(!m_vault->saving());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_vault.reset();
    }

    void exportsArePreviewedAndImported_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("withoutPassword");
        QTest::addColumn<QStringList>("rows"); // the new logins, "title | username"
        QTest::newRow("Chrome") << kChrome << 1 << 1
                                << QStringList{"mail.google.com | budi@gmail.com", "tokopedia.com | budi_s"};
        QTest::newRow("Firefox, titled by domain, known login in other case")
            << kFirefox << 1 << 0 << QStringList{"netflix.com | budi.santoso@gmail.com"};
        QTest::newRow("Safari") << kSafari << 1 << 1 << QStringList{"Shopee (budi.s) | budi.s"};
        QTest::newRow("Bitwarden") << kBitwarden << 1 << 1
                                   << QStringList{"Gojek | 0812345678", "Jira | budi@kantor.co.id"};
        QTest::newRow("only known logins")
            << QByteArray("name,url,username,password\nGitHub,github.com,budi@example.com,gh-Sandi-Panjang-77\n") << 1
            << 0 << QStringList{};
    }

    // The preview counts and lists what is new; importing adds exactly that to the saved vault, and
    // "Selesai" closes the dialog with the file still in place and the home screen back on "Semua".
    void exportsArePreviewedAndImported()
    {
        QFETCH(QByteArray, csv);
        QFETCH(int, existing);
        QFETCH(int, withoutPassword);
        QFETCH(QStringList, rows);
        openImport();
        if (QTest::currentTestFailed())
            return;
        home()->select(QStringLiteral("favorites"));
        const QString path = writeCsv(QStringLiteral("Chrome Passwords.csv"), csv);
        choose(path);

        QCOMPARE(importer()->stage(), QStringLiteral("preview"));
        QCOMPARE(textOf(QStringLiteral("importFileName")), QStringLiteral("Chrome Passwords.csv"));
        QCOMPARE(item(QStringLiteral("importStatNew"))->property("count").toInt(), int(rows.size()));
        QCOMPARE(item(QStringLiteral("importStatExisting"))->property("count").toInt(), existing);
        QCOMPARE(item(QStringLiteral("importStatNoPassword"))->property("count").toInt(), withoutPassword);
        QCOMPARE(listedRows(), rows);
        QCOMPARE(item(QStringLiteral("importList")) != nullptr, !rows.isEmpty());
        QQuickItem* start = item(QStringLiteral("importStart"));
        if (rows.isEmpty()) {
            QCOMPARE(start->property("label").toString(), QStringLiteral("Tidak ada yang baru"));
            QVERIFY(!start->property("active").toBool());
            click(QStringLiteral("importStart"));
            QTest::qWait(50);
            QCOMPARE(importer()->stage(), QStringLiteral("preview"));
            return;
        }
        QCOMPARE(start->property("label").toString(), QStringLiteral("Impor %1 login").arg(rows.size()));

        click(QStringLiteral("importStart"));
        QTRY_COMPARE(importer()->stage(), QStringLiteral("done"));
        QCOMPARE(textOf(QStringLiteral("importedText")), QStringLiteral("%1 login diimpor").arg(rows.size()));
        QCOMPARE(textOf(QStringLiteral("importNotice")),
                 QStringLiteral("File Chrome Passwords.csv berisi semua password dalam teks biasa, tanpa "
                                "enkripsi. Hapus sekarang."));
        QVERIFY(item(QStringLiteral("importDelete")));
        QTRY_VERIFY(!m_vault->saving());
        QVERIFY(m_toasts->isEmpty());

        // What reached the disk: a fresh controller opens the file with the old and the new logins.
        const QString dir = m_dir->path();
        VaultController reopened(std::make_shared<VaultStore>([dir] { return dir; }), m_clock);
        await(reopened.init());
        QVERIFY(await(reopened.unlock(kPassword)));
        QCOMPARE(reopened.entries().size(), rows.size() + 1);
        for (const QString& row : rows) {
            const QString title = row.section(QStringLiteral(" | "), 0, 0);
            QVERIFY2(std::any_of(reopened.entries().begin(), reopened.entries().end(),
                                 [&](const Entry& entry) { return entry.title() == title; }),
                     qPrintable(title));
        }

        click(QStringLiteral("importFinish"));
        QTRY_VERIFY(!dialogOpen());
        QVERIFY(QFile::exists(path));
        QTRY_COMPARE(home()->section(), QStringLiteral("all"));
    }

    void filesThatAreNotExportsStayAtTheIntro_data()
    {
        QTest::addColumn<QByteArray>("csv"); // "<missing>": no file at all
        QTest::addColumn<QString>("error");
        QTest::newRow("empty file") << QByteArray() << kNotAnExport;
        QTest::newRow("no password column")
            << QByteArray("name,url,username\nGitHub,github.com,budi\n") << kNotAnExport;
        QTest::newRow("not UTF-8") << QByteArray("name,password\nCaf\xe9 Sunda,kopi-123\n") << kNotAnExport;
        QTest::newRow("cannot be opened") << QByteArray("<missing>") << QString();
        QTest::newRow("encrypted Bitwarden export")
            << QByteArray("{\"encrypted\":true,\"passwordProtected\":true,\"salt\":\"c2FsdA==\",\"data\":\"2.a|b|c\"}")
            << QStringLiteral("File ini ekspor terenkripsi, jadi tidak bisa dibaca. Ekspor ulang dari Bitwarden "
                              "sebagai JSON tanpa enkripsi.");
    }

    // A file that is not an export shows the one message at the intro (an unreadable one shows
    // nothing); a cancelled file dialog keeps it; a valid export then clears it and goes on.
    void filesThatAreNotExportsStayAtTheIntro()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, error);
        openImport();
        if (QTest::currentTestFailed())
            return;
        const QString path = csv == "<missing>" ? m_csvDir->filePath(QStringLiteral("gone.csv"))
                                                : writeCsv(QStringLiteral("export.csv"), csv);
        choose(path);
        QCOMPARE(importer()->stage(), QStringLiteral("intro"));
        QCOMPARE(textOf(QStringLiteral("importError")), error.isEmpty() ? QStringLiteral("<hidden>") : error);

        importer()->chooseFile(QUrl());
        QVERIFY(!importer()->reading());
        QCOMPARE(importer()->stage(), QStringLiteral("intro"));
        QCOMPARE(importer()->errorMessage(), error);

        choose(writeCsv(QStringLiteral("chrome.csv"), kChrome));
        QCOMPARE(importer()->stage(), QStringLiteral("preview"));
        QCOMPARE(importer()->errorMessage(), QString());
    }

    // The real file dialog opens over the import dialog with the CSV filter (and Bitwarden's JSON); Escape cancels it
    // and leaves the intro as it was; a second Escape closes the import dialog like "Batal". Tab walks the intro's
    // buttons in reading order.
    void fileDialogOpensAndCancels()
    {
        openImport();
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(&m_window, Qt::Key_Tab);
        QTRY_VERIFY(item(QStringLiteral("importCancel"))->hasActiveFocus());
        QTest::keyClick(&m_window, Qt::Key_Tab);
        QTRY_VERIFY(item(QStringLiteral("importChoose"))->hasActiveFocus());

        QObject* fileDialog = m_root->findChild<QObject*>(QStringLiteral("importFileDialog"));
        QVERIFY(fileDialog);
        QCOMPARE(fileDialog->property("nameFilters").toStringList(),
                 (QStringList{QStringLiteral("CSV (*.csv)"), QStringLiteral("JSON Bitwarden (*.json)")}));
        QTest::keyClick(&m_window, Qt::Key_Space);
        QTRY_VERIFY(fileDialog->property("visible").toBool());
        QTest::qWait(200);
        QTest::keyClick(&m_window, Qt::Key_Escape);
        QTRY_VERIFY(!fileDialog->property("visible").toBool());
        QVERIFY(dialogOpen());
        QCOMPARE(importer()->stage(), QStringLiteral("intro"));

        QTest::keyClick(&m_window, Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen());
    }

    void deletingTheCsvFile_data()
    {
        QTest::addColumn<bool>("alreadyGone");
        QTest::newRow("there") << false;
        QTest::newRow("already removed") << true;
    }

    // "Hapus file CSV" deletes the file and the notice changes; a file already gone keeps the button
    // and says so in a toast.
    void deletingTheCsvFile()
    {
        QFETCH(bool, alreadyGone);
        openImport();
        if (QTest::currentTestFailed())
            return;
        const QString path = writeCsv(QStringLiteral("passwords.csv"), kChrome);
        choose(path);
        click(QStringLiteral("importStart"));
        QTRY_COMPARE(importer()->stage(), QStringLiteral("done"));
        if (alreadyGone)
            QVERIFY(QFile::remove(path));

        click(QStringLiteral("importDelete"));
        QTest::qWait(50);
        QVERIFY(!QFile::exists(path));
        if (alreadyGone) {
            QCOMPARE(lastToast(), QStringLiteral("Tidak bisa menghapus file. Hapus manual dari pengelola file."));
            QVERIFY(item(QStringLiteral("importDelete")));
            QVERIFY(textOf(QStringLiteral("importNotice")).startsWith(QStringLiteral("File passwords.csv berisi")));
        } else {
            QVERIFY(m_toasts->isEmpty());
            QVERIFY(!item(QStringLiteral("importDelete")));
            QCOMPARE(textOf(QStringLiteral("importNotice")), QStringLiteral("File CSV sudah dihapus."));
        }
    }

    // A save that fails during the import is reported, ends the busy state and leaves the vault file
    // as it was; the logins stay in the open vault, and the only other copy, the CSV file, is not
    // offered for deletion. (Every write fails: the window would soon write the logins by itself.)
    void failedSaveEndsTheImport()
    {
        openImport();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!m_vault->saving());
        const QByteArray before = vaultBytes();
        choose(writeCsv(QStringLiteral("passwords.csv"), kChrome));
        m_files->failUntilHealed(FaultyFileSystem::Step::writeDurably);
        click(QStringLiteral("importStart"));
        QTRY_COMPARE(lastToast(), kSaveFailed);
        QCOMPARE(importer()->busy(), false);
        QCOMPARE(importer()->stage(), QStringLiteral("done"));
        QCOMPARE(vaultBytes(), before);
        QCOMPARE(m_vault->entries().size(), qsizetype(3));
        QVERIFY(!item(QStringLiteral("importDelete")));
        QVERIFY(textOf(QStringLiteral("importNotice")).contains(QStringLiteral("jangan hapus file passwords.csv")));
    }

    void lockWhileWaitingChangesNothing_data()
    {
        QTest::addColumn<bool>("importing"); // else: while the file is read
        QTest::newRow("reading the file") << false;
        QTest::newRow("saving the import") << true;
    }

    // A lock while the file is read or the import is saved: afterwards nothing shows and the vault
    // stays locked; nothing is written but the import's own save and, as that failed, the controller's
    // one write of what the lock sealed, which keeps the logins for the next unlock.
    void lockWhileWaitingChangesNothing()
    {
        QFETCH(bool, importing);
        openImport();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!m_vault->saving());
        const QPointer<ImportDialogModel> model = importer();
        const QString path = writeCsv(QStringLiteral("passwords.csv"), kChrome);
        const int writesBefore = m_files->writes();
        if (importing) {
            choose(path);
            m_files->failNext(FaultyFileSystem::Step::writeDurably);
            model->importAll();
        } else {
            model->chooseFile(QUrl::fromLocalFile(path));
        }
        m_vault->lock();
        const int writes = writesBefore + (importing ? 2 : 0);
        QTRY_COMPARE(m_files->writes(), writes);
        QTest::qWait(300);
        QTRY_VERIFY(!m_vault->saving());
        QVERIFY(m_toasts->isEmpty());
        QCOMPARE(m_vault->status(), VaultStatus::locked);
        QCOMPARE(m_files->writes(), writes);
        QVERIFY(!m_vault->unsavedChanges());
        if (model) {
            QCOMPARE(model->stage(), QStringLiteral("intro"));
            QCOMPARE(model->newCount(), 0);
        }
        QVERIFY(QFile::exists(path));
        QVERIFY(await(m_vault->unlock(kPassword)));
        QCOMPARE(m_vault->entries().size(), qsizetype(importing ? 3 : 1));
    }

    // The same without the screen, which a lock takes away together with its dialog: the model itself
    // drops what arrives after the lock and forgets the preview.
    void modelAloneIgnoresResultsAfterALock_data() { lockWhileWaitingChangesNothing_data(); }

    void modelAloneIgnoresResultsAfterALock()
    {
        QFETCH(bool, importing);
        openImport();
        if (QTest::currentTestFailed())
            return;
        ImportDialogModel model;
        model.setVault(m_vault.get());
        const QString path = writeCsv(QStringLiteral("passwords.csv"), kChrome);
        model.chooseFile(QUrl::fromLocalFile(path));
        if (importing) {
            QTRY_COMPARE(model.stage(), QStringLiteral("preview"));
            m_files->failNext(FaultyFileSystem::Step::writeDurably);
            model.importAll();
            QVERIFY(model.busy());
        }
        m_vault->lock();
        QTest::qWait(300);
        QTRY_VERIFY(!m_vault->saving());
        QVERIFY(m_toasts->isEmpty());
        QCOMPARE(model.stage(), QStringLiteral("intro"));
        QCOMPARE(model.newCount(), 0);
        QCOMPARE(model.newEntries()->rowCount(), 0);
        QVERIFY(!model.busy() && !model.reading());
        // Opened again, the vault does not bring the dialog back to life.
        QVERIFY(await(m_vault->unlock(kPassword)));
        model.chooseFile(QUrl::fromLocalFile(path));
        QTest::qWait(200);
        QCOMPARE(model.stage(), QStringLiteral("intro"));
    }
};

QTEST_MAIN(TestImportDialog)
#include "tst_import_dialog.moc"

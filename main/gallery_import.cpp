#include "main/gallery_import.h"

#include "ui/dialogs/import_dialog.h"
#include "ui/screens/home_screen.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace ombrel {

namespace {

using namespace std::chrono_literals;

// Long enough for the dialog's transitions and a worker's reading of a small file.
constexpr auto kSettle = 450ms;

// A Chrome export of a dozen logins: one the gallery's vault holds, one without a password, and
// enough new ones to make the list scroll.
const QByteArray kChromeExport =
    "name,url,username,password,note\n"
    "klikbca.com,https://klikbca.com/,budi.santoso,bca12345,\n"
    "accounts.google.com,https://accounts.google.com/,budi.santoso@gmail.com,gm-Kuat-Sekali-99,\n"
    "shopee.co.id,https://shopee.co.id/buyer/login,budi.s,Belanja-Hemat-88,\n"
    "gojek.com,https://gojek.com/,0812345678,Ojek-Cepat-2024,\n"
    "kantor.atlassian.net,https://kantor.atlassian.net/login,budi@kantor.co.id,Jira-Sprint-Panjang-5,\n"
    "netflix.com,https://www.netflix.com/login,budi.santoso@gmail.com,Nf-Film-Malam-12,\n"
    "traveloka.com,https://www.traveloka.com/id-id/login,budi.santoso@gmail.com,Liburan-Bali-2025!,\n"
    "bpjs-kesehatan.go.id,https://daftar.bpjs-kesehatan.go.id/,3174012345670001,Sehat-Selalu-77,\n"
    "djponline.pajak.go.id,https://djponline.pajak.go.id/account/login,09.254.294.3-407.000,Pajak#Tahunan24,\n"
    "linkedin.com,https://www.linkedin.com/login,budi.santoso@gmail.com,Karier-Naik-Terus-3,\n"
    "spotify.com,https://accounts.spotify.com/,budi.santoso@gmail.com,,\n"
    "a-very-long-site-name-for-a-cooperative-savings-portal.example.co.id,"
    "https://a-very-long-site-name-for-a-cooperative-savings-portal.example.co.id/,"
    "budi.santoso.with.a.long.address@example-cooperative.co.id,Koperasi-Simpan-9,\n";

// Logins the gallery's vault already holds, and nothing else.
const QByteArray kKnownExport = "name,url,username,password\n"
                                "Bank BCA,https://klikbca.com,budi.santoso,bca12345\n"
                                "Netflix,netflix.com,budi.santoso@gmail.com,bca12345\n";

const QByteArray kNotAnExport = "Daftar belanja\ntelur, gula, kopi\n";

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

} // namespace

QCoro::Task<> showImportScenes(QQuickItem* root, std::function<void(const QString&)> grab)
{
    QTemporaryDir dir;
    auto* home = root->findChild<HomeScreenModel*>();
    QPointer<ImportDialogModel> importer = root->findChild<ImportDialogModel*>(QStringLiteral("importModel"));
    QObject* dialog = root->findChild<QObject*>(QStringLiteral("importDialog"));
    if (!home || !importer || !dialog || !dir.isValid())
        co_return;
    const QUrl notAnExport = QUrl::fromLocalFile(writeFile(dir, QStringLiteral("belanja.csv"), kNotAnExport));
    const QUrl chrome = QUrl::fromLocalFile(writeFile(dir, QStringLiteral("Chrome Passwords.csv"), kChromeExport));
    const QUrl known = QUrl::fromLocalFile(writeFile(dir, QStringLiteral("Chrome Passwords (1).csv"), kKnownExport));

    home->importEntries();
    importer->chooseFile(notAnExport);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("import-intro-error"));

    importer->chooseFile(chrome);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("import-preview"));

    importer->clear();
    importer->chooseFile(known);
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("import-preview-nothing-new"));

    importer->clear();
    importer->chooseFile(chrome);
    co_await QCoro::sleepFor(kSettle);
    if (importer)
        importer->importAll();
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("import-done"));

    if (importer)
        importer->deleteFile();
    co_await QCoro::sleepFor(kSettle);
    grab(QStringLiteral("import-done-deleted"));

    QMetaObject::invokeMethod(dialog, "close");
    co_await QCoro::sleepFor(kSettle);
}

} // namespace ombrel

#pragma once

#include "core/unlock/quick_unlock.h"
#include "ui/shell/app_export.h"

#include <QString>
#include <QStringList>

#include <exception>

namespace ombrel::texts {

// The one place where what core reports (codes, error types) becomes Indonesian text for the user.
// Core never words anything; screens take their texts from here, so the Linux wording (a fingerprint
// reader and a TPM chip, not a Mac's Touch ID) is decided once.

// Why fingerprint unlock could not be switched on.
[[nodiscard]] OMBREL_APP_EXPORT QString biometryError(BiometryError error);

// Lock screen outcomes.
inline const QString wrongMaster = QStringLiteral("Master password salah");
inline const QString pinLockedOut = QStringLiteral("3 kali salah PIN. Masukkan master password.");
inline const QString pinExpired = QStringLiteral("Sesi buka cepat berakhir. Masukkan master password.");
inline const QString fingerprintsChanged =
    QStringLiteral("Daftar sidik jari di komputer ini berubah. Masukkan master password.");
inline const QString fingerprintUnusable = QStringLiteral("Sidik jari tidak bisa dipakai saat ini.");
inline const QString fingerprintReset =
    QStringLiteral("Buka dengan sidik jari dimatikan karena daftar sidik jari berubah. Aktifkan lagi di Keamanan.");
// The vault file is missing, unreadable or not a vault any more: no password can help.
inline const QString vaultUnreadable = QStringLiteral("File vault rusak atau tidak bisa dibaca.");
// A create whose write failed: the vault does not exist yet, and the typed password is still there.
inline const QString createFailed =
    QStringLiteral("Vault gagal disimpan. Periksa izin folder dan ruang disk, lalu coba lagi.");

// A change that could not be written: it stays in memory and the next change writes it again.
inline const QString saveFailed = QStringLiteral(
    "Vault gagal disimpan. Periksa ruang disk dan izin folder; perubahan disimpan lagi saat berikutnya.");
// Another program (the command line, a sync tool) held the vault's write lock for too long.
inline const QString vaultBusy = QStringLiteral("Vault sedang dipakai program lain. Coba lagi sebentar lagi.");
// The file was sealed under another master password elsewhere; nothing was written over it.
inline const QString saveRefusedRekeyed =
    QStringLiteral("Master password vault diganti di tempat lain; perubahan belum disimpan.");
// The toast of a change that did not reach the disk, by what the write threw: one of the three above.
[[nodiscard]] OMBREL_APP_EXPORT QString saveFailure(const std::exception& error);

// Other writers, as the home screen tells of them: their changes merged into the open vault, and
// sync tools' conflict copies left beside it because they do not open with this vault's key
// ('Salinan konflik "a.tavo" tidak bisa dibuka …'; several names are listed with commas).
inline const QString mergedFromElsewhere = QStringLiteral("Perubahan dari tempat lain digabungkan.");
[[nodiscard]] OMBREL_APP_EXPORT QString unreadableConflictCopies(const QStringList& names);
// The lock screen while changes accepted before the lock wait, sealed, for the disk.
inline const QString pendingWhileLocked =
    QStringLiteral("Ada perubahan yang belum tersimpan; disimpan setelah vault dibuka.");
// Closing the window while a change is not on disk yet.
inline const QString closeUnsavedTitle = QStringLiteral("Tutup tanpa menyimpan?");
inline const QString closeUnsavedMessage =
    QStringLiteral("Perubahan terakhir belum tersimpan ke disk. Kalau ombrel ditutup sekarang, perubahan itu hilang.");
inline const QString closeUnsavedConfirm = QStringLiteral("Tutup tanpa menyimpan");

// The entry list when it has no row.
inline const QString vaultEmpty = QStringLiteral("Vault masih kosong");
inline const QString noResults = QStringLiteral("Tidak ada hasil");

// Copy toasts: from the list's shortcuts ("Password Gmail disalin · dihapus dalam 30 detik") and from
// the detail's buttons ("Password disalin · dihapus dari clipboard dalam 30 detik").
[[nodiscard]] inline QString copiedFromList(const QString& label, const QString& title)
{
    return label + u' ' + title + QStringLiteral(" disalin · dihapus dalam 30 detik");
}
[[nodiscard]] inline QString copiedFromDetail(const QString& label)
{
    return label + QStringLiteral(" disalin · dihapus dari clipboard dalam 30 detik");
}

// Generator view and health view.
inline const QString generatorCopied = QStringLiteral("Disalin · dihapus dari clipboard dalam 30 detik");
inline const QString breachCheckIdle = QStringLiteral("Cek kebocoran");
inline const QString breachCheckStarting = QStringLiteral("Memeriksa…");
// "Memeriksa 3/12": 3 of 12 passwords looked up.
[[nodiscard]] OMBREL_APP_EXPORT QString breachCheckProgress(int done, int total);
// "2 password ditemukan di data bocor" after a check that found some; "Tidak ada password yang bocor" otherwise.
[[nodiscard]] OMBREL_APP_EXPORT QString breachCheckFound(int breached);
inline const QString breachCheckFailed = QStringLiteral("Gagal terhubung. Periksa koneksi internet.");

// Import dialog.
// Any format error of a chosen file (empty, no password column, not UTF-8, too large).
inline const QString importNotAnExport =
    QStringLiteral("File ini bukan ekspor password (kolom \"password\" tidak ditemukan).");
// An encrypted export (Bitwarden's, under its own password or the account's): it cannot be read here.
inline const QString importEncrypted = QStringLiteral(
    "File ini ekspor terenkripsi, jadi tidak bisa dibaca. Ekspor ulang dari Bitwarden sebagai JSON tanpa enkripsi.");
inline const QString importDeleteFailed =
    QStringLiteral("Tidak bisa menghapus file. Hapus manual dari pengelola file.");
inline const QString importCsvDeleted = QStringLiteral("File CSV sudah dihapus.");
// "Impor 3 login", or "Tidak ada yang baru" when nothing is new.
[[nodiscard]] OMBREL_APP_EXPORT QString importButton(int newCount);
// "3 login diimpor".
[[nodiscard]] OMBREL_APP_EXPORT QString importedCount(int count);
// The done stage's notice while the CSV file is still there.
[[nodiscard]] OMBREL_APP_EXPORT QString importCsvInClear(const QString& fileName);
// The same notice when the import could not be saved: the file is the only copy on disk.
[[nodiscard]] OMBREL_APP_EXPORT QString importKeepCsv(const QString& fileName);

// Security view.
inline const QString fingerprintGuarded = QStringLiteral("Aktif · kunci dijaga chip TPM, hanya sidik jari");
inline const QString checkingFingerprint = QStringLiteral("Memeriksa…");
inline const QString fingerprintReady = QStringLiteral("Buka ombrel dengan sidik jari, juga saat baru dibuka");
inline const QString fingerprintEnabled = QStringLiteral("Sidik jari aktif");
inline const QString pinUnset = QStringLiteral("Belum diatur");
inline const QString pinActive = QStringLiteral("Aktif selama ombrel terbuka · 3 kali salah, master password wajib");
inline const QString pinRemovalWithFingerprint =
    QStringLiteral("Saat sidik jari tidak bisa dipakai, kamu perlu master password.");
inline const QString pinRemovalMasterOnly = QStringLiteral("Setiap vault terkunci, kamu perlu master password.");
inline const QString pinTooEasy = QStringLiteral("Terlalu mudah ditebak (mis. 123456 atau 111111)");
inline const QString pinMismatch = QStringLiteral("PIN tidak sama");
inline const QString pinSaved = QStringLiteral("PIN disimpan");
inline const QString wrongCurrentMaster = QStringLiteral("Master password saat ini salah");
// The check of the current password itself failed (it could not be derived): nothing changed.
inline const QString masterCheckFailed = QStringLiteral("Master password gagal diperiksa. Coba lagi.");
inline const QString masterChanged = QStringLiteral("Master password diganti");

// One-time codes (editor field and detail row).
// Why a typed secret cannot be used, or empty when the text is empty or usable.
[[nodiscard]] OMBREL_APP_EXPORT QString totpProblemOf(const QString& secret);
// The detail's row for a stored secret that gives no code (written elsewhere, or imported as it was).
inline const QString totpUnusable = QStringLiteral("Kunci 2FA tidak bisa dipakai. Buka Edit untuk memperbaikinya.");
// "Berganti dalam 17 detik".
[[nodiscard]] OMBREL_APP_EXPORT QString totpCountdown(int secondsLeft);

// Export (security view).
inline const QString exportConfirmTitle = QStringLiteral("Ekspor tanpa enkripsi?");
inline const QString exportConfirmMessage =
    QStringLiteral("File ekspor tidak dienkripsi: semua password, catatan, dan kunci 2FA bisa dibaca siapa pun yang "
                   "membuka file itu. Simpan di tempat aman dan hapus setelah dipakai.");
inline const QString exportConfirmButton = QStringLiteral("Ekspor");
inline const QString exportExists = QStringLiteral("File itu sudah ada. Pilih nama lain.");
inline const QString exportFailed = QStringLiteral("File tidak bisa ditulis. Coba folder lain.");
// "12 entri diekspor · file tidak dienkripsi, hapus setelah dipakai".
[[nodiscard]] OMBREL_APP_EXPORT QString exportDone(int count);

} // namespace ombrel::texts

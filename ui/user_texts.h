#pragma once

#include "core/unlock/quick_unlock.h"
#include "ui/app_export.h"

#include <QString>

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

// --- Security view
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

} // namespace ombrel::texts

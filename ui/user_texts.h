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

} // namespace ombrel::texts

#include "ui/shell/user_texts.h"

#include "core/base/errors.h"
#include "core/tools/totp.h"
#include "core/vault/vault_store.h"

namespace ombrel::texts {

QString biometryError(BiometryError error)
{
    switch (error) {
    case BiometryError::notEnrolled:
        return QStringLiteral("Belum ada sidik jari terdaftar di komputer ini.");
    case BiometryError::notAvailable:
        return QStringLiteral("Pemindai sidik jari tidak tersedia saat ini (mis. laptop tertutup).");
    case BiometryError::lockout:
        return QStringLiteral("Sidik jari terkunci sementara. Buka dengan master password dulu.");
    case BiometryError::cancelled:
        return QStringLiteral("Dibatalkan.");
    case BiometryError::noSecureKeyStore:
        return QStringLiteral("Chip TPM tidak tersedia di komputer ini.");
    case BiometryError::noKeyring:
        return QStringLiteral(
            "Keyring login tidak tersedia. Buka dengan sidik jari butuh keyring (mis. GNOME Keyring atau KWallet).");
    case BiometryError::failed:
        break;
    }
    return QStringLiteral("Sidik jari gagal.");
}

QString saveFailure(const std::exception& error)
{
    if (dynamic_cast<const LockTimeoutError*>(&error))
        return vaultBusy;
    if (dynamic_cast<const RekeyedElsewhereError*>(&error))
        return saveRefusedRekeyed;
    return saveFailed;
}

QString unreadableConflictCopies(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted.append(u'"' + name + u'"');
    return QStringLiteral("Salinan konflik ") + quoted.join(QStringLiteral(", ")) +
           QStringLiteral(" tidak bisa dibuka dengan master password ini dan dibiarkan di folder vault.");
}

// Generator view and health view.

QString breachCheckProgress(int done, int total)
{
    return QStringLiteral("Memeriksa %1/%2").arg(done).arg(total);
}

QString breachCheckFound(int breached)
{
    if (breached > 0)
        return QString::number(breached) + QStringLiteral(" password ditemukan di data bocor");
    return QStringLiteral("Tidak ada password yang bocor");
}

// Import dialog.
QString importButton(int newCount)
{
    return newCount > 0 ? QStringLiteral("Impor %1 login").arg(newCount) : QStringLiteral("Tidak ada yang baru");
}

QString importedCount(int count)
{
    return QStringLiteral("%1 login diimpor").arg(count);
}

QString importCsvInClear(const QString& fileName)
{
    return QStringLiteral("File ") + fileName +
           QStringLiteral(" berisi semua password dalam teks biasa, tanpa enkripsi. Hapus sekarang.");
}

QString importKeepCsv(const QString& fileName)
{
    return QStringLiteral("Vault belum tersimpan, jadi jangan hapus file ") + fileName +
           QStringLiteral(" dulu. Login di dalamnya baru aman setelah vault berhasil disimpan.");
}

// One-time codes.
QString totpProblemOf(const QString& secret)
{
    if (secret.trimmed().isEmpty())
        return {};
    const std::optional<TotpProblem> problem = TotpSpec::parse(secret).problem;
    if (!problem)
        return {};
    switch (*problem) {
    case TotpProblem::notBase32:
        return QStringLiteral("Kunci harus berupa Base32: huruf A–Z dan angka 2–7.");
    case TotpProblem::tooShort:
        return QStringLiteral("Kunci terlalu pendek. Salin kunci lengkapnya dari situs (min. 16 karakter).");
    case TotpProblem::notTotp:
        return QStringLiteral("Tempel alamat otpauth://totp/… atau kunci Base32 dari situs.");
    case TotpProblem::missingSecret:
        return QStringLiteral("Alamat otpauth ini tidak memuat kunci (secret).");
    case TotpProblem::badAlgorithm:
        return QStringLiteral("Algoritma tidak didukung. Yang didukung: SHA1, SHA256, SHA512.");
    case TotpProblem::badDigits:
        return QStringLiteral("Jumlah digit harus 6, 7, atau 8.");
    case TotpProblem::badPeriod:
        return QStringLiteral("Periode kode harus 1 sampai 3600 detik.");
    }
    return {};
}

QString totpCountdown(int secondsLeft)
{
    return QStringLiteral("Berganti dalam %1 detik").arg(secondsLeft);
}

// Export.
QString exportDone(int count)
{
    return QStringLiteral("%1 entri diekspor · file tidak dienkripsi, hapus setelah dipakai").arg(count);
}

} // namespace ombrel::texts

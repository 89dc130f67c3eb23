#pragma once

#include <QString>

// The texts of the host's own fingerprint prompt. The host does not link the App library, so its few
// texts live here rather than beside the App's.
namespace ombrel::prompt_texts {

inline const QString title = QStringLiteral("Sidik jari");
// "Sentuh pemindai sidik jari untuk membuka vault."
[[nodiscard]] inline QString request(const QString& reason)
{
    return QStringLiteral("Sentuh pemindai sidik jari untuk ") + reason + u'.';
}
inline const QString cancel = QStringLiteral("Batal");

// Hints while the prompt keeps waiting.
inline const QString noMatch = QStringLiteral("Sidik jari tidak cocok. Coba lagi.");
inline const QString retryScan = QStringLiteral("Sentuh pemindai sekali lagi.");
inline const QString swipeTooShort = QStringLiteral("Usapan terlalu pendek. Coba lagi.");
inline const QString fingerNotCentered = QStringLiteral("Letakkan jari di tengah pemindai.");
inline const QString removeAndRetry = QStringLiteral("Angkat jari, lalu sentuh lagi.");

} // namespace ombrel::prompt_texts

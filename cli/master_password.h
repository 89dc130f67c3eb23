#pragma once

#include <QString>

#include <optional>

namespace ombrel::cli {

// The rules a new master password must pass (the same as when the vault is set up in the app):
// at least kMinMasterLength UTF-16 code units and rated fair or better. Returns why a password is
// refused, or nothing when it passes.
inline constexpr qsizetype kMinMasterLength = 10;
[[nodiscard]] std::optional<QString> masterPasswordProblem(const QString& password);

} // namespace ombrel::cli

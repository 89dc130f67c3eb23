#include "cli/master_password.h"

#include "core/tools/strength.h"

namespace ombrel::cli {

std::optional<QString> masterPasswordProblem(const QString& password)
{
    if (password.size() < kMinMasterLength)
        return QStringLiteral("the master password must have at least %1 characters").arg(kMinMasterLength);
    if (strengthIndex(estimateStrength(password)) < strengthIndex(Strength::fair))
        return QStringLiteral("the master password is too easy to guess");
    return std::nullopt;
}

} // namespace ombrel::cli

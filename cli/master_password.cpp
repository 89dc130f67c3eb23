#include "cli/master_password.h"

namespace ombrel::cli {

std::optional<QString> masterPasswordProblem(const QString& password)
{
    if (password.size() < kMinMasterLength)
        return QStringLiteral("the master password must have at least %1 characters").arg(kMinMasterLength);
    // TODO: also refuse a password that estimateStrength rates below fair, once the strength
    // estimator is part of core.
    return std::nullopt;
}

} // namespace ombrel::cli

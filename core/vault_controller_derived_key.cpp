#include "core/base/hkdf.h"
#include "core/vault_controller.h"

namespace ombrel {

std::optional<SecureBytes> VaultController::derivedKey(QByteArrayView purpose) const
{
    if (m_status != VaultStatus::unlocked || !m_key)
        return std::nullopt;
    return hkdfSha256(m_key->view(), "ombrel derived key", purpose, 32);
}

} // namespace ombrel

#include "main/root_model.h"

namespace ombrel {

RootModel::RootModel(VaultController* vault, QObject* parent) : QObject(parent), m_vault(vault) {}

QString RootModel::keyFor(VaultStatus status)
{
    switch (status) {
    case VaultStatus::loading:
        return QStringLiteral("loading");
    case VaultStatus::needsSetup:
        return QStringLiteral("setup");
    case VaultStatus::locked:
        return QStringLiteral("locked");
    case VaultStatus::unlocked:
        return QStringLiteral("home");
    }
    return QStringLiteral("loading");
}

void RootModel::update(VaultStatus status)
{
    const QString key = keyFor(status);
    if (key != m_screenKey) {
        m_screenKey = key;
        Q_EMIT screenKeyChanged();
    }
    Q_EMIT notified();
}

} // namespace ombrel

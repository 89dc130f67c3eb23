#include "main/root_model.h"

#include <QQmlEngine>
#include <QTimer>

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

void RootModel::screenDiscarded()
{
    // Deferred: the screen's items are deleted after this call returns.
    QTimer::singleShot(0, this, [this] {
        QQmlEngine* engine = qmlEngine(this);
        if (!engine)
            engine = qobject_cast<QQmlEngine*>(parent()); // created by the start-up code, owned by the engine
        if (engine)
            engine->collectGarbage();
    });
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

void RootModel::setBrowser(browser::BrowserService* browser)
{
    if (m_browser == browser)
        return;
    m_browser = browser;
    Q_EMIT browserChanged();
}

} // namespace ombrel

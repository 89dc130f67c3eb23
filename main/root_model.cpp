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

void RootModel::screenDiscarded(QQuickWindow* window)
{
    // One collection covers every screen discarded before it runs.
    if (m_collectPending)
        return;
    m_collectPending = true;
    const auto collect = [this] {
        if (!m_collectPending)
            return;
        m_collectPending = false;
        QQmlEngine* engine = qmlEngine(this);
        if (!engine)
            engine = qobject_cast<QQmlEngine*>(parent()); // created by the start-up code, owned by the engine
        if (engine)
            engine->collectGarbage();
    };
    // The screen's items are deleted after this call returns, so the collection is deferred. A full
    // collection takes tens of milliseconds with a large vault open: run before the next frame, it
    // would hold back the last frame of the cross-fade that discarded the screen. So it runs once
    // that frame is synchronized (the render thread draws it meanwhile), or after a short while when
    // no frame comes (a hidden window draws none).
    const bool drawing = window && window->isExposed();
    if (drawing)
        connect(window, &QQuickWindow::afterSynchronizing, this, collect,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(drawing ? kCollectAtLatest : std::chrono::milliseconds(0), this, collect);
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

#include "native/system_host.h"

#include "channel/system_channel.h"

#include <QPointer>

namespace ombrel {

SystemHost::SystemHost(channel::Messenger* hostEnd, Services services, QObject* parent)
    : QObject(parent), m_channel(hostEnd, QString::fromLatin1(system_channel::kName)),
      m_clipboard(services.clipboard, services.waylandClipboard), m_fingerprint(std::move(services.fingerprint)),
      m_dispatch(m_clipboard, *m_fingerprint), m_observers(services.systemBus, std::move(services.sessionBus))
{
    m_channel.setHandler(m_dispatch.handler());
    connect(&m_observers, &LockObservers::lockRequested, this, [this](quint64 lock) { (void)forwardLock(lock); });
}

QCoro::Task<> SystemHost::forwardLock(quint64 lock)
{
    const QPointer<SystemHost> self(this);
    // The app answers once it has locked, after the calls it made while locking (the clipboard's
    // clear) were sent; those reach this side's handler first. Any answer counts, "not implemented"
    // from an app that is gone included.
    auto locking = m_channel.invoke(QString::fromLatin1(system_channel::method::lock));
    co_await locking;
    if (self)
        self->m_observers.lockHandled(lock);
}

SystemHost::~SystemHost()
{
    // Calls still waiting for the fingerprint services are answered "not implemented" when their
    // responders go; the dispatch and services go with this object.
    m_channel.setHandler({});
}

} // namespace ombrel

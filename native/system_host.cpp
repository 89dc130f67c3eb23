#include "native/system_host.h"

#include "channel/system_channel.h"

namespace ombrel {

SystemHost::SystemHost(channel::Messenger* hostEnd, Services services, QObject* parent)
    : QObject(parent), m_channel(hostEnd, QString::fromLatin1(system_channel::kName)),
      m_clipboard(services.clipboard, services.waylandClipboard), m_fingerprint(std::move(services.fingerprint)),
      m_dispatch(m_clipboard, *m_fingerprint),
      m_observers(std::move(services.systemBus), std::move(services.sessionBus))
{
    m_channel.setHandler(m_dispatch.handler());
    connect(&m_observers, &LockObservers::lockRequested, this, [this] {
        // Sent, not awaited: the app answers null, and nothing here depends on it.
        (void)m_channel.invoke(QString::fromLatin1(system_channel::method::lock));
    });
}

SystemHost::~SystemHost()
{
    // Calls still waiting for the fingerprint services are answered "not implemented" when their
    // responders go; the dispatch and services go with this object.
    m_channel.setHandler({});
}

} // namespace ombrel

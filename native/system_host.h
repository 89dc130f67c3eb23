#pragma once

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "native/fingerprint_services.h"
#include "native/host_dispatch.h"
#include "native/lock_observers.h"
#include "native/reconnecting_bus.h"
#include "native/secret_clipboard.h"

#include <QDBusConnection>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

class QClipboard;

namespace ombrel {

// The host's end of the system channel with everything behind it: the dispatch of the app's calls to
// the secret clipboard and the fingerprint services, and the lock observers, each of which calls
// "lock" on the app (null argument). The app's answer tells the observers that lock is through, so a
// sleep waits for it (and for the clipboard's clear the app sent before answering).
//
// Does not own the messenger, which must outlive it. Main thread only.
class SystemHost : public QObject {
public:
    struct Services {
        QClipboard* clipboard = nullptr;
        bool waylandClipboard = false;
        // May be null (no system bus); must outlive the host.
        ReconnectingBus* systemBus = nullptr;
        QDBusConnection sessionBus{QString()};
        std::unique_ptr<FingerprintServices> fingerprint = std::make_unique<NoFingerprintServices>();
    };

    SystemHost(channel::Messenger* hostEnd, Services services, QObject* parent = nullptr);
    ~SystemHost() override;

    [[nodiscard]] QtSecretClipboard& clipboard() { return m_clipboard; }
    [[nodiscard]] LockObservers& lockObservers() { return m_observers; }

private:
    QCoro::Task<> forwardLock(quint64 lock);

    channel::MethodChannel m_channel;
    QtSecretClipboard m_clipboard;
    std::unique_ptr<FingerprintServices> m_fingerprint;
    HostDispatch m_dispatch;
    LockObservers m_observers;
};

} // namespace ombrel

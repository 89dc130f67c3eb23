#pragma once

#include "channel/messenger_abi.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace ombrel::channel {

namespace detail {
struct IncomingMessage;
} // namespace detail

// The answer to one message a Messenger handler received. Copies share that one answer: the first
// reply() sends it, later ones do nothing. When the last copy goes away unanswered, the sender gets
// the empty reply ("not answered"), so a dropped message is still answered exactly once. A Responder
// needs no Messenger: a handler may keep it and answer later, even after its messenger is gone.
class Responder {
public:
    explicit Responder(std::shared_ptr<detail::IncomingMessage> message);

    // Sends the reply bytes (empty means "not answered"); false when the message was answered before.
    bool reply(const QByteArray& bytes) const;
    [[nodiscard]] bool answered() const;

private:
    std::shared_ptr<detail::IncomingMessage> m_message;
};

// One side's end of the messenger of channel/messenger_abi.h, in C++. It sends messages to the peer
// it is attached to and hands messages from the peer to the handler registered for their channel.
//
// Threads: lives on the application's main thread and needs a QCoreApplication with a running event
// loop. Handlers run from the event loop, never inside the peer's deliver call; replies reach send()'s
// caller through the event loop too, never inside the call that sent them.
//
// Failures: a message on a channel without a handler, one the handler drops, and one sent while no
// peer is attached are all answered with the empty reply. Destroying the messenger detaches it from
// its peer and answers every message still queued for its handlers with the empty reply; calls it
// sent and the peer has not answered yet still complete when the peer answers them.
class Messenger : public QObject {
public:
    using Handler = std::function<void(QByteArray message, Responder responder)>;

    explicit Messenger(QObject* parent = nullptr);
    ~Messenger() override;
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // This side's port, for the peer to attach. Valid as long as this messenger lives.
    [[nodiscard]] OmbrelPort port();
    // Sends from now on to the peer's port (a copy is kept), after detaching from any earlier peer.
    // False, and nothing attached, when the port has another ABI version or no deliver function.
    // Attachment must be mutual (the peer attaches this side's port too, as connectLoopback does):
    // a side tells only the peer it is attached to that it goes away.
    bool attach(const OmbrelPort& peer);
    // Tells the peer this side is going away and stops sending to it.
    void detach();
    [[nodiscard]] bool isAttached() const { return m_peer.deliver != nullptr; }

    // Installs the handler for messages on the channel, replacing any earlier one; an empty handler
    // removes it. Exceptions thrown by a handler are swallowed (its message is then answered empty,
    // unless it answered before throwing).
    void setHandler(const QString& channel, Handler handler);

    // Sends one message and waits for its reply: the reply bytes, empty when the message was not
    // answered. Starts sending at once; dropping the task leaves the reply unseen.
    [[nodiscard]] QCoro::Task<QByteArray> send(QString channel, QByteArray message);

private:
    static void deliverThunk(void* context, const char* channel, const uint8_t* message, size_t length,
                             OmbrelReplyFn reply, void* replyContext);
    static void detachThunk(void* context);
    void dispatch(const QString& channel, const QByteArray& message, const Responder& responder);

    OmbrelPort m_peer{};
    QHash<QString, Handler> m_handlers;
};

// Attaches two messengers to each other in this process (the loopback of tests and of the fake host).
// The App library running without the executable needs no loopback: a messenger attached to nothing
// answers every call it sends "not answered".
void connectLoopback(Messenger& a, Messenger& b);

} // namespace ombrel::channel

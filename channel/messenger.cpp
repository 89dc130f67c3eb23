#include "channel/messenger.h"

#include "channel/codec.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <utility>

namespace ombrel::channel {

namespace detail {

// A message received from the peer, until it is answered. The peer's reply function is called exactly
// once: by the first reply(), or with the empty reply when the last Responder lets go unanswered.
struct IncomingMessage {
    IncomingMessage(OmbrelReplyFn reply, void* replyContext) : m_reply(reply), m_replyContext(replyContext) {}
    IncomingMessage(const IncomingMessage&) = delete;
    IncomingMessage& operator=(const IncomingMessage&) = delete;
    ~IncomingMessage() { answer({}); }

    bool answer(const QByteArray& bytes)
    {
        const OmbrelReplyFn reply = std::exchange(m_reply, nullptr);
        if (reply == nullptr)
            return false;
        reply(m_replyContext, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        return true;
    }

    [[nodiscard]] bool answered() const { return m_reply == nullptr; }

private:
    OmbrelReplyFn m_reply;
    void* m_replyContext;
};

} // namespace detail

namespace {

// The waiting side of one sent message. The reply is stored and the waiting coroutine resumed from
// the event loop only, so a reply that arrives inside deliver() still reaches the caller later.
struct PendingReply {
    QByteArray bytes;
    bool ready = false;
    std::coroutine_handle<> waiter;
};

struct ReplyAwaiter {
    std::shared_ptr<PendingReply> state;

    [[nodiscard]] bool await_ready() const noexcept { return state->ready; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
    QByteArray await_resume() { return std::move(state->bytes); }
};

void completeLater(std::shared_ptr<PendingReply> state, QByteArray bytes)
{
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT_X(app != nullptr, "Messenger", "needs a QCoreApplication");
    QMetaObject::invokeMethod(
        app,
        [state = std::move(state), bytes = std::move(bytes)]() mutable {
            state->bytes = std::move(bytes);
            state->ready = true;
            if (std::coroutine_handle<> waiter = std::exchange(state->waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

// The reply context handed to the peer with each message; freed by the one reply call.
struct ReplyContext {
    std::shared_ptr<PendingReply> state;
};

void replyThunk(void* context, const uint8_t* reply, size_t length)
{
    std::unique_ptr<ReplyContext> owned(static_cast<ReplyContext*>(context));
    QByteArray bytes;
    if (reply != nullptr && length > 0)
        bytes = QByteArray(reinterpret_cast<const char*>(reply), qsizetype(length));
    completeLater(std::move(owned->state), std::move(bytes));
}

} // namespace

Responder::Responder(std::shared_ptr<detail::IncomingMessage> message) : m_message(std::move(message)) {}

bool Responder::reply(const QByteArray& bytes) const
{
    return m_message->answer(bytes);
}

bool Responder::answered() const
{
    return m_message->answered();
}

Messenger::Messenger(QObject* parent) : QObject(parent) {}

Messenger::~Messenger()
{
    // Messages still queued for dispatch are dropped with the object's posted events; their
    // IncomingMessage then answers them empty.
    detach();
}

OmbrelPort Messenger::port()
{
    OmbrelPort port{};
    port.abiVersion = OMBREL_MESSENGER_ABI_VERSION;
    port.context = this;
    port.deliver = &Messenger::deliverThunk;
    port.detach = &Messenger::detachThunk;
    return port;
}

bool Messenger::attach(const OmbrelPort& peer)
{
    detach();
    if (peer.abiVersion != OMBREL_MESSENGER_ABI_VERSION || peer.deliver == nullptr)
        return false;
    m_peer = peer;
    return true;
}

void Messenger::detach()
{
    const OmbrelPort peer = std::exchange(m_peer, OmbrelPort{});
    if (peer.deliver != nullptr && peer.detach != nullptr)
        peer.detach(peer.context);
}

void Messenger::setHandler(const QString& channel, Handler handler)
{
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

QCoro::Task<QByteArray> Messenger::send(QString channel, QByteArray message)
{
    auto state = std::make_shared<PendingReply>();
    if (isAttached()) {
        const QByteArray name = channel.toUtf8();
        auto* context = new ReplyContext{state};
        m_peer.deliver(m_peer.context, name.constData(), reinterpret_cast<const uint8_t*>(message.constData()),
                       size_t(message.size()), &replyThunk, context);
        wipeEncoded(message); // the peer has its own copy now
    } else {
        completeLater(state, {});
    }
    // Nothing of this messenger is touched after the suspension: it may be gone by the time the
    // reply arrives. (A named awaiter: GCC 12 destroys a braced temporary in a co_await twice.)
    ReplyAwaiter awaiter{std::move(state)};
    QByteArray reply = co_await awaiter;
    co_return reply;
}

void Messenger::deliverThunk(void* context, const char* channel, const uint8_t* message, size_t length,
                             OmbrelReplyFn reply, void* replyContext)
{
    auto* self = static_cast<Messenger*>(context);
    auto incoming = std::make_shared<detail::IncomingMessage>(reply, replyContext);
    QString name = QString::fromUtf8(channel);
    QByteArray bytes;
    if (message != nullptr && length > 0)
        bytes = QByteArray(reinterpret_cast<const char*>(message), qsizetype(length));
    // Queued on this messenger: if it is destroyed first, Qt drops the event with its functor and the
    // last reference to the message answers it empty.
    QMetaObject::invokeMethod(
        self,
        [self, name = std::move(name), bytes = std::move(bytes), incoming = std::move(incoming)]() mutable {
            self->dispatch(name, bytes, Responder(std::move(incoming)));
            wipeEncoded(bytes);
        },
        Qt::QueuedConnection);
}

void Messenger::detachThunk(void* context)
{
    static_cast<Messenger*>(context)->m_peer = OmbrelPort{};
}

void Messenger::dispatch(const QString& channel, const QByteArray& message, const Responder& responder)
{
    const auto it = m_handlers.constFind(channel);
    if (it == m_handlers.cend())
        return; // the responder's last copy answers empty
    // A copy: the handler may replace or remove itself while it runs.
    const Handler handler = it.value();
    try {
        handler(message, responder);
    } catch (...) {
        // An exception must not unwind into the event loop; the message is answered empty below
        // unless the handler kept or used its responder.
    }
}

void connectLoopback(Messenger& a, Messenger& b)
{
    a.attach(b.port());
    b.attach(a.port());
}

} // namespace ombrel::channel

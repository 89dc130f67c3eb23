#pragma once

#include "channel/codec.h"
#include "channel/messenger.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace ombrel::channel {

// The answer to one incoming call. Copies share it: the first success(), error() or notImplemented()
// sends it and returns true; later ones do nothing and return false. A call whose last MethodResponder
// goes away unanswered gets "not implemented". It may be kept and answered later (asynchronously).
class MethodResponder {
public:
    explicit MethodResponder(Responder responder) : m_responder(std::move(responder)) {}

    bool success(const Value& value = {}) const { return send(Reply::success(value)); }
    bool error(const QString& code, const QString& message = {}, const Value& details = {}) const
    {
        return send(Reply::error(code, message, details));
    }
    bool notImplemented() const { return send(Reply::notImplemented()); }
    bool send(const Reply& reply) const;
    [[nodiscard]] bool answered() const { return m_responder.answered(); }

private:
    Responder m_responder;
};

// One named method channel over a Messenger: calls (a method name and one Value) go out and come in
// encoded, and each is answered exactly once with a Reply.
//
// Does not own the messenger; when the messenger is gone, calls are answered "not implemented" and
// setHandler does nothing. Main thread only, like the messenger.
class MethodChannel {
public:
    MethodChannel(Messenger* messenger, QString name);

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] Messenger* messenger() const { return m_messenger; }

    // Calls the method on the other side and waits for its one reply. A reply that does not decode
    // becomes the error "malformed_reply". Starts at once; dropping the task only leaves the reply unseen.
    [[nodiscard]] QCoro::Task<Reply> invoke(QString method, Value argument = {}) const;

    // Installs the handler for incoming calls on this channel (replacing any earlier one on the same
    // messenger and name; an empty function removes it). A call that does not decode is answered with
    // the error "malformed_call" without reaching the handler.
    using Handler = std::function<void(MethodCall call, MethodResponder responder)>;
    void setHandler(Handler handler) const;

private:
    QPointer<Messenger> m_messenger;
    QString m_name;
};

} // namespace ombrel::channel

#include "channel/method_channel.h"

namespace ombrel::channel {

namespace {

QCoro::Task<Reply> decodeWhenAnswered(QCoro::Task<QByteArray> sending)
{
    QByteArray bytes = co_await std::move(sending);
    try {
        Reply reply = decodeReply(bytes);
        wipeEncoded(bytes);
        co_return reply;
    } catch (const CodecError& error) {
        wipeEncoded(bytes);
        co_return Reply::error(QStringLiteral("malformed_reply"), QString::fromUtf8(error.what()));
    }
}

QCoro::Task<Reply> answeredAtOnce(Reply reply)
{
    co_return reply;
}

} // namespace

bool MethodResponder::send(const Reply& reply) const
{
    QByteArray bytes;
    try {
        bytes = encodeReply(reply);
    } catch (const CodecError& error) {
        bytes = encodeReply(Reply::error(QStringLiteral("malformed_reply"), QString::fromUtf8(error.what())));
    }
    const bool sent = m_responder.reply(bytes);
    wipeEncoded(bytes);
    return sent;
}

MethodChannel::MethodChannel(Messenger* messenger, QString name) : m_messenger(messenger), m_name(std::move(name)) {}

QCoro::Task<Reply> MethodChannel::invoke(QString method, Value argument) const
{
    QByteArray message;
    try {
        message = encodeCall(MethodCall{std::move(method), std::move(argument)});
    } catch (const CodecError& error) {
        return answeredAtOnce(Reply::error(QStringLiteral("malformed_call"), QString::fromUtf8(error.what())));
    }
    if (m_messenger.isNull())
        return answeredAtOnce(Reply::notImplemented());
    return decodeWhenAnswered(m_messenger->send(m_name, std::move(message)));
}

void MethodChannel::setHandler(Handler handler) const
{
    if (m_messenger.isNull())
        return;
    if (!handler) {
        m_messenger->setHandler(m_name, {});
        return;
    }
    m_messenger->setHandler(m_name, [handler = std::move(handler)](QByteArray message, Responder responder) {
        MethodCall call;
        try {
            call = decodeCall(message);
        } catch (const CodecError& error) {
            MethodResponder(responder).error(QStringLiteral("malformed_call"), QString::fromUtf8(error.what()));
            return;
        }
        handler(std::move(call), MethodResponder(std::move(responder)));
    });
}

} // namespace ombrel::channel

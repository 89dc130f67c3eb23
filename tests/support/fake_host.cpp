#include "tests/support/fake_host.h"

#include "channel/system_channel.h"

#include <QTimer>

#include <stdexcept>

namespace ombrel::test {

namespace sc = system_channel;

struct FakeHost::Behaviour {
    enum class Kind { script, drop, hold, delayed };
    Kind kind = Kind::script;
    Script script;                      // script, delayed
    std::chrono::milliseconds delay{0}; // delayed
};

FakeHost::FakeHost() : m_app(std::make_unique<channel::Messenger>()), m_host(std::make_unique<channel::Messenger>())
{
    channel::connectLoopback(*m_app, *m_host);
    channel::MethodChannel(m_host.get(), QString::fromLatin1(sc::kName))
        .setHandler([this](MethodCall call, channel::MethodResponder responder) {
            handle(std::move(call), std::move(responder));
        });
}

FakeHost::~FakeHost()
{
    // Held calls are answered "not implemented" as their responders go.
    m_held.clear();
    m_host.reset();
    m_app.reset();
}

void FakeHost::answer(const QString& method, Value value)
{
    serve(method, [value = std::move(value)](const MethodCall&) { return Reply::success(value); });
}

void FakeHost::answerError(const QString& method, QString code, QString message, Value details)
{
    serve(method, [reply = Reply::error(std::move(code), std::move(message), std::move(details))](const MethodCall&) {
        return reply;
    });
}

void FakeHost::answerBadArgs(const QString& method)
{
    const char* message = sc::message::expectedMap;
    if (method == QLatin1String(sc::method::copySecret))
        message = sc::message::expectedString;
    else if (method == QLatin1String(sc::method::clearSecret))
        message = sc::message::expectedInt;
    else if (method == QLatin1String(sc::method::touchWrap))
        message = sc::message::expectedBytes;
    answerError(method, QString::fromLatin1(sc::kBadArgs), QString::fromLatin1(message));
}

void FakeHost::answerNotImplemented(const QString& method)
{
    serve(method, [](const MethodCall&) { return Reply::notImplemented(); });
}

void FakeHost::answerAfter(const QString& method, std::chrono::milliseconds delay, Reply reply)
{
    auto behaviour = std::make_shared<Behaviour>();
    behaviour->kind = Behaviour::Kind::delayed;
    behaviour->script = [reply = std::move(reply)](const MethodCall&) { return reply; };
    behaviour->delay = delay;
    m_behaviours.insert(method, behaviour);
}

void FakeHost::serve(const QString& method, Script script)
{
    auto behaviour = std::make_shared<Behaviour>();
    behaviour->script = std::move(script);
    m_behaviours.insert(method, behaviour);
}

void FakeHost::drop(const QString& method)
{
    auto behaviour = std::make_shared<Behaviour>();
    behaviour->kind = Behaviour::Kind::drop;
    m_behaviours.insert(method, behaviour);
}

void FakeHost::hold(const QString& method)
{
    auto behaviour = std::make_shared<Behaviour>();
    behaviour->kind = Behaviour::Kind::hold;
    m_behaviours.insert(method, behaviour);
}

int FakeHost::heldCount(const QString& method) const
{
    const auto it = m_held.constFind(method);
    return it == m_held.cend() ? 0 : int(it->size());
}

bool FakeHost::release(const QString& method, Reply reply)
{
    auto it = m_held.find(method);
    if (it == m_held.end() || it->empty())
        return false;
    const channel::MethodResponder responder = it->front();
    it->pop_front();
    responder.send(reply);
    return true;
}

void FakeHost::servePasteboard()
{
    serve(QString::fromLatin1(sc::method::copySecret), [this](const MethodCall& call) {
        const std::optional<QString> text = call.argument.toText();
        if (!text)
            return Reply::error(QString::fromLatin1(sc::kBadArgs), QString::fromLatin1(sc::message::expectedString));
        m_pasteboardText = *text;
        return Reply::success(++m_changeCount);
    });
    serve(QString::fromLatin1(sc::method::clearSecret), [this](const MethodCall& call) {
        const std::optional<qint64> count = call.argument.toInt();
        if (!count)
            return Reply::error(QString::fromLatin1(sc::kBadArgs), QString::fromLatin1(sc::message::expectedInt));
        if (*count == m_changeCount) {
            m_pasteboardText.clear();
            ++m_changeCount;
        }
        return Reply::success();
    });
}

void FakeHost::otherProgramCopies(const QString& text)
{
    m_pasteboardText = text;
    ++m_changeCount;
}

QList<channel::Value> FakeHost::argumentsOf(const QString& method) const
{
    QList<Value> out;
    for (const MethodCall& call : m_calls) {
        if (call.method == method)
            out.append(call.argument);
    }
    return out;
}

QCoro::Task<channel::Reply> FakeHost::callApp(QString method, Value argument) const
{
    return channel::MethodChannel(m_host.get(), QString::fromLatin1(sc::kName))
        .invoke(std::move(method), std::move(argument));
}

void FakeHost::handle(MethodCall call, channel::MethodResponder responder)
{
    m_calls.append(call);
    const std::shared_ptr<Behaviour> behaviour = m_behaviours.value(call.method);
    if (!behaviour) {
        responder.notImplemented();
        return;
    }
    switch (behaviour->kind) {
    case Behaviour::Kind::script:
        responder.send(behaviour->script(call));
        return;
    case Behaviour::Kind::drop:
        return;
    case Behaviour::Kind::hold:
        m_held[call.method].push_back(responder);
        return;
    case Behaviour::Kind::delayed:
        QTimer::singleShot(behaviour->delay, m_host.get(),
                           [responder, reply = behaviour->script(call)] { responder.send(reply); });
        return;
    }
}

void FakePlainClipboard::setText(const QString& text)
{
    if (failNextWrite) {
        failNextWrite = false;
        throw std::runtime_error("clipboard write failed");
    }
    content = text;
    ++writes;
}

} // namespace ombrel::test

#pragma once

#include "channel/method_channel.h"
#include "core/host/clipboard_guard.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace ombrel::test {

// A scripted stand-in for the ombrel executable on the system channel "tavo/system". It owns both
// ends of an in-process messenger pair: hand appMessenger() to the code under test (SystemBridge,
// ClipboardGuard) and tell the host, method by method, how to answer. It records every call it gets.
//
//     FakeHost host;
//     SystemBridge bridge(host.appMessenger());
//     host.answer("biometryStatus", Value::Map{{"available", true}, {"domainState", "c3RhdGU="}});
//     host.answerError("touchWrap", "bad_args", "Expected bytes");
//     host.answer("touchUnwrap", Value::Map{{"error", "invalidated"}});
//     host.answer("touchWrap", Value());                       // a host without Secure Enclave
//     host.hold("authenticateBiometric");                      // the prompt is "open" ...
//     ... host.release("authenticateBiometric", Reply::success(Value::Map{{"ok", true}}));
//     QCOMPARE(host.calls().last().argument, Value("mengaktifkan Touch ID"));
//
// Methods nobody scripted get "not implemented", like a host that lacks them. A later script for the
// same method replaces the earlier one. Answers always travel through the event loop, as from the
// real executable. Main thread only; run the code under test with QCoro::waitFor or QTRY_*.
class FakeHost {
public:
    using Value = channel::Value;
    using Reply = channel::Reply;
    using MethodCall = channel::MethodCall;
    using Script = std::function<Reply(const MethodCall& call)>;

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // The app's end, attached to the host; give it to SystemBridge.
    [[nodiscard]] channel::Messenger* appMessenger() const { return m_app.get(); }
    [[nodiscard]] channel::Messenger* hostMessenger() const { return m_host.get(); }

    // --- Scripting: how the host answers each call of a method from now on.
    void answer(const QString& method, Value value);
    void answerError(const QString& method, QString code, QString message = {}, Value details = {});
    // The executable's own "bad_args" reply for the method's wrong argument kind (null details).
    void answerBadArgs(const QString& method);
    void answerNotImplemented(const QString& method);
    // Answers after the delay (a real timer), as a prompt would.
    void answerAfter(const QString& method, std::chrono::milliseconds delay, Reply reply);
    // Computes each answer from the call.
    void serve(const QString& method, Script script);
    // Drops each call unanswered (the app then sees "not implemented").
    void drop(const QString& method);
    // Keeps each call waiting until release(); held calls are answered oldest first.
    void hold(const QString& method);
    [[nodiscard]] int heldCount(const QString& method) const;
    // Answers the oldest held call of the method; false when none is held.
    bool release(const QString& method, Reply reply);

    // --- A host clipboard with a change count: serves "copySecret" and "clearSecret" like the
    // executable (counts start at 1 and grow with every write, including clears and other programs).
    void servePasteboard();
    [[nodiscard]] QString pasteboardText() const { return m_pasteboardText; }
    [[nodiscard]] qint64 changeCount() const { return m_changeCount; }
    // Another program writes to the clipboard.
    void otherProgramCopies(const QString& text);

    // --- What the host was sent, in order (decoded).
    [[nodiscard]] const QList<MethodCall>& calls() const { return m_calls; }
    [[nodiscard]] QList<Value> argumentsOf(const QString& method) const;
    void clearCalls() { m_calls.clear(); }

    // --- The other direction: the host calls the app (e.g. "lock") and waits for the reply.
    [[nodiscard]] QCoro::Task<Reply> callApp(QString method, Value argument = {}) const;

private:
    struct Behaviour;
    void handle(MethodCall call, channel::MethodResponder responder);

    std::unique_ptr<channel::Messenger> m_app;
    std::unique_ptr<channel::Messenger> m_host;
    QHash<QString, std::shared_ptr<Behaviour>> m_behaviours;
    QHash<QString, std::deque<channel::MethodResponder>> m_held;
    QList<MethodCall> m_calls;
    QString m_pasteboardText;
    qint64 m_changeCount = 1;
};

// The toolkit clipboard of the app, for ClipboardGuard without a host.
class FakePlainClipboard : public PlainClipboard {
public:
    [[nodiscard]] QString text() const override { return content; }
    void setText(const QString& text) override;

    QString content;            // what the clipboard holds; a test may write it as "another program"
    int writes = 0;             // setText calls that went through
    bool failNextWrite = false; // the next setText throws std::runtime_error instead
};

} // namespace ombrel::test

#include "channel/method_channel.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace ombrel::channel;

Q_DECLARE_METATYPE(ombrel::channel::Reply)

namespace {

const QString kChannel = QStringLiteral("tavo/system");

// The result of a call, filled in when its task finishes (so a test can see that it has not yet).
struct Outcome {
    bool done = false;
    Reply reply;
    QByteArray bytes;
};

QCoro::Task<> record(QCoro::Task<Reply> task, std::shared_ptr<Outcome> out)
{
    out->reply = co_await std::move(task);
    out->done = true;
}

QCoro::Task<> recordBytes(QCoro::Task<QByteArray> task, std::shared_ptr<Outcome> out)
{
    out->bytes = co_await std::move(task);
    out->done = true;
}

std::shared_ptr<Outcome> start(QCoro::Task<Reply> task)
{
    auto out = std::make_shared<Outcome>();
    record(std::move(task), out);
    return out;
}

// Two messengers attached to each other, with a method channel on each end.
struct Pair {
    Pair() { connectLoopback(*app, *host); }
    std::unique_ptr<Messenger> app = std::make_unique<Messenger>();
    std::unique_ptr<Messenger> host = std::make_unique<Messenger>();
    MethodChannel appChannel{app.get(), kChannel};
    MethodChannel hostChannel{host.get(), kChannel};
};

// Counts the calls of a reply function handed to a port directly through the C interface.
struct ReplyCounter {
    int calls = 0;
    QByteArray last;
    static void reply(void* context, const uint8_t* bytes, size_t length)
    {
        auto* self = static_cast<ReplyCounter*>(context);
        ++self->calls;
        self->last = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length));
    }
};

void deliverRaw(Messenger& to, const QByteArray& message, ReplyCounter& counter, const char* channel = "tavo/system")
{
    const OmbrelPort port = to.port();
    port.deliver(port.context, channel, reinterpret_cast<const uint8_t*>(message.constData()), size_t(message.size()),
                 &ReplyCounter::reply, &counter);
}

} // namespace

class TestChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whatever the handler answers arrives unchanged, in both directions, with the call as sent.
    void replyReachesCaller_data()
    {
        QTest::addColumn<Reply>("answer");
        QTest::newRow("success null") << Reply::success();
        QTest::newRow("success integer") << Reply::success(qint64(1) << 40);
        QTest::newRow("success map") << Reply::success(
            Value::Map{{"ok", true}, {"domainState", "c3RhdGU="}, {"key", QByteArray(32, '\x07')}});
        QTest::newRow("error with details") << Reply::error("bad_args", "Expected a string", Value::Map{{"got", 12}});
        QTest::newRow("error with null details") << Reply::error("bad_args", "Expected an int");
        QTest::newRow("not implemented") << Reply::notImplemented();
    }

    void replyReachesCaller()
    {
        QFETCH(Reply, answer);
        Pair pair;
        QList<MethodCall> seenByHost, seenByApp;
        pair.hostChannel.setHandler([&](MethodCall call, MethodResponder responder) {
            seenByHost.append(call);
            QVERIFY(responder.send(answer));
        });
        pair.appChannel.setHandler([&](MethodCall call, MethodResponder responder) {
            seenByApp.append(call);
            responder.send(answer);
        });

        const MethodCall call{"touchUnwrap", Value::Map{{"sealed", "AAAA"}, {"reason", "membuka vault"}}};
        QCOMPARE(QCoro::waitFor(pair.appChannel.invoke(call.method, call.argument)), answer);
        QCOMPARE(QCoro::waitFor(pair.hostChannel.invoke("lock")), answer);
        QCOMPARE(seenByHost, QList<MethodCall>{call});
        QCOMPARE(seenByApp, (QList<MethodCall>{{"lock", {}}}));
    }

    // Calls nobody serves are answered "not implemented" and never hang.
    void unservedCallsAreNotImplemented()
    {
        Pair pair;
        MethodChannel(pair.host.get(), QStringLiteral("other/channel"))
            .setHandler([](const MethodCall&, const MethodResponder& r) { r.success(1); });
        QVERIFY(QCoro::waitFor(pair.appChannel.invoke("copySecret", "x")).isNotImplemented());

        Messenger lone; // no peer: the App library running without the executable
        QVERIFY(QCoro::waitFor(MethodChannel(&lone, kChannel).invoke("biometryStatus")).isNotImplemented());

        auto gone = std::make_unique<Messenger>();
        MethodChannel orphan(gone.get(), kChannel);
        gone.reset();
        QVERIFY(QCoro::waitFor(orphan.invoke("biometryStatus")).isNotImplemented());
    }

    // The handler may answer later; the reply reaches the caller through the event loop only, and a
    // handler runs from the event loop, never inside invoke().
    void asynchronousAnswer()
    {
        Pair pair;
        std::optional<MethodResponder> held;
        pair.hostChannel.setHandler([&](MethodCall, MethodResponder responder) { held = responder; });

        auto out = start(pair.appChannel.invoke("authenticateBiometric", "mengaktifkan sidik jari"));
        QVERIFY(!held.has_value());
        QTRY_VERIFY(held.has_value());
        QTest::qWait(20);
        QVERIFY(!out->done);

        QVERIFY(held->success(Value::Map{{"ok", true}}));
        QVERIFY(!out->done);
        QTRY_VERIFY(out->done);
        QCOMPARE(out->reply, Reply::success(Value::Map{{"ok", true}}));
        QVERIFY(!held->error("late"));
    }

    // Exactly one reply per message, whatever the receiving side does: counted at the C interface.
    void everyMessageAnsweredExactlyOnce_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QByteArray>("expectedReply");
        const QByteArray nullSuccess = encodeReply(Reply::success());
        QTest::newRow("no handler") << "none" << QByteArray();
        QTest::newRow("answers twice") << "twice" << nullSuccess;
        QTest::newRow("drops the responder") << "drop" << QByteArray();
        QTest::newRow("throws") << "throw" << QByteArray();
        QTest::newRow("answers, then throws") << "answerThrow" << nullSuccess;
        QTest::newRow("keeps the responder past the messenger") << "keep" << nullSuccess;
        QTest::newRow("messenger destroyed before dispatch") << "destroy" << QByteArray();
        QTest::newRow("undecodable call")
            << "malformed" << encodeReply(Reply::error("malformed_call", "Truncated message"));
    }

    void everyMessageAnsweredExactlyOnce()
    {
        QFETCH(QString, scenario);
        QFETCH(QByteArray, expectedReply);
        auto messenger = std::make_unique<Messenger>();
        MethodChannel channel(messenger.get(), kChannel);
        std::optional<MethodResponder> kept;
        if (scenario != QLatin1String("none")) {
            channel.setHandler([&](MethodCall, MethodResponder responder) {
                if (scenario == QLatin1String("twice")) {
                    QVERIFY(responder.success());
                    QVERIFY(!responder.success(2));
                } else if (scenario == QLatin1String("throw")) {
                    throw std::runtime_error("handler failed");
                } else if (scenario == QLatin1String("answerThrow")) {
                    responder.success();
                    throw std::runtime_error("handler failed");
                } else if (scenario == QLatin1String("keep")) {
                    kept = responder;
                }
            });
        }

        ReplyCounter counter;
        const QByteArray call =
            scenario == QLatin1String("malformed") ? QByteArray("\x01\x00", 2) : encodeCall({"copySecret", "x"});
        deliverRaw(*messenger, call, counter);
        QCOMPARE(counter.calls, 0); // queued, not dispatched inside deliver
        if (scenario == QLatin1String("destroy"))
            messenger.reset();
        QCoreApplication::processEvents();
        if (scenario == QLatin1String("keep")) {
            QCOMPARE(counter.calls, 0);
            messenger.reset();
            kept->success();
            kept.reset();
        }
        QCoreApplication::processEvents();
        QCOMPARE(counter.calls, 1);
        QCOMPARE(counter.last, expectedReply);
    }

    // Bytes that are no call, or no reply, become error replies instead of reaching handlers.
    void malformedReplyBecomesError()
    {
        Messenger app, host;
        connectLoopback(app, host);
        host.setHandler(kChannel, [](QByteArray, Responder responder) { responder.reply(QByteArray("\x07", 1)); });
        const Reply reply = QCoro::waitFor(MethodChannel(&app, kChannel).invoke("copySecret", "x"));
        QVERIFY(reply.isError());
        QCOMPARE(reply.errorCode(), QStringLiteral("malformed_reply"));
    }

    // A messenger going away detaches from its peer: later calls from the peer are not implemented,
    // and a call it sent before going away still gets its reply.
    void lifetimeAcrossDetach()
    {
        Pair pair;
        std::optional<MethodResponder> held;
        pair.hostChannel.setHandler([&](MethodCall, MethodResponder responder) { held = responder; });
        auto out = start(pair.appChannel.invoke("touchUnwrap", Value::Map{}));
        QTRY_VERIFY(held.has_value());

        pair.app.reset();
        QVERIFY(!pair.host->isAttached());
        QVERIFY(QCoro::waitFor(pair.hostChannel.invoke("lock")).isNotImplemented());

        held->success(Value::Map{{"error", "cancel"}});
        QTRY_VERIFY(out->done);
        QCOMPARE(out->reply, Reply::success(Value::Map{{"error", "cancel"}}));
    }

    void attachChecksTheInterfaceVersion()
    {
        Messenger a, b;
        OmbrelPort port = b.port();
        port.abiVersion = OMBREL_MESSENGER_ABI_VERSION + 1;
        QVERIFY(!a.attach(port));
        QVERIFY(!a.isAttached());
        QVERIFY(a.attach(b.port()));
        QVERIFY(b.attach(a.port())); // always both ways, so whichever goes first can tell the other
        QVERIFY(a.isAttached());
    }

    // The raw messenger keeps the channel name apart and carries arbitrary bytes both ways.
    void rawMessagesByChannelName()
    {
        Messenger app, host;
        connectLoopback(app, host);
        host.setHandler("one", [](QByteArray message, Responder responder) { responder.reply("one:" + message); });
        host.setHandler("two", [](QByteArray message, Responder responder) { responder.reply("two:" + message); });
        QCOMPARE(QCoro::waitFor(app.send("two", QByteArray("\x00\xff", 2))), QByteArray("two:\x00\xff", 6));
        QCOMPARE(QCoro::waitFor(app.send("one", "a")), QByteArray("one:a"));
        host.setHandler("one", {});
        auto out = std::make_shared<Outcome>();
        recordBytes(app.send("one", "a"), out);
        QTRY_VERIFY(out->done);
        QVERIFY(out->bytes.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestChannel)
#include "tst_channel.moc"

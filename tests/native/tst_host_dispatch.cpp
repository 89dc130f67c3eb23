// The host's dispatch of system-channel calls, through a real channel: which method does what, the
// "bad_args" answers, and answers that the services give later.

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/system_channel.h"
#include "native/host_dispatch.h"
#include "tests/support/await_task.h"

#include <QTest>

using namespace ombrel;
using namespace ombrel::test;
using channel::Reply;
using channel::Value;

Q_DECLARE_METATYPE(ombrel::channel::Value)
Q_DECLARE_METATYPE(ombrel::channel::Reply)

namespace {

// Records what the dispatch asked of the clipboard; the change count is the number of copies.
class RecordingClipboard : public SecretClipboard {
public:
    qint64 copy(const QString& text) override
    {
        copies.append(text);
        return copies.size();
    }
    void clear(qint64 changeCount) override { clears.append(changeCount); }

    QStringList copies;
    QList<qint64> clears;
};

// Fingerprint services that answer only when the test says so.
class DeferredFingerprint : public FingerprintServices {
public:
    void status(Done done) override { pending = std::move(done); }
    void authenticate(QString reason, Done done) override
    {
        reasons.append(reason);
        pending = std::move(done);
    }
    void wrap(QByteArray, Done done) override { pending = std::move(done); }
    void unwrap(Fields given, Done done) override
    {
        fields = std::move(given);
        pending = std::move(done);
    }

    QStringList reasons;
    Fields fields;
    Done pending;
};

Reply badArgs(const char* message)
{
    return Reply::error(QString::fromLatin1(system_channel::kBadArgs), QString::fromLatin1(message));
}

} // namespace

class TestHostDispatch : public QObject {
    Q_OBJECT

    // The app's end and the host's end of one channel, the host's served by a dispatch.
    struct Rig {
        channel::Messenger appEnd;
        channel::Messenger hostEnd;
        channel::MethodChannel app{&appEnd, QString::fromLatin1(system_channel::kName)};
        channel::MethodChannel host{&hostEnd, QString::fromLatin1(system_channel::kName)};
        RecordingClipboard clipboard;
        HostDispatch dispatch;

        explicit Rig(FingerprintServices& fingerprint) : dispatch(clipboard, fingerprint)
        {
            channel::connectLoopback(appEnd, hostEnd);
            host.setHandler(dispatch.handler());
        }
        Reply call(const char* method, Value argument)
        {
            return await(app.invoke(QString::fromLatin1(method), argument));
        }
    };

private Q_SLOTS:
    void answersEachCall_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<Value>("argument");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QList<qint64>>("clears");

        const Value::Map notAvailable{{QStringLiteral("error"), "not_available"}};
        const QList<qint64> none;
        QTest::addRow("copySecret text") << "copySecret" << Value("hunter2") << Reply::success(1)
                                         << QStringList{"hunter2"} << none;
        QTest::addRow("copySecret int") << "copySecret" << Value(5) << badArgs("Expected a string") << QStringList{}
                                        << none;
        QTest::addRow("copySecret null") << "copySecret" << Value() << badArgs("Expected a string") << QStringList{}
                                         << none;
        QTest::addRow("clearSecret int") << "clearSecret" << Value(7) << Reply::success() << QStringList{}
                                         << QList<qint64>{7};
        QTest::addRow("clearSecret text")
            << "clearSecret" << Value("7") << badArgs("Expected an int") << QStringList{} << none;
        QTest::addRow("biometryStatus null") << "biometryStatus" << Value()
                                             << Reply::success(Value::Map{{QStringLiteral("available"), false},
                                                                          {QStringLiteral("error"), "not_available"}})
                                             << QStringList{} << none;
        QTest::addRow("biometryStatus ignores its argument")
            << "biometryStatus" << Value(QByteArray("x"))
            << Reply::success(
                   Value::Map{{QStringLiteral("available"), false}, {QStringLiteral("error"), "not_available"}})
            << QStringList{} << none;
        QTest::addRow("authenticateBiometric") << "authenticateBiometric" << Value("membuka vault")
                                               << Reply::success(notAvailable) << QStringList{} << none;
        QTest::addRow("touchWrap bytes") << "touchWrap" << Value(QByteArray(32, '\x01')) << Reply::success()
                                         << QStringList{} << none;
        QTest::addRow("touchWrap text") << "touchWrap" << Value("key") << badArgs("Expected bytes") << QStringList{}
                                        << none;
        QTest::addRow("touchUnwrap map of texts")
            << "touchUnwrap" << Value(Value::Map{{QStringLiteral("sealed"), "abc"}, {QStringLiteral("reason"), "r"}})
            << Reply::success(notAvailable) << QStringList{} << none;
        QTest::addRow("touchUnwrap text")
            << "touchUnwrap" << Value("sealed") << badArgs("Expected a map") << QStringList{} << none;
        QTest::addRow("touchUnwrap map with an int")
            << "touchUnwrap" << Value(Value::Map{{QStringLiteral("sealed"), "abc"}, {QStringLiteral("reason"), 1}})
            << badArgs("Expected a map") << QStringList{} << none;
        QTest::addRow("touchUnwrap map with bytes")
            << "touchUnwrap" << Value(Value::Map{{QStringLiteral("sealed"), QByteArray("abc")}})
            << badArgs("Expected a map") << QStringList{} << none;
        QTest::addRow("touchUnwrap nested map")
            << "touchUnwrap" << Value(Value::Map{{QStringLiteral("sealed"), Value::Map{}}}) << badArgs("Expected a map")
            << QStringList{} << none;
        QTest::addRow("lock is the app's") << "lock" << Value() << Reply::notImplemented() << QStringList{} << none;
        QTest::addRow("unknown name") << "copySecrets" << Value("x") << Reply::notImplemented() << QStringList{}
                                      << none;
    }

    void answersEachCall()
    {
        QFETCH(QString, method);
        QFETCH(Value, argument);
        QFETCH(Reply, reply);
        QFETCH(QStringList, copies);
        QFETCH(QList<qint64>, clears);

        NoFingerprintServices fingerprint;
        Rig rig(fingerprint);
        QCOMPARE(rig.call(qPrintable(method), argument), reply);
        QCOMPARE(rig.clipboard.copies, copies);
        QCOMPARE(rig.clipboard.clears, clears);
    }

    void promptsAnswerWhenTheServicesDo()
    {
        DeferredFingerprint fingerprint;
        Rig rig(fingerprint);

        // No text reason (null included): the unlock reason.
        for (const Value& argument : {Value(), Value(3), Value("mengaktifkan sidik jari")}) {
            bool answered = false;
            Reply reply;
            // The coroutine's lambda must outlive it: named, not a temporary.
            auto ask = [&]() -> QCoro::Task<> {
                reply = co_await rig.app.invoke(QStringLiteral("authenticateBiometric"), argument);
                answered = true;
            };
            auto waiting = ask();
            QTRY_VERIFY(fingerprint.pending);
            QTest::qWait(20);
            QVERIFY(!answered);
            const Value ok = Value::Map{{QStringLiteral("ok"), true}};
            std::exchange(fingerprint.pending, {})(ok);
            QTRY_VERIFY(answered);
            QCOMPARE(reply, Reply::success(ok));
        }
        QCOMPARE(fingerprint.reasons, (QStringList{"membuka vault", "membuka vault", "mengaktifkan sidik jari"}));

        auto unwrapping = rig.app.invoke(QStringLiteral("touchUnwrap"),
                                         Value::Map{{QStringLiteral("sealed"), "s"}, {QStringLiteral("reason"), "r"}});
        QTRY_VERIFY(fingerprint.pending);
        QCOMPARE(fingerprint.fields, (FingerprintServices::Fields{{QStringLiteral("reason"), QStringLiteral("r")},
                                                                  {QStringLiteral("sealed"), QStringLiteral("s")}}));
        std::exchange(fingerprint.pending, {})(Value::Map{{QStringLiteral("key"), QByteArray(32, 'k')}});
        QCOMPARE(await(std::move(unwrapping)),
                 Reply::success(Value::Map{{QStringLiteral("key"), QByteArray(32, 'k')}}));
    }
};

QTEST_GUILESS_MAIN(TestHostDispatch)
#include "tst_host_dispatch.moc"

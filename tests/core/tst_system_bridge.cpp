/*
 * Checks what SystemBridge sends to the host over a channel and how it reads the replies, with
 * FakeHost playing the other side. A typical test scripts the fake, builds a bridge on
 * host.appMessenger(), awaits one operation and compares the result and the recorded call. Table
 * rows come from the _data method of the same name, which Qt Test runs first. The last two tests
 * cover calls that go from the host to the app and an answer that is held back for a while.
 */
#include "core/host/system_bridge.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_host.h"

#include <QTest>

using namespace ombrel;
using channel::Reply;
using channel::Value;
using test::FakeHost;

namespace ombrel {

// A failed comparison prints an absent text as none and a present one in the debug form of Value.
QString describe(const std::optional<QString>& text)
{
    return text ? Value(*text).toDebugString() : "none";
}

// QCOMPARE finds this overload by argument-dependent lookup, which is why it sits in the namespace
// of BiometryStatus. Qt Test frees the returned array with delete[], so it has to come from
// QTest::toString or new[], not from a literal or a local buffer.
char* toString(const BiometryStatus& s)
{
    // The flag prints as 1 or 0. Both texts go in through one arg call, which fills its markers in
    // a single pass, so a percent sign followed by a digit in the first text is not taken for a
    // marker.
    return QTest::toString(QStringLiteral("{available %1, domainState %2, error %3}")
                               .arg(s.available)
                               .arg(describe(s.domainState), describe(s.error)));
}

// Same lookup and ownership rules as the overload for BiometryStatus.
char* toString(const BiometryResult& r)
{
    return QTest::toString(
        QStringLiteral("{ok %1, domainState %2, error %3}").arg(r.ok).arg(describe(r.domainState), describe(r.error)));
}

} // namespace ombrel

// addColumn and QFETCH look a column's type up in Qt's meta-type system. The macro specialises a
// Qt template, so it has to stand at global scope.
Q_DECLARE_METATYPE(ombrel::channel::Value)

using Fields = QMap<QString, QString>;
using OptFields = std::optional<Fields>;
using OptText = std::optional<QString>;
// The macro takes one argument, and the comma inside QMap<QString, QString> would split it in two.
// The alias hides that comma.
Q_DECLARE_METATYPE(OptFields)
Q_DECLARE_METATYPE(OptText)

namespace {

// 64 hex digits give 32 bytes, 00 to 1f, each different, so a lost or swapped byte breaks a
// comparison. The first is zero, so code that took the key for a C string would see it as empty.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// How a test takes the host away.
enum class NoHost { noMessenger, loneMessenger, notImplemented, dropped };

// The error reply an operation threw, or none.
template <typename Run>
std::optional<SystemChannelError> thrownBy(Run run)
{
    // Only SystemChannelError becomes a value. An exception of another type passes through and
    // ends the test as an unexpected failure.
    try {
        run();
    } catch (const SystemChannelError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// Has to come after the unnamed namespace is closed, since the macro cannot be used inside one.
Q_DECLARE_METATYPE(NoHost)

class TestSystemBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every operation falls back to its fixed value when nobody serves it.
    void fallbacksWithoutHost_data()
    {
        QTest::addColumn<NoHost>("how");
        QTest::newRow("no messenger") << NoHost::noMessenger;
        QTest::newRow("messenger without peer") << NoHost::loneMessenger;
        QTest::newRow("host lacks the methods") << NoHost::notImplemented;
        QTest::newRow("host drops the calls") << NoHost::dropped;
    }

    void fallbacksWithoutHost()
    {
        QFETCH(NoHost, how);
        FakeHost host;
        // Declared before the bridge, so it is destroyed after it and the bridge's pointer stays
        // valid.
        channel::Messenger lone;
        // The last two cases share the fake host's messenger. They differ only in the drop calls
        // below: without them the fake has no answer scripted for the methods.
        channel::Messenger* messenger = how == NoHost::noMessenger     ? nullptr
                                        : how == NoHost::loneMessenger ? &lone
                                                                       : host.appMessenger();
        if (how == NoHost::dropped) {
            for (const char* method :
                 {"copySecret", "clearSecret", "biometryStatus", "authenticateBiometric", "touchWrap", "touchUnwrap"})
                host.drop(method);
        }
        const SystemBridge bridge(messenger);

        QCOMPARE(ombrel::test::await(bridge.copySecret("geheim")), std::nullopt);
        // There is no result to compare; the check is that the call completes and does not throw.
        ombrel::test::await(bridge.clearSecret(7));
        QCOMPARE(ombrel::test::await(bridge.biometryStatus()), (BiometryStatus{false, std::nullopt, "not_available"}));
        // The error code tells an unreachable host apart from a host that answered null, which
        // biometryAnswers expects to give no error at all.
        QCOMPARE(ombrel::test::await(bridge.authenticateBiometric()),
                 (BiometryResult{false, std::nullopt, "not_available"}));
        QCOMPARE(ombrel::test::await(bridge.touchWrap(SecureBytes(kKey))), TouchWrapResult{});
        const TouchUnwrapResult unwrapped = ombrel::test::await(bridge.touchUnwrap({{"sealed", "AAAA"}}));
        QVERIFY(!unwrapped.key.has_value());
        QCOMPARE(unwrapped.error, OptText("not_available"));
        // With a host attached, the fallback must come after asking it: six operations, six
        // recorded calls. The other two cases have no host that could record one.
        if (messenger == host.appMessenger())
            QCOMPARE(host.calls().size(), 6);
    }

    // biometryStatus and authenticateBiometric read "available"/"ok" as the bool true only, and the
    // other keys as texts only.
    void biometryAnswers_data()
    {
        QTest::addColumn<bool>("status"); // biometryStatus, else authenticateBiometric
        QTest::addColumn<Value>("answer");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<OptText>("domainState");
        QTest::addColumn<OptText>("error");

        // Both operations get the same seven answers, 14 rows in all. They differ only in the key
        // of the flag, and the prefix keeps the row names apart.
        for (const bool status : {true, false}) {
            const char* flag = status ? "available" : "ok";
            const QByteArray prefix = status ? "status: " : "prompt: ";
            QTest::newRow(prefix + "yes with state")
                << status << Value(Value::Map{{flag, true}, {"domainState", "c3RhdGU="}}) << true << OptText("c3RhdGU=")
                << OptText();
            QTest::newRow(prefix + "no with error") << status << Value(Value::Map{{flag, false}, {"error", "lockout"}})
                                                    << false << OptText() << OptText("lockout");
            QTest::newRow(prefix + "null answer") << status << Value() << false << OptText() << OptText();
            QTest::newRow(prefix + "flag as text")
                << status << Value(Value::Map{{flag, "true"}}) << false << OptText() << OptText();
            QTest::newRow(prefix + "flag as integer")
                << status << Value(Value::Map{{flag, 1}}) << false << OptText() << OptText();
            // A wrong kind in one key does not spoil the others: the flag still counts as true
            // while both texts are left out.
            QTest::newRow(prefix + "texts of the wrong kind")
                << status << Value(Value::Map{{flag, true}, {"domainState", QByteArray("x")}, {"error", 3}}) << true
                << OptText() << OptText();
            QTest::newRow(prefix + "not a map") << status << Value("available") << false << OptText() << OptText();
        }
    }

    void biometryAnswers()
    {
        QFETCH(bool, status);
        QFETCH(Value, answer);
        QFETCH(bool, yes);
        QFETCH(OptText, domainState);
        QFETCH(OptText, error);
        FakeHost host;
        const SystemBridge bridge(host.appMessenger());
        if (status) {
            host.answer("biometryStatus", answer);
            QCOMPARE(ombrel::test::await(bridge.biometryStatus()), (BiometryStatus{yes, domainState, error}));
            // The status query carries no argument, whereas the prompt below must carry its fixed
            // reason text.
            QCOMPARE(host.calls(), (QList<channel::MethodCall>{{"biometryStatus", {}}}));
        } else {
            host.answer("authenticateBiometric", answer);
            QCOMPARE(ombrel::test::await(bridge.authenticateBiometric()), (BiometryResult{yes, domainState, error}));
            QCOMPARE(host.calls(), (QList<channel::MethodCall>{{"authenticateBiometric", "mengaktifkan sidik jari"}}));
        }
    }

    // The reason is always "membuka vault", whatever the fields carried; the fields go as they are.
    void touchUnwrapSendsFixedReason()
    {
        FakeHost host;
        host.answer("touchUnwrap", Value::Map{{"key", kKey}});
        const SystemBridge bridge(host.appMessenger());
        const Fields fields{{"enclaveKey", "ZQ=="}, {"ephemeralPublicKey", "cA=="}, {"sealed", "cw=="}};

        Fields withReason = fields;
        withReason.insert("reason", "hapus semua");
        // The three inputs are fields without a reason, fields with a foreign reason, and no
        // fields at all. The recorded calls are cleared each round so that the list compared below
        // holds exactly one entry.
        for (const Fields& input : {fields, withReason, Fields()}) {
            host.clearCalls();
            (void)ombrel::test::await(bridge.touchUnwrap(input));
            Value::Map expected;
            for (auto it = input.cbegin(); it != input.cend(); ++it)
                expected.insert_or_assign(it.key(), it.value());
            // Assigning last replaces a reason that came with the input: "hapus semua" turns into
            // "membuka vault". For the empty input the expected map holds the reason alone.
            expected.insert_or_assign("reason", "membuka vault");
            QCOMPARE(host.argumentsOf("touchUnwrap"), QList<Value>{Value(expected)});
        }
    }

    void touchUnwrapAnswers_data()
    {
        QTest::addColumn<Value>("answer");
        // An empty array in this column means that no key is expected.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<OptText>("error");
        QTest::newRow("key") << Value(Value::Map{{"key", kKey}}) << kKey << OptText();
        // An answer with a usable key is a success, so the error beside it is not reported.
        QTest::newRow("key wins over error")
            << Value(Value::Map{{"key", kKey}, {"error", "failed"}}) << kKey << OptText();
        QTest::newRow("invalidated") << Value(Value::Map{{"error", "invalidated"}}) << QByteArray()
                                     << OptText("invalidated");
        QTest::newRow("cancel") << Value(Value::Map{{"error", "cancel"}}) << QByteArray() << OptText("cancel");
        // An answer with neither a key nor an error text becomes "failed", so the caller gets one
        // of the two in every row. "not_available" stays reserved for a host that does not serve
        // the call.
        QTest::newRow("neither key nor error") << Value(Value::Map{}) << QByteArray() << OptText("failed");
        QTest::newRow("null answer") << Value() << QByteArray() << OptText("failed");
        // The key has to arrive as bytes; a text is not decoded, even if it looks like Base64.
        QTest::newRow("key as text") << Value(Value::Map{{"key", "AAEC"}}) << QByteArray() << OptText("failed");
        QTest::newRow("error not a text") << Value(Value::Map{{"error", 5}}) << QByteArray() << OptText("failed");
    }

    void touchUnwrapAnswers()
    {
        QFETCH(Value, answer);
        QFETCH(QByteArray, key);
        QFETCH(OptText, error);
        FakeHost host;
        host.answer("touchUnwrap", answer);
        // The temporary bridge lives until the end of the full expression, so it outlasts the
        // awaited call.
        const TouchUnwrapResult result = ombrel::test::await(SystemBridge(host.appMessenger()).touchUnwrap({}));
        QCOMPARE(result.key.has_value(), !key.isEmpty());
        if (result.key)
            QVERIFY(result.key->equals(key));
        QCOMPARE(result.error, error);
    }

    void touchWrapAnswers_data()
    {
        const Fields wrapped{{"enclaveKey", "ZQ=="}, {"ephemeralPublicKey", "cA=="}, {"sealed", "cw=="}};
        QTest::addColumn<Value>("answer");
        QTest::addColumn<OptFields>("expected");
        QTest::addColumn<OptText>("error");
        QTest::newRow("wrapped") << Value(Value::Map{
                                        {"enclaveKey", "ZQ=="}, {"ephemeralPublicKey", "cA=="}, {"sealed", "cw=="}})
                                 << std::optional(wrapped) << OptText();
        QTest::newRow("null: cannot wrap") << Value() << OptFields() << OptText();
        // This map holds nothing but texts, just like a wrapped key, so the error key has to be
        // what tells them apart.
        QTest::newRow("an error code") << Value(Value::Map{{"error", "no_keyring"}}) << OptFields()
                                       << OptText("no_keyring");
        // Unlike touchUnwrap, an unreadable error is not replaced by "failed" here: both parts of
        // the result stay empty.
        QTest::newRow("an error that is no text") << Value(Value::Map{{"error", 7}}) << OptFields() << OptText();
        // One value of the wrong kind rejects the whole map; the readable "enclaveKey" is not
        // handed on alone.
        QTest::newRow("a value that is no text")
            << Value(Value::Map{{"enclaveKey", "ZQ=="}, {"sealed", QByteArray("s")}}) << OptFields() << OptText();
        QTest::newRow("not a map") << Value("ZQ==") << OptFields() << OptText();
    }

    void touchWrapAnswers()
    {
        QFETCH(Value, answer);
        QFETCH(OptFields, expected);
        QFETCH(OptText, error);
        FakeHost host;
        host.answer("touchWrap", answer);
        const TouchWrapResult result =
            ombrel::test::await(SystemBridge(host.appMessenger()).touchWrap(SecureBytes(kKey)));
        QCOMPARE(result.wrapped, expected);
        QCOMPARE(result.error, error);
        // The key travels as the bare bytes argument, not inside a map.
        QCOMPARE(host.argumentsOf("touchWrap"), QList<Value>{kKey});
    }

    void clipboardMethods()
    {
        FakeHost host;
        host.servePasteboard();
        const SystemBridge bridge(host.appMessenger());
        const std::optional<qint64> count = ombrel::test::await(bridge.copySecret("kata sandi"));
        QCOMPARE(count, std::optional<qint64>(host.changeCount()));
        QCOMPARE(host.pasteboardText(), QStringLiteral("kata sandi"));
        // The count returned by the copy is handed back to the clear. Reading it is sound because
        // a failed QCOMPARE above would already have left the test.
        ombrel::test::await(bridge.clearSecret(*count));
        QCOMPARE(host.pasteboardText(), QString());
        QCOMPARE(host.calls(), (QList<channel::MethodCall>{{"copySecret", "kata sandi"}, {"clearSecret", *count}}));

        host.answer("copySecret", Value()); // not an integer: treated as no host clipboard
        QCOMPARE(ombrel::test::await(bridge.copySecret("x")), std::nullopt);
    }

    // Error replies are not swallowed: they reach the caller of every operation.
    void errorRepliesReachTheCaller_data()
    {
        QTest::addColumn<QString>("method");
        // The expected message has to match the one the fake sends from answerBadArgs for that
        // method.
        QTest::addColumn<QString>("message");
        QTest::newRow("copySecret") << "copySecret"
                                    << "Expected a string";
        QTest::newRow("clearSecret") << "clearSecret"
                                     << "Expected an int";
        QTest::newRow("touchWrap") << "touchWrap"
                                   << "Expected bytes";
        QTest::newRow("touchUnwrap") << "touchUnwrap"
                                     << "Expected a map";
        QTest::newRow("biometryStatus") << "biometryStatus"
                                        << "Expected a map";
        QTest::newRow("authenticateBiometric") << "authenticateBiometric"
                                               << "Expected a map";
    }

    void errorRepliesReachTheCaller()
    {
        QFETCH(QString, method);
        QFETCH(QString, message);
        FakeHost host;
        host.answerBadArgs(method);
        const SystemBridge bridge(host.appMessenger());
        // The last branch takes every name not listed before it, so a row for a new method needs a
        // branch of its own or it would call authenticateBiometric.
        const std::optional<SystemChannelError> error = thrownBy([&] {
            if (method == "copySecret")
                (void)ombrel::test::await(bridge.copySecret("x"));
            else if (method == "clearSecret")
                ombrel::test::await(bridge.clearSecret(1));
            else if (method == "touchWrap")
                (void)ombrel::test::await(bridge.touchWrap(SecureBytes(kKey)));
            else if (method == "touchUnwrap")
                (void)ombrel::test::await(bridge.touchUnwrap({}));
            else if (method == "biometryStatus")
                (void)ombrel::test::await(bridge.biometryStatus());
            else
                (void)ombrel::test::await(bridge.authenticateBiometric());
        });
        // Must come before the reads below, since an empty optional would be dereferenced
        // otherwise.
        QVERIFY(error.has_value());
        QCOMPARE(error->code(), QStringLiteral("bad_args"));
        QCOMPARE(error->message(), message);
        QVERIFY(error->details().isNull());
    }

    // The app answers every host call null; only "lock" reaches the callback.
    void hostCallsAreAnsweredNull()
    {
        FakeHost host;
        const SystemBridge bridge(host.appMessenger());
        // Building a bridge alone does not answer host calls; the handler is installed by
        // listenForLock.
        QVERIFY(ombrel::test::await(host.callApp("lock")).isNotImplemented()); // nobody listening yet

        int locks = 0;
        bridge.listenForLock([&] { ++locks; });
        QCOMPARE(ombrel::test::await(host.callApp("lock")), Reply::success());
        QCOMPARE(locks, 1);
        // Arguments sent with the call make no difference: it still locks.
        QCOMPARE(ombrel::test::await(host.callApp("lock", Value::Map{{"why", "sleep"}})), Reply::success());
        QCOMPARE(locks, 2);
        // Names are compared exactly, so "Lock" does not lock. Unknown names still get a null
        // success rather than "not implemented", and the count stays at 2.
        for (const char* other : {"unlock", "Lock", "copySecret", ""}) {
            QCOMPARE(ombrel::test::await(host.callApp(other)), Reply::success());
        }
        QCOMPARE(locks, 2);
    }

    // A prompt that takes its time: the call waits for the host's later answer.
    void answerArrivesLater()
    {
        FakeHost host;
        host.hold("authenticateBiometric");
        const SystemBridge bridge(host.appMessenger());
        bool done = false;
        BiometryResult result;
        // The captures live in the lambda object, not in the coroutine's frame, so the lambda
        // needs a name and has to outlive the task. Calling it as a temporary would leave the
        // resumed body with dangling references.
        auto run = [&]() -> QCoro::Task<> {
            result = co_await bridge.authenticateBiometric();
            done = true;
        };
        auto task = run();
        // Waits until the host has really received the call; releasing earlier would find nothing
        // held.
        QTRY_COMPARE(host.heldCount("authenticateBiometric"), 1);
        // Runs the event loop for 20 ms, so that an operation ending without its answer would set
        // done and fail the next check.
        QTest::qWait(20);
        QVERIFY(!done);
        host.release("authenticateBiometric", Reply::success(Value::Map{{"ok", false}, {"error", "cancel"}}));
        QTRY_VERIFY(done);
        QCOMPARE(result, (BiometryResult{false, std::nullopt, "cancel"}));
    }
};

// Supplies a main with a QCoreApplication, enough for the event loop without a display. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSystemBridge)
#include "tst_system_bridge.moc"

// The fingerprint reader through fprintd, against a mock fprintd on a private system bus: the status
// and error mapping, the prompt's outcomes (match, no-matches up to the lock-out, cancel in every way,
// time-out, a reader, fprintd or the whole system bus that goes away, another client on the reader),
// and VerifyStop and Release after every prompt that got the reader.

#include "channel/system_channel.h"
#include "native/fingerprint_prompt.h"
#include "native/fprintd_biometrics.h"
#include "native/prompt_texts.h"
#include "tests/native/mock_fprintd.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QRasterWindow>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace ombrel;
using namespace ombrel::test;
namespace code = ombrel::system_channel::code;

namespace {

// The tests give kReader and kFingers to the mock and feed the same two values to
// fingerprintDomainState to get the expected state, so the two sides stay in step when a name is
// changed here.
const QString kReader = QStringLiteral("Synaptics Sensors");
const QStringList kFingers{QStringLiteral("right-index-finger"), QStringLiteral("left-thumb")};
// Prefix of fprintd's D-Bus error names. The tables give just the last part, so "AlreadyInUse" is
// set on the mock as net.reactivated.Fprint.Error.AlreadyInUse.
const QString kFprintError = QStringLiteral("net.reactivated.Fprint.Error.");

// A setup step on the mock, given the reader's path.
using Script = std::function<void(MockFprintd&, const QString& device)>;

// Owns fprintd's name on a bus and takes every call without answering it, except, when asked to,
// GetDefaultDevice: an fprintd that hangs at once, or once the reader is found.
class SilentFprintd : public QDBusVirtualObject {
public:
    SilentFprintd(QDBusConnection bus, bool answersDevice) : m_bus(std::move(bus)), m_answersDevice(answersDevice) {}

    bool start()
    {
        // Registering at "/" with SubPath brings calls to the paths below it here too, the device
        // path included. The object goes in before the name is taken, so a client that sees the
        // name finds it in place. If another connection owns the name already, the result is not
        // ServiceRegistered and start() returns false.
        return m_bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) &&
               m_bus.interface()->registerService(QStringLiteral("net.reactivated.Fprint")).value() ==
                   QDBusConnectionInterface::ServiceRegistered;
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Counted before it is decided whether to reply, so the test can tell a call that arrived
        // and got no reply from one that was not made.
        ++calls;
        // The returned path has no object of its own: calls to it come back to this same handler,
        // where they are counted and left without a reply.
        if (m_answersDevice && message.member() == QLatin1String("GetDefaultDevice"))
            connection.send(message.createReply(
                QVariant::fromValue(QDBusObjectPath(QStringLiteral("/net/reactivated/Fprint/Device/0")))));
        return true; // handled: QtDBus sends no error in our place
    }

    int calls = 0;

private:
    QDBusConnection m_bus;
    bool m_answersDevice;
};

} // namespace

// Needed so that addColumn<Script> and QFETCH can carry the function through Qt's meta-type
// system. The macro specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Script)

class TestFprintdBiometrics : public QObject {
    Q_OBJECT

    std::unique_ptr<MockFprintd> m_fprintd;
    // Object path of the mock's reader. It stays empty when startFprintd adds no reader, and it
    // has to be set again when the reader is added to a restarted bus.
    QString m_device;
    std::unique_ptr<FprintdBiometrics> m_biometrics;
    // Empty until the answer arrives. A test that asks a second time must reset it first, or
    // awaitAnswer returns the old outcome at once and record() fails the new one as "answered
    // twice".
    std::optional<BiometricOutcome> m_answer;

    // With running false there is still a private bus to connect to, but no reader is added and
    // m_device stays empty. A failing QVERIFY in here returns from this helper alone; the calling
    // test goes on unless it looks at currentTestFailed().
    void startFprintd(bool running = true, bool withReader = true)
    {
        m_fprintd = std::make_unique<MockFprintd>(running);
        QVERIFY2(m_fprintd->isRunning(), qPrintable(m_fprintd->error()));
        if (running && withReader) {
            m_device = m_fprintd->addDevice(kReader, kFingers);
            QVERIFY(!m_device.isEmpty());
        }
    }

    void makeBiometrics(std::chrono::milliseconds timeout = std::chrono::seconds(30), QWindow* over = nullptr)
    {
        // The 3 is the number of no-matches that locks out, and the tables below count on it. The
        // object works over the mock's link, so startFprintd has to run first.
        m_biometrics =
            std::make_unique<FprintdBiometrics>(m_fprintd->link(), over, FprintdBiometrics::Options{timeout, 3});
    }

    // fprintd with a reader, and our prompt open over it with the reader verifying.
    void openPromptWithReaderVerifying()
    {
        startFprintd();
        makeBiometrics();
        m_biometrics->authenticate(QStringLiteral("membuka vault"), record());
        QVERIFY(awaitPrompt());
        // An open prompt does not yet show that the reader is verifying. Tests that send a verdict
        // or pull fprintd away next need the VerifyStart to have arrived. The count of 1 holds
        // because the mock is new for each test.
        QTRY_COMPARE(m_fprintd->callCount(m_device, QStringLiteral("VerifyStart")), 1);
    }

    FprintdBiometrics::Answer record()
    {
        return [this](BiometricOutcome outcome) {
            // On a second answer QVERIFY2 marks the test as failed and leaves the lambda, so the
            // first outcome is kept. The lambda holds a pointer to the test object, which outlives
            // m_biometrics.
            QVERIFY2(!m_answer, "answered twice");
            m_answer = std::move(outcome);
        };
    }

    BiometricOutcome awaitAnswer()
    {
        // qWaitFor runs the event loop, which is what lets D-Bus replies and timers through. After
        // ten seconds a made-up failure is returned, so that a comparison of the error prints "no
        // answer" instead of reading an empty optional.
        if (!QTest::qWaitFor([this] { return m_answer.has_value(); }, 10000))
            return {false, {}, QStringLiteral("no answer")};
        return *m_answer;
    }

    // Gives null if no prompt opens within ten seconds, so callers check the pointer before they
    // use it.
    FingerprintPrompt* awaitPrompt()
    {
        (void)QTest::qWaitFor([this] { return m_biometrics->openPrompt() != nullptr; }, 10000);
        return m_biometrics->openPrompt();
    }

    // After a prompt that got the reader: the reader was stopped and given back.
    void verifyReaderReturned()
    {
        // The answer may come before the reader is given back, hence the wait. The count runs from
        // the start of the mock, so this fits tests in which one prompt got the reader.
        QTRY_COMPARE_WITH_TIMEOUT(m_fprintd->callCount(m_device, QStringLiteral("Release")), 1, 5000);
        // Checked without a wait, because the stop has to come before the Release just seen. It is
        // "at least one" because a prompt with no-matches runs several verifications.
        QVERIFY(m_fprintd->callCount(m_device, QStringLiteral("VerifyStop")) >= 1);
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test uses one object for all tests and rows and calls init() before each row, so what
        // the last row left behind has to go.
        m_answer.reset();
        m_device.clear();
    }

    void cleanup()
    {
        // The order matters: destroying the biometrics with a prompt open still sends VerifyStop
        // and Release, and it uses the mock's link, so the mock must go last.
        m_biometrics.reset();
        m_fprintd.reset();
    }

    void statusMapsWhatFprintdSays_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("withReader");
        QTest::addColumn<Script>("script");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("hasDomainState");

        // The test calls the script in all rows, also where there is no reader and the path is
        // empty, so rows without a setup need a function that does nothing.
        const Script none = [](MockFprintd&, const QString&) {};
        // Makes a setup step that lets one method of the reader fail. The names are captured by
        // value because the step runs long after the table has been built.
        const auto failing = [](const QString& method, const QString& error) -> Script {
            return [method, error](MockFprintd& fprintd, const QString& device) {
                QVERIFY(fprintd.setError(device, method, kFprintError + error));
            };
        };
        QTest::newRow("ready") << true << true << none << true << QString() << true;
        QTest::newRow("fprintd not running")
            << false << false << none << false << QString::fromLatin1(code::notAvailable) << false;
        QTest::newRow("no reader") << true << false << none << false << QString::fromLatin1(code::notAvailable)
                                   << false;
        // A reader with no fingers is an error but still has a domain state, that of the empty
        // set. In the rows where the list of fingers can't be read the state is empty.
        QTest::newRow("nothing enrolled") << true << true << Script([](MockFprintd& fprintd, const QString& device) {
            QVERIFY(fprintd.setEnrolledFingers(device, {}));
        }) << false << QString::fromLatin1(code::notEnrolled)
                                          << true;
        QTest::newRow("polkit refuses") << true << true
                                        << failing(QStringLiteral("ListEnrolledFingers"),
                                                   QStringLiteral("PermissionDenied"))
                                        << false << QString::fromLatin1(code::notAvailable) << false;
        QTest::newRow("reader busy") << true << true
                                     << failing(QStringLiteral("ListEnrolledFingers"), QStringLiteral("AlreadyInUse"))
                                     << false << QString::fromLatin1(code::notAvailable) << false;
        // The same call fails as in the two rows above, but Internal maps to failed, while
        // PermissionDenied and AlreadyInUse map to not available.
        QTest::newRow("driver error") << true << true
                                      << failing(QStringLiteral("ListEnrolledFingers"), QStringLiteral("Internal"))
                                      << false << QString::fromLatin1(code::failed) << false;
    }

    void statusMapsWhatFprintdSays()
    {
        QFETCH(bool, running);
        QFETCH(bool, withReader);
        QFETCH(Script, script);
        startFprintd(running, withReader);
        // Runs after startFprintd, which supplies the path, and before the query, so that the
        // query meets the prepared state.
        script(*m_fprintd, m_device);
        makeBiometrics();

        m_biometrics->status(record());
        const BiometricOutcome answer = awaitAnswer();
        QTEST(answer.ok, "available");
        QTEST(answer.error, "error");
        // The table says just whether there is a state. Its exact value is compared below for the
        // row that is available.
        QTEST(!answer.domainState.isEmpty(), "hasDomainState");
        if (answer.ok)
            QCOMPARE(answer.domainState, fingerprintDomainState(kReader, kFingers));
    }

    // The security view must not wait on a hung fprintd: both a status query and a prompt that has not
    // got the reader yet end "not_available" after the bound, and no prompt is shown.
    void silentFprintdIsNotAvailableAfterTheBound_data()
    {
        QTest::addColumn<bool>("answersDevice");
        QTest::addColumn<bool>("prompting");
        QTest::newRow("status, silent from the first call") << false << false;
        QTest::newRow("status, silent once the reader is found") << true << false;
        QTest::newRow("prompt, silent from the first call") << false << true;
        QTest::newRow("prompt, silent once the reader is found") << true << true;
    }

    void silentFprintdIsNotAvailableAfterTheBound()
    {
        QFETCH(bool, answersDevice);
        QFETCH(bool, prompting);
        // Starts the bus without the mock's fprintd, which leaves the service name free for
        // SilentFprintd to take.
        startFprintd(false);
        SilentFprintd silent(m_fprintd->connect(), answersDevice);
        QVERIFY(silent.start());
        // Far below the prompt's 30 seconds, so an answer within the 5 seconds checked below comes
        // from this bound and not from the prompt's time-out.
        const std::chrono::milliseconds bound(300);
        m_biometrics = std::make_unique<FprintdBiometrics>(
            m_fprintd->link(), nullptr, FprintdBiometrics::Options{std::chrono::seconds(30), 3, bound});

        QElapsedTimer waited;
        waited.start();
        if (prompting)
            m_biometrics->authenticate(QStringLiteral("membuka vault"), record());
        else
            m_biometrics->status(record());
        const BiometricOutcome answer = awaitAnswer();
        // Qt's coarse timers may fire up to 5 percent early, so 285 ms is accepted for a bound of
        // 300 ms.
        QVERIFY(waited.elapsed() >= bound.count() * 95 / 100);
        QVERIFY2(waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error, QString::fromLatin1(code::notAvailable));
        // With the device answered there must be GetDefaultDevice and at least one more call that
        // hung; otherwise the first call is the one that hangs. This shows that the wait was for
        // fprintd and not for a name nobody owns.
        QVERIFY(silent.calls >= (answersDevice ? 2 : 1));
        QVERIFY(!m_biometrics->openPrompt());
    }

    void domainStateFollowsTheEnrolledSet()
    {
        const QString a = QStringLiteral("left-thumb");
        const QString b = QStringLiteral("right-index-finger");
        const QString state = fingerprintDomainState(kReader, {a, b});
        // fprintd may list the fingers in another order, and that must not look like a changed
        // enrolment.
        QCOMPARE(fingerprintDomainState(kReader, {b, a}), state);
        // The state is Base64 text of 32 bytes, whatever the number of fingers.
        QCOMPARE(QByteArray::fromBase64(state.toLatin1()).size(), 32);
        QVERIFY(fingerprintDomainState(kReader, {a}) != state);
        QVERIFY(fingerprintDomainState(kReader, {a, b, QStringLiteral("right-thumb")}) != state);
        QVERIFY(fingerprintDomainState(QStringLiteral("Other reader"), {a, b}) != state);
        // No name can be shifted into the next one.
        QVERIFY(fingerprintDomainState(kReader, {QStringLiteral("ab")}) !=
                fingerprintDomainState(kReader, {QStringLiteral("a"), QStringLiteral("b")}));

        startFprintd();
        makeBiometrics();
        m_biometrics->status(record());
        const QString before = awaitAnswer().domainState;
        // The list given replaces the enrolled set, so the old fingers are passed again along with
        // the new one.
        QVERIFY(m_fprintd->setEnrolledFingers(m_device, kFingers + QStringList{QStringLiteral("right-thumb")}));
        // Without this reset awaitAnswer would return the first outcome again and the two states
        // would be equal.
        m_answer.reset();
        m_biometrics->status(record());
        QVERIFY(awaitAnswer().domainState != before);
    }

    void promptEndsWithTheReadersVerdict_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("verifyStarts");

        QTest::newRow("match") << QStringList{QStringLiteral("verify-match")} << true << QString() << 1;
        // Retry hints leave the running verification alone, so one VerifyStart covers all three
        // results.
        QTest::newRow("hints, then match")
            << QStringList{QStringLiteral("verify-retry-scan"), QStringLiteral("verify-finger-not-centered"),
                           QStringLiteral("verify-match")}
            << true << QString() << 1;
        // A no-match ends a verification and the next attempt needs a new VerifyStart: one at the
        // beginning and one after each of the two no-matches make 3.
        QTest::newRow("two no-matches, then match")
            << QStringList{QStringLiteral("verify-no-match"), QStringLiteral("verify-no-match"),
                           QStringLiteral("verify-match")}
            << true << QString() << 3;
        // The third no-match reaches the limit, so no fourth verification is started and the count
        // stays at 3.
        QTest::newRow("three no-matches lock out")
            << QStringList{QStringLiteral("verify-no-match"), QStringLiteral("verify-no-match"),
                           QStringLiteral("verify-no-match")}
            << false << QString::fromLatin1(code::lockout) << 3;
        QTest::newRow("reader unplugged") << QStringList{QStringLiteral("verify-disconnected")} << false
                                          << QString::fromLatin1(code::notAvailable) << 1;
        QTest::newRow("driver error") << QStringList{QStringLiteral("verify-unknown-error")} << false
                                      << QString::fromLatin1(code::failed) << 1;
    }

    void promptEndsWithTheReadersVerdict()
    {
        QFETCH(QStringList, statuses);
        QFETCH(int, verifyStarts);
        startFprintd();
        // Queued before the prompt opens, because the mock sends the queue shortly after a
        // VerifyStart.
        QVERIFY(m_fprintd->queueVerifyStatus(m_device, statuses));
        QRasterWindow mainWindow;
        mainWindow.resize(800, 600);
        mainWindow.show();
        makeBiometrics(std::chrono::seconds(30), &mainWindow);

        m_biometrics->authenticate(QStringLiteral("membuka vault"), record());
        FingerprintPrompt* prompt = awaitPrompt();
        QVERIFY(prompt);
        // The checks on the prompt come before awaitAnswer, which runs the event loop again and
        // lets the queued results close the prompt.
        QCOMPARE(prompt->request(), prompt_texts::request(QStringLiteral("membuka vault")));
        // The transient parent and window modality tie the prompt to the main window and block
        // input to that window while it is open.
        QCOMPARE(prompt->transientParent(), &mainWindow);
        QCOMPARE(prompt->modality(), Qt::WindowModal);

        const BiometricOutcome answer = awaitAnswer();
        QTEST(answer.ok, "ok");
        QTEST(answer.error, "error");
        // The state is expected on failures too, so a lock-out or an unplugged reader still
        // reports which enrolment it was about.
        QCOMPARE(answer.domainState, fingerprintDomainState(kReader, kFingers));
        QCOMPARE(m_fprintd->callCount(m_device, QStringLiteral("VerifyStart")), verifyStarts);
        verifyReaderReturned();
        // The prompt may close a little after the answer, so this is polled.
        QTRY_VERIFY(!m_biometrics->openPrompt());
    }

    // Prompts one after another; each is a list of VerifyStatus results, and "close" closes the prompt
    // once the results before it have arrived. Only the last prompt's answer is checked.
    void noMatchesCountAcrossPrompts_data()
    {
        QTest::addColumn<QList<QStringList>>("prompts");
        QTest::addColumn<QString>("lastError");
        const QString noMatch = QStringLiteral("verify-no-match");
        const QString match = QStringLiteral("verify-match");
        const QString close = QStringLiteral("close");
        // The limit is 3 and a closed prompt keeps its count: 2 + 1 = 3 locks out at the first
        // no-match of the second prompt.
        QTest::newRow("two, closed, then one more locks out")
            << QList<QStringList>{{noMatch, noMatch, close}, {noMatch}} << QString::fromLatin1(code::lockout);
        QTest::newRow("one per prompt locks out at the third")
            << QList<QStringList>{{noMatch, close}, {noMatch, close}, {noMatch}} << QString::fromLatin1(code::lockout);
        // The match sets the count back from 2 to 0, so the second prompt gets to 2, stays open
        // and ends as a cancel. Had the count been kept, its first no-match would have been the
        // third.
        QTest::newRow("a match starts the count again")
            << QList<QStringList>{{noMatch, noMatch, match}, {noMatch, noMatch, close}}
            << QString::fromLatin1(code::cancel);
        // The first prompt locks out at 3. The second then has room for two no-matches and ends
        // with a match, so the last error is empty.
        QTest::newRow("after a lock-out the count starts again")
            << QList<QStringList>{{noMatch, noMatch, noMatch}, {noMatch, noMatch, match}} << QString();
    }

    void noMatchesCountAcrossPrompts()
    {
        QFETCH(QList<QStringList>, prompts);
        startFprintd();
        // One object serves all prompts of a row. A new one for each prompt would not test what is
        // kept between them.
        makeBiometrics();
        for (const QStringList& prompt : prompts) {
            m_answer.reset();
            QStringList statuses = prompt;
            // "close" is an instruction to this test and not an fprintd result, so it is taken out
            // before the list goes to the mock.
            const bool closing = statuses.removeAll(QStringLiteral("close")) > 0;
            // The mock's counts run on over all prompts of the row, so each prompt is measured
            // against the values before it. With two no-matches and "close" the first prompt is
            // waited for until 0 + 2 + 1 = 3 starts.
            const int startsBefore = m_fprintd->callCount(m_device, QStringLiteral("VerifyStart"));
            const int releasesBefore = m_fprintd->callCount(m_device, QStringLiteral("Release"));
            QVERIFY(m_fprintd->queueVerifyStatus(m_device, statuses));
            m_biometrics->authenticate(QStringLiteral("membuka vault"), record());
            FingerprintPrompt* open = awaitPrompt();
            QVERIFY(open);
            if (closing) {
                // Every no-match restarts the verification: all results are in once it has restarted.
                QTRY_COMPARE(m_fprintd->callCount(m_device, QStringLiteral("VerifyStart")),
                             startsBefore + int(statuses.size()) + 1);
                // The mock sends what is queued 20 ms after a VerifyStart: let that pass on an empty
                // queue, or the next prompt's results would reach this one.
                QTest::qWait(100);
                // The prompt must still be waiting here, or the close below would not be what ends
                // it.
                QVERIFY(!m_answer);
                open->close();
            }
            awaitAnswer();
            QTRY_VERIFY(!m_biometrics->openPrompt());
            // The next prompt has to claim the reader, so the loop goes on once this one has given
            // it back.
            QTRY_COMPARE(m_fprintd->callCount(m_device, QStringLiteral("Release")), releasesBefore + 1);
        }
        QVERIFY(m_answer);
        QTEST(m_answer->error, "lastError");
        // A success carries no error and a failure must name one.
        QCOMPARE(m_answer->ok, m_answer->error.isEmpty());
    }

    void hintsKeepThePromptWaiting()
    {
        startFprintd();
        QVERIFY(m_fprintd->queueVerifyStatus(m_device, {QStringLiteral("verify-swipe-too-short")}));
        makeBiometrics();
        m_biometrics->authenticate(QStringLiteral("membuka vault"), record());
        FingerprintPrompt* prompt = awaitPrompt();
        QVERIFY(prompt);
        QTRY_COMPARE(prompt->hint(), prompt_texts::swipeTooShort);
        // Gives a wrong answer time to show up; the hint alone must not end the prompt.
        QTest::qWait(100);
        QVERIFY(!m_answer);

        // Sent at once and not through the queue, into the verification that the hint left
        // running.
        QVERIFY(m_fprintd->emitVerifyStatus(m_device, QStringLiteral("verify-match"), true));
        QVERIFY(awaitAnswer().ok);
        verifyReaderReturned();
    }

    void promptEndsAsCancel_data()
    {
        // The numbers are the cases of the switch in the test; 3 has no case of its own and also
        // selects the short time-out.
        QTest::addColumn<int>("way");
        QTest::newRow("Batal") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("closing the prompt") << 2;
        QTest::newRow("time-out") << 3;
    }

    void promptEndsAsCancel()
    {
        QFETCH(int, way);
        startFprintd();
        // The rows that act on the prompt get 30 seconds, longer than awaitAnswer's 10, so they
        // can't pass just because the time-out gives the same cancel.
        makeBiometrics(std::chrono::milliseconds(way == 3 ? 300 : 30000));
        m_biometrics->authenticate(QStringLiteral("membuka vault"), record());
        FingerprintPrompt* prompt = awaitPrompt();
        QVERIFY(prompt);
        switch (way) {
        case 0:
            QTest::mouseClick(prompt, Qt::LeftButton, {}, prompt->cancelButton().center());
            break;
        case 1:
            QTest::keyClick(prompt, Qt::Key_Escape);
            break;
        case 2:
            prompt->close();
            break;
        default:
            break;
        }
        const BiometricOutcome answer = awaitAnswer();
        QVERIFY(!answer.ok);
        QCOMPARE(answer.error, QString::fromLatin1(code::cancel));
        verifyReaderReturned();
        QTRY_VERIFY(!m_biometrics->openPrompt());
    }

    void readerClaimedElsewhereIsNotAvailableWithoutPrompt()
    {
        startFprintd();
        // callDevice returns the name of the D-Bus error, so an empty string means that the claim
        // worked and another client now holds the reader.
        QCOMPARE(m_fprintd->callDevice(m_device, QStringLiteral("Claim"), {QString()}), QString());
        makeBiometrics();
        m_biometrics->authenticate(QStringLiteral("membuka vault"), record());
        const BiometricOutcome answer = awaitAnswer();
        QCOMPARE(answer.error, QString::fromLatin1(code::notAvailable));
        QVERIFY(!m_biometrics->openPrompt());
        // Not ours: nothing to stop or give back.
        QCOMPARE(m_fprintd->callCount(m_device, QStringLiteral("VerifyStart")), 0);
        QCOMPARE(m_fprintd->callCount(m_device, QStringLiteral("Release")), 0);
    }

    // Another client that wants the reader while our prompt is open is refused by fprintd; our prompt
    // goes on and ends with the finger.
    void anotherClientCannotTakeTheReaderMidPrompt()
    {
        openPromptWithReaderVerifying();
        // A failed check in the helper leaves the helper and not this test, so the test has to
        // stop itself here.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_fprintd->callDevice(m_device, QStringLiteral("Claim"), {QString()}),
                 kFprintError + QStringLiteral("AlreadyInUse"));
        QVERIFY(m_biometrics->openPrompt());
        QVERIFY(!m_answer);

        QVERIFY(m_fprintd->emitVerifyStatus(m_device, QStringLiteral("verify-match"), true));
        QVERIFY(awaitAnswer().ok);
        verifyReaderReturned();
    }

    void fprintdLeavingMidPromptIsNotAvailable()
    {
        openPromptWithReaderVerifying();
        if (QTest::currentTestFailed())
            return;
        // Release is not checked in this test, since the fprintd that would take the call is gone.
        QVERIFY(m_fprintd->vanish());
        const BiometricOutcome answer = awaitAnswer();
        QCOMPARE(answer.error, QString::fromLatin1(code::notAvailable));
        QTRY_VERIFY(!m_biometrics->openPrompt());
    }

    // The system bus restarts with the prompt open: the prompt ends "not_available" and closes, and the
    // next query reaches fprintd on the new bus.
    void systemBusRestartEndsThePromptAndTheNextQueryReachesTheNewBus()
    {
        openPromptWithReaderVerifying();
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(m_fprintd->restartBus(), qPrintable(m_fprintd->error()));
        QCOMPARE(awaitAnswer().error, QString::fromLatin1(code::notAvailable));
        QTRY_VERIFY(!m_biometrics->openPrompt());

        // The restarted mock has no reader yet. It is added before the query, and m_device takes
        // the new path.
        m_device = m_fprintd->addDevice(kReader, kFingers);
        QVERIFY(!m_device.isEmpty());
        // The same m_biometrics is used on purpose: it must work again once its link has connected
        // to the new bus.
        QTRY_VERIFY_WITH_TIMEOUT(m_fprintd->link().isConnected(), 30000);
        m_answer.reset();
        m_biometrics->status(record());
        const BiometricOutcome answer = awaitAnswer();
        QVERIFY2(answer.ok, qPrintable(answer.error));
        QCOMPARE(answer.domainState, fingerprintDomainState(kReader, kFingers));
    }

    // The program quits with the prompt open: the reader is stopped and given back, nobody is answered.
    void quittingMidPromptReturnsTheReader()
    {
        openPromptWithReaderVerifying();
        if (QTest::currentTestFailed())
            return;
        m_biometrics.reset();
        // Compared at once, without the polling of verifyReaderReturned: the destructor must have
        // got both calls out before it returns, since a quitting program runs no event loop
        // afterwards.
        QCOMPARE(m_fprintd->callCount(m_device, QStringLiteral("VerifyStop")), 1);
        QCOMPARE(m_fprintd->callCount(m_device, QStringLiteral("Release")), 1);
        // Lets events that are still pending run, so that a late answer would be seen.
        QTest::qWait(50);
        QVERIFY(!m_answer);
    }

    void failuresBeforeTheReaderIsOursAnswerAtOnce_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("releases");
        // A refused claim leaves nothing to give back, so 0 releases. In the two VerifyStart rows
        // the claim has already worked, so the reader must be released once although no
        // verification ran.
        QTest::newRow("polkit refuses the claim") << QStringLiteral("Claim") << QStringLiteral("PermissionDenied")
                                                  << QString::fromLatin1(code::notAvailable) << 0;
        QTest::newRow("nothing enrolled at VerifyStart")
            << QStringLiteral("VerifyStart") << QStringLiteral("NoEnrolledPrints")
            << QString::fromLatin1(code::notEnrolled) << 1;
        QTest::newRow("driver error at VerifyStart")
            << QStringLiteral("VerifyStart") << QStringLiteral("Internal") << QString::fromLatin1(code::failed) << 1;
    }

    void failuresBeforeTheReaderIsOursAnswerAtOnce()
    {
        QFETCH(QString, method);
        QFETCH(QString, error);
        QFETCH(int, releases);
        startFprintd();
        QVERIFY(m_fprintd->setError(m_device, method, kFprintError + error));
        makeBiometrics();
        m_biometrics->authenticate(QStringLiteral("membuka vault"), record());
        const BiometricOutcome answer = awaitAnswer();
        QVERIFY(!answer.ok);
        QTEST(answer.error, "code");
        QTRY_COMPARE(m_fprintd->callCount(m_device, QStringLiteral("Release")), releases);
        QTRY_VERIFY(!m_biometrics->openPrompt());
    }
};

// Makes the application object that the windows and the event loop need. The .moc file is included
// below because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestFprintdBiometrics)
#include "tst_fprintd_biometrics.moc"

#include "native/fprintd_biometrics.h"

#include "channel/system_channel.h"
#include "native/fingerprint_prompt.h"
#include "native/prompt_texts.h"
#include "native/reconnecting_bus.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <optional>
#include <utility>

namespace ombrel {

namespace code = system_channel::code;

namespace {

const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString kManager = QStringLiteral("net.reactivated.Fprint.Manager");
const QString kDevice = QStringLiteral("net.reactivated.Fprint.Device");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Blocking calls are made only while the object goes away (the program quits mid-prompt): long
// enough for a healthy fprintd, short enough not to hold up the quit.
constexpr int kGoodbyeTimeoutMs = 1000;

// fprintd's errors and the bus's own, as the channel's codes: no service, no reader, a refusal by
// polkit and a reader busy elsewhere are "not available"; nothing enrolled is "not enrolled";
// anything else failed.
QString codeFor(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    static const QStringList notAvailable{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("net.reactivated.Fprint.Error.NoSuchDevice"),
        QStringLiteral("net.reactivated.Fprint.Error.PermissionDenied"),
        QStringLiteral("net.reactivated.Fprint.Error.AlreadyInUse"),
    };
    if (notAvailable.contains(name))
        return QString::fromLatin1(code::notAvailable);
    if (name == QLatin1String("net.reactivated.Fprint.Error.NoEnrolledPrints"))
        return QString::fromLatin1(code::notEnrolled);
    return QString::fromLatin1(code::failed);
}

// What a VerifyStatus result means for the prompt.
enum class Verdict { match, noMatch, hint, notAvailable, failed, ignore };

struct StatusMeaning {
    Verdict verdict;
    QString hint;
};

StatusMeaning meaningOf(const QString& result, bool done)
{
    if (result == QLatin1String("verify-match"))
        return {Verdict::match, {}};
    if (result == QLatin1String("verify-no-match"))
        return {Verdict::noMatch, prompt_texts::noMatch};
    if (result == QLatin1String("verify-retry-scan"))
        return {Verdict::hint, prompt_texts::retryScan};
    if (result == QLatin1String("verify-swipe-too-short"))
        return {Verdict::hint, prompt_texts::swipeTooShort};
    if (result == QLatin1String("verify-finger-not-centered"))
        return {Verdict::hint, prompt_texts::fingerNotCentered};
    if (result == QLatin1String("verify-remove-and-retry"))
        return {Verdict::hint, prompt_texts::removeAndRetry};
    if (result == QLatin1String("verify-disconnected"))
        return {Verdict::notAvailable, {}};
    if (result == QLatin1String("verify-unknown-error") || done)
        return {Verdict::failed, {}};
    return {Verdict::ignore, {}};
}

// One status query or one prompt, from the first call to fprintd to the answer. It deletes itself
// once it has answered; deleted earlier (its owner goes), it still stops and releases the reader.
class FprintdSession : public QObject {
    Q_OBJECT

public:
    // noMatches: the count of no-matches since the last match or lock-out, kept by the owner across
    // prompts (the owner outlives its sessions).
    FprintdSession(QDBusConnection bus, QWindow* promptOver, FprintdBiometrics::Options options,
                   std::optional<QString> reason, int& noMatches, FprintdBiometrics::Answer answer, QObject* parent)
        : QObject(parent), m_bus(std::move(bus)), m_promptOver(promptOver), m_options(options),
          m_reason(std::move(reason)), m_noMatches(noMatches), m_answer(std::move(answer))
    {
        m_timeout.setSingleShot(true);
        m_timeout.setTimerType(Qt::PreciseTimer);
        connect(&m_timeout, &QTimer::timeout, this, [this] { finish({false, {}, QString::fromLatin1(code::cancel)}); });
        // QtDBus's own limit is per call and far longer than anyone waits for the security view.
        m_answerBound.setSingleShot(true);
        connect(&m_answerBound, &QTimer::timeout, this, [this] {
            finish({false, m_domainState, QString::fromLatin1(code::notAvailable)});
        });
    }

    ~FprintdSession() override
    {
        if (m_finished)
            return;
        // The program goes while the reader is ours: give it back before the connection goes.
        m_finished = true;
        dropPrompt(Drop::now);
        if (m_verifying)
            m_bus.call(deviceCall(QStringLiteral("VerifyStop"), {}), QDBus::Block, kGoodbyeTimeoutMs);
        if (m_claimed)
            m_bus.call(deviceCall(QStringLiteral("Release"), {}), QDBus::Block, kGoodbyeTimeoutMs);
    }

    [[nodiscard]] FingerprintPrompt* prompt() const { return m_prompt; }

    // The connection is gone: no reply or signal will come on it.
    void busLost() { finish({false, m_domainState, QString::fromLatin1(code::notAvailable)}); }

    void start()
    {
        m_answerBound.start(m_options.answerBound);
        call(QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("GetDefaultDevice")),
             [this](const QDBusMessage& reply) {
                 m_device = reply.arguments().value(0).value<QDBusObjectPath>().path();
                 if (m_device.isEmpty())
                     return finish({false, {}, QString::fromLatin1(code::failed)});
                 readName();
             });
    }

private:
    QDBusMessage deviceCall(const QString& method, const QVariantList& arguments) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, m_device, kDevice, method);
        message.setArguments(arguments);
        return message;
    }

    // Sends message; an error reply finishes with its code, any other reply goes to then, and so does
    // the error named expected (as an empty reply).
    void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then, const QString& expected = {})
    {
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, then = std::move(then), expected] {
            watcher->deleteLater();
            if (m_finished)
                return;
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ErrorMessage && (expected.isEmpty() || reply.errorName() != expected))
                return finish({false, m_domainState, codeFor(reply)});
            then(reply.type() == QDBusMessage::ErrorMessage ? QDBusMessage() : reply);
        });
    }

    // Sends message and forgets it: used on the way out, where an error changes nothing.
    void send(const QDBusMessage& message) { m_bus.asyncCall(message); }

    void readName()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, m_device, kProperties, QStringLiteral("Get"));
        get.setArguments({kDevice, QStringLiteral("name")});
        call(get, [this](const QDBusMessage& reply) {
            m_name = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
            listFingers();
        });
    }

    // fprintd answers an empty set with the error NoEnrolledPrints: the state of the empty set.
    void listFingers()
    {
        call(
            deviceCall(QStringLiteral("ListEnrolledFingers"), {QString()}),
            [this](const QDBusMessage& reply) {
                const QStringList fingers = reply.arguments().value(0).toStringList();
                m_domainState = fingerprintDomainState(m_name, fingers);
                if (fingers.isEmpty())
                    return finish({false, m_domainState, QString::fromLatin1(code::notEnrolled)});
                if (!m_reason)
                    return finish({true, m_domainState, {}});
                claim();
            },
            QStringLiteral("net.reactivated.Fprint.Error.NoEnrolledPrints"));
    }

    void claim()
    {
        call(deviceCall(QStringLiteral("Claim"), {QString()}), [this](const QDBusMessage&) {
            // From here the prompt's own time-out governs.
            m_answerBound.stop();
            m_claimed = true;
            watchVerify();
            showPrompt();
            m_timeout.start(m_options.timeout);
            verifyStart();
        });
    }

    void watchVerify()
    {
        m_bus.connect(kService, m_device, kDevice, QStringLiteral("VerifyStatus"), this,
                      SLOT(onVerifyStatus(QString, bool)));
        m_vanished = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_vanished, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            finish({false, m_domainState, QString::fromLatin1(code::notAvailable)});
        });
    }

    void showPrompt()
    {
        m_prompt = new FingerprintPrompt(*m_reason, m_promptOver);
        connect(m_prompt, &FingerprintPrompt::cancelled, this, [this] {
            finish({false, m_domainState, QString::fromLatin1(code::cancel)});
        });
        m_prompt->show();
        m_prompt->requestActivate();
    }

    void verifyStart()
    {
        m_verifying = true;
        call(deviceCall(QStringLiteral("VerifyStart"), {QStringLiteral("any")}), [](const QDBusMessage&) {});
    }

    Q_SLOT void onVerifyStatus(const QString& result, bool done)
    {
        if (m_finished || m_restarting)
            return;
        const StatusMeaning meaning = meaningOf(result, done);
        switch (meaning.verdict) {
        case Verdict::match:
            m_noMatches = 0;
            return finish({true, m_domainState, {}});
        case Verdict::noMatch:
            // Counted across prompts, so cancelling and asking again gives no fresh tries. After the
            // lock-out the count starts again: the app then asks for the master password first.
            if (++m_noMatches >= m_options.allowedNoMatches) {
                m_noMatches = 0;
                return finish({false, m_domainState, QString::fromLatin1(code::lockout)});
            }
            if (m_prompt)
                m_prompt->setHint(meaning.hint);
            // A finished verification must be stopped before the next one starts.
            m_restarting = true;
            call(deviceCall(QStringLiteral("VerifyStop"), {}), [this](const QDBusMessage&) {
                m_restarting = false;
                verifyStart();
            });
            return;
        case Verdict::hint:
            if (m_prompt)
                m_prompt->setHint(meaning.hint);
            return;
        case Verdict::notAvailable:
            return finish({false, m_domainState, QString::fromLatin1(code::notAvailable)});
        case Verdict::failed:
            return finish({false, m_domainState, QString::fromLatin1(code::failed)});
        case Verdict::ignore:
            return;
        }
    }

    enum class Drop { now, later };

    // Later when finishing, which may run inside the prompt's own event handler.
    void dropPrompt(Drop when)
    {
        if (!m_prompt)
            return;
        m_prompt->disconnect(this);
        m_prompt->hide();
        if (when == Drop::now)
            delete m_prompt;
        else
            m_prompt->deleteLater();
        m_prompt = nullptr;
    }

    void finish(BiometricOutcome outcome)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timeout.stop();
        m_answerBound.stop();
        dropPrompt(Drop::later);
        if (m_vanished)
            m_vanished->disconnect(this);
        if (!m_device.isEmpty() && m_claimed)
            m_bus.disconnect(kService, m_device, kDevice, QStringLiteral("VerifyStatus"), this,
                             SLOT(onVerifyStatus(QString, bool)));
        if (m_verifying)
            send(deviceCall(QStringLiteral("VerifyStop"), {}));
        if (m_claimed)
            send(deviceCall(QStringLiteral("Release"), {}));
        m_verifying = false;
        m_claimed = false;
        FprintdBiometrics::Answer answer = std::move(m_answer);
        deleteLater();
        answer(std::move(outcome));
    }

    QDBusConnection m_bus;
    QPointer<QWindow> m_promptOver;
    FprintdBiometrics::Options m_options;
    std::optional<QString> m_reason; // none: a status query, no prompt
    int& m_noMatches;
    FprintdBiometrics::Answer m_answer;

    QString m_device;
    QString m_name;
    QString m_domainState;
    QPointer<FingerprintPrompt> m_prompt;
    QDBusServiceWatcher* m_vanished = nullptr;
    QTimer m_timeout;
    QTimer m_answerBound;
    bool m_claimed = false;
    bool m_verifying = false;
    bool m_restarting = false;
    bool m_finished = false;
};

} // namespace

QString fingerprintDomainState(const QString& deviceName, QStringList fingers)
{
    fingers.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(deviceName.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    for (const QString& finger : std::as_const(fingers)) {
        hash.addData(finger.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return QString::fromLatin1(hash.result().toBase64());
}

FprintdBiometrics::FprintdBiometrics(ReconnectingBus& systemBus, QWindow* promptOver, Options options)
    : m_bus(systemBus), m_promptOver(promptOver), m_options(options)
{
    connect(&m_bus, &ReconnectingBus::disconnected, this, [this] {
        for (FprintdSession* session : findChildren<FprintdSession*>(Qt::FindDirectChildrenOnly))
            session->busLost();
    });
}

FprintdBiometrics::FprintdBiometrics(ReconnectingBus& systemBus, QWindow* promptOver)
    : FprintdBiometrics(systemBus, promptOver, Options{})
{
}

FprintdBiometrics::~FprintdBiometrics()
{
    // Open sessions give the reader back now, while the connection is still ours.
    qDeleteAll(findChildren<FprintdSession*>(Qt::FindDirectChildrenOnly));
}

void FprintdBiometrics::status(Answer answer)
{
    auto* session = new FprintdSession(m_bus.connection(), m_promptOver, m_options, std::nullopt, m_noMatches,
                                       std::move(answer), this);
    session->start();
}

void FprintdBiometrics::authenticate(QString reason, Answer answer)
{
    auto* session = new FprintdSession(m_bus.connection(), m_promptOver, m_options, std::move(reason), m_noMatches,
                                       std::move(answer), this);
    session->start();
}

FingerprintPrompt* FprintdBiometrics::openPrompt() const
{
    for (const FprintdSession* session : findChildren<FprintdSession*>(Qt::FindDirectChildrenOnly)) {
        if (session->prompt())
            return session->prompt();
    }
    return nullptr;
}

} // namespace ombrel

#include "fprintd_biometrics.moc"

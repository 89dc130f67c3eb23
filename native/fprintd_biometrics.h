#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QWindow;

namespace ombrel {

class FingerprintPrompt;
class ReconnectingBus;

// What a status query or a prompt found. For a status, ok means a reader exists and this user has
// enrolled fingers. error is one of the channel's codes, empty when ok; domainState is empty when no
// reader was found.
struct BiometricOutcome {
    bool ok = false;
    QString domainState;
    QString error;
};

// Base64(SHA-256(device name, then each enrolled finger name in sorted order, each followed by a NUL)).
// It changes when a finger is added or removed on the reader (not when one is re-enrolled under the
// same name: fprintd exposes nothing finer).
[[nodiscard]] QString fingerprintDomainState(const QString& deviceName, QStringList fingers);

// The fingerprint reader through fprintd (net.reactivated.Fprint on the system bus). Every D-Bus call
// is asynchronous; answers arrive on the main thread, exactly once per call.
//
// status: GetDefaultDevice, the device's name, ListEnrolledFingers; "not_available" when these are not
// all answered within Options::answerBound (an fprintd or a bus that hangs).
// authenticate: the same, then Claim, the prompt window, VerifyStart("any") and the VerifyStatus
// signals until a match, too many no-matches ("lockout": fprintd has no limit of its own; they are
// counted across prompts until a match or the lock-out, so a new prompt gives no new tries), "Batal",
// closing the prompt, the time-out ("cancel"), a disconnected reader or fprintd leaving the bus
// ("not_available") or a driver error ("failed"). VerifyStop and Release follow on every way out,
// including this object's destruction mid-prompt (then nobody is answered).
//
// Each query or prompt runs on the system bus's connection of the moment. When that connection is
// lost (the bus restarted), whatever is still running ends "not_available"; the next call goes to
// fprintd on the new connection.
//
// Main thread only.
class FprintdBiometrics : public QObject {
    Q_OBJECT

public:
    struct Options {
        // How long the prompt waits for a finger.
        std::chrono::milliseconds timeout{30000};
        int allowedNoMatches = 3;
        // How long fprintd (or the bus) may take to answer before the prompt is up: a status query, or
        // an authentication until the reader is claimed, then ends "not_available".
        std::chrono::milliseconds answerBound{5000};
    };
    using Answer = std::function<void(BiometricOutcome)>;

    // promptOver: the window the prompt is shown over (may be null). systemBus must outlive this object.
    FprintdBiometrics(ReconnectingBus& systemBus, QWindow* promptOver, Options options);
    FprintdBiometrics(ReconnectingBus& systemBus, QWindow* promptOver);
    ~FprintdBiometrics() override;

    void status(Answer answer);
    void authenticate(QString reason, Answer answer);

    // The prompt that is open now, or null.
    [[nodiscard]] FingerprintPrompt* openPrompt() const;

private:
    ReconnectingBus& m_bus;
    QPointer<QWindow> m_promptOver;
    Options m_options;
    int m_noMatches = 0;
};

} // namespace ombrel

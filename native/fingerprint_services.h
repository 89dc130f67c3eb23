#pragma once

#include "channel/value.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>

namespace ombrel {

// The fingerprint reader and the hardware key behind the channel methods "biometryStatus",
// "authenticateBiometric", "touchWrap" and "touchUnwrap". The dispatch checks the arguments and hands
// them over; an implementation answers with the success value the app expects (the maps and error
// codes of channel/system_channel.h) and turns every failure into an error code inside that value.
//
// This is the seam where the platform's reader and key store plug in: main.cpp picks the
// implementation and HostDispatch takes it by reference. NoFingerprintServices is the one for a
// machine without a reader and without a hardware key.
//
// Main thread only. Each operation calls done exactly once, on the main thread, either before it
// returns or later (a prompt or a device call must not block the window's thread). An implementation
// keeps nothing of the key or the wrapped fields after it has answered.
class FingerprintServices {
public:
    using Done = std::function<void(channel::Value answer)>;
    using Fields = std::map<QString, QString>;

    virtual ~FingerprintServices() = default;

    // {available: bool, domainState?: text, error?: code}.
    virtual void status(Done done) = 0;
    // Shows a prompt with the reason; {ok: bool, domainState?: text, error?: code}.
    virtual void authenticate(QString reason, Done done) = 0;
    // Wraps the vault key: {enclaveKey, ephemeralPublicKey, sealed} as texts, or null when it cannot.
    virtual void wrap(QByteArray key, Done done) = 0;
    // Opens a wrapped key after a prompt with fields["reason"]: {key: bytes} or {error: code}.
    virtual void unwrap(Fields fields, Done done) = 0;
};

// No reader and no hardware key: not available, no wrapping, every prompt or unwrap "not_available".
class NoFingerprintServices final : public FingerprintServices {
public:
    void status(Done done) override;
    void authenticate(QString reason, Done done) override;
    void wrap(QByteArray key, Done done) override;
    void unwrap(Fields fields, Done done) override;
};

} // namespace ombrel

#pragma once

#include "native/fingerprint_services.h"
#include "native/fprintd_biometrics.h"

#include <QByteArray>

#include <memory>

namespace ombrel {

// Fingerprint unlock on Linux: fprintd checks the finger, the TPM holds the key.
//
// status and authenticate are fprintd's (FprintdBiometrics). wrap asks fprintd for the current domain
// state, takes the login keyring's secret (login_keyring, made on first use), and has the TPM make a
// key whose auth value is the SHA-256 of both: a changed set of enrolled fingers, or a keyring that
// lost the secret, can no longer use it, and the disk plus the TPM alone do not open it. Without a
// reader, enrolled fingers or a reachable TPM it answers null; without a keyring that answers, error
// "no_keyring". unwrap checks the fields' Base64 and shape first ("invalidated" at once, no prompt),
// then prompts, then opens the key with the auth value of the state the prompt reported and the
// keyring's secret: a secret that is gone or any failure there is "invalidated", a keyring or TPM
// that cannot be reached at all "not_available". Keyring and TPM work runs on the worker pool; answers
// come back on the main thread.
//
// Main thread only.
class FprintdTpmServices final : public FingerprintServices {
public:
    // tcti: see tpm::wrap (e.g. "device:/dev/tpmrm0").
    FprintdTpmServices(std::unique_ptr<FprintdBiometrics> biometrics, QByteArray tcti);
    ~FprintdTpmServices() override;

    void status(Done done) override;
    void authenticate(QString reason, Done done) override;
    void wrap(QByteArray key, Done done) override;
    void unwrap(Fields fields, Done done) override;

    [[nodiscard]] FprintdBiometrics& biometrics() { return *m_biometrics; }

    // The TPM a real machine offers to its users: the kernel's resource manager.
    static constexpr char kDefaultTcti[] = "device:/dev/tpmrm0";

private:
    std::unique_ptr<FprintdBiometrics> m_biometrics;
    QByteArray m_tcti;
};

} // namespace ombrel

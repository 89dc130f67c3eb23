#pragma once

#include "native/fingerprint_services.h"
#include "native/fprintd_biometrics.h"

#include <QByteArray>

#include <memory>

namespace ombrel {

// Fingerprint unlock on Linux: fprintd checks the finger, the TPM holds the key.
//
// status and authenticate are fprintd's (FprintdBiometrics). wrap asks fprintd for the current domain
// state and has the TPM make a key whose auth value is that state's SHA-256, so a changed set of
// enrolled fingers can no longer use it; without a reader, enrolled fingers or a reachable TPM it
// answers null. unwrap checks the fields' Base64 and shape first ("invalidated" at once, no prompt),
// then prompts, then opens the key with the auth value of the state the prompt reported: any failure
// there is "invalidated", a TPM that cannot be reached at all "not_available". TPM work runs on the
// worker pool; answers come back on the main thread.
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

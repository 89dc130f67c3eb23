#pragma once

#include "tests/support/fake_host.h"

#include <QString>

namespace ombrel::test {

// A host with a fingerprint reader and a hardware key store, served on a FakeHost. A wrapped key
// opens only while the enrolled fingerprint set is the one it was wrapped under ("enclaveKey"
// records it); the key itself travels in "sealed" (the cryptography is the host's business, not the
// app's). Every answer comes at once; tests that need a prompt to stay open hold the method on the
// FakeHost, and construct a new FakeFingerprintHost afterwards to answer at once again.
class FakeFingerprintHost {
public:
    explicit FakeFingerprintHost(FakeHost& host);

    // How many fingerprint prompts for unlocking were shown.
    [[nodiscard]] int prompts() const;

    FakeHost& host;
    QString fingerprints = QStringLiteral("c2lkaWstamFyaS0x"); // Base64 of the enrolled set
    bool reportsState = true;                                  // status and prompt answers carry "domainState"
    bool canWrap = true; // false: a machine without a key store (touchWrap answers null)
    QString wrapError;   // set: touchWrap answers {error: wrapError} (e.g. no login keyring)
    QString unwrapError; // when set, touchUnwrap answers this error code instead of the key
    int wraps = 0;

private:
    [[nodiscard]] channel::Value answer(const char* flag) const;
};

} // namespace ombrel::test

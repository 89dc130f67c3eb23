#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ombrel::test {

// A swtpm of the test's own on loopback: a fresh TPM 2.0 with its own state (so its own owner seed),
// started and powered up by the constructor and stopped with the object.
class SoftwareTpm {
public:
    SoftwareTpm();
    ~SoftwareTpm();
    SoftwareTpm(const SoftwareTpm&) = delete;
    SoftwareTpm& operator=(const SoftwareTpm&) = delete;

    // False (see error()) when swtpm did not start.
    [[nodiscard]] bool isRunning() const { return m_port != 0; }
    [[nodiscard]] const QString& error() const { return m_error; }

    // The TCTI configuration that reaches it.
    [[nodiscard]] QByteArray tcti() const;

    // The transient objects and sessions loaded in it now (tpm2_getcap), -1 when it cannot say.
    [[nodiscard]] int loadedHandles() const;

private:
    QTemporaryDir m_state;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace ombrel::test

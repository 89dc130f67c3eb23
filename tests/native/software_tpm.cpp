#include "tests/native/software_tpm.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

namespace ombrel::test {

namespace {

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

} // namespace

SoftwareTpm::SoftwareTpm()
{
    // swtpm takes the port it is given: try a few random pairs (data port, control port + 1) until one
    // is free.
    for (int attempt = 0; attempt < 8 && m_port == 0; ++attempt) {
        const auto port = static_cast<quint16>(20000 + 2 * QRandomGenerator::global()->bounded(15000));
        if (accepts(port) || accepts(port + 1))
            continue;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("swtpm"),
                        {QStringLiteral("socket"), QStringLiteral("--tpm2"), QStringLiteral("--tpmstate"),
                         QStringLiteral("dir=") + m_state.path(), QStringLiteral("--server"),
                         QStringLiteral("type=tcp,port=%1,bindaddr=127.0.0.1").arg(port), QStringLiteral("--ctrl"),
                         QStringLiteral("type=tcp,port=%1,bindaddr=127.0.0.1").arg(port + 1), QStringLiteral("--flags"),
                         QStringLiteral("not-need-init,startup-clear")});
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("swtpm did not start: ") + m_process.errorString();
            return;
        }
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (accepts(port)) {
                m_port = port;
                break;
            }
            QTest::qWait(50);
        }
        if (m_port == 0) {
            m_error = QString::fromUtf8(m_process.readAll());
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    if (m_port == 0 && m_error.isEmpty())
        m_error = QStringLiteral("no free port for swtpm");
}

SoftwareTpm::~SoftwareTpm()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray SoftwareTpm::tcti() const
{
    return QByteArrayLiteral("swtpm:host=127.0.0.1,port=") + QByteArray::number(m_port);
}

int SoftwareTpm::loadedHandles() const
{
    int count = 0;
    for (const char* kind : {"handles-transient", "handles-loaded-session"}) {
        QProcess getcap;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TPM2TOOLS_TCTI"), QString::fromLatin1(tcti()));
        getcap.setProcessEnvironment(environment);
        getcap.start(QStringLiteral("tpm2_getcap"), {QString::fromLatin1(kind)});
        if (!getcap.waitForFinished(10000) || getcap.exitCode() != 0)
            return -1;
        count += static_cast<int>(getcap.readAllStandardOutput().count("0x"));
    }
    return count;
}

} // namespace ombrel::test

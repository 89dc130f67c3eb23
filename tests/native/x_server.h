#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ombrel::test {

// An Xvfb of the test's own on a free display number (the server picks it: -displayfd). Ends with
// the object. Needs no QCoreApplication, so a test's main can start it before its QGuiApplication.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", or empty (see error()) when Xvfb could not be started.
    [[nodiscard]] const QString& display() const { return m_display; }
    [[nodiscard]] const QString& error() const { return m_error; }

private:
    int m_pid = -1;
    QString m_display;
    QString m_error;
};

// The result of running another X client.
struct ClientRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs `xclip arguments` on display with input on its standard input, while this process's event loop
// keeps running (it may be the owner xclip asks for the clipboard). Waits at most 10 s.
ClientRun runXclip(const QString& display, const QStringList& arguments, const QByteArray& input = {});

} // namespace ombrel::test

#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace ombrel {

// One window per data directory. The first ombrel started for a directory becomes its primary: it
// holds an flock on a lock file and listens on a local socket, both in the private folder
// <runtime directory>/ombrel (0700) and named after a hash of the directory's canonical path (the
// socket is 0600). A later ombrel for the same directory finds the lock taken, writes "activate" to
// the socket and exits; the primary then emits activationRequested(). Ombrels for different
// directories do not meet.
//
// The lock, not the socket file, tells whether a primary runs: the kernel drops it when its holder
// dies, however it dies, so a socket file left by a killed ombrel is removed by the next primary, and
// two ombrels started at the same moment cannot both take the directory.
//
// The server reads at most one short line from a connection, only from a peer of our own user id
// (SO_PEERCRED); anything but "activate" is dropped. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Start {
        primary,    // this process holds the directory and listens for activations
        handedOver, // another ombrel holds it and was asked to come to the front: exit now
        noAnswer,   // another ombrel holds it but took no request within the patience given
        unguarded,  // no private folder, lock or socket could be made (see error()): run without the guard
    };

    // runtimeDirectory: the user's private runtime folder ($XDG_RUNTIME_DIR); dataDirectory: the
    // folder of the vault, in any spelling (relative, with "..", through a symbolic link, not yet
    // created).
    SingleInstance(const QString& runtimeDirectory, const QString& dataDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the directory, or hands over to the ombrel that has it. While another ombrel holds the lock
    // but does not listen (it is starting or quitting), tries again until patience runs out; if that
    // ombrel quits meanwhile, this one takes the directory. Blocks for that time; call once.
    Start start(std::chrono::milliseconds patience = std::chrono::seconds(3));

    [[nodiscard]] QString error() const { return m_error; }
    // Where the socket is (and the lock, with ".lock" added).
    [[nodiscard]] QString socketPath() const { return m_socketPath; }

    // The folder the App library keeps the vault in: $OMBREL_DATA_DIR when set, else ombrel/ in the
    // user's data folder ($XDG_DATA_HOME). The guard is keyed on it, so it follows the App library.
    [[nodiscard]] static QString dataDirectory();

    // The directory's path with every symbolic link, "." and ".." resolved, as far as it exists; the
    // part that does not exist yet is appended as written.
    [[nodiscard]] static QString canonicalDirectory(const QString& directory);

    // What a second instance sends, newline included.
    static constexpr char kActivate[] = "activate\n";

Q_SIGNALS:
    // A second ombrel for this directory asked for the window.
    void activationRequested();

private:
    bool preparePrivateFolder();
    bool tryLock();
    bool listen();
    bool sendActivate() const;
    void acceptConnections();
    void readRequest(QLocalSocket* socket);

    QString m_folder;
    QString m_socketPath;
    QString m_error;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};

} // namespace ombrel

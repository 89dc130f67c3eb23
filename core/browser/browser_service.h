#pragma once

#include "core/browser/browser_crypto.h"
#include "core/browser/pairing_store.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace ombrel {
class VaultController;
}

namespace ombrel::browser {

// The window's side of the browser link: a local socket that ombrel-browser-host processes connect
// to, each relaying one browser extension's messages.
//
// Where: <runtime directory>/ombrel/browser (the folder 0700, the socket 0600), guarded by an flock on
// "browser.lock" beside it, so one window serves and a socket left by a killed one is replaced. Only
// peers of our own user id (SO_PEERCRED) are served.
//
// Framing: each message is a 32-bit length in native byte order and that many bytes of a UTF-8 JSON
// object, as the browser's native messaging frames them; longer than kMaxFrame ends the connection.
//
// Protocol (one connection is one session):
//   {"type":"hello","profile":P,"nonce":N}  → {"type":"hello","nonce":M} once P is a pairing of this
//        window and the vault is unlocked; else {"type":"state","state":"locked"|"notPaired"}.
//        Every later message of the connection is {"type":"sealed","iv":..,"data":..} under the
//        session keys (SessionCipher over P's key and N, M); anything else, or a message that does
//        not open, is answered {"type":"refused"} and the connection ends.
//   {"type":"pair","publicKey":K,"name":B}  (unlocked only) → {"type":"pairing","publicKey":W}; the
//        window shows the code (pairingRequested) and the user confirms (confirmPairing) →
//        {"type":"paired","profile":P}, or refuses → {"type":"pairRefused"}.
//   {"type":"front"}  → the window comes to the front (frontRequested): what a second ombrel asks, no
//        secret involved, so it needs no session.
//   Sealed requests: {"type":"state"}; {"type":"logins","url":U} → the matching logins' id, title and
//        username, never a password, and "totp": whether it has a one-time code;
//        {"type":"fill","url":U,"id":I} → that login's username and password when it matches U, else
//        {"type":"noMatch"}; {"type":"code","url":U,"id":I} → {"type":"code","code":C,"secondsLeft":S},
//        the login's current one-time code when it matches U and has a usable secret, else
//        {"type":"noMatch"}. The secret itself never leaves the window.
//
// The vault's state rules: the pairings are opened (PairingStore) when the vault unlocks and closed
// when it locks; a lock also ends every session and any pairing that waits. UI thread only.
class BrowserService : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxFrame = 64 * 1024;
    static constexpr int kMaxLogins = 50;

    BrowserService(VaultController* controller, std::shared_ptr<PairingStore> pairings, QObject* parent = nullptr);
    ~BrowserService() override;

    [[nodiscard]] static QString socketPath(const QString& runtimeDirectory);
    // Starts listening; false (see error()) without a runtime directory, when another window serves
    // already, or when the socket cannot be made.
    bool listen(const QString& runtimeDirectory);
    [[nodiscard]] QString error() const { return m_error; }

    [[nodiscard]] PairingStore& pairings() { return *m_pairings; }

    // The pairing that waits for the user, if any.
    [[nodiscard]] bool pairingPending() const { return m_pending.has_value(); }
    [[nodiscard]] QString pairingCode() const { return m_pending ? m_pending->secrets.code : QString(); }
    [[nodiscard]] QString pairingBrowser() const { return m_pending ? m_pending->browser : QString(); }
    void confirmPairing();
    void refusePairing();
    // Removes a pairing and ends its sessions.
    QCoro::Task<> revoke(QString id);

Q_SIGNALS:
    void pairingRequested();
    // The waiting pairing was confirmed, refused, or went with its connection or a lock.
    void pairingEnded();
    void frontRequested();

private:
    struct Connection {
        QByteArray buffer;
        std::optional<SessionCipher> cipher;
        QString profile;
    };
    struct PendingPairing {
        QPointer<QLocalSocket> socket;
        PairingSecrets secrets;
        QString browser;
    };

    void followVault();
    QCoro::Task<> openPairings(SecureBytes key);
    QCoro::Task<> storePairing(PendingPairing pending);
    void accept();
    void read(QLocalSocket* socket);
    void handle(QLocalSocket* socket, Connection& connection, const QByteArray& frame);
    void handleSealed(QLocalSocket* socket, Connection& connection, const QByteArray& request);
    void send(QLocalSocket* socket, const QByteArray& json);
    void refuse(QLocalSocket* socket);
    void endSessions(const QString& profile = {});
    void dropPending();

    QPointer<VaultController> m_controller;
    std::shared_ptr<PairingStore> m_pairings;
    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
    QString m_error;
    std::map<QLocalSocket*, Connection> m_connections;
    std::optional<PendingPairing> m_pending;
    bool m_opening = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ombrel::browser

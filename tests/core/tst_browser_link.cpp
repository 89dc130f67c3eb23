// The window's side of the browser link: which logins a page gets (Public Suffix List matching), and
// the protocol over the real local socket, spoken by a browser stand-in in C++ that derives its keys
// as the extension does: pairing with the code, sessions, and every message that must be refused.

#include "core/base/base64.h"
#include "core/base/json.h"
#include "core/base/random.h"
#include "core/browser/browser_crypto.h"
#include "core/browser/browser_service.h"
#include "core/browser/pairing_store.h"
#include "core/browser/site_match.h"
#include "core/vault_controller.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_kdf.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace ombrel;
using namespace ombrel::browser;
using namespace ombrel::test;

namespace {

// The master password each Window creates its vault with; a test that locks the vault needs it
// again to unlock.
const QString kPassword = QStringLiteral("kata sandi utama");

// The password is made from the title, so "Bank" gets "Bank-secret" and a test can tell whose
// password it was handed.
Entry login(const QString& title, const QString& url, const QString& username = QStringLiteral("ana"))
{
    return Entry::Builder(Entry::create(0))
        .title(title)
        .url(url)
        .username(username)
        .password(title + QStringLiteral("-secret"))
        .build();
}

QByteArray dump(const Json& json)
{
    // The returned bytes are a copy, as the string is gone when the function ends.
    const std::string text = json.dump();
    return {text.data(), qsizetype(text.size())};
}

// A text member of an answer, empty when it has none.
QString field(const Json& json, const char* key)
{
    // A value that is no object, a missing key and a member that is no string all give an empty
    // string. A null from next() therefore fails a comparison instead of throwing.
    const auto it = json.is_object() ? json.find(key) : json.end();
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Json parse(const QByteArray& bytes)
{
    // The last argument turns exceptions off. Bad text gives a discarded value, which is no
    // object, so field() reads it as empty.
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// Puts the length in front as four bytes in the machine's own byte order. On a little-endian
// machine {} becomes 02 00 00 00 7B 7D.
QByteArray frame(const QByteArray& json)
{
    const auto length = quint32(json.size());
    QByteArray out(4, Qt::Uninitialized);
    std::memcpy(out.data(), &length, 4);
    return out + json;
}

// One connection to the window, as ombrel-browser-host relays it.
class Client {
public:
    // Waits at most 5 s. A failure is only noted, so a test that does not ask connected() sees it
    // as a null from next().
    explicit Client(const QString& path)
    {
        m_socket.connectToServer(path);
        m_connected = m_socket.waitForConnected(5000);
    }
    [[nodiscard]] bool connected() const { return m_connected; }

    void sendRaw(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    void send(const Json& json) { sendRaw(frame(dump(json))); }

    // The next message, or null once the window closed the connection without one.
    Json next()
    {
        // Polls with qWait() instead of a blocking read, because the window's service lives in the
        // same thread and can answer only while events are handled.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            // A message may come in pieces or together with the next one. Nothing is taken until
            // the four length bytes and the whole body are there, and what follows stays in the
            // buffer for the next call.
            if (m_buffer.size() >= 4) {
                quint32 length = 0;
                std::memcpy(&length, m_buffer.constData(), 4);
                if (m_buffer.size() >= qsizetype(4 + length)) {
                    const QByteArray json = m_buffer.mid(4, length);
                    m_buffer.remove(0, 4 + length);
                    return parse(json);
                }
            }
            // Asked only after the buffer was looked at, so a message sent just before the close
            // is still returned. Bytes that have arrived but are not yet in the buffer also put
            // off the end.
            if (m_socket.state() != QLocalSocket::ConnectedState && m_socket.bytesAvailable() == 0)
                return nullptr;
            QTest::qWait(5);
            m_buffer.append(m_socket.readAll());
        }
        // Silence for 20 s gives null too, just like a closed connection; closedByWindow() can
        // tell the two apart.
        return nullptr;
    }
    Json ask(const Json& json)
    {
        send(json);
        return next();
    }
    // Whether the window ended the connection (after what it sent last).
    bool closedByWindow()
    {
        // Gives up after 20 s, so a window that leaves the connection open fails the check instead
        // of hanging the test.
        QElapsedTimer timer;
        timer.start();
        while (m_socket.state() != QLocalSocket::UnconnectedState && timer.elapsed() < 20000)
            QTest::qWait(5);
        return m_socket.state() == QLocalSocket::UnconnectedState;
    }

    // --- the session, as the extension runs it.
    Json hello(const QString& profile)
    {
        // Kept because startSession() needs the same nonce: hello() has to come first, on the same
        // Client.
        m_nonce = randomBytes(kNonceBytes);
        return ask({{"type", "hello"}, {"profile", profile.toStdString()}, {"nonce", encodeBase64(m_nonce)}});
    }
    // Sets up the cipher from the pairing key and both nonces, the browser's before the window's.
    // The nonce is read unchecked, so pass only an answer of type "hello"; a "notPaired" or
    // "locked" answer is not enough.
    void startSession(const SecureBytes& key, const Json& helloAnswer)
    {
        const QByteArray windowNonce = *decodeBase64(helloAnswer["nonce"].get<std::string>());
        m_cipher.emplace(key, m_nonce, windowNonce, SessionCipher::Side::browser);
    }
    // Seals without sending and remembers the message, so a test can alter it first or send it a
    // second time through lastSealed().
    Json sealed(const Json& request)
    {
        const SessionCipher::Box box = m_cipher->seal(dump(request));
        m_lastSealed = {{"type", "sealed"}, {"iv", encodeBase64(box.iv)}, {"data", encodeBase64(box.data)}};
        return m_lastSealed;
    }
    // An answer that is not sealed is returned as it came, which is how a test sees a plain
    // "refused". A sealed one that does not open becomes a JSON string, for which field() gives an
    // empty text.
    Json request(const Json& request)
    {
        const Json answer = ask(sealed(request));
        if (!answer.is_object() || answer.value("type", "") != "sealed")
            return answer;
        const auto plain = m_cipher->open(*decodeBase64(answer["iv"].get<std::string>()),
                                          *decodeBase64(answer["data"].get<std::string>()));
        return plain ? parse(*plain) : Json("does not open");
    }
    [[nodiscard]] const Json& lastSealed() const { return m_lastSealed; }

private:
    QLocalSocket m_socket;
    bool m_connected = false;
    QByteArray m_buffer;
    QByteArray m_nonce;
    // Empty until startSession(); sealed() and request() use it without a check.
    std::optional<SessionCipher> m_cipher;
    Json m_lastSealed;
};

} // namespace

class TestBrowserLink : public QObject {
    Q_OBJECT

    struct Window {
        // Members are destroyed from the last to the first: the service before the controller it
        // points to, and the two directories after everything that works in them. The vault is
        // stored in data, the socket in runtime.
        QTemporaryDir data;
        QTemporaryDir runtime;
        std::shared_ptr<VaultStore> store;
        std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
        std::unique_ptr<VaultController> controller;
        std::unique_ptr<BrowserService> service;

        Window()
        {
            const QString path = data.path();
            store = std::make_shared<VaultStore>([path] { return path; });
            controller = std::make_unique<VaultController>(store, clock);
            // Set before create(), so that making the vault already uses the KDF parameters of the
            // tests.
            controller->setKdfParamsFactory(&cheapKdf);
            await(controller->init());
            await(controller->create(kPassword));
            // Tests rely on these three and their order: Bank and Mail share the site example.com,
            // and Other, on a site of its own, is at index 2.
            await(controller->addAll({login(QStringLiteral("Bank"), QStringLiteral("https://bank.example.com/login")),
                                      login(QStringLiteral("Mail"), QStringLiteral("mail.example.com"), "bo"),
                                      login(QStringLiteral("Other"), QStringLiteral("https://other.org"))}));
            service = std::make_unique<BrowserService>(controller.get(), std::make_shared<PairingStore>(store));
        }
        bool listen() { return service->listen(runtime.path()); }
        [[nodiscard]] QString socket() const { return BrowserService::socketPath(runtime.path()); }
        // An unlocked vault is not enough, as the pairings must be open too. Tests wait for both
        // with QTRY_VERIFY before they speak to the window.
        bool unlocked() { return controller->status() == VaultStatus::unlocked && service->pairings().isOpen(); }
    };

    // Pairs a profile through the socket as the popup does and returns its id and key.
    static std::pair<QString, SecureBytes> pair(Window& window)
    {
        Client client(window.socket());
        const KeyPair own = KeyPair::generate();
        // The spy has to exist before the request is sent, or the signal would be missed.
        QSignalSpy requested(window.service.get(), &BrowserService::pairingRequested);
        const Json answer = client.ask({{"type", "pair"}, {"publicKey", encodeBase64(own.publicKey)}, {"name", "Tes"}});
        // QVERIFY can't be used in a function that returns a value, so a failed step gives an
        // empty profile, and the caller can check for that.
        if (answer.value("type", "") != "pairing" || requested.count() != 1)
            return {};
        const QByteArray windowPublic = *decodeBase64(answer["publicKey"].get<std::string>());
        // The code and the key come from the shared secret and both public keys, the browser's
        // first. Each side works them out for itself, so equal codes show that both used the same
        // two public keys.
        const PairingSecrets secrets =
            derivePairing(*sharedSecret(own.secretKey, windowPublic), own.publicKey, windowPublic);
        if (secrets.code != window.service->pairingCode())
            return {};
        // Stands for the user's consent. Only then does "paired" arrive, on the same connection;
        // the profile id is read from it, while the key is the one derived above.
        window.service->confirmPairing();
        const Json paired = client.next();
        if (paired.value("type", "") != "paired")
            return {};
        return {QString::fromStdString(paired["profile"].get<std::string>()), secrets.key};
    }

private Q_SLOTS:
    void logins_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("expected");
        const QStringList ukSites{QStringLiteral("https://a.example.co.uk"), QStringLiteral("https://example.co.uk"),
                                  QStringLiteral("https://other.co.uk")};
        // co.uk is a public suffix, so a site is that suffix plus one label: a.example.co.uk and
        // b.example.co.uk both belong to example.co.uk, and other.co.uk does not.
        QTest::addRow("sibling subdomains under a two-label suffix match")
            << ukSites << "https://b.example.co.uk/x"
            << QStringList{"https://a.example.co.uk", "https://example.co.uk"};
        QTest::addRow("different registrable domains under one suffix do not")
            << ukSites << "https://other.co.uk" << QStringList{"https://other.co.uk"};
        // github.io is itself on the Public Suffix List, so each name directly under it is a site
        // of its own.
        QTest::addRow("github.io sites are separate")
            << QStringList{"https://alice.github.io", "https://bob.github.io/repo"} << "https://bob.github.io/"
            << QStringList{"https://bob.github.io/repo"};
        // The expected order differs from the list's. Both entries on the page's own host come
        // first, whatever their port, path or missing scheme, and example.com moves from first to
        // last.
        QTest::addRow("exact host first, then the rest of the site")
            << QStringList{"https://example.com", "https://login.example.com", "login.example.com:8443/path"}
            << "https://login.example.com/"
            << QStringList{"https://login.example.com", "login.example.com:8443/path"} +
                   QStringList{"https://example.com"};
        QTest::addRow("case and a trailing dot do not matter")
            << QStringList{"HTTPS://Example.COM."} << "https://www.example.com" << QStringList{"HTTPS://Example.COM."};
        QTest::addRow("an IP address matches only itself")
            << QStringList{"http://127.0.0.1:8080", "http://127.0.0.2"} << "http://127.0.0.1:9999/login"
            << QStringList{"http://127.0.0.1:8080"};
        QTest::addRow("localhost is no site of its own") << QStringList{"http://localhost:1", "http://127.0.0.1"}
                                                         << "http://localhost/" << QStringList{"http://localhost:1"};
        // A bare suffix has no registrable domain either. Only an entry for that very host
        // matches, not the sites below it.
        QTest::addRow("a suffix alone is not a site")
            << QStringList{"https://co.uk", "https://example.co.uk"} << "https://co.uk" << QStringList{"https://co.uk"};
        QTest::addRow("pages that are not web pages get nothing")
            << QStringList{"example.com"} << "file:///example.com/x" << QStringList{};
        // The site is read from the right end of the host, which makes it evil.net here; the
        // example.com in front counts for nothing.
        QTest::addRow("a lookalike is another site")
            << QStringList{"https://example.com"} << "https://example.com.evil.net" << QStringList{};
        QTest::addRow("entries without an address match nothing")
            << QStringList{"", "   "} << "https://example.com" << QStringList{};
    }
    void logins()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, page);
        QFETCH(QStringList, expected);
        QList<Entry> list;
        for (const QString& url : entries)
            list.append(login(url, url));
        QStringList got;
        for (const Entry& entry : SiteMatch::matching(list, page))
            got.append(entry.url());
        QCOMPARE(got, expected);
    }

    void pairedProfileGetsOnlyThePagesLogins()
    {
        Window window;
        QVERIFY2(window.listen(), qPrintable(window.service->error()));
        QTRY_VERIFY(window.unlocked());
        const auto [profile, key] = pair(window);
        QVERIFY(!profile.isEmpty());

        Client client(window.socket());
        const Json hello = client.hello(profile);
        QCOMPARE(field(hello, "type"), "hello");
        client.startSession(key, hello);
        QCOMPARE(field(client.request({{"type", "state"}}), "state"), "unlocked");
        const Json logins = client.request({{"type", "logins"}, {"url", "https://www.example.com/"}});
        QCOMPARE(int(logins["logins"].size()), 2);
        for (const Json& item : logins["logins"])
            QVERIFY2(!item.contains("password"), "a list never carries passwords");
        // Neither login is for the exact host, so the two keep the vault's order and Bank comes
        // first.
        const std::string bankId = logins["logins"][0]["id"];
        QCOMPARE(field(logins["logins"][0], "title"), "Bank");

        const Json filled = client.request({{"type", "fill"}, {"url", "https://bank.example.com"}, {"id", bankId}});
        QCOMPARE(field(filled, "password"), "Bank-secret");
        QCOMPARE(field(filled, "username"), "ana");
        // A login of another site is not handed out, whatever id is asked for.
        const std::string otherId = window.controller->entries()[2].id().toStdString();
        QCOMPARE(window.controller->entries()[2].title(), QStringLiteral("Other"));
        QCOMPARE(
            field(client.request({{"type", "fill"}, {"url", "https://bank.example.com"}, {"id", otherId}}), "type"),
            "noMatch");
    }

    // Codes are computed in the window under the same matching as a fill; the secret is never sent.
    void oneTimeCodeGoesOnlyToTheLoginsSite()
    {
        // RFC 6238's SHA-1 key "12345678901234567890": at 59 s its eight-digit code is 94287082.
        const QString base32 = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
        // Asks for eight digits, the length of the RFC's test values, where the usual default is
        // six. The bare base32 text goes to the login at far.org, for which only the type of the
        // answer is checked.
        const QString uri = QStringLiteral("otpauth://totp/Bank:ana?secret=") + base32 + QStringLiteral("&digits=8");
        Window window;
        window.clock->set(59 * kMicrosPerSecond);
        const auto withCode = [](const QString& title, const QString& url, const QString& secret) {
            return Entry::Builder(login(title, url)).totp(secret).build();
        };
        await(window.controller->addAll(
            {withCode(QStringLiteral("Kode"), QStringLiteral("https://code.example.com"), uri),
             withCode(QStringLiteral("Rusak"), QStringLiteral("https://code.example.com"),
                      QStringLiteral("bukan base32!")),
             withCode(QStringLiteral("Jauh"), QStringLiteral("https://far.org"), base32)}));
        QVERIFY(window.listen());
        QTRY_VERIFY(window.unlocked());
        const auto [profile, key] = pair(window);
        Client client(window.socket());
        client.startSession(key, client.hello(profile));

        // Keeps each opened answer as text for the search at the end. A request added to this test
        // should go through this lambda and not straight to the client, or its answer escapes that
        // search.
        QStringList answers;
        const auto request = [&](const Json& message) {
            const Json answer = client.request(message);
            answers.append(QString::fromStdString(answer.dump()));
            return answer;
        };
        std::map<QString, std::pair<std::string, bool>> offered; // title → id, has a code
        const Json logins = request({{"type", "logins"}, {"url", "https://code.example.com/2fa"}});
        for (const Json& item : logins["logins"])
            offered[field(item, "title")] = {item["id"], item.value("totp", false)};
        // Bank and Mail come from the Window, Kode and Rusak from this test. Jauh and Other are on
        // other sites and must be absent.
        QVERIFY2(offered.size() == 4, qPrintable(answers.join(u' ')));
        QVERIFY(offered.at("Kode").second);
        QVERIFY2(!offered.at("Rusak").second, "an unusable secret offers no code");
        QVERIFY(!offered.at("Bank").second);

        const auto code = [&](const std::string& id, const char* url) {
            return request({{"type", "code"}, {"url", url}, {"id", id}});
        };
        const Json current = code(offered.at("Kode").first, "https://www.example.com/");
        QCOMPARE(field(current, "type"), "code");
        QCOMPARE(field(current, "code"), "94287082");
        // A step lasts 30 s, and 59 s is the last second of the step that began at 30: 30 - 59 %
        // 30 = 1.
        QCOMPARE(current.value("secondsLeft", 0), 1);
        window.clock->set(1111111109 * kMicrosPerSecond);
        // Another test time from the RFC. The expected code starts with 0, so it has to travel as
        // text; a number would lose that digit.
        QCOMPARE(field(code(offered.at("Kode").first, "https://code.example.com"), "code"), "07081804");

        // Jauh was never offered to this page, so its id has to be taken from the vault itself.
        std::string farId;
        for (const Entry& entry : window.controller->entries())
            if (entry.title() == QStringLiteral("Jauh"))
                farId = entry.id().toStdString();
        const struct {
            std::string id;
            const char* url;
        } refused[] = {
            {farId, "https://code.example.com"},                        // a login of another site
            {offered.at("Bank").first, "https://code.example.com"},     // a login without a secret
            {offered.at("Rusak").first, "https://code.example.com"},    // an unusable secret
            {offered.at("Kode").first, "https://example.com.evil.net"}, // the right id from a look-alike
        };
        // The cases fail for different reasons but get the same answer, so the answer does not
        // tell which reason it was.
        for (const auto& [id, url] : refused)
            QCOMPARE(field(code(id, url), "type"), "noMatch");
        // The same id gives a code on its own site, so the refusal above was due to the page and
        // not to the entry.
        QCOMPARE(field(code(farId, "https://far.org"), "type"), "code");

        // Looks for the secret both as base32 and decoded, and for parts of its address. The word
        // "secret" would also catch a password, since login() ends each one with it.
        for (const QString& answer : answers)
            QVERIFY2(!answer.contains(base32, Qt::CaseInsensitive) && !answer.contains("12345678901234567890") &&
                         !answer.contains("otpauth") && !answer.contains("secret"),
                     qPrintable(answer));
    }

    void messagesThatDoNotBelongToTheSessionAreRefused_data()
    {
        // The text picks a branch in the test below. "long" is handled by the final else, so a new
        // row without a branch of its own would silently run as that case.
        QTest::addColumn<QString>("attack");
        QTest::addRow("replayed") << "replay";
        QTest::addRow("altered") << "alter";
        QTest::addRow("sealed under a guessed key") << "forge";
        QTest::addRow("plain request after hello") << "plain";
        QTest::addRow("too long") << "long";
    }
    void messagesThatDoNotBelongToTheSessionAreRefused()
    {
        QFETCH(QString, attack);
        Window window;
        QVERIFY(window.listen());
        QTRY_VERIFY(window.unlocked());
        const auto [profile, key] = pair(window);
        Client client(window.socket());
        client.startSession(key, client.hello(profile));
        // One good request shows that the session works, so a later refusal is due to the message
        // itself. It also fills lastSealed() for the replay.
        QCOMPARE(field(client.request({{"type", "state"}}), "state"), "unlocked");
        if (attack == "replay") {
            client.send(client.lastSealed());
        } else if (attack == "alter") {
            // Sealed correctly but not yet sent. Flipping the lowest bit of the first data byte is
            // then the only thing wrong with it.
            Json message = client.sealed({{"type", "logins"}, {"url", "https://example.com"}});
            QByteArray data = *decodeBase64(message["data"].get<std::string>());
            data[0] = char(data[0] ^ 1);
            message["data"] = encodeBase64(data);
            client.send(message);
        } else if (attack == "forge") {
            // A second connection with a real profile id and a made-up key. The hello is still
            // answered, as it carries no proof of the key; the first sealed message is what gives
            // the forger away.
            Client forger(window.socket());
            forger.startSession(SecureBytes(QByteArray(32, 'k')), forger.hello(profile));
            QCOMPARE(field(forger.request({{"type", "logins"}, {"url", "https://example.com"}}), "type"), "refused");
            QVERIFY(forger.closedByWindow());
            // The checks after the branches are about client, whose own session is still in order,
            // so this branch makes its own and leaves.
            return;
        } else if (attack == "plain") {
            client.send({{"type", "logins"}, {"url", "https://example.com"}});
        } else {
            // The length is one byte above the largest frame allowed, so a limit that is off by
            // one would show here.
            client.sendRaw(frame(QByteArray(BrowserService::kMaxFrame + 1, ' ')));
        }
        QCOMPARE(field(client.next(), "type"), "refused");
        QVERIFY(client.closedByWindow());
    }

    void unpairedLockedAndRevokedProfilesGetNothing()
    {
        Window window;
        QVERIFY(window.listen());
        QTRY_VERIFY(window.unlocked());
        // An unknown id and an empty one must get the same answer. The temporary Client lives to
        // the end of the statement, long enough for hello() to wait for its reply.
        QCOMPARE(field(Client(window.socket()).hello(QStringLiteral("0123456789abcdef")), "state"), "notPaired");
        QCOMPARE(field(Client(window.socket()).hello(QString()), "state"), "notPaired");
        const auto [profile, key] = pair(window);

        // A lock ends the open session and answers "locked" until the next unlock.
        Client open(window.socket());
        open.startSession(key, open.hello(profile));
        window.controller->lock();
        QVERIFY(open.closedByWindow());
        QCOMPARE(field(Client(window.socket()).hello(profile), "state"), "locked");
        const KeyPair own = KeyPair::generate();
        QCOMPARE(
            field(Client(window.socket()).ask({{"type", "pair"}, {"publicKey", encodeBase64(own.publicKey)}}), "state"),
            "locked");

        // The pairing survives the lock (it is on disk), and is gone once revoked.
        QVERIFY(await(window.controller->unlock(kPassword)));
        // The wait is needed a second time, as the pairings have to be open again after the
        // unlock.
        QTRY_VERIFY(window.unlocked());
        QCOMPARE(field(Client(window.socket()).hello(profile), "type"), "hello");
        await(window.service->revoke(profile));
        QCOMPARE(field(Client(window.socket()).hello(profile), "state"), "notPaired");
    }

    void refusedPairingStoresNothing()
    {
        Window window;
        QVERIFY(window.listen());
        QTRY_VERIFY(window.unlocked());
        Client client(window.socket());
        const KeyPair own = KeyPair::generate();
        // The name is left out here, and the window must offer the pairing all the same.
        QCOMPARE(field(client.ask({{"type", "pair"}, {"publicKey", encodeBase64(own.publicKey)}}), "type"), "pairing");
        QVERIFY(window.service->pairingPending());
        // A second popup does not take over the waiting pairing.
        QCOMPARE(
            field(Client(window.socket()).ask({{"type", "pair"}, {"publicKey", encodeBase64(own.publicKey)}}), "type"),
            "pairRefused");
        // The first client is still connected and waiting, so the refusal reaches it as its next
        // message.
        window.service->refusePairing();
        QCOMPARE(field(client.next(), "type"), "pairRefused");
        QVERIFY(window.service->pairings().pairings().isEmpty());
        // This vault had no pairing before, so a refusal must not even create the file.
        QVERIFY(!QFile::exists(window.service->pairings().path()));
    }

    void pairingFileOpensOnlyWithTheVaultKey()
    {
        Window window;
        QVERIFY(window.listen());
        QTRY_VERIFY(window.unlocked());
        const auto [profile, key] = pair(window);
        QFile file(window.service->pairings().path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Neither the profile id nor the key may be readable in the file; the key is looked for as
        // base64, the form in which the protocol writes bytes.
        QVERIFY(!bytes.contains(profile.toUtf8()));
        QVERIFY(!bytes.contains(QByteArray::fromStdString(encodeBase64(key.toByteArray()))));
        // Takes away the read and write bits of the owner, which Qt also reports as those of the
        // current user. Nothing may be left: mode 0600 passes, while 0640 would leave ReadGroup.
        QCOMPARE(QFileInfo(file).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        const auto fileKey = window.controller->derivedKey(PairingStore::kKeyPurpose);
        QCOMPARE(PairingStore::fromBytes(bytes, *fileKey)->size(), 1);
        // A wrong key must give no list at all, not an empty or garbled one.
        QVERIFY(!PairingStore::fromBytes(bytes, SecureBytes(QByteArray(32, 'x'))));

        // A new master password re-seals the pairings under the new vault key.
        await(window.controller->changeMasterPassword(QStringLiteral("yang baru")));
        // Locking first makes the hello below depend on the file. Otherwise it could be answered
        // from pairings still in memory, which would say nothing about the new seal.
        window.controller->lock();
        QVERIFY(await(window.controller->unlock(QStringLiteral("yang baru"))));
        QTRY_VERIFY(window.unlocked());
        QCOMPARE(field(Client(window.socket()).hello(profile), "type"), "hello");
    }

    void anotherWritersPairingIsKeptButARevokedOneStaysGone()
    {
        Window window;
        QVERIFY(window.listen());
        QTRY_VERIFY(window.unlocked());
        const auto first = pair(window).first;
        const auto second = pair(window).first;
        // Another process writes the file meanwhile, adding a pairing of its own.
        const auto fileKey = *window.controller->derivedKey(PairingStore::kKeyPurpose);
        PairingStore& store = window.service->pairings();
        // The window knows only the first two pairings; the third exists in the file alone. All
        // are sealed with the true file key, as another process with the same vault would do.
        QList<Pairing> theirs{Pairing{first, "A", SecureBytes(QByteArray(32, 'a')), 0},
                              Pairing{second, "B", SecureBytes(QByteArray(32, 'b')), 0},
                              Pairing{"theirs", "C", SecureBytes(QByteArray(32, 'c')), 0}};
        QTest::qWait(20); // a new modification time
        QFile file(store.path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(PairingStore::toBytes(theirs, fileKey));
        // Closing writes out what QFile still buffers, so revoke() finds the complete file.
        file.close();

        // The file holds first, second and theirs, and must end up with second and theirs. Writing
        // back only what the window had in memory would lose theirs, and taking the file as it
        // stands would bring first back.
        await(window.service->revoke(first));
        QStringList ids;
        for (const Pairing& pairing : store.pairings())
            ids.append(pairing.id);
        QCOMPARE(ids, (QStringList{second, QStringLiteral("theirs")}));
        // The list in memory is not proof enough, so the file is opened again and must hold the
        // same number of pairings.
        QFile written(store.path());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(PairingStore::fromBytes(written.readAll(), fileKey)->size(), 2);
    }

    void secondWindowDoesNotTakeTheSocket()
    {
        Window first;
        QVERIFY(first.listen());
        // Uses the first window's controller and store, so the taken socket is the only thing in
        // its way.
        BrowserService second(first.controller.get(), std::make_shared<PairingStore>(first.store));
        QVERIFY(!second.listen(first.runtime.path()));
        QTRY_VERIFY(first.unlocked());
        // The first window must still answer, which shows that the failed listen() did not remove
        // or replace its socket.
        QCOMPARE(field(Client(first.socket()).hello(QString()), "state"), "notPaired");
    }
};

QTEST_GUILESS_MAIN(TestBrowserLink)
#include "tst_browser_link.moc"

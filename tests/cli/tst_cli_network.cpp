#include "cli_process.h"

#include "tests/support/loopback_http_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrel;
using namespace ombrel::test;

namespace {

const QString kMaster = QStringLiteral("kuda-lari-cepat-42");
const QByteArray kMasterLine = kMaster.toUtf8() + '\n';

// A range service that knows the given passwords, with a padding row of count 0. A count text, when
// given, replaces the known passwords' counts (to make a malformed answer).
LoopbackHttpServer::Handler rangeService(QHash<QString, qint64> known, QByteArray countText = {})
{
    return [known, countText](const LoopbackHttpServer::Request& request) {
        const QByteArray prefix = request.target.mid(request.target.lastIndexOf('/') + 1);
        QByteArray body = "0018A45C4D1DEF81644B54AB7F969B88D65:0\r\n";
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            const QByteArray hash =
                QCryptographicHash::hash(it.key().toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
            if (hash.startsWith(prefix))
                body += hash.mid(5) + ':' + (countText.isEmpty() ? QByteArray::number(it.value()) : countText) + "\r\n";
        }
        return LoopbackHttpServer::Reply{.headers = {{"Content-Type", "text/plain"}}, .body = body};
    };
}

} // namespace

Q_DECLARE_METATYPE(LoopbackHttpServer::Reply)
Q_DECLARE_METATYPE(LoopbackHttpServer::Handler)

class TestCliNetwork : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    int m_next = 0;
    QString freshDir() { return m_root.filePath(QStringLiteral("vault-%1").arg(++m_next)); }

private Q_SLOTS:
    void breachCheckStoresCounts()
    {
        const QString dir = freshDir();
        makeVault(dir, kMaster,
                  {makeEntry("a", "", "shared-pw"), makeEntry("b", "", "shared-pw"), makeEntry("c", "", "unique-pw"),
                   makeEntry("d")});
        LoopbackHttpServer server;
        QVERIFY(server.isListening());
        server.setHandler(rangeService({{"shared-pw", 42}}));
        const QList<std::pair<QString, QString>> env = {{"OMBREL_PWNED_URL", server.url().toString()}};

        const CliRun run = runCliOn(dir, {"breach-check", "--json"}, kMasterLine, env);
        QCOMPARE(run.exitCode, 0);
        // Stderr is not a terminal here: no progress line.
        QVERIFY(run.err.isEmpty());
        QCOMPARE(run.out, "{\"checked\":2,\"breached\":2}\n");
        QCOMPARE(server.requests().size(), 2);
        const QList<Entry> entries = *vaultEntries(dir, kMaster);
        QCOMPARE(entries.at(0).breachCount(), std::optional<qint64>(42));
        QCOMPARE(entries.at(1).breachCount(), std::optional<qint64>(42));
        QCOMPARE(entries.at(2).breachCount(), std::optional<qint64>(0));
        QCOMPARE(entries.at(3).breachCount(), std::nullopt);

        const CliRun text = runCliOn(dir, {"breach-check"}, kMasterLine, env);
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(text.outText(), "2 passwords checked, 2 entries breached\n");
    }

    // A service that cannot be reached, refuses, or answers what is not a range answer is a network
    // failure (exit 4), and the vault stays as it was.
    void breachCheckFailureChangesNothing_data()
    {
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<LoopbackHttpServer::Handler>("service");
        const auto replyWith = [](LoopbackHttpServer::Reply reply) {
            return LoopbackHttpServer::Handler([reply](const LoopbackHttpServer::Request&) { return reply; });
        };
        QTest::newRow("HTTP 503") << true << replyWith({.status = 503});
        QTest::newRow("no server") << false << replyWith({.status = 503});
        QTest::newRow("count not a number") << true << rangeService({{"pw-1", 0}}, "many");
        QTest::newRow("answer past the cap") << true << replyWith({.generatedBodyBytes = 100'000'000});
        // Read as if its length were unknown, the chunked answer would pass for one with no match.
        QTest::newRow("folded transfer coding")
            << true
            << replyWith({.headers = {{"Transfer-Encoding", "\r\n chunked"}},
                          .body = "27\r\n0018A45C4D1DEF81644B54AB7F969B88D65:7\r\n\r\n0\r\n\r\n",
                          .closeAfterBody = true});
    }

    void breachCheckFailureChangesNothing()
    {
        QFETCH(bool, serverUp);
        QFETCH(LoopbackHttpServer::Handler, service);
        const QString dir = freshDir();
        makeVault(dir, kMaster, {makeEntry("a", "", "pw-1"), makeEntry("b", "", "pw-2")});
        const QByteArray before = readFile(dir + "/vault.tavo");
        auto server = std::make_unique<LoopbackHttpServer>();
        server->setHandler(service);
        const QString url = server->url().toString();
        if (!serverUp)
            server.reset();

        const CliRun run = runCliOn(dir, {"breach-check", "--json"}, kMasterLine, {{"OMBREL_PWNED_URL", url}});
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.errIsOneLine(), run.err.constData());
        QVERIFY(run.out.isEmpty());
        QCOMPARE(readFile(dir + "/vault.tavo"), before);
    }

    void updateCheck_data()
    {
        QTest::addColumn<LoopbackHttpServer::Reply>("reply");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("newer")
            << LoopbackHttpServer::Reply{.body =
                                             "{\"version\":\"99.0.0\",\"linux\":\"https://dl.example/ombrel.tar.gz\"}"}
            << QByteArray("{\"version\":\"99.0.0\",\"downloadUrl\":\"https://dl.example/ombrel.tar.gz\"}\n")
            << QByteArray("99.0.0 https://dl.example/ombrel.tar.gz\n");
        QTest::newRow("same version") << LoopbackHttpServer::Reply{.body = "{\"version\":\"" OMBREL_VERSION "\"}"}
                                      << QByteArray("null\n") << QByteArray();
        QTest::newRow("server error") << LoopbackHttpServer::Reply{.status = 500} << QByteArray("null\n")
                                      << QByteArray();
    }

    void updateCheck()
    {
        QFETCH(LoopbackHttpServer::Reply, reply);
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, text);
        LoopbackHttpServer server;
        server.setHandler([reply](const LoopbackHttpServer::Request&) { return reply; });
        // No vault is needed: the data directory does not exist.
        const QList<std::pair<QString, QString>> env = {{"OMBREL_SITE_URL", server.url().toString()}};
        CliRun run = runCli({"--data-dir", freshDir(), "update-check", "--json"}, {}, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, json);
        QVERIFY(run.err.isEmpty());
        run = runCli({"--data-dir", freshDir(), "update-check"}, {}, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, text);
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().at(0).target, "/latest.json");
    }
};

QTEST_GUILESS_MAIN(TestCliNetwork)
#include "tst_cli_network.moc"

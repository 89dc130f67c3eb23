#include "core/net/breach_check.h"

#include "core/base/errors.h"
#include "core/net/http_client.h"
#include "core/net/http_get.h"

#include <QSet>
#include <QStringDecoder>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace ombrel {

namespace {

// 40 upper-case hex digits of SHA-1 over the password's UTF-8 bytes.
QByteArray sha1Hex(const QString& password)
{
    const QByteArray utf8 = password.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(utf8.constData(), std::size_t(utf8.size()), digest, &length, EVP_sha1(), nullptr) != 1) {
        throw Error("SHA-1 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length)).toHex().toUpper();
}

// The body as text in the charset its Content-Type names; UTF-8 when it names none or one Qt
// cannot decode.
QString decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset;
    const QList<QByteArray> params = contentType.split(';');
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray param = params[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq > 0 && param.left(eq).trimmed().toLower() == "charset") {
            charset = param.mid(eq + 1).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
                charset = charset.mid(1, charset.size() - 2);
            }
        }
    }
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.constData());
    if (!decoder.isValid()) {
        decoder = QStringDecoder(QStringDecoder::Utf8);
    }
    return decoder.decode(body);
}

bool isAllAsciiDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

QUrl pwnedBaseUrl()
{
    const QString configured = qEnvironmentVariable("OMBREL_PWNED_URL");
    return QUrl(configured.isEmpty() ? QStringLiteral("https://api.pwnedpasswords.com") : configured);
}

qint64 countInRangeAnswer(QStringView body, QStringView suffix)
{
    qsizetype start = 0;
    while (start <= body.size()) {
        qsizetype end = start;
        while (end < body.size() && body[end] != u'\n' && body[end] != u'\r') {
            ++end;
        }
        const QStringView line = body.sliced(start, end - start);
        start = end + (end + 1 < body.size() && body[end] == u'\r' && body[end + 1] == u'\n' ? 2 : 1);

        const qsizetype colon = line.indexOf(u':');
        if (colon < 0 || line.indexOf(u':', colon + 1) >= 0 || line.first(colon) != suffix) {
            continue;
        }
        const QStringView count = line.sliced(colon + 1).trimmed();
        bool ok = false;
        const qint64 value = isAllAsciiDigits(count) ? count.toLongLong(&ok, 10) : 0;
        if (!ok) {
            throw FormatError("Invalid breach count");
        }
        return value;
    }
    return 0;
}

namespace {

// The look-up itself. Takes only the request and the suffix: with GCC 12 at -O2 a PwnedOptions
// parameter of a coroutine lost a reference count on its QUrl (freed while still in use).
QCoro::Task<qint64> fetchCount(HttpClient* client, HttpGetRequest request, QByteArray suffix)
{
    // Named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<HttpGetResponse> fetching = httpGet(client, std::move(request));
    const HttpGetResponse response = co_await std::move(fetching);
    co_return countInRangeAnswer(decodeBody(response.body, response.contentType), QString::fromLatin1(suffix));
}

} // namespace

QCoro::Task<qint64> pwnedCount(QString password, PwnedOptions options)
{
    const QByteArray hash = sha1Hex(password);
    QUrl url = options.baseUrl;
    QString path = url.path();
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/range/") + QString::fromLatin1(hash.left(5)));

    HttpGetRequest request;
    request.url = url;
    request.headers = {{"Add-Padding", "true"}, {"User-Agent", "ombrel-macos"}};
    request.timeout = options.timeout;
    request.maxBodyBytes = options.maxBodyBytes;
    request.stop = options.stop;
    return fetchCount(options.client, std::move(request), hash.mid(5));
}

PasswordLookup pwnedLookup(PwnedOptions options)
{
    std::shared_ptr<HttpClient> client;
    if (options.client == nullptr) {
        // Released when the last copy of the lookup goes, possibly inside a socket's signal.
        client.reset(new HttpClient, [](HttpClient* owned) { owned->deleteLater(); });
    }
    // Not a coroutine itself: the client is kept alive by the lookup object, which the caller holds
    // for the whole check.
    return [client, options](QString password, std::stop_token stop) {
        PwnedOptions call = options;
        if (client)
            call.client = client.get();
        call.stop = std::move(stop);
        return pwnedCount(std::move(password), std::move(call));
    };
}

QCoro::Task<BreachCounts> lookUpBreaches(QList<Entry> entries, PasswordLookup lookup, BreachProgress onProgress,
                                         std::stop_token stop)
{
    QList<QString> passwords;
    QSet<QString> seen;
    for (const Entry& entry : std::as_const(entries)) {
        if (!entry.password().isEmpty() && !seen.contains(entry.password())) {
            seen.insert(entry.password());
            passwords.append(entry.password());
        }
    }

    BreachCounts counts;
    const int total = int(passwords.size());
    for (int i = 0; i < total; ++i) {
        if (stop.stop_requested()) {
            throw InterruptedError();
        }
        // Named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
        QCoro::Task<qint64> looking = lookup(passwords[i], stop);
        const qint64 count = co_await std::move(looking);
        counts.insert(passwords[i], count);
        if (onProgress) {
            onProgress(i + 1, total);
        }
    }
    co_return counts;
}

BreachUpdate applyBreachCounts(QList<Entry> entries, const BreachCounts& counts)
{
    bool changed = false;
    for (Entry& entry : entries) {
        const auto found = entry.password().isEmpty() ? counts.cend() : counts.constFind(entry.password());
        if (found != counts.cend() && entry.breachCount() != *found) {
            entry = entry.withBreachCount(*found);
            changed = true;
        }
    }
    return {std::move(entries), changed};
}

} // namespace ombrel

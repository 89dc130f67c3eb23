#include "core/http_get.h"

#include "core/errors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace ombrel {

namespace {

// Qt's HTTP thread stops reading from the socket once this much is waiting in the reply, so a fast
// server cannot queue more than this between two of our reads.
constexpr qint64 kReadBufferBytes = 64 * 1024;

// The reply is finished from inside its own finished() signal, where deleting it (or its manager)
// at once is unsafe; deleteLater waits until the emission is over.
struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

struct Transfer
{
    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
};

} // namespace

QCoro::Task<HttpGetResponse> httpGet(QNetworkAccessManager* network, HttpGetRequest request)
{
    std::unique_ptr<QNetworkAccessManager, DeleteLater> ownNetwork;
    if (network == nullptr) {
        ownNetwork.reset(new QNetworkAccessManager);
        network = ownNetwork.get();
    }

    QNetworkRequest netRequest(request.url);
    for (const auto& [name, value] : request.headers) {
        netRequest.setRawHeader(name, value);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network->get(netRequest));
    QNetworkReply* const raw = reply.get();
    raw->setReadBufferSize(kReadBufferBytes);

    // Shared with the connections below, which live as long as the reply and may outlive this frame.
    const auto transfer = std::make_shared<Transfer>();
    const qint64 maxBodyBytes = request.maxBodyBytes;
    // abort() finishes the reply synchronously, which would resume this coroutine inside the signal
    // that asked for the abort; queue it so the coroutine resumes from the event loop instead.
    const auto abortSoon = [raw] { QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection); };
    const auto drain = [raw, transfer, maxBodyBytes, abortSoon] {
        if (transfer->tooLarge || !raw->isOpen()) {
            return; // the abort is on its way, or done
        }
        const QByteArray chunk = raw->readAll();
        if (transfer->body.size() + chunk.size() > maxBodyBytes) {
            transfer->tooLarge = true;
            transfer->body = QByteArray();
            abortSoon();
            return;
        }
        transfer->body += chunk;
    };
    QObject::connect(raw, &QIODevice::readyRead, raw, drain);

    // A precise timer: a coarse one may fire up to 5 % early.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, raw, [transfer, abortSoon] {
        transfer->timedOut = true;
        abortSoon();
    });
    deadline.start(request.timeout);

    co_await raw;
    deadline.stop();
    drain(); // whatever arrived together with finished()

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        throw HttpError(status.toInt());
    }
    if (transfer->tooLarge) {
        throw FormatError("Response too large");
    }
    if (raw->error() != QNetworkReply::NoError) {
        if (transfer->timedOut && raw->error() == QNetworkReply::OperationCanceledError) {
            throw NetworkError("Request timed out");
        }
        throw NetworkError(raw->errorString().toStdString());
    }
    if (!status.isValid()) {
        throw NetworkError("No HTTP status");
    }
    co_return HttpGetResponse{std::move(transfer->body), raw->rawHeader("Content-Type")};
}

} // namespace ombrel

/*
 * Passes a browser service's state on to QML and runs two slow jobs, revoking a pairing and
 * registering the host program. setService() ties the service's signals to stateChanged, and the
 * getters then read the service afresh instead of keeping copies. Both jobs share m_busy, so one
 * is turned away while the other runs, and each ends by clearing it and emitting stateChanged,
 * then a toast.
 */
#include "ui/dialogs/browser_link_model.h"

#include "ui/shell/user_texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace ombrel {

namespace {

const QString kRevoked = QStringLiteral("Browser tidak lagi dipasangkan.");
const QString kHostRegistered =
    QStringLiteral("ombrel terdaftar di Chromium, Chrome dan Firefox. Buka ulang browser jika sudah terbuka.");
const QString kHostFailed = QStringLiteral("ombrel tidak bisa didaftarkan di browser.");

} // namespace

BrowserLinkModel::BrowserLinkModel(QObject* parent) : QObject(parent) {}

void BrowserLinkModel::setService(browser::BrowserService* service)
{
    if (m_service == service)
        return;
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_service = service;
    if (service) {
        m_connections = {
            connect(service, &browser::BrowserService::pairingRequested, this,
                    [this] {
                        // stateChanged goes first, so bindings on the code and browser name are
                        // fresh before a handler of pairingRequested runs.
                        Q_EMIT stateChanged();
                        Q_EMIT pairingRequested();
                    }),
            connect(service, &browser::BrowserService::pairingEnded, this,
                    [this] {
                        Q_EMIT stateChanged();
                        Q_EMIT pairingEnded();
                    }),
            connect(&service->pairings(), &browser::PairingStore::changed, this, &BrowserLinkModel::stateChanged),
        };
    }
    Q_EMIT serviceChanged();
    Q_EMIT stateChanged();
}

QString BrowserLinkModel::pairingCode() const
{
    const QString code = m_service ? m_service->pairingCode() : QString();
    // Only a code of six characters is split, "123456" into "123 456"; another length, or the
    // empty text without a service, passes unchanged.
    return code.size() == 6 ? code.left(3) + u' ' + code.mid(3) : code;
}

QVariantList BrowserLinkModel::profiles() const
{
    QVariantList list;
    if (!m_service)
        return list;
    // The time goes out as a double, which holds whole numbers exactly up to 2^53, about 9.0e15;
    // present-day microsecond times are below 2e15.
    for (const browser::Pairing& pairing : m_service->pairings().pairings())
        list.append(QVariantMap{{QStringLiteral("id"), pairing.id},
                                {QStringLiteral("name"), pairing.name},
                                {QStringLiteral("pairedAt"), double(pairing.createdAt)}});
    return list;
}

void BrowserLinkModel::confirmPairing()
{
    if (m_service)
        m_service->confirmPairing();
}

void BrowserLinkModel::refusePairing()
{
    if (m_service)
        m_service->refusePairing();
}

void BrowserLinkModel::revoke(const QString& id)
{
    if (!m_service || m_busy)
        return;
    m_busy = true;
    Q_EMIT stateChanged();
    // The coroutine gets its values as parameters, which are kept in its frame. Captures would sit
    // in the local lambda, which is gone once revoke() returns, while the coroutine may still be
    // suspended.
    auto run = [](QPointer<BrowserLinkModel> model, QPointer<browser::BrowserService> service,
                  QString id) -> QCoro::Task<> {
        QString message = kRevoked;
        try {
            co_await service->revoke(id);
        } catch (const std::exception& error) {
            message = texts::saveFailure(error);
        }
        if (!model)
            co_return;
        model->m_busy = false;
        Q_EMIT model->stateChanged();
        Q_EMIT model->toast(message);
    };
    run(this, m_service, id);
}

QString BrowserLinkModel::hostProgram()
{
    const QString dir = QCoreApplication::applicationDirPath();
    // The first executable candidate wins. For a window program in /usr/bin, the second one is
    // cleaned to /usr/libexec/ombrel/ombrel-browser-host.
    for (const QString& candidate :
         {dir + QStringLiteral("/ombrel-browser-host"), dir + QStringLiteral("/../libexec/ombrel/ombrel-browser-host")})
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate);
    return {};
}

void BrowserLinkModel::registerHost()
{
    const QString program = hostProgram();
    if (program.isEmpty() || m_busy) {
        if (program.isEmpty())
            Q_EMIT toast(kHostFailed);
        return;
    }
    m_busy = true;
    Q_EMIT stateChanged();
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        m_busy = false;
        Q_EMIT stateChanged();
        Q_EMIT toast(status == QProcess::NormalExit && code == 0 ? kHostRegistered : kHostFailed);
    });
    // QProcess emits no finished() when a program fails to start, so that case ends here. Other
    // errors are left alone: a crash also brings finished(), and handling both would toast twice.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        m_busy = false;
        Q_EMIT stateChanged();
        Q_EMIT toast(kHostFailed);
    });
    process->start(program, {QStringLiteral("--install")});
}

} // namespace ombrel

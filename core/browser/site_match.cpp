/*
 * Decides which logins fit a page by reducing both addresses to a host and comparing first the
 * hosts, then their registrable domains. Both sides pass through the same host function, so
 * spelling differences such as case or a trailing dot don't matter.
 */
#include "core/browser/site_match.h"

#include <QHostAddress>
#include <QUrl>

#include <libpsl.h>

namespace ombrel::browser {

namespace {

// The system's list (Debian's publicsuffix package) when present, else the one built into libpsl.
const psl_ctx_t* suffixList()
{
    // Loaded on first use and kept for the life of the process.
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

bool isIpAddress(const QString& host)
{
    QHostAddress address;
    return address.setAddress(host);
}

} // namespace

QString SiteMatch::hostOf(const QString& address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return {};
    QUrl url(trimmed, QUrl::StrictMode);
    // Without a scheme, "example.com:8443/x" would have "example.com" read as its scheme, so https
    // is put in front.
    if (!trimmed.contains(QStringLiteral("://")))
        url = QUrl(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    // QUrl lower-cases the host and turns international names into their ACE form ("xn--...").
    QString host = QString::fromLatin1(url.host(QUrl::EncodeUnicode).toLatin1());
    while (host.endsWith(u'.'))
        host.chop(1);
    return host;
}

QString SiteMatch::registrableDomain(const QString& host)
{
    if (host.isEmpty() || isIpAddress(host))
        return {};
    const QByteArray name = host.toLower().toUtf8();
    const char* domain = psl_registrable_domain(suffixList(), name.constData());
    // The result points into name's buffer, so it is copied before name goes; null becomes an
    // empty string.
    return domain ? QString::fromUtf8(domain) : QString();
}

QList<Entry> SiteMatch::matching(const QList<Entry>& entries, const QString& pageAddress)
{
    const QUrl page(pageAddress.trimmed(), QUrl::StrictMode);
    const QString scheme = page.scheme().toLower();
    // A page address needs its scheme spelled out, unlike an entry's.
    if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http"))
        return {};
    const QString pageHost = hostOf(pageAddress);
    if (pageHost.isEmpty())
        return {};
    const QString pageDomain = registrableDomain(pageHost);
    QList<Entry> exact;
    QList<Entry> sameSite;
    for (const Entry& entry : entries) {
        const QString host = hostOf(entry.url());
        if (host.isEmpty())
            continue;
        if (host == pageHost)
            exact.append(entry);
        else if (!pageDomain.isEmpty() && registrableDomain(host) == pageDomain)
            sameSite.append(entry);
    }
    return exact + sameSite;
}

} // namespace ombrel::browser

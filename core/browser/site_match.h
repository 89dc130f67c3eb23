#pragma once

#include "core/vault/entry.h"

#include <QList>
#include <QString>

namespace ombrel::browser {

// Which logins belong to a web page. A login belongs to the page when the host of its address is the
// page's host, or shares the page's registrable domain (the public suffix plus one label, from the
// system's Public Suffix List through libpsl): "a.example.co.uk" and "b.example.co.uk" share
// "example.co.uk", while two "github.io" sites share nothing. IP addresses and hosts without a
// registrable domain ("localhost") match their exact host only. Ports and schemes are not compared.
class SiteMatch {
public:
    // The lower-case host of an address ("https://User@Example.com:8443/x" → "example.com"); an address
    // without a scheme is read as a host ("example.com/login"). Empty when there is none.
    [[nodiscard]] static QString hostOf(const QString& address);
    // The registrable domain of a host; empty for IP addresses, public suffixes and single labels.
    [[nodiscard]] static QString registrableDomain(const QString& host);

    // The entries for the page, those on its exact host first, each group in the given order. Nothing
    // for a page without a host or whose scheme is not http or https.
    [[nodiscard]] static QList<Entry> matching(const QList<Entry>& entries, const QString& pageAddress);
};

} // namespace ombrel::browser

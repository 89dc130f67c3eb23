#include "core/base/app_info.h"

#include <QList>

#include <algorithm>

#ifndef OMBREL_DEFAULT_SITE_URL
#define OMBREL_DEFAULT_SITE_URL "https://ombrel.app"
#endif

namespace ombrel {

namespace {

// The number in one version part as its digits without leading zeros ("" for 0), so parts of any
// length compare without overflow.
QStringView significantDigits(QStringView part)
{
    const bool allDigits =
        !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!allDigits) {
        return {};
    }
    while (!part.isEmpty() && part.front() == u'0') {
        part = part.sliced(1);
    }
    return part;
}

QList<QStringView> firstThreeParts(QStringView version)
{
    const qsizetype plus = version.indexOf(u'+');
    QList<QStringView> parts = (plus < 0 ? version : version.first(plus)).split(u'.');
    parts.resize(3); // missing parts are empty, that is 0
    return parts;
}

} // namespace

QString currentVersion()
{
    return QStringLiteral(OMBREL_VERSION);
}

QString siteUrl()
{
    QString site = qEnvironmentVariable("OMBREL_SITE_URL");
    if (site.isEmpty()) {
        site = QStringLiteral(OMBREL_DEFAULT_SITE_URL);
    }
    while (site.endsWith(u'/')) {
        site.chop(1);
    }
    return site;
}

bool isNewer(QStringView candidate, QStringView current)
{
    const QList<QStringView> a = firstThreeParts(candidate);
    const QList<QStringView> b = firstThreeParts(current);
    for (int i = 0; i < 3; ++i) {
        const QStringView x = significantDigits(a[i]);
        const QStringView y = significantDigits(b[i]);
        if (x.size() != y.size()) {
            return x.size() > y.size();
        }
        if (const int order = x.compare(y); order != 0) {
            return order > 0;
        }
    }
    return false;
}

} // namespace ombrel

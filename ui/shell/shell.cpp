/*
 * Gives QML and C++ one shared object through which to ask for window-wide actions. Toasts and
 * dialogs are requested by emitting signals, while addresses, times and texts are answered
 * directly. A confirmation is a round trip: confirmWith stores the callback and emits the request,
 * and answerConfirm later hands the result to that callback. There is one slot for a pending
 * callback, so a new request first settles the old one.
 */
#include "ui/shell/shell.h"

#include "ui/shell/relative_time.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QJSEngine>

#include <utility>

namespace ombrel {

namespace {
constexpr auto kDefaultSite = "https://ombrel.app";
}

Shell* Shell::instance()
{
    // Built on first use with the application object as parent, so qApp must exist by then.
    static Shell* shell = [] {
        auto* s = new Shell(qApp);
        // Without this the QML engine would take ownership of the object that create returns,
        // while C++ callers still hold it.
        QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
        return s;
    }();
    return shell;
}

Shell* Shell::create(QQmlEngine*, QJSEngine*)
{
    return instance();
}

Shell::Shell(QObject* parent) : QObject(parent) {}

QString Shell::version() const
{
#ifdef OMBREL_VERSION
    return QStringLiteral(OMBREL_VERSION);
#else
    return {};
#endif
}

QUrl Shell::siteUrl() const
{
    const QUrl fromEnv(QString::fromUtf8(qgetenv("OMBREL_SITE_URL")));
    // A value without a host or with another scheme falls through to the built-in site.
    if (fromEnv.isValid() && fromEnv.scheme() == QLatin1String("https") && !fromEnv.host().isEmpty())
        return fromEnv.adjusted(QUrl::StripTrailingSlash);
    return QUrl(QString::fromLatin1(kDefaultSite));
}

QUrl Shell::privacyUrl() const
{
    QUrl url = siteUrl();
    // Appends to the site's own path: a configured /app/ loses its slash in siteUrl and becomes
    // /app/privacy here.
    url.setPath(url.path() + QStringLiteral("/privacy"));
    return url;
}

void Shell::setDialogOpen(bool open)
{
    if (m_dialogOpen == open)
        return;
    m_dialogOpen = open;
    Q_EMIT dialogOpenChanged();
}

void Shell::showToast(const QString& message)
{
    Q_EMIT toastRequested(message);
}

void Shell::confirm(const QString& title, const QString& message, const QJSValue& onResult)
{
    confirmWith(title, message, QStringLiteral("Hapus"), [onResult](bool confirmed) {
        QJSValue callback = onResult;
        // A caller may pass something other than a function; the answer is then dropped.
        if (callback.isCallable())
            callback.call({QJSValue(confirmed)});
    });
}

void Shell::confirmWith(const QString& title, const QString& message, const QString& confirmLabel,
                        std::function<void(bool)> onResult)
{
    // Answered before the slot is overwritten, or the earlier caller would wait forever for its
    // result.
    if (m_pendingConfirm)
        answerConfirm(false);
    m_pendingConfirm = std::move(onResult);
    Q_EMIT confirmRequested(title, message, confirmLabel);
}

void Shell::answerConfirm(bool confirmed)
{
    // Taken out first: the answer may ask for the next confirmation.
    const std::function<void(bool)> callback = std::exchange(m_pendingConfirm, nullptr);
    // Empty when no confirmation is pending, for example on a second call for the same dialog.
    if (callback)
        callback(confirmed);
}

void Shell::showAbout()
{
    Q_EMIT aboutRequested();
}

void Shell::showLicenses()
{
    Q_EMIT licensesRequested();
}

bool Shell::openUrl(const QUrl& url)
{
    if (url.scheme() != QLatin1String("https"))
        return false;
    return QDesktopServices::openUrl(url);
}

QString Shell::relativeTime(double moment) const
{
    // A double holds whole microseconds exactly up to 2^53, about 285 years past the epoch.
    return ombrel::relativeTime(Micros(moment), systemClock()->now());
}

QString Shell::readText(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace ombrel

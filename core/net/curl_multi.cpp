#include "core/net/curl_multi.h"

#include <QSocketNotifier>

#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace ombrel {

namespace {

void initCurlOnce()
{
    // curl_global_init is safe to call from several threads in this curl ("threadsafe" feature), but
    // only its first call matters; it is never undone, as other code in the process may use curl.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        throw std::runtime_error("curl_global_init failed");
    }
}

// The multi handles alive in the process. Nothing reads it: it keeps a request that is still in flight
// when the program ends (an update check started just before it quits) reachable through its multi
// handle, so that LeakSanitizer does not report its memory as lost; the end of the process releases
// it like any other.
struct LiveMultis {
    std::mutex mutex;
    std::set<const CurlMulti*> multis;
};

LiveMultis& liveMultis()
{
    static LiveMultis* const live = new LiveMultis; // never destroyed: multis may outlive static destruction
    return *live;
}

// A notifier goes from the event loop: it may be the one whose signal is being delivered.
void dropNotifier(QSocketNotifier*& notifier)
{
    if (notifier != nullptr) {
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater();
        notifier = nullptr;
    }
}

} // namespace

CurlMulti::CurlMulti()
{
    initCurlOnce();
    m_multi = curl_multi_init();
    if (m_multi == nullptr) {
        throw std::runtime_error("curl_multi_init failed");
    }
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    const std::lock_guard lock(liveMultis().mutex);
    liveMultis().multis.insert(this);
}

CurlMulti::~CurlMulti()
{
    {
        const std::lock_guard lock(liveMultis().mutex);
        liveMultis().multis.erase(this);
    }
    const QHash<CURL*, Done> running = std::exchange(m_running, {});
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        curl_multi_remove_handle(m_multi, it.key());
    }
    // Closes the kept-alive connections; curl may still call onSocket meanwhile.
    curl_multi_cleanup(m_multi);
    for (Watch& watch : m_watches) {
        dropNotifier(watch.read);
        dropNotifier(watch.write);
    }
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        it.value()(CURLE_ABORTED_BY_CALLBACK);
    }
}

void CurlMulti::start(CURL* easy, Done done)
{
    m_running.insert(easy, std::move(done));
    const CURLMcode added = curl_multi_add_handle(m_multi, easy);
    if (added != CURLM_OK) {
        // Reported like any other end, from the event loop.
        Done failed = m_running.take(easy);
        QMetaObject::invokeMethod(
            this, [failed = std::move(failed)] { failed(CURLE_FAILED_INIT); }, Qt::QueuedConnection);
    }
}

void CurlMulti::cancel(CURL* easy)
{
    if (m_running.remove(easy)) {
        curl_multi_remove_handle(m_multi, easy);
    }
}

int CurlMulti::onSocket(CURL* /*easy*/, curl_socket_t socket, int what, void* self, void* /*socketData*/)
{
    static_cast<CurlMulti*>(self)->watch(socket, what);
    return 0;
}

int CurlMulti::onTimer(CURLM* /*multi*/, long timeoutMs, void* self)
{
    // curl must not be called back from here: the timer fires from the event loop, even at 0 ms.
    QTimer& timer = static_cast<CurlMulti*>(self)->m_timer;
    if (timeoutMs < 0) {
        timer.stop();
    } else {
        timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    }
    return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what)
{
    Watch& watch = m_watches[socket];
    if (what == CURL_POLL_REMOVE) {
        dropNotifier(watch.read);
        dropNotifier(watch.write);
        m_watches.remove(socket);
        return;
    }
    setNotifier(watch.read, socket, true, (what & CURL_POLL_IN) != 0);
    setNotifier(watch.write, socket, false, (what & CURL_POLL_OUT) != 0);
}

void CurlMulti::setNotifier(QSocketNotifier*& notifier, curl_socket_t socket, bool read, bool wanted)
{
    if (!wanted) {
        dropNotifier(notifier);
        return;
    }
    if (notifier == nullptr) {
        notifier = new QSocketNotifier(qintptr(socket), read ? QSocketNotifier::Read : QSocketNotifier::Write);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, socket, read] { act(socket, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT); });
    }
    notifier->setEnabled(true);
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int stillRunning = 0;
    curl_multi_socket_action(m_multi, socket, events, &stillRunning);
    reportDone();
}

void CurlMulti::reportDone()
{
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // Copied out first: removing the handle ends the message.
        CURL* const easy = message->easy_handle;
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(m_multi, easy);
        if (Done done = m_running.take(easy)) {
            done(result);
        }
    }
}

} // namespace ombrel

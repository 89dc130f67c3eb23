#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ombrel {

// Runs libcurl transfers on the event loop of the thread it lives on: one multi handle (and so one
// cache of kept-alive connections), its sockets watched by QSocketNotifier and its time-outs by a
// QTimer. No other thread is involved (but curl's own resolver thread), so removing a transfer is
// one synchronous call that closes its connection at once.
class CurlMulti : public QObject {
public:
    using Done = std::function<void(CURLcode)>;

    CurlMulti();
    // Transfers still running are removed and reported done with CURLE_ABORTED_BY_CALLBACK; the
    // kept-alive connections are closed.
    ~CurlMulti() override;

    // Runs `easy` until it ends, then removes it and calls `done` with its result, from the event
    // loop (never from inside a curl call, so `done` may start the next transfer at once).
    void start(CURL* easy, Done done);
    // Removes a transfer that has not ended; `done` is not called. Must not be called from inside
    // one of curl's callbacks.
    void cancel(CURL* easy);

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    void watch(curl_socket_t socket, int what);
    void setNotifier(QSocketNotifier*& notifier, curl_socket_t socket, bool read, bool wanted);
    void act(curl_socket_t socket, int events);
    void reportDone();

    CURLM* m_multi;
    QTimer m_timer;
    QHash<curl_socket_t, Watch> m_watches;
    QHash<CURL*, Done> m_running;
};

} // namespace ombrel

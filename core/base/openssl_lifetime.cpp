// OpenSSL's global state lives until the process ends.
//
// By default OpenSSL frees its global state (locks, the registry of per-thread handlers) in an exit
// handler. The threads of Qt's worker pool are detached: QThreadPool waits until each has finished
// its last job, but the thread itself may still be running its exit clean-up, OpenSSL's per-thread
// clean-up included, while the main thread has already returned from main() and runs the exit
// handlers. That clean-up then takes a lock OpenSSL has just freed, and the program crashes while it
// exits, after it has done its work and printed its result. Asking OpenSSL not to register its exit
// handler keeps the state valid for as long as any thread may use it; the process's end reclaims it.
//
// This must be OpenSSL's first initialisation in the process, so it runs when the library is
// loaded, before main() and before Qt loads its TLS back end.

#include <openssl/crypto.h>

namespace {

[[maybe_unused]] const bool g_openSslKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace

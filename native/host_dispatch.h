#pragma once

#include "channel/method_channel.h"
#include "native/fingerprint_services.h"
#include "native/secret_clipboard.h"

namespace ombrel {

// The host's handler for calls on the system channel: one table from method name to handler.
//
//   copySecret             text             the clipboard's change count after the write
//   clearSecret            integer          null; clears only if that count is still current
//   biometryStatus         anything         the services' status map
//   authenticateBiometric  text (reason)     the services' answer, later; any other argument, null
//                                           included, prompts with "membuka vault"
//   touchWrap              bytes            the wrapped form, or null
//   touchUnwrap            map of texts     the services' answer, later
//   any other name         -                not implemented
//
// An argument of the wrong kind is answered with the error "bad_args" ("Expected a string", "Expected
// an int", "Expected bytes", "Expected a map"; a map holding any value that is not a text is of the
// wrong kind), details null. Every call is answered exactly once, by the time the services have
// answered. Does not own the clipboard or the services; both must outlive it. Main thread only.
class HostDispatch {
public:
    HostDispatch(SecretClipboard& clipboard, FingerprintServices& fingerprint);

    void handle(const channel::MethodCall& call, const channel::MethodResponder& responder);

    // A handler for MethodChannel::setHandler that forwards to this dispatch.
    [[nodiscard]] channel::MethodChannel::Handler handler();

private:
    void copySecret(const channel::Value& argument, const channel::MethodResponder& responder);
    void clearSecret(const channel::Value& argument, const channel::MethodResponder& responder);
    void biometryStatus(const channel::Value& argument, const channel::MethodResponder& responder);
    void authenticateBiometric(const channel::Value& argument, const channel::MethodResponder& responder);
    void touchWrap(const channel::Value& argument, const channel::MethodResponder& responder);
    void touchUnwrap(const channel::Value& argument, const channel::MethodResponder& responder);

    SecretClipboard& m_clipboard;
    FingerprintServices& m_fingerprint;
};

} // namespace ombrel

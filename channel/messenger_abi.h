/*
 * The messenger between the ombrel executable and the App library it loads: a plain C interface, so
 * the two sides share no C++ type, allocator or Qt object across the dlopen boundary. Both sides
 * include this header; each builds its own C++ end (channel/messenger.h) on top of it.
 *
 * Model. Each side owns one port: the function it offers the other side for delivering messages to
 * it. A message is a named channel ("tavo/system") and an opaque byte string (channel/codec.h gives
 * it meaning), sent together with a reply function and its context. The receiver answers every
 * message exactly once by calling that reply function, now or later, with the reply bytes. A reply of
 * length zero means "not answered": no handler for the channel, or the receiver dropped the message
 * or went away. Bytes always cross as copies: pointers passed to these functions are valid only
 * during the call.
 *
 * Connecting. The executable creates its end, loads the App library and hands it the address of its
 * port; the App library creates its end, attaches it to the executable's port and hands back its own
 * port, which the executable attaches in turn. Attachment is always mutual. Ports are copied by
 * value on attach.
 *
 * Lifetime.
 *  - A side that goes away (or detaches) first calls the peer port's detach function once; after
 *    that the peer never calls its deliver function again.
 *  - Before it goes away a side answers, with length zero, every message it received and has not
 *    answered yet, so every reply function is called exactly once.
 *  - A reply function and its context stay valid until that one call, even after the side that made
 *    them has detached: the context is freed inside the reply function, never elsewhere. The code of
 *    both sides therefore stays loaded until the program ends.
 *
 * Threads. Every function here is called on the application's main thread, the one running the Qt
 * event loop. deliver returns at once and never runs a handler before returning: the receiver queues
 * the message on the event loop. A reply function may be called at any time, even from inside
 * deliver; it copies the bytes and hands them to the waiting caller through the event loop.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped whenever OmbrelPort or the meaning of its functions changes; attach refuses other values. */
#define OMBREL_MESSENGER_ABI_VERSION 1u

/* Answers one delivered message; see "Lifetime" above. reply may be NULL when replyLength is 0. */
typedef void (*OmbrelReplyFn)(void* replyContext, const uint8_t* reply, size_t replyLength);

/* Hands one message to the port's owner. channel is a NUL-terminated UTF-8 name. The receiver calls
 * reply(replyContext, ...) exactly once. */
typedef void (*OmbrelDeliverFn)(void* portContext, const char* channel, const uint8_t* message, size_t messageLength,
                                OmbrelReplyFn reply, void* replyContext);

/* Tells the port's owner that the peer has gone away: it must not call the peer's deliver again. */
typedef void (*OmbrelDetachFn)(void* portContext);

typedef struct OmbrelPort {
    uint32_t abiVersion; /* OMBREL_MESSENGER_ABI_VERSION */
    uint32_t reserved;   /* 0 */
    void* context;       /* passed back as portContext */
    OmbrelDeliverFn deliver;
    OmbrelDetachFn detach;
} OmbrelPort;

#ifdef __cplusplus
} /* extern "C" */
#endif

// Drives a hiredis asynchronous context from a Boost.Asio event loop: hiredis asks for read and
// write readiness of its socket through its event hooks, and the adapter waits for them with a
// posix::stream_descriptor and calls redisAsyncHandleRead/Write on the loop thread.
//
// hiredis owns the socket and the adapter: its cleanup hook (run when the context is freed)
// releases the descriptor without closing it, and the adapter goes away once no wait is pending.
#pragma once

#include <boost/asio/io_service.hpp>

struct redisAsyncContext;

namespace kestro {
namespace redis {

// Attaches a new adapter to ac, whose socket exists (the connect may still be in progress).
// Call before the first command is queued on ac. False when ac already has event hooks.
bool AttachToAsio(boost::asio::io_service& io, redisAsyncContext* ac);

}  // namespace redis
}  // namespace kestro

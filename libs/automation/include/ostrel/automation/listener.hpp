#pragma once
// The accept loop of the loopback service: the connections still to authenticate wait on one
// thread, which reads their first lines side by side; only a connection whose line has come in gets
// a thread of its own.

#include <chrono>
#include <stop_token>
#include <string>

#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/security.hpp"

namespace ostrel::automation::rpc {

// How long the accept loop rests after a failed accept (descriptors exhausted, memory short), so
// that a persistent failure does not spin a core: from 10 ms, doubling, at most one second.
std::chrono::milliseconds next_accept_delay(std::chrono::milliseconds previous);

// Serves the connections of the listening loopback socket `listener` (made non-blocking) until
// `stop` is requested. A new connection waits in `limiter`'s room, or is turned away with
// "connection limit reached" when the limiter refuses it. While it waits, this thread reads what it
// sends, blank lines dropped, so a crowd that never finishes a line costs a socket and a few bytes
// each and no thread; one silent for `window` after connecting is closed without a reply. Once its
// first line has come in whole (or has passed the request limit), the connection goes on a thread of
// its own, as serve_tcp_connection serves it from what was read. On a stop every connection is cut
// off, and the call returns 0 once their threads have ended; it returns at once with the errno when
// the loop cannot be set up.
int serve_listener(SharedHeadless& shared, int listener, const std::string& token,
                   security::ConnectionLimiter& limiter, std::chrono::milliseconds window,
                   std::stop_token stop = {});

}  // namespace ostrel::automation::rpc

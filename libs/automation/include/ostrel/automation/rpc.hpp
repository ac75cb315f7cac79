#pragma once
// The JSON-lines protocol: one request line in, one reply object out, on standard streams or on an
// authenticated loopback connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/automation/error.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::automation::rpc {

// The longest request line accepted, its line feed included.
inline constexpr std::size_t REQUEST_LINE_LIMIT = 1'048'576;

// The reply to one request line (without its line ending): {"id","ok":true,"result"} or
// {"error","id","ok":false}. Never fails; holds the session's mutex for the method's whole run but
// while it waits for a long command (WaitUnlocked).
base::json::Value respond(SharedHeadless& shared, std::string_view line);

// The "index" parameter: absent or null is none, a non-negative integer is an index, anything else
// "`index` must be a non-negative integer".
AutomationResult<DocIndex> index_of(const base::json::Value& params);
// The key's text when the params are an object holding a string there.
std::optional<std::string> str_of(const base::json::Value& params, const char* key);

// The eighteen method names, in the order "methods" lists them.
base::json::Value method_names();

// What serve_stream says, through its `notice`, when a reply has waited a second for a client that
// reads nothing: the next request is read only once the reply is written.
inline constexpr std::string_view STALL_NOTICE =
    "the client is not reading its replies: no more of its requests are read until it does";

// Answers the request lines of `in` on `out` until the end of input (standard streams): lines over
// the limit and lines that are not UTF-8 get an error reply, blank lines none. 0 at the end of input,
// or the errno of a failed read or write.
int serve_stream(SharedHeadless& shared, int in, int out,
                 const std::function<void(std::string_view)>& notice = {});

// How long a connection's client may take to read one reply, from its first byte to its last; past
// it the connection is closed.
inline constexpr std::chrono::milliseconds REPLY_DEADLINE{30'000};

// Serves one accepted loopback connection until it ends: authentication first (within `window`),
// then one reply per request line, each written whole within `reply_deadline` (ETIMEDOUT ends the
// connection otherwise). `admit`, when given, is asked once the token is accepted; when it
// refuses, the client gets "connection limit reached" instead and the connection ends. `heard`, when
// given, is told how many bytes each read brought until then. `received` is what was read from the
// socket before, taken first. Returns 0 or the errno that ended it; the caller ignores it.
int serve_tcp_connection(SharedHeadless& shared, int socket, const std::string& token,
                         std::chrono::milliseconds window, const std::function<bool()>& admit = {},
                         const std::function<void(std::size_t)>& heard = {}, std::string received = {},
                         std::chrono::milliseconds reply_deadline = REPLY_DEADLINE);

}  // namespace ostrel::automation::rpc

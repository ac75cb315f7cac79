#pragma once
// The control token that guards the loopback service and the bridge, and the pieces of the
// loopback guard: socket time-outs, the authentication exchange and the live-connection count.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/automation/error.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::automation::security {

struct TokenInputs {
  std::optional<std::string> token;
  std::optional<std::string> file;  // a path in the system's own encoding
};

// The flags, each absent one filled from OSTREL_CONTROL_TOKEN or OSTREL_CONTROL_TOKEN_FILE. Both
// variables are then removed from the environment, so programs started later do not inherit them.
TokenInputs token_inputs(std::optional<std::string> token_flag, std::optional<std::string> file_flag);
// The lower-case token a server requires: the given one, the token file's (created with a fresh
// token when missing), or a fresh one.
AutomationResult<std::string> server_token(const TokenInputs& inputs);
// The lower-case token a client sends; never creates anything.
AutomationResult<std::string> client_token(const TokenInputs& inputs);
// 32 random bytes as 64 lower-case hexadecimal digits.
AutomationResult<std::string> generate_token();
// The token of an owner-only regular file of the current user, read without following a link.
AutomationResult<std::string> read_token_file(const std::string& path);
// Creates the file (and missing parent folders) holding the token and a line feed, mode 0600. The
// complete file appears at once or not at all: a concurrent creator finds either nothing or the
// whole token.
AutomationResult<void> create_token_file(const std::string& path, std::string_view token);
// A new owner-only file for a generated token, in $XDG_RUNTIME_DIR or else an owner-only folder of
// the user's; its path.
AutomationResult<std::string> store_generated_token(std::string_view token);

// 30-second receive and send time-outs; 0 or errno.
int configure_stream(int socket);

// Equal without the time taken depending on where two texts differ.
bool tokens_equal(std::string_view a, std::string_view b) noexcept;

// The reply to the first request of a connection and whether it authenticated.
std::pair<base::json::Value, bool> authentication_reply(std::string_view line, std::string_view token);
// "already authenticated" for a later "auth" request; nothing for any other line.
std::optional<base::json::Value> repeat_auth_reply(std::string_view line);

// The live loopback connections: at most `limit` authenticated ones, and beside them at most
// `waiting_limit` that have not authenticated yet. Only authenticated connections fill the limit, so
// clients that connect and never send a token cannot keep out those that have one. When
// `waiting_limit` already wait, a newcomer takes the place of one that has waited longer than
// `grace` and has sent least (never one whose line has arrived whole; the longest waiting of
// equals); when every waiting connection is still within its grace, the newcomer is refused.
class ConnectionLimiter {
 public:
  ConnectionLimiter(std::uint32_t limit, std::uint32_t waiting_limit,
                    std::chrono::milliseconds grace = std::chrono::seconds(1))
      : limit_(limit), waiting_limit_(waiting_limit), grace_(grace) {}

  // A new connection on `socket`: its ticket, or nothing when `limit` authenticated connections are
  // live or no waiting connection may give way. Its socket stays open until release().
  std::optional<std::uint64_t> admit(int socket);
  // The waiting connection has sent `bytes` more: false when it no longer waits (cut off meanwhile).
  bool heard(std::uint64_t ticket, std::size_t bytes);
  // The connection has authenticated: false when `limit` authenticated connections are live, or when
  // it was cut off meanwhile.
  bool authenticate(std::uint64_t ticket);
  // The connection has ended; called before its socket is closed.
  void release(std::uint64_t ticket);

  std::uint32_t live() const;
  std::uint32_t waiting() const;

 private:
  struct Waiting {
    int socket;
    std::chrono::steady_clock::time_point since;
    std::uint64_t heard = 0;
  };
  mutable std::mutex mutex_;
  const std::uint32_t limit_;
  const std::uint32_t waiting_limit_;
  const std::chrono::milliseconds grace_;
  std::uint64_t next_ticket_ = 0;
  std::map<std::uint64_t, Waiting> waiting_;  // tickets grow, so the longest waiting is first
  std::set<std::uint64_t> live_;
};

}  // namespace ostrel::automation::security

// The request readers of the serving session on arbitrary bytes: a JSON-lines request line, the
// first line of a loopback connection and a client path. None may crash; every request gets a
// reply object with "ok", and a path the policy accepts is relative and never climbs.

#include <cstdint>
#include <string_view>

#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/automation/security.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One session for the whole run, as a server keeps it; without roots nothing reaches the disk.
  static automation::SharedHeadless shared(automation::Headless::no_access());
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const base::json::Value reply = automation::rpc::respond(shared, text);
  if (!reply.is_object() || !reply.contains("ok") || !reply.contains("id")) throw base::Panic("reply without its envelope");
  (void)automation::security::authentication_reply(text, std::string(64, 'a'));
  (void)automation::security::repeat_auth_reply(text);

  if (auto path = automation::relative_path(text)) {
    const bool climbs = *path == ".." || path->starts_with("../") || path->ends_with("/..") ||
                        path->find("/../") != std::string::npos;
    if (path->starts_with('/') || climbs) throw base::Panic("the path policy let a climbing or absolute path through");
  }
  return 0;
}

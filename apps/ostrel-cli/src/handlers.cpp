#include "handlers.hpp"

#include <fmt/core.h>

namespace ostrel::cli {
namespace {

// Stands in for a subcommand that this build does not have yet; each is replaced by its own handler.
HandlerResult unavailable(std::string_view name) {
  return std::unexpected(fmt::format("the `{}` subcommand is not available in this build", name));
}

}  // namespace

HandlerResult convert(const Args&, Writer&, Writer&) {
  return unavailable("convert");
}
HandlerResult info(const Args&, Writer&, Writer&) {
  return unavailable("info");
}
HandlerResult run_cmds(const Args&, Writer&, Writer&) {
  return unavailable("run");
}
HandlerResult batch(const Args&, Writer&, Writer&) {
  return unavailable("batch");
}
HandlerResult droplet(const Args&, Writer&, Writer&) {
  return unavailable("droplet");
}
HandlerResult mcp(const Args&, Writer&, Writer&) {
  return unavailable("mcp");
}
HandlerResult serve(const Args&, Writer&, Writer&) {
  return unavailable("serve");
}

}  // namespace ostrel::cli

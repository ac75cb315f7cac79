#include "handlers.hpp"

#include <fmt/core.h>

namespace ostrel::cli {
namespace {

// Stands in for a subcommand that this build does not have yet; each is replaced by its own handler.
HandlerResult unavailable(std::string_view name) {
  return std::unexpected(fmt::format("the `{}` subcommand is not available in this build", name));
}

}  // namespace

HandlerResult batch(const Args&, Writer&, Writer&) {
  return unavailable("batch");
}
HandlerResult droplet(const Args&, Writer&, Writer&) {
  return unavailable("droplet");
}

}  // namespace ostrel::cli

/*
 * Preconditions for commands: each returns success or a short text saying what is lacking. They
 * only read the session.
 */
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::commands {

std::expected<void, std::string> always(const Session&) { return {}; }

std::expected<void, std::string> has_doc(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  return {};
}

std::expected<void, std::string> has_layer(const Session& session) {
  auto layer = active_layer_of(session);
  // The reason comes from active_layer_of, so its wording is passed on unchanged.
  if (!layer) return std::unexpected(std::move(layer.error()));
  return {};
}

std::expected<void, std::string> has_selection(const Session& session) {
  const DocState* state = session.active_doc();
  // A missing document is also reported as no selection.
  if (!state || !state->document().selection) return std::unexpected(std::string("no selection"));
  return {};
}

}  // namespace ostrel::engine::commands

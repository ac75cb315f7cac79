/*
 * Answers whether the active document offers the type a command needs, giving either success or
 * the reason for a refusal. The tests of a text's shape all start from active_text and pass its
 * reason on, so a missing document or a wrong layer is reported before the shape is looked at.
 * any_text is the exception: it searches the whole document and ignores which layer is active.
 */
#include "type_predicates.hpp"

#include <algorithm>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::type {

std::expected<const doc::TextLayer*, std::string> active_text(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  // No active layer and an active id without a layer both end as a null pointer, and so share one
  // refusal. The pointer returned on success belongs to the document.
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  const doc::TextLayer* text = layer ? layer->content.text() : nullptr;
  if (!text) return std::unexpected(std::string("the active layer is not a type layer"));
  return text;
}

std::expected<void, std::string> has_text(const engine::Session& session) {
  auto text = active_text(session);
  if (!text) return std::unexpected(std::move(text.error()));
  return {};
}

std::expected<void, std::string> has_box_text(const engine::Session& session) {
  auto text = active_text(session);
  if (!text) return std::unexpected(std::move(text.error()));
  // Point and path text are ruled out one by one, so whatever remains is accepted as box text.
  if ((*text)->shape.is_point()) return std::unexpected(std::string("the type layer is already point text"));
  if ((*text)->shape.as_path()) return std::unexpected(std::string("the type layer is path text"));
  return {};
}

std::expected<void, std::string> has_point_text(const engine::Session& session) {
  auto text = active_text(session);
  if (!text) return std::unexpected(std::move(text.error()));
  if ((*text)->shape.as_box())
    return std::unexpected(std::string("the type layer is already paragraph text"));
  if ((*text)->shape.as_path())
    return std::unexpected(std::string("detach the type layer from its path first"));
  return {};
}

std::expected<void, std::string> any_text(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const std::vector<doc::WalkEntry> walk = state->document().walk();
  // Locked type layers count here as well, since only the content is tested.
  if (std::none_of(walk.begin(), walk.end(), [](const doc::WalkEntry& e) { return e.layer->content.text(); }))
    return std::unexpected(std::string("the document has no type layers"));
  return {};
}

}  // namespace ostrel::cmds::type

/*
 * Decides when the smart object commands may run and connects them to their handlers. A test looks
 * at the session and returns an empty Reason to allow a command, or a text saying why it is
 * refused. The tests that need a smart object go through active_smart, so they share its messages
 * for a missing document, a missing layer or a layer of another kind. The two smart lookups serve
 * code that has a layer id instead, and report through EngineError. install_table brings it
 * together by giving each command id a test and a handler.
 */
#include "smart_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "contents_files.hpp"
#include "convert_cmds.hpp"
#include "edit_contents.hpp"
#include "filter_stack_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "to_layers.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using engine::EngineError;
using engine::fail;

// Null stands for no document as well as for no active layer, so callers that word the two cases
// differently look at active_doc first.
const doc::Layer* active_layer(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return nullptr;
  return state->document().layer(*state->active);
}

// Runs the test only when the active layer is a smart object, and otherwise passes on the reason
// from active_smart. The double dereference is sound because active_smart never succeeds with a
// null pointer.
template <class Test>
Reason active_smart_then(const engine::Session& session, Test test) {
  auto found = active_smart(session);
  if (!found) return std::unexpected(std::move(found.error()));
  return test(**found);
}

}  // namespace

// The checks go from the outside in, so the message names the first thing missing. The pointer
// refers to the layer inside the document and is good only as long as that layer stays in place.
std::expected<const doc::SmartObject*, std::string> active_smart(const engine::Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  const doc::Layer* layer = active_layer(session);
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (const doc::SmartObject* smart = layer->content.smart()) return smart;
  // The sentence has no article before the placeholder, so the phrase for the kind has to bring
  // its own.
  return std::unexpected(fmt::format("the active layer is {} layer, not a smart object",
                                     engine::paint_target::kind_phrase(layer->content.kind())));
}

// The lookup itself is the whole test, so the lambda has nothing to add.
Reason has_smart(const engine::Session& session) {
  return active_smart_then(session, [](const doc::SmartObject&) -> Reason { return {}; });
}

// A layer that is already a smart object passes too, which allows wrapping one inside another;
// not_smart is the stricter test.
Reason convertible(const engine::Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  if (!active_layer(session)) return std::unexpected(std::string("no active layer"));
  return {};
}

Reason not_smart(const engine::Session& session) {
  // Must come first: once it passes there is an active layer, which the next line dereferences
  // without a test of its own.
  if (Reason r = convertible(session); !r) return r;
  if (active_layer(session)->content.smart()) return std::unexpected(std::string("the layer is already a smart object"));
  return {};
}

Reason has_linked(const engine::Session& session) {
  return active_smart_then(session, [](const doc::SmartObject& smart) -> Reason {
    if (!smart.source.linked()) return std::unexpected(std::string("the smart object is embedded"));
    return {};
  });
}

// Counts hidden filters as well, so a stack with all its filters switched off can still be edited.
Reason has_smart_filters(const engine::Session& session) {
  return active_smart_then(session, [](const doc::SmartObject& smart) -> Reason {
    if (smart.smart_filters.empty()) return std::unexpected(std::string("the smart object has no smart filters"));
    return {};
  });
}

// Asks only whether a mask exists. A disabled mask passes, so it can still be deleted.
Reason has_filter_mask(const engine::Session& session) {
  return active_smart_then(session, [](const doc::SmartObject& smart) -> Reason {
    if (!smart.filter_mask) return std::unexpected(std::string("the smart object has no filter mask"));
    return {};
  });
}

// Looks at the active document and not at a layer: it must be listed among the session's smart
// children under its own id.
Reason is_smart_child(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const std::uint64_t id = state->document().id;
  if (std::ranges::none_of(session.smart_children, [&](const engine::SmartChild& c) { return c.child == id; }))
    return std::unexpected(std::string("this document isn't smart object contents"));
  return {};
}

// Chosen for a const document. It only reads, so code that changes nothing should come here and
// leave layer_mut alone.
engine::EngineResult<const doc::SmartObject*> smart(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::SmartObject* found = layer->content.smart();
  if (!found) return fail(EngineError::failed("the layer is not a smart object"));
  return found;
}

// The writable twin, chosen when the document isn't const. Its messages match those of the reading
// one.
engine::EngineResult<doc::SmartObject*> smart(doc::Document& document, doc::LayerId id) {
  doc::Layer* layer = document.layer_mut(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  doc::SmartObject* found = layer->content.smart();
  if (!found) return fail(EngineError::failed("the layer is not a smart object"));
  return found;
}

// For an error in a command's parameters, reported under the command's id; other is for failures
// with just a message.
EngineError bad(std::string_view id, std::string_view message) {
  return engine::params::bad(id, message);
}

EngineError other(std::string message) {
  return EngineError::failed(std::move(message));
}

// Tests the layer before its children and stops at the first match. Groups are searched to any
// depth, but a smart object's contents are not entered, since only group content is followed.
bool any_layer(const doc::Layer& layer, base::FunctionRef<bool(const doc::Layer&)> test) {
  if (test(layer)) return true;
  if (const doc::GroupContent* group = layer.content.group()) {
    for (const doc::Layer& child : group->children) {
      if (any_layer(child, test)) return true;
    }
  }
  return false;
}

// The tests receive only the session, so they can't judge parameters such as a layer, a path or an
// index. A command that passes its test can still fail in its handler because of them.
void install_table(engine::Installer& in) {
  using engine::commands::has_doc;

  // Converting layers to smart objects.
  in.bind("layer.smartObjects.convertToSmartObject", convertible, convert);
  // Shares its handler with the command above but uses the stricter test, because a smart object
  // can take smart filters as it is.
  in.bind("filter.convertForSmartFilters", not_smart, convert);
  in.bind("layer.smartObjects.newSmartObjectViaCopy", has_smart, via_copy)
      .own_words("layer.smartObjects.newSmartObjectViaCopy", {"layer"});

  // Converting smart objects to layers and rasterizing.
  in.bind("layer.smartObjects.rasterize", has_smart, rasterize)
      .own_words("layer.smartObjects.rasterize", {"layer"});
  in.bind("layer.smartObjects.convertToLayers", has_smart, unpack::convert_to_layers)
      .own_words("layer.smartObjects.convertToLayers", {"layer"});

  // Edit Contents and its child documents.
  in.bind("layer.smartObjects.editContents", has_smart, edit_contents)
      .own_words("layer.smartObjects.editContents", {"layer"});
  // The one command here whose test concerns the document being contents itself; a smart object on
  // the active layer isn't needed.
  in.bind("layer.smartObjects.saveContents", is_smart_child, save_contents);

  // Contents files.
  in.bind("layer.smartObjects.replaceContents", has_smart, replace_contents)
      .own_words("layer.smartObjects.replaceContents", {"path", "layer"});
  in.bind("layer.smartObjects.exportContents", has_smart, export_contents)
      .own_words("layer.smartObjects.exportContents", {"path", "layer"});
  in.bind("layer.smartObjects.relinkToFile", has_smart, relink_to_file)
      .own_words("layer.smartObjects.relinkToFile", {"path", "layer"});
  // Needs a linked source: an embedded object is refused with the text from has_linked.
  in.bind("layer.smartObjects.updateModifiedContent", has_linked, update_modified_content)
      .own_words("layer.smartObjects.updateModifiedContent", {"layer"});
  // Needs only an open document, so it is available whatever layer is active.
  in.bind("layer.smartObjects.updateAllModifiedContent", has_doc, update_all_modified_content);
  in.bind("layer.smartObjects.convertToEmbedded", has_linked, convert_to_embedded)
      .own_words("layer.smartObjects.convertToEmbedded", {"layer"});
  // Tested with has_smart, so an object that is already linked gets through as well as an embedded
  // one.
  in.bind("layer.smartObjects.convertToLinked", has_smart, convert_to_linked)
      .own_words("layer.smartObjects.convertToLinked", {"path", "layer"});
  // "layer.smartObjects.updateChanged" belongs to the session family's link watcher.

  // The smart filter stack.
  in.bind("layer.smartFilter.disableSmartFilters", has_smart_filters, disable_smart_filters)
      .own_words("layer.smartFilter.disableSmartFilters", {"layer"});
  // The two mask commands depend on the mask alone and don't ask whether there are filters.
  in.bind("layer.smartFilter.deleteFilterMask", has_filter_mask, delete_filter_mask)
      .own_words("layer.smartFilter.deleteFilterMask", {"layer"});
  in.bind("layer.smartFilter.disableFilterMask", has_filter_mask, disable_filter_mask)
      .own_words("layer.smartFilter.disableFilterMask", {"layer"});
  in.bind("layer.smartFilter.clearSmartFilters", has_smart_filters, clear_smart_filters)
      .own_words("layer.smartFilter.clearSmartFilters", {"layer"});
  // The test proves that the stack has at least one filter, not that the given index exists in it.
  in.bind("layer.smartFilter.setVisible", has_smart_filters, set_filter_visible)
      .own_words("layer.smartFilter.setVisible", {"layer", "index"});
  in.bind("layer.smartFilter.delete", has_smart_filters, delete_filter)
      .own_words("layer.smartFilter.delete", {"layer", "index"});
  in.bind("layer.smartFilter.move", has_smart_filters, move_filter)
      .own_words("layer.smartFilter.move", {"layer", "index", "to"});

  // Blending options of one smart filter.
  in.bind("layer.smartFilter.blendingOptions", has_smart_filters, blending_options)
      .own_words("layer.smartFilter.blendingOptions", {"layer", "index"});
  // Adds a check of the parameters to the session test bound above.
  in.validate("layer.smartFilter.blendingOptions", check_blend_name);

  // Parameters of one smart filter.
  in.bind("layer.smartFilter.setParams", has_smart_filters, set_filter_params)
      .own_words("layer.smartFilter.setParams", {"layer", "index"});

  // Moving and copying smart filters between smart objects.
  in.bind("layer.smartFilter.transfer", has_doc, transfer_filters)
      .own_words("layer.smartFilter.transfer", {"from", "to"});
}

}  // namespace ostrel::cmds::smart_cmds

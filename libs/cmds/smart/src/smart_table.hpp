#pragma once
// The smart-object rows of the command table: the predicates that enable them, with the reasons
// listings show, and the checks every smart-object handler shares.

#include <expected>
#include <string>
#include <string_view>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
struct SmartObject;
}  // namespace ostrel::doc

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::smart_cmds {

using Reason = std::expected<void, std::string>;

// The active layer's smart-object record, or why there is none: "no document open", "no active
// layer", "the active layer is a Type layer, not a smart object".
std::expected<const doc::SmartObject*, std::string> active_smart(const engine::Session& session);

Reason has_smart(const engine::Session& session);
// "no document open", "no active layer".
Reason convertible(const engine::Session& session);
// convertible, then "the layer is already a smart object".
Reason not_smart(const engine::Session& session);
// has_smart, then "the smart object is embedded".
Reason has_linked(const engine::Session& session);
// has_smart, then "the smart object has no smart filters".
Reason has_smart_filters(const engine::Session& session);
// has_smart, then "the smart object has no filter mask".
Reason has_filter_mask(const engine::Session& session);
// "no document open", "this document isn't smart object contents".
Reason is_smart_child(const engine::Session& session);

// The smart object of the layer with this id anywhere in the tree: NoSuchLayer, or "the layer is
// not a smart object".
engine::EngineResult<const doc::SmartObject*> smart(const doc::Document& document, doc::LayerId id);
engine::EngineResult<doc::SmartObject*> smart(doc::Document& document, doc::LayerId id);

// "invalid parameters for `{id}`: {message}".
engine::EngineError bad(std::string_view id, std::string_view message);
// The message alone.
engine::EngineError other(std::string message);

// Whether the test holds for the layer or, inside a group, for any layer below it (depth first,
// children in list order; stops at the first hit).
bool any_layer(const doc::Layer& layer, base::FunctionRef<bool(const doc::Layer&)> test);

// Binds every smart-object row to its predicate and handler.
void install_table(engine::Installer& installer);

}  // namespace ostrel::cmds::smart_cmds

/*
 * Turns JSON parameters into changes on a copied smart-object record and commits the copy. Each
 * command gives stack_edit a small lambda; stack_edit fetches the copy through filter_target, runs
 * the lambda on it and hands the result to edit_filters. A lambda that fails ends the command
 * before the commit, so the document's own stack stays untouched. The commands that act on one
 * filter find it through filter_index, counting from 0 at the bottom.
 */
#include "filter_stack_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "filter_target.hpp"
#include "filter_stack.hpp"
#include "smart_table.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;

const Value* member(const Value& params, std::string_view key) {
  return engine::params::member(params, key);
}

// A JSON integer written without fraction or exponent, not negative, below `count`.
std::optional<std::size_t> position(const Value* v, std::size_t count) {
  if (!v) return std::nullopt;
  const std::optional<std::uint64_t> n = engine::params::non_negative(*v);
  if (!n || *n >= count) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// A JSON boolean sets the flag; anything else, or nothing, inverts it.
void set_or_toggle(bool& flag, const Value& params, std::string_view key) {
  // Without a boolean the new value depends on the copy's current one, so a caller that needs a
  // known state must send the boolean.
  const Value* v = member(params, key);
  flag = v && v->is_boolean() ? v->get<bool>() : !flag;
}

// The common shape of the stack edits: the change made to the copy, then the commit.
template <class Change>
engine::EngineResult<Value> stack_edit(Session& session, const Value& params, std::string label, Change change) {
  auto t = filter_target(session, params);
  if (!t) return fail(std::move(t.error()));
  // The change runs to its end here, before the commit, which is why the commands' lambdas can
  // capture `params` by reference.
  if (auto r = change(t->smart); !r) return fail(std::move(r.error()));
  return edit_filters(session, t->id, std::move(t->smart), std::move(label));
}

}  // namespace

engine::EngineResult<std::size_t> filter_index(std::string_view id, const Value& params, std::size_t count) {
  // Tested first because `count - 1` below would wrap around for an empty stack.
  if (count == 0) return fail(other("the smart object has no smart filters"));
  const Value* v = member(params, "index");
  if (!v) return count - 1;
  // An `index` that is present but unusable is an error and does not fall back to the top filter,
  // so a mistyped position cannot change another filter.
  if (auto at = position(v, count)) return *at;
  return fail(bad(id, fmt::format("`index` must be 0..{} (0 = bottom filter)", count)));
}

EngineResult<Value> move_filter(Session& session, const Value& params) {
  return stack_edit(session, params, "Move Smart Filter", [&](doc::SmartObject& smart) -> EngineResult<void> {
    constexpr std::string_view ID = "layer.smartFilter.move";
    const std::size_t count = smart.smart_filters.size();
    auto from = filter_index(ID, params, count);
    if (!from) return fail(std::move(from.error()));
    // `to` has no default, and it is the filter's position in the finished stack, checked against
    // the size before the removal.
    const std::optional<std::size_t> to = position(member(params, "to"), count);
    if (!to) return fail(bad(ID, fmt::format("`to` must be 0..{}", count)));
    doc::SmartFilter moved = std::move(smart.smart_filters[*from]);
    // Removing first leaves count - 1 filters, so the largest `to` is exactly the end and still a
    // valid insert position. With [A, B, C], from 0 and to 2: the erase gives [B, C], the insert
    // at 2 gives [B, C, A].
    smart.smart_filters.erase(smart.smart_filters.begin() + static_cast<std::ptrdiff_t>(*from));
    smart.smart_filters.insert(smart.smart_filters.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moved));
    return {};
  });
}

EngineResult<Value> delete_filter(Session& session, const Value& params) {
  return stack_edit(session, params, "Delete Smart Filter", [&](doc::SmartObject& smart) -> EngineResult<void> {
    auto at = filter_index("layer.smartFilter.delete", params, smart.smart_filters.size());
    if (!at) return fail(std::move(at.error()));
    // Only the list entry goes; the filter mask stays in the record, even after the last filter.
    smart.smart_filters.erase(smart.smart_filters.begin() + static_cast<std::ptrdiff_t>(*at));
    return {};
  });
}

EngineResult<Value> set_filter_visible(Session& session, const Value& params) {
  return stack_edit(session, params, "Smart Filter Visibility", [&](doc::SmartObject& smart) -> EngineResult<void> {
    auto at = filter_index("layer.smartFilter.setVisible", params, smart.smart_filters.size());
    if (!at) return fail(std::move(at.error()));
    set_or_toggle(smart.smart_filters[*at].visible, params, "visible");
    return {};
  });
}

EngineResult<Value> disable_smart_filters(Session& session, const Value& params) {
  return stack_edit(session, params, "Disable Smart Filters", [&](doc::SmartObject& smart) -> EngineResult<void> {
    // Switches the stack as a whole; each filter keeps its own `visible` flag for when the stack
    // is enabled again.
    set_or_toggle(smart.filters_enabled, params, "enabled");
    return {};
  });
}

EngineResult<Value> clear_smart_filters(Session& session, const Value& params) {
  return stack_edit(session, params, "Clear Smart Filters", [](doc::SmartObject& smart) -> EngineResult<void> {
    smart.smart_filters.clear();
    // The mask goes with the filters, unlike in delete_filter. An empty stack is no error here:
    // the record is committed all the same.
    smart.filter_mask.reset();
    return {};
  });
}

EngineResult<Value> delete_filter_mask(Session& session, const Value& params) {
  return stack_edit(session, params, "Delete Filter Mask", [](doc::SmartObject& smart) -> EngineResult<void> {
    smart.filter_mask.reset();
    return {};
  });
}

EngineResult<Value> disable_filter_mask(Session& session, const Value& params) {
  return stack_edit(session, params, "Disable Filter Mask", [&](doc::SmartObject& smart) -> EngineResult<void> {
    // Without a mask there is no flag to change, and the unchanged copy still goes on to the
    // commit.
    if (smart.filter_mask) set_or_toggle(smart.filter_mask->enabled, params, "enabled");
    return {};
  });
}

}  // namespace ostrel::cmds::smart_cmds

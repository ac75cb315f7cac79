/*
 * Moves or copies one filter, or the whole stack, from one smart object to another.
 * transfer_filters checks the parameters against the active document and gathers all the job needs
 * in a Payload; the job then runs drop, which adds to the target, renders it, and for a move takes
 * the filters off the source and renders that too. Both layers change inside one edit_job, under
 * one label.
 */
#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "filter_target.hpp"
#include "filter_stack_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "render.hpp"
#include "smart_table.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::fail;

constexpr std::string_view TRANSFER_ID = "layer.smartFilter.transfer";

// What travels from the source to the target, taken on the session's thread.
struct Payload {
  // Layers are held by id, not by pointer, because drop looks them up again in the document the
  // job is given.
  doc::LayerId from;
  doc::LayerId to;
  std::vector<doc::SmartFilter> filters;
  std::optional<doc::LayerMask> mask;  // offered with the whole stack only
  std::optional<std::size_t> index;    // of the one filter; none for the whole stack
  bool copy = false;
};

// Checks the form of the number only, with one message for a missing and a malformed id; whether
// the layer exists is settled later by the smart lookup.
EngineResult<doc::LayerId> layer_id(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  const std::optional<std::uint64_t> n = v ? engine::params::non_negative(*v) : std::nullopt;
  if (!n) return fail(bad(TRANSFER_ID, fmt::format("`{}` must be a layer id", key)));
  return doc::LayerId{*n};
}

engine::EngineResult<void> drop(doc::Document& document, const Payload& p, const engine::JobCtx& ctx) {
  auto target = smart(document, p.to);
  if (!target) return fail(std::move(target.error()));
  doc::SmartObject& onto = **target;
  // The filters land on top of the target's stack in their old order: [A, B] dropped on [X] gives
  // [X, A, B].
  onto.smart_filters.insert(onto.smart_filters.end(), p.filters.begin(), p.filters.end());
  // A target's own filter mask stays: it may already shape the filters it had.
  if (!onto.filter_mask) onto.filter_mask = p.mask;
  // The target is rendered before the source is touched, so a failure here returns with the
  // source's filters still in place.
  if (auto r = refresh_or_fail_in(document, p.to, ctx); !r) return r;
  if (p.copy) return {};
  auto source = smart(document, p.from);
  if (!source) return fail(std::move(source.error()));
  doc::SmartObject& off = **source;
  if (p.index) {
    // The position was checked in transfer_filters, so this relies on the source stack being the
    // same one here.
    off.smart_filters.erase(off.smart_filters.begin() + static_cast<std::ptrdiff_t>(*p.index));
  } else {
    off.smart_filters.clear();
    off.filter_mask.reset();
  }
  return refresh_or_fail_in(document, p.from, ctx);
}

}  // namespace

EngineResult<Value> transfer_filters(engine::Session& session, const Value& params) {
  auto from = layer_id(params, "from");
  if (!from) return fail(std::move(from.error()));
  auto to = layer_id(params, "to");
  if (!to) return fail(std::move(to.error()));
  // On a single layer, moving the whole stack would append the filters and then clear them all,
  // originals included.
  if (*from == *to) return fail(bad(TRANSFER_ID, "the smart filters are already on that layer"));
  // The sibling commands call this parameter `index`; ignoring it here would transfer the whole
  // stack instead of one filter.
  if (engine::params::member(params, "index"))
    return fail(bad(TRANSFER_ID, "name the filter with `filter` (no `filter`: all of them)"));
  const Value* copy = engine::params::member(params, "copy");
  // A `copy` that is missing or not a boolean counts as false, which means a move.
  Payload p{*from, *to, {}, std::nullopt, std::nullopt, copy && copy->is_boolean() && copy->get<bool>()};

  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto source = smart(state->document(), p.from);
  if (!source) return fail(std::move(source.error()));
  // Every lookup failure of the target, an unknown layer included, is reported with this one
  // message.
  if (!smart(state->document(), p.to)) return fail(bad(TRANSFER_ID, "smart filters can only be dropped on a smart object"));
  const std::vector<doc::SmartFilter>& filters = (*source)->smart_filters;
  if (filters.empty()) return fail(other("the smart object has no smart filters"));

  const Value* one = engine::params::member(params, "filter");
  // An explicit null means the same as no `filter`: the whole stack.
  if (one && !one->is_null()) {
    const std::optional<std::uint64_t> n = engine::params::non_negative(*one);
    if (!n || *n >= filters.size())
      return fail(bad(TRANSFER_ID, fmt::format("`filter` must be 0..{} (0 = bottom filter)", filters.size())));
    p.index = static_cast<std::size_t>(*n);
    p.filters.push_back(filters[*p.index]);
  } else {
    p.filters = filters;
    p.mask = (*source)->filter_mask;
  }
  // The label follows the request, not the number of filters: a whole stack of one filter still
  // reads "Move Smart Filters". It is built before `p` is moved into the job below.
  std::string label = fmt::format("{} Smart Filter{}", p.copy ? "Copy" : "Move", p.index ? "" : "s");
  return session.edit_job(
      std::move(label),
      [p = std::move(p)](doc::Document& document, std::optional<doc::LayerId>&,
                         const engine::JobCtx& ctx) -> EngineResult<Value> {
        if (auto r = drop(document, p, ctx); !r) return fail(std::move(r.error()));
        return Value{{"from", p.from.value}, {"to", p.to.value}};
      },
      [](engine::Session&, Value result) -> EngineResult<Value> { return result; });
}

}  // namespace ostrel::cmds::smart_cmds

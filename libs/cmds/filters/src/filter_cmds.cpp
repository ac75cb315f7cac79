/*
 * Thin handlers that stand between the command table and `run_filter`, where the filtering itself
 * is started. `run_row` passes its arguments straight on, while Relight and the Filter Gallery
 * first check the parameters so that they can refuse them in their own words. What they parse is
 * used only for that check: the pipeline is given JSON, not the parsed values.
 */
#include "filter_cmds.hpp"

#include <fmt/format.h>

#include <cmath>

#include "gallery_params.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/session.hpp"
#include "pipeline.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::filters {

engine::EngineResult<base::json::Value> run_row(engine::Session& session, std::string_view id,
                                                const base::json::Value& params) {
  return run_filter(session, id, params);
}

}  // namespace ostrel::cmds::filters

namespace ostrel::cmds::filters_ext {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;

constexpr std::string_view RELIGHT = "filter.render.relight";

EngineError bad(std::string message) { return EngineError::invalid_params(std::string(RELIGHT), std::move(message)); }

}  // namespace

EngineResult<float> relight_num(const Value& params, std::string_view key, float fallback, float lo, float hi) {
  const Value* it = engine::params::member(params, key);
  if (!it) return fallback;
  if (!it->is_number()) return fail(bad(fmt::format("\"{}\" must be a number", key)));
  const auto v = static_cast<float>(it->get<double>());
  // The number has already been narrowed to float, so a value such as 1e300 has become infinite
  // and is refused here rather than as out of range. Both ends of the range below are allowed:
  // with -180..180, 180 passes and 180.5 does not.
  if (std::isinf(v)) return fail(bad(fmt::format("\"{}\" must be finite", key)));
  if (v < lo || v > hi)
    return fail(bad(fmt::format("\"{}\" must be in {}..{}", key, base::format_number(lo), base::format_number(hi))));
  return v;
}

EngineResult<Value> run_relight(engine::Session& session, const Value& params) {
  if (!params.is_object()) return fail(bad("params must be a JSON object"));
  struct Range {
    std::string_view key;
    float fallback, lo, hi;
  };
  static constexpr Range RANGES[] = {{"angle", 45, -180, 180},  {"elevation", 40, 0, 90},
                                     {"intensity", 40, 0, 100}, {"ambient", 55, 0, 100},
                                     {"warmth", 0, -100, 100},  {"softness", 25, 1, 100}};
  // The values read are dropped, and the defaults in the table are not written into `params`. The
  // first bad number in table order decides the message.
  for (const Range& r : RANGES) {
    if (auto v = relight_num(params, r.key, r.fallback, r.lo, r.hi); !v) return fail(std::move(v.error()));
  }
  return filters::run_filter(session, RELIGHT, params);
}

std::expected<void, std::string> relight_enabled(const engine::Session& session) {
  // This test has to come first, because the next line dereferences the active document without
  // checking it.
  if (auto ok = engine::paint_target::has_filterable(session); !ok) return ok;
  const engine::DocState& state = *session.active_doc();
  const doc::Document& document = state.document();
  using engine::channel_view::ChannelTargetKind;
  const auto& target = state.view.target;
  // With the quick mask or an existing alpha channel as the target, the command is enabled without
  // asking about the layer's locks. An alpha index past the end of the channel list falls through
  // to the layer test below.
  if (target.kind == ChannelTargetKind::Composite && document.quick_mask) return {};
  if (target.kind == ChannelTargetKind::Alpha && target.index < document.channels.size()) return {};
  auto id = engine::active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  if (document.effective_locks(*id).pixels_locked())
    return std::unexpected(fmt::format("the layer \"{}\" is locked", document.layer(*id)->name));
  return {};
}

}  // namespace ostrel::cmds::filters_ext

namespace ostrel::cmds::gallery_cmds {

engine::EngineResult<base::json::Value> run_gallery(engine::Session& session, const base::json::Value& params) {
  using base::json::Value;
  using engine::EngineError;
  if (const Value* list = engine::params::member(params, "list"); list && list->is_boolean() && list->get<bool>())
    return catalogue();
  auto stack = effects_from_json(params);
  if (!stack) return fail(EngineError::failed(std::move(stack.error())));
  // The stack is empty when `effects` is absent, is not an array, has no entries or has only
  // hidden ones; all four cases get this message.
  if (stack->empty())
    return fail(EngineError::failed(
        "filter.filterGallery needs `effects`: [{\"filter\": \"<key>\", \"params\": {...}}] (pass {\"list\": true} "
        "for the catalogue)"));
  Value copy = params;
  engine::params::reads_as_params(copy, params);
  // `list` only chooses between the catalogue and a run, so a `"list": false` that got this far is
  // taken out before the pipeline sees the parameters.
  copy.erase("list");
  return filters::run_filter(session, "filter.filterGallery", copy);
}

}  // namespace ostrel::cmds::gallery_cmds

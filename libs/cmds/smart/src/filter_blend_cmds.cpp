#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "filter_target.hpp"
#include "filter_stack.hpp"
#include "filter_stack_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "smart_table.hpp"

namespace ostrel::cmds::smart_cmds {

using base::json::Value;
using engine::fail;

namespace {

constexpr std::string_view BLEND_ID = "layer.smartFilter.blendingOptions";

// The mode `blend` names, none when it names nothing (it is no text); a text that is no mode of a
// filter is refused.
EngineResult<std::optional<color::blend::BlendMode>> blend_param(const Value& params) {
  const Value* v = engine::params::member(params, "blend");
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& name = v->get_ref<const std::string&>();
  const std::optional<color::blend::BlendMode> blend = engine::params::blend_from_str(name);
  if (!blend || *blend == color::blend::BlendMode::PassThrough)
    return fail(bad(BLEND_ID, fmt::format("unknown blend mode `{}`", base::echoed(name))));
  return blend;
}

}  // namespace

// A misspelt mode is the caller's mistake whatever the document: dispatch names it before it asks
// whether the command may run.
EngineResult<void> check_blend_name(const engine::Session&, const Value& params) {
  if (auto blend = blend_param(params); !blend) return fail(std::move(blend.error()));
  return {};
}

EngineResult<Value> blending_options(engine::Session& session, const Value& params) {
  auto blend = blend_param(params);
  if (!blend) return fail(std::move(blend.error()));
  // Percentages and fractions both: anything above 1 counts as a percentage.
  std::optional<double> opacity;
  if (const Value* v = engine::params::member(params, "opacity"); v && v->is_number()) {
    const double given = v->get<double>();
    opacity = given > 1 ? given / 100 : given;
  }
  auto t = filter_target(session, params);
  if (!t) return fail(std::move(t.error()));
  auto at = filter_index(BLEND_ID, params, t->smart.smart_filters.size());
  if (!at) return fail(std::move(at.error()));
  doc::SmartFilter& filter = t->smart.smart_filters[*at];
  if (*blend) filter.blend = **blend;
  if (opacity) filter.opacity = static_cast<float>(std::clamp(*opacity, 0.0, 1.0));
  return edit_filters(session, t->id, std::move(t->smart), "Smart Filter Blending Options");
}

}  // namespace ostrel::cmds::smart_cmds

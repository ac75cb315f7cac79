/*
 * Three commands that give every targeted type layer one new attribute value through a single
 * edit_text_layers call. Each resolves its targets with format_targets, passes a small change
 * function to that call, and returns the value it applied as JSON. The anti-aliasing and
 * orientation commands set a field of the whole layer. The OpenType command first settles on or
 * off once, then restyles a character range in each layer.
 */
#include "type_attr_cmds.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "formatting.hpp"
#include "text_edit.hpp"

namespace ostrel::cmds::type {

namespace {

using base::json::Value;
using engine::EngineResult;
using engine::fail;

// Indexed by the numeric value of doc::text::AntiAlias in set_aa, so the order here must follow
// the enum: value 2 is reported as "crisp".
constexpr std::array<std::string_view, 7> AA_NAMES{"none", "sharp", "crisp", "strong", "smooth", "windows", "windowsLcd"};

// Whether the feature is on in a style.
bool feature_on(const doc::text::CharStyle& style, std::string_view tag) {
  // These two tags have their own booleans in the style, so the feature list is never consulted
  // for them.
  if (tag == "liga") return style.ligatures;
  if (tag == "dlig") return style.discretionary_ligatures;
  // An entry stored with value 0 counts as off, the same as no entry.
  return std::ranges::any_of(style.features, [&](const doc::text::FontFeature& f) { return f.tag == tag && f.value != 0; });
}

void set_feature(doc::text::CharStyle& style, std::string_view tag, bool on) {
  if (tag == "liga") {
    style.ligatures = on;
  } else if (tag == "dlig") {
    style.discretionary_ligatures = on;
  } else {
    // Old entries go first, so the list ends with at most one for the tag. Switching on a feature
    // stored with value 3 leaves it at 1; switching off leaves no entry.
    std::erase_if(style.features, [&](const doc::text::FontFeature& f) { return f.tag == tag; });
    if (on) style.features.push_back({std::string(tag), 1});
  }
}

}  // namespace

EngineResult<Value> set_aa(engine::Session& session, const Value& params, doc::text::AntiAlias mode) {
  auto targets = format_targets(session, params);
  if (!targets) return fail(targets.error());
  auto done = edit_text_layers(session, "Anti-Alias", *targets, DamageRule::AllCached,
                               [&](doc::Document&, doc::Layer&, doc::TextLayer& text) -> EngineResult<void> {
                                 text.antialias = mode;
                                 return {};
                               });
  if (!done) return fail(done.error());
  return Value{{"antialias", AA_NAMES[static_cast<std::size_t>(mode)]}};
}

EngineResult<Value> set_orientation(engine::Session& session, const Value& params, doc::text::Orientation orientation) {
  auto targets = format_targets(session, params);
  if (!targets) return fail(targets.error());
  auto done = edit_text_layers(session, "Change Text Orientation", *targets, DamageRule::AllCached,
                               [&](doc::Document&, doc::Layer&, doc::TextLayer& text) -> EngineResult<void> {
                                 text.orientation = orientation;
                                 return {};
                               });
  if (!done) return fail(done.error());
  return Value{{"orientation", orientation == doc::text::Orientation::Vertical ? "vertical" : "horizontal"}};
}

// The new state is chosen once and given to all targets, so mixed layers end up alike: if the
// representative has the feature and the others lack it, it goes off in all of them.
EngineResult<Value> toggle_opentype(engine::Session& session, const Value& params, std::string_view tag) {
  auto targets = format_targets(session, params);
  if (!targets) return fail(targets.error());
  // The representative: the active layer when it is a target, else the first target.
  bool on = true;
  if (const engine::DocState* state = session.active_doc(); state && !targets->empty()) {
    doc::LayerId representative = targets->front();
    if (state->active && std::ranges::find(*targets, *state->active) != targets->end()) representative = *state->active;
    const doc::Layer* layer = state->document().layer(representative);
    const doc::TextLayer* text = layer ? layer->content.text() : nullptr;
    if (text) {
      const auto runs = text->char_runs();
      // The first run stands for the whole layer. A layer without runs keeps the default, which is
      // on.
      if (!runs.empty()) on = !feature_on(runs.front().style, tag);
    }
  }
  // An explicit boolean overrides the toggle; a value of another type is ignored.
  if (const Value* given = engine::params::member(params, "on"); given && given->is_boolean()) on = given->get<bool>();
  targets = format_targets(session, params);
  if (!targets) return fail(targets.error());
  // With "layers" and no "layer", each text is styled from end to end; otherwise range_param works
  // out the range separately for each text.
  const bool whole = engine::params::member(params, "layers") && !engine::params::member(params, "layer");
  auto done = edit_text_layers(session, "Change OpenType Feature", *targets, DamageRule::AllCached,
                               [&](doc::Document&, doc::Layer&, doc::TextLayer& text) -> EngineResult<void> {
    const auto [s, e] = whole ? std::pair<std::size_t, std::size_t>{0, text.text.size()} : range_param(text.text, params);
    style_range(text, s, e, [&](doc::text::CharStyle& style) { set_feature(style, tag, on); });
    return {};
  });
  if (!done) return fail(done.error());
  return Value{{"feature", tag}, {"on", on}};
}

}  // namespace ostrel::cmds::type

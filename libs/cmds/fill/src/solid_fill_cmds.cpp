// The Solid Color dialog: a solid colour fill layer takes a new colour.

#include <cmath>
#include <optional>

#include "fill_dialogs.hpp"
#include "fill_family.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::solid_fill_cmds {

using namespace engine;
using base::json::Value;

namespace {

constexpr std::string_view ID = "layer.fill.solidColor.set";

// Prefixes ID for the refusals made in this file, so color_param's texts name this command whoever
// calls it.
EngineError bad(std::string_view message) {
  return params::bad(ID, message);
}

// Reads two[0] and two[1] without a length check, so the argument must hold at least two
// characters; color_param makes sure of that. "80" gives 8 * 16 + 0 = 128, hence 128/255, about
// 0.502.
std::optional<float> hex_pair(std::string_view two) {
  const auto hi = fill::hex_digit(two[0]), lo = fill::hex_digit(two[1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<float>(*hi * 16 + *lo) / 255.0f;
}

// NaN fails both comparisons, so the range test also refuses it; the type test comes first because
// get<double> needs a number.
bool unit(const Value& v) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return d >= 0.0 && d <= 1.0;
}

}  // namespace

// The conversion to the document's mode comes before stored(), so the intake receives a colour
// already in that mode.
color::Color in_document(const std::array<float, 4>& rgba, const doc::Document& document) {
  return doc::color_intake(document).stored(
      color::Color{color::ColorMode::Rgb, {rgba[0], rgba[1], rgba[2], 0.0f}, rgba[3]}.in_mode(document.mode));
}

// Hex and array input is RGB and goes through in_document; an object is read as a Color with the
// mode it carries. Without an alpha the current one stays: "#336699" keeps it, "#33669980" sets
// 128/255.
EngineResult<color::Color> color_param(const Value& value, const color::Color& current,
                                       const doc::Document& document) {
  color::Color out;
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    // One leading # is optional. "##336699" still has seven characters afterwards and fails the
    // length test.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Also guards the substr calls below: with 6 or 8 characters each pair is complete, as
    // hex_pair needs.
    if (text.size() != 6 && text.size() != 8) return fail(bad("color must be #rrggbb or #rrggbbaa"));
    std::array<float, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto v = hex_pair(text.substr(i * 2, 2));
      if (!v) return fail(bad("invalid hexadecimal color"));
      rgb[i] = *v;
    }
    float alpha = current.alpha;
    if (text.size() == 8) {
      const auto a = hex_pair(text.substr(6, 2));
      if (!a) return fail(bad("invalid alpha"));
      alpha = *a;
    }
    out = in_document({rgb[0], rgb[1], rgb[2], alpha}, document);
  } else if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (!unit(value[i])) return fail(bad("RGB components must be finite numbers within 0..1"));
    }
    float alpha = current.alpha;
    if (value.size() == 4) {
      if (!unit(value[3])) return fail(bad("alpha must be a finite number within 0..1"));
      alpha = value[3].get<float>();
    }
    out = in_document({value[0].get<float>(), value[1].get<float>(), value[2].get<float>(), alpha}, document);
  } else if (value.is_object()) {
    auto stored = base::json::read<color::Color>(value);
    if (!stored) return fail(bad("invalid stored Color"));
    out = *stored;
  } else {
    return fail(bad("color must be hexadecimal RGB, [r,g,b,a?], or a stored Color"));
  }
  // The first range check a stored Color meets. Its components need only be finite, so 1.2 passes,
  // while alpha must lie within 0..1.
  const bool finite = std::ranges::all_of(out.c, [](float v) { return std::isfinite(v); });
  if (!finite || !std::isfinite(out.alpha) || out.alpha < 0.0f || out.alpha > 1.0f)
    return fail(bad("color must be finite and alpha within 0..1"));
  return out;
}

namespace {

Value describe(doc::LayerId id, const color::Color& c) {
  return Value{{"color", base::json::value_of(c)}, {"layer", id.value}};
}

// Every check runs before session.edit, so a refusal returns with the document untouched.
EngineResult<Value> set(Session& session, const Value& params) {
  auto target = fill_dialogs::target(session, params, ID);
  if (!target) return fail(std::move(target.error()));
  const doc::Document& document = session.active_doc()->document();
  const doc::Layer* layer = document.layer(*target);
  if (!layer) return fail(EngineError::no_such_layer(*target));
  const doc::Fill* fill = layer->content.fill();
  if (!fill || !fill->solid()) return fail(bad("the target must be a Solid Color Fill layer"));
  const Value* given = params::member(params, "color");
  if (!given) return fail(bad("color is required"));
  const color::Color old = *fill->solid();
  auto next = color_param(*given, old, document);
  if (!next) return fail(std::move(next.error()));
  // Compared after conversion and ahead of the lock checks: setting the colour a locked layer
  // already has succeeds and makes no edit.
  if (*next == old) return describe(*target, old);
  if (auto unlocked = fill_dialogs::check_unlocked(document, *target); !unlocked) return fail(std::move(unlocked.error()));
  // A transparency lock blocks a change of alpha alone; a new colour at the old alpha still goes
  // through.
  if (next->alpha != old.alpha && document.effective_locks(*target).transparency)
    return fail(EngineError::failed("the layer's transparency is locked"));
  const doc::LayerId id = *target;
  auto done = session.edit("Solid Color", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Looked up again by id, because the edit works on the document it is handed and the earlier
    // pointer is const.
    doc::Layer* l = d.layer_mut(id);
    if (!l) return fail(EngineError::no_such_layer(id));
    l->content = doc::LayerContent(doc::Fill(*next));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return describe(id, *next);
}

}  // namespace

void install(Installer& in) {
  // set uses active_doc() without a null test, so it depends on the has_doc condition given here.
  in.bind(ID, commands::has_doc, set).own_words(ID, {"layer", "document"});
}

}  // namespace ostrel::cmds::solid_fill_cmds

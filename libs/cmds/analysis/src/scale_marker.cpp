// Place Scale Marker, and the compound step it and Straighten Layer run their nested commands in.

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "analysis_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::cmds::analysis {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

// Command id that prefixes the refusals of read_marker, which come back before anything in the
// document has changed.
constexpr std::string_view MARKER = "image.analysis.placeScaleMarker";

// Halves go away from zero, so 772.5 becomes 773, and a value outside the 32-bit range is held at
// its limit instead of overflowing in the cast.
std::int32_t rounded(double v) { return base::saturating_cast<std::int32_t>(std::round(v)); }

// The checked request. `length` is in the units of the measurement scale and `pixels` is the same
// length on the image. `font_size` is still unscaled by the resolution, and `shade` is 0 for black
// and 1 for white. `top` moves the label above the bar; the bar itself stays at the bottom of the
// image.
struct Marker {
  double length = 0;
  double pixels = 0;
  double font_size = 12;
  std::optional<std::string> font;
  bool text = true;
  bool top = false;
  float shade = 0;
};

// Fills a Marker from the parameters or fails with the first problem found. A parameter of the
// wrong JSON type counts as absent, so `"length":"5"` gives the default length, while a string
// outside the allowed words for `textPosition` or `color` is an error.
EngineResult<Marker> read_marker(const doc::Document& d, const Value& params) {
  const double w = d.size.width, h = d.size.height;
  const double factor = length_factor(d.measurement.scale);
  Marker m;
  if (const Value* l = member(params, "length"); l && l->is_number()) {
    m.length = l->get<double>();
  } else {
    // The default is the largest of 1, 2 or 5 times a power of ten that is no longer than a fifth
    // of the image width. At 1000 px and one unit per pixel, `wanted` is 200 and `p` is 100; 500
    // is too long and 200 fits.
    const double wanted = w / 5 * factor;
    const double p = std::pow(10.0, std::floor(std::log10(wanted)));
    m.length = 5 * p <= wanted ? 5 * p : 2 * p <= wanted ? 2 * p : p;
  }
  // Written as a negated condition so that NaN fails too. The computed default passes through here
  // as well: a zero `wanted` yields a zero length and is refused.
  if (!(std::isfinite(m.length) && m.length > 0)) return fail(bad(MARKER, "length must be positive"));
  m.pixels = m.length / factor;
  // Being at most `w` wide also keeps the left edge computed in place_scale_marker from going
  // negative.
  if (!(m.pixels >= 1 && m.pixels <= w)) {
    return fail(bad(MARKER, fmt::format("a {} {} bar is {:.1f} px; it must fit the {} px wide image",
                                        base::format_number(m.length), d.measurement.scale.units, m.pixels, d.size.width)));
  }
  // From 8 px up, a quarter of the height is at least 2, which the thickness clamp in
  // place_scale_marker needs: std::clamp is undefined when its lower bound exceeds the upper one.
  if (h < 8) return fail(bad(MARKER, fmt::format("the image is {} px tall; a scale marker needs at least {} px", d.size.height, 8)));
  if (const Value* s = member(params, "fontSize"); s && s->is_number()) m.font_size = std::clamp(s->get<double>(), 1.0, 1000.0);
  if (const Value* f = member(params, "font"); f && f->is_string()) m.font = f->get<std::string>();
  if (const Value* t = member(params, "displayText"); t && t->is_boolean()) m.text = t->get<bool>();
  if (const Value* p = member(params, "textPosition"); p && p->is_string()) {
    const std::string& where = p->get_ref<const std::string&>();
    if (where != "top" && where != "bottom") return fail(bad(MARKER, fmt::format("textPosition `{}` (top|bottom)", base::echoed(where))));
    m.top = where == "top";
  }
  if (const Value* c = member(params, "color"); c && c->is_string()) {
    const std::string& colour = c->get_ref<const std::string&>();
    if (colour != "black" && colour != "white") return fail(bad(MARKER, fmt::format("color `{}` (black|white)", base::echoed(colour))));
    m.shade = colour == "white" ? 1.0f : 0.0f;
  }
  return m;
}

}  // namespace

// Runs several nested commands as one undoable step. On success the document stays as the body
// left it and its history is rebuilt; on failure the state from before the body is put back and
// the error is passed on. The body must leave the same document active, because the result is
// applied to whichever document is active afterwards.
EngineResult<Value> compound(Session& session, std::string_view label,
                             base::FunctionRef<EngineResult<Value>(Session&)> body) {
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // A copy of the whole state, taken before the body runs, since both outcomes need it: success
  // for the old history and document, failure for everything.
  const engine::DocState snapshot = *state;
  const std::size_t journal = session.journal.size();
  EngineResult<Value> result = body(session);
  // Looked up again, so that nothing here depends on the earlier pointer outliving the body.
  engine::DocState& now = *session.active_doc();
  if (result) {
    // Every step the body recorded gives way to one step from the state before it.
    ops::History history = snapshot.history;
    history.set_current_selection(snapshot.selection());
    // The step holds the document from before the body, so a single undo takes back everything the
    // nested commands did.
    history.record(std::string(label), snapshot.doc, now.selection());
    now.history = std::move(history);
    now.trim_history();
    now.last_coalesce.reset();
    return result;
  }
  // Drops the entries the nested commands added. The minimum matters if the body shortened the
  // journal, as resize would otherwise pad it with blank entries.
  session.journal.resize(std::min(session.journal.size(), journal));
  // Read before the snapshot overwrites it. The revision moves on even when the content goes back:
  // from 5, with a body that reached 7, the restored state gets 8, so 6 and 7 do not come to stand
  // for other content.
  const std::uint64_t revision = now.revision + 1;
  now = snapshot;
  now.revision = revision;
  // The new revision would otherwise make a document that had no unsaved changes look modified.
  if (!snapshot.dirty()) now.saved_revision = revision;
  now.damage = engine::Damage{};
  session.set_active(*session.active);
  return result;
}

// Checks the input and works out the geometry first, then adds the layers inside compound, so a
// bad parameter leaves the document untouched.
EngineResult<Value> place_scale_marker(Session& session, const Value& params) {
  auto found = active_document(session);
  if (!found) return fail(std::move(found.error()));
  const doc::Document& d = **found;
  auto read = read_marker(d, params.is_object() ? params : Value::object());
  if (!read) return fail(std::move(read.error()));
  const Marker m = *read;
  const double w = d.size.width, h = d.size.height;
  // Pixels per point, at 72 points to the inch: at 144 dpi a size of 12 covers 24 px. An unusable
  // resolution counts as one pixel per point.
  const double k = std::isfinite(d.resolution_dpi) && d.resolution_dpi > 0 ? d.resolution_dpi / 72.0 : 1.0;
  const double font_px = m.font_size * k;
  const double thickness = std::clamp<double>(std::round(font_px * 0.25), 2, h * 0.25);
  const double margin = std::max(std::round(std::min(w, h) * 0.03), 2.0);
  // For an 800 px tall image and a 12 px font, the margin is 24 and the thickness 3, which puts
  // the bar at 773.
  double y = h - margin - thickness;
  // A label below the bar needs room, so the bar moves up by one and a quarter font heights, here
  // from 773 to 758.
  if (m.text && !m.top) y -= 1.25 * font_px;
  // A large font on a short image could push the bar above the top edge.
  y = std::max(y, 0.0);
  // A long bar gives up its margin to stay inside: 990 px in a 1000 px wide image starts at 10
  // instead of 30 when the margin is 30.
  const double x = std::min(margin, w - m.pixels);
  const geom::Rect bar{rounded(x), rounded(y), rounded(x + m.pixels), rounded(y + thickness)};
  const std::string label = fmt::format("{} {}", base::format_number(m.length), d.measurement.scale.units);

  return compound(session, "Place Scale Marker", [&](Session& s) -> EngineResult<Value> {
    doc::LayerId bar_id;
    auto made = s.edit("Place Scale Marker", [&](doc::Document& doc, std::optional<doc::LayerId>& active) {
      const color::PixelFormat format = doc::layer_format(doc);
      doc::Layer bar_layer = doc::Layer::raster("Scale Bar", format);
      bar_layer.content.raster()->fill_rect(bar, raster::from_rgba(format, {m.shade, m.shade, m.shade, 1}));
      bar_id = bar_layer.id;
      doc::GroupContent group;
      group.children.push_back(std::move(bar_layer));
      // The group goes last in the list, and the result below relies on that: it finds the group's
      // id as that of the last top-level layer.
      doc.layers.emplace_back("Measurement Scale Marker", std::move(group));
      active = bar_id;
      return EngineResult<void>{};
    });
    if (!made) return fail(std::move(made.error()));
    Value text;
    if (m.text) {
      Value type{{"color", Value::array({m.shade, m.shade, m.shade, 1.0})},
                 {"name", label},
                 {"size", m.font_size},
                 {"text", label},
                 {"x", bar.x0},
                 {"y", m.top ? bar.y0 - 0.3 * font_px : bar.y1 + font_px}};
      if (m.font) type["font"] = *m.font;
      auto typed = s.execute("type.create", std::move(type));
      // Returning the error from the body makes compound roll back, so the bar added above
      // disappears together with the failed label.
      if (!typed) return fail(std::move(typed.error()));
      text = typed->value("layer", Value());
    }
    const auto& layers = s.active_doc()->document().layers;
    return Value{{"bar", bar_id.value},
                 {"barRect", Value::array({bar.x0, bar.y0, bar.x1, bar.y1})},
                 {"group", layers.empty() ? Value() : Value(layers.back().id.value)},
                 {"label", label},
                 {"pixels", m.pixels},
                 {"text", std::move(text)}};
  });
}

}  // namespace ostrel::cmds::analysis

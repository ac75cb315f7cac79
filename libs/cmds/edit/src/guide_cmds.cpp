// Guides and the ruler origin: side data of the document, each change one history step.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "edit_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::edit_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;
using Rgb = std::array<std::uint8_t, 3>;
using engine::params::member;

namespace {

// Counted in pixels after unit conversion, on either side of zero; the limit itself is still
// accepted.
constexpr double MAX_POSITION = 1000000;
constexpr double MAX_ORIGIN = 10000000;

// The name is a view, so it must refer to text that lives as long as the table; string literals
// do.
struct NamedColor {
  std::string_view name;
  Rgb rgb;
};
// The order here is also the order in which guide_color lists the names in its error message.
constexpr NamedColor GUIDE_COLORS[] = {
    {"lightBlue", {51, 102, 255}}, {"lightRed", {255, 51, 51}},    {"green", {51, 255, 51}},
    {"mediumBlue", {51, 51, 255}}, {"yellow", {255, 204, 0}},      {"magenta", {255, 0, 255}},
    {"cyan", {74, 255, 255}},      {"lightGray", {231, 231, 231}}, {"black", {0, 0, 0}},
};

using engine::prefs::Unit;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads `position` as pixels. An empty optional means the key is absent and leaves the caller to
// decide whether that matters; an error means the key is there but unusable. `vertical` matters
// only for percentages, since it picks the canvas side they are measured on.
EngineResult<std::optional<double>> guide_position(const Session& session, const Value& params,
                                                   bool vertical) {
  const Value* v = member(params, "position");
  if (!v) return std::optional<double>{};
  double px = 0;
  if (v->is_number()) {
    px = v->get<double>();
  } else if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    const auto length = engine::prefs::parse_length(text);
    if (!length) {
      return fail(
          EngineError::failed(fmt::format("`position` {} is not a length: give a number of pixels, or a "
                                          "number with px, in, cm, mm, pt, pc or %",
                                          base::debug_quoted(base::echoed(text)))));
    }
    // A document is needed only for text, whose units may depend on resolution or canvas size; a
    // plain number is converted without one.
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    const doc::Document& d = state->document();
    // The floor keeps a zero or negative resolution from giving a zero or negative scale, so
    // physical lengths keep their sign.
    const double r = std::max<double>(d.resolution_dpi, 0.000001);
    // Kept as a named local because `size` is a pointer obtained from it and is read on a later
    // line.
    const Value prefs = session.prefs_view();
    const Value* size = engine::prefs::get_path(prefs, "unitsAndRulers.pointSize");
    // Points per inch: 72.27 only for the exact setting "traditional", and 72 for other values or
    // when the setting is absent.
    const double points = size && *size == "traditional" ? 72.27 : 72.0;
    const double n = length->first;
    // Text without a unit counts as pixels. At 300 dpi, "2.54 cm" gives 2.54 / 2.54 * 300 = 300
    // px, and "3 pc" with 72 points to the inch gives 3 * 12 / 72 * 300 = 150 px.
    switch (length->second.value_or(Unit::Pixels)) {
      case Unit::Pixels:
        px = n;
        break;
      case Unit::Inches:
        px = n * r;
        break;
      case Unit::Centimeters:
        px = n / 2.54 * r;
        break;
      case Unit::Millimeters:
        px = n / 25.4 * r;
        break;
      case Unit::Points:
        px = n / points * r;
        break;
      case Unit::Picas:
        px = n * 12 / points * r;
        break;
      case Unit::Percent:
        // A vertical guide sits at an x position, so its percentage is of the width: "25%" on an
        // 800 x 600 canvas is 200 px for a vertical guide and 150 px for a horizontal one.
        px = n * (vertical ? d.size.width : d.size.height) / 100;
        break;
    }
  } else {
    return fail(EngineError::failed("`position` must be a number of pixels or text with a unit"));
  }
  // Runs after conversion, so it bounds the pixel result and not the number typed: "4000 in" at
  // 300 dpi is 1200000 px and is refused. The finite test is separate because a NaN would pass the
  // comparison.
  if (!std::isfinite(px) || std::abs(px) > MAX_POSITION) {
    return fail(
        EngineError::failed(fmt::format("`position` is out of range (at most {} px from the canvas origin)",
                                        static_cast<long>(MAX_POSITION))));
  }
  return std::optional<double>(px);
}

// Like guide_position, keeps an absent key (empty optional) apart from a bad one (error). Table
// names are tried before hex notation.
EngineResult<std::optional<Rgb>> guide_color(const Value& params) {
  const Value* v = member(params, "color");
  if (!v) return std::optional<Rgb>{};
  if (!v->is_string()) return fail(EngineError::failed("`color` must be a colour name or \"#rrggbb\""));
  const std::string& text = v->get_ref<const std::string&>();
  for (const NamedColor& c : GUIDE_COLORS) {
    // Both sides are lowered because the table holds mixed case, so "LIGHTBLUE" finds lightBlue.
    if (lower(c.name) == lower(text)) return std::optional<Rgb>(c.rgb);
  }
  if (auto hex = engine::prefs::parse_hex(text)) return std::optional<Rgb>(*hex);
  std::vector<std::string_view> names;
  for (const NamedColor& c : GUIDE_COLORS) names.push_back(c.name);
  return fail(
      EngineError::failed(fmt::format("`color` {} is not a guide colour: use \"#rrggbb\" or one of {}",
                                      base::debug_quoted(base::echoed(text)), fmt::join(names, ", "))));
}

// Absence is not an error here; callers must test the result before using it, and must check it
// against the list they index.
std::optional<std::size_t> index_of(const Value& params) {
  const Value* v = member(params, "index");
  if (!v) return std::nullopt;
  return engine::params::non_negative(*v);
}

// Colours are stored by orientation and position, not by guide index, so guides on the same line
// share an entry. The comparison is exact, which works when the position passed is the very value
// stored in the list, and the first match wins.
std::optional<Rgb> color_at(const doc::Guides& guides, bool vertical, double position) {
  for (const doc::GuideColor& c : guides.colors) {
    if (c.vertical == vertical && c.position == position) return c.rgb;
  }
  return std::nullopt;
}

// Shared body of the new, move, delete and clear commands. Parameter values are parsed before
// session.edit is called, so malformed text fails without starting an edit; checks that need the
// guide lists, and the missing-position check, run inside the edit callback.
EngineResult<Value> guide_cmd(Session& session, const Value& params, std::string_view kind) {
  // Each kind reads the keys its notation names and no others: Clear Guides takes none, New Guide
  // no index, Delete Guide no position.
  const bool clear = kind == "clear";
  const Value* orientation = clear ? nullptr : member(params, "orientation");
  // Whatever is not exactly "vertical", a missing key included, selects the horizontal list;
  // edit_guide is stricter and rejects unknown words.
  const bool vertical = orientation && *orientation == "vertical";
  EngineResult<std::optional<double>> position = std::optional<double>{};
  // Two layers of emptiness follow: `!position` is a parse error, while `!*position` inside the
  // callback means the key was not given.
  if (kind == "new" || kind == "move") position = guide_position(session, params, vertical);
  if (!position) return fail(std::move(position.error()));
  std::optional<Rgb> color;
  if (kind == "new") {
    auto c = guide_color(params);
    if (!c) return fail(std::move(c.error()));
    color = *c;
  }
  const std::optional<std::size_t> index = kind == "move" || kind == "delete" ? index_of(params) : std::nullopt;
  const char* label = kind == "new"      ? "New Guide"
                      : kind == "move"   ? "Move Guide"
                      : kind == "delete" ? "Delete Guide"
                                         : "Clear Guides";
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        doc::Guides& g = document.guides;
        std::vector<double>& list = vertical ? g.vertical : g.horizontal;
        if (kind == "new") {
          if (!*position) return fail(EngineError::failed("missing `position`"));
          list.push_back(**position);
          // Without a `color` no entry is written for the new guide.
          if (color) g.set_color(vertical, **position, color);
        } else if (kind == "move") {
          // The null test must come first, since the index is dereferenced right after it. Guides
          // are numbered from 0 within their own orientation, so an index equal to the list size
          // is already out of range.
          if (!index || *index >= list.size()) return fail(EngineError::failed("no such guide"));
          if (!*position) return fail(EngineError::failed("missing `position`"));
          // Saved before the slot is overwritten, because the guide's colour can be found only
          // under its old position.
          const double old = list[*index];
          list[*index] = **position;
          // Carries the colour along: a red guide moved from 100 to 250 gets the red recorded at
          // 250 too. The lookup has to precede prune_colors, which works on the colour entries.
          if (const auto c = color_at(g, vertical, old)) g.set_color(vertical, **position, c);
          g.prune_colors();
        } else if (kind == "delete") {
          if (!index || *index >= list.size()) return fail(EngineError::failed("no such guide"));
          // Later guides move down one index: deleting index 1 from {10, 20, 30} leaves {10, 30},
          // where index 1 now means 30.
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
          g.prune_colors();
        } else {
          // Assigning a fresh value resets both orientations and the colours in one go.
          g = doc::Guides{};
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// Gives true for vertical, false for horizontal and an empty optional for a missing key, so
// edit_guide can tell "not given" from "horizontal". `key` is passed in so that the error names
// the right parameter.
EngineResult<std::optional<bool>> strict_orientation(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v) return std::optional<bool>{};
  if (*v == "vertical") return std::optional<bool>(true);
  if (*v == "horizontal") return std::optional<bool>(false);
  return fail(EngineError::failed(fmt::format("`{}` must be \"horizontal\" or \"vertical\"", key)));
}

// Changes position, orientation and colour of one guide in a single step. Only `index` is
// required: an omitted position, new orientation or colour keeps what the guide has, and an
// omitted `orientation` looks in the horizontal list.
EngineResult<Value> edit_guide(Session& session, const Value& params) {
  auto old_orientation = strict_orientation(params, "orientation");
  if (!old_orientation) return fail(std::move(old_orientation.error()));
  auto new_orientation = strict_orientation(params, "newOrientation");
  if (!new_orientation) return fail(std::move(new_orientation.error()));
  const bool from_vertical = old_orientation->value_or(false);
  const bool to_vertical = new_orientation->value_or(from_vertical);
  const std::optional<std::size_t> index = index_of(params);
  if (!index) return fail(EngineError::failed("missing `index`"));
  // Uses the target orientation, so turning a vertical guide horizontal with "50%" on an 800 x 600
  // canvas gives 300, half the height.
  auto position = guide_position(session, params, to_vertical);
  if (!position) return fail(std::move(position.error()));
  auto color = guide_color(params);
  if (!color) return fail(std::move(color.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = session.edit("Edit Guide",
                           [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
                             doc::Guides& g = document.guides;
                             std::vector<double>& from = from_vertical ? g.vertical : g.horizontal;
                             if (*index >= from.size()) return fail(EngineError::failed("no such guide"));
                             const double old = from[*index];
                             const double moved = position->value_or(old);
                             // An explicit colour wins over the one recorded at the old place. `c`
                             // is a copy, so it stays valid when the colour entries are pruned
                             // below.
                             const std::optional<Rgb> c = *color ? *color : color_at(g, from_vertical, old);
                             if (from_vertical == to_vertical) {
                               from[*index] = moved;
                             } else {
                               // Changing orientation appends to the other list, so the guide's
                               // index changes: with vertical {10, 50} and horizontal {5}, turning
                               // vertical index 1 gives {10} and {5, 50}, and the guide is now
                               // horizontal index 1.
                               from.erase(from.begin() + static_cast<std::ptrdiff_t>(*index));
                               (to_vertical ? g.vertical : g.horizontal).push_back(moved);
                             }
                             // Pruning comes before set_color, so the entry written for the new
                             // place is not subject to this pass.
                             g.prune_colors();
                             if (c) g.set_color(to_vertical, moved, c);
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// A null `params` means reset to 0, 0. Otherwise both x and y must be present, and both are
// checked before the edit, so one bad coordinate leaves the origin as it was. The result echoes
// the coordinates applied.
EngineResult<Value> ruler_origin_cmd(Session& session, const Value* params) {
  double xy[2] = {0, 0};
  if (params) {
    for (int i = 0; i < 2; ++i) {
      const char* key = i == 0 ? "x" : "y";
      const Value* v = member(*params, key);
      // The tests are ordered: the pointer first, then the type, so get<double>() is called only
      // on a number.
      if (!v || !v->is_number() || !std::isfinite(v->get<double>()) ||
          std::abs(v->get<double>()) > MAX_ORIGIN) {
        return fail(EngineError::failed(
            fmt::format("`{}` must be a number of pixels within ±{}", key, static_cast<long>(MAX_ORIGIN))));
      }
      xy[i] = v->get<double>();
    }
  }
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = session.edit(params ? "Set Ruler Origin" : "Reset Ruler Origin",
                           [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
                             document.ruler_origin = geom::Point{xy[0], xy[1]};
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  Value out = Value::object();
  out["x"] = xy[0];
  out["y"] = xy[1];
  return out;
}

EngineResult<Value> new_guide(Session& s, const Value& p) {
  return guide_cmd(s, p, "new");
}
EngineResult<Value> move_guide(Session& s, const Value& p) {
  return guide_cmd(s, p, "move");
}
EngineResult<Value> delete_guide(Session& s, const Value& p) {
  return guide_cmd(s, p, "delete");
}
EngineResult<Value> clear_guides(Session& s, const Value& p) {
  return guide_cmd(s, p, "clear");
}
EngineResult<Value> set_ruler_origin(Session& s, const Value& p) {
  return ruler_origin_cmd(s, &p);
}
EngineResult<Value> reset_ruler_origin(Session& s, const Value&) {
  return ruler_origin_cmd(s, nullptr);
}

}  // namespace

// has_doc guards the commands, yet the handlers still test active_doc() before they edit and
// report a missing document themselves.
void install_guides(engine::Installer& in) {
  using engine::commands::has_doc;
  in.bind("view.newGuide", has_doc, new_guide).own_words("view.newGuide", {"position", "color"});
  in.bind("view.moveGuide", has_doc, move_guide).own_words("view.moveGuide", {"position"});
  in.bind("view.editGuide", has_doc, edit_guide)
      .own_words("view.editGuide", {"orientation", "index", "newOrientation", "position", "color"});
  in.bind("view.deleteGuide", has_doc, delete_guide);
  in.bind("view.clearGuides", has_doc, clear_guides);
  in.bind("view.setRulerOrigin", has_doc, set_ruler_origin).own_words("view.setRulerOrigin", {"x", "y"});
  in.bind("view.resetRulerOrigin", has_doc, reset_ruler_origin);
}

}  // namespace ostrel::cmds::edit_cmds

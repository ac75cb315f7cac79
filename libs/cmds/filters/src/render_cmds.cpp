/*
 * Paints generated flames, trees and picture frames into the active document. Each command works
 * on a cleaned copy of its parameters: names and fractional numbers become integers, `read_record`
 * checks the copy against a table of members, and typed readers then fill the generator's record,
 * keeping its defaults for most missing keys. The check has to come before the typed readers,
 * which convert values without testing them fully. The cleaned copy has lost `layer`, `newLayer`
 * and `path`, so `draw` and `spines` are given the original parameters. All three commands end in
 * `draw`, which makes the edit and builds the reply.
 */
#include "render_cmds.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <variant>

#include "ostrel/algo/render2.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/vector/flatten.hpp"
#include "validation.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::render_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;

// Positions count from 1 in the `frame` parameter: "ivy" is 3. `index_param` turns a name into its
// position and `run_frame` turns the number back into a name, so reordering the list changes what
// a stored number means.
constexpr std::array<std::string_view, 16> FRAME_MOTIFS{
    "vineWithFlowers", "vineWithLeaves", "ivy",   "roses",    "daisies",    "berries", "bamboo", "waves",
    "zigzag",          "dots",           "rope",  "scallops", "doubleLine", "snowflakes", "stars", "hearts"};
// The same text serves the check in `read_record` and the lookup in `run_flame`, where a word's
// position is cast to `FlameType`. The order must therefore follow that enumeration.
constexpr std::string_view FLAME_TYPES =
    "oneFlameAlongPath|multipleFlamesAlongPath|multipleFlamesPathDirections|multipleFlamesVariousLength|candleLight|"
    "multipleFlamesOneDirection";

// What a record member accepts.
struct Float {};
// The empty types are tags: `read_record` branches on which one the variant holds. A further kind
// needs its own branch there, because the last `else` takes whatever is left to be a `Keyword`.
struct U32 {};
struct Bool {};
struct Colour {};
struct Keyword {
  std::string_view words;  // joined by '|'
};
using Kind = std::variant<Float, U32, Bool, Colour, Keyword>;
// One row of a command's table. A key without a row is not looked at by `read_record`, so it
// passes unnoticed and not as an error.
struct Member {
  std::string_view key;
  Kind kind;
};

// The rows are checked from top to bottom, which decides the member an error names when several
// are bad. The words of `flameStyle` and `flameShape` are written out again in `run_flame`, and
// both places have to change together. `useCustomColor` has no row because it is taken out of the
// map before the check.
constexpr Member FLAME[] = {{"flameType", Keyword{FLAME_TYPES}},
                            {"length", Float{}},
                            {"randomizeLength", Bool{}},
                            {"width", Float{}},
                            {"angle", Float{}},
                            {"interval", Float{}},
                            {"adjustIntervalForLoops", Bool{}},
                            {"color", Colour{}},
                            {"turbulent", Float{}},
                            {"jag", Float{}},
                            {"opacity", Float{}},
                            {"flameLines", Float{}},
                            {"flameBottomAlignment", Float{}},
                            {"flameStyle", Keyword{"normal|violent|flat"}},
                            {"flameShape", Keyword{"parallel|toCenter|spread|oval|pointed"}},
                            {"randomizeShapes", Bool{}},
                            {"seed", U32{}},
                            {"quality", U32{}}};
// `baseTreeType` may come as a name but is listed as an integer: `index_param` has replaced the
// name by the time this table is used.
constexpr Member TREE[] = {{"baseTreeType", U32{}},     {"lightDirection", U32{}},    {"leavesAmount", Float{}},
                           {"leavesSize", Float{}},     {"branchesHeight", Float{}},  {"branchesThickness", Float{}},
                           {"defaultLeaves", Bool{}},   {"leavesColor", Colour{}},    {"customBranchColor", Bool{}},
                           {"branchesColor", Colour{}}, {"flatShading", Bool{}},      {"seed", U32{}},
                           {"x", Float{}},              {"y", Float{}},               {"size", Float{}}};
// `frame` takes names on the same terms as the tree type, through `FRAME_MOTIFS`.
constexpr Member FRAME[] = {{"frame", U32{}},      {"margin", Float{}},    {"size", Float{}},
                            {"arrangement", Float{}}, {"lines", U32{}},     {"thickness", Float{}},
                            {"fade", Float{}},     {"vineColor", Colour{}}, {"flowerColor", Colour{}},
                            {"leafColor", Colour{}}, {"seed", U32{}}};

// Words a refused value for the error text: true gives boolean `true`, and an array or object
// gives just its kind, without the contents. The integer tests come before the floating-point one,
// so 5 and 5.0 are told apart in the message.
std::string describe(const Value& v) {
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", base::json::to_text(v, base::json::Layout::Compact));
  if (v.is_string()) return fmt::format("string \"{}\"", base::echoed(v.get_ref<const std::string&>()));
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

// The record's reading: "invalid parameters: " and what the first bad member is.
EngineResult<void> read_record(const Value& map, std::span<const Member> members) {
  // `continue` means the member is accepted. A branch that does not continue leaves `expected` set
  // and runs into the type error at the end of the loop body; an absent member is fine, since the
  // typed readers have defaults.
  for (const Member& m : members) {
    const Value* it = engine::params::member(map, m.key);
    if (!it) continue;
    const Value& v = *it;
    std::string expected;
    if (std::holds_alternative<Float>(m.kind)) {
      if (v.is_number()) continue;
      expected = "f32";
    } else if (std::holds_alternative<U32>(m.kind)) {
      // Both integer forms are tested for 0 to 4294967295. A floating-point 3.0 is refused, which
      // is why `whole_numbers` has to run first on the keys where fractions are welcome; -1 is
      // refused too and shows up in the message as an integer.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xffffffffu) continue;
      if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 0xffffffffll) continue;
      expected = "u32";
    } else if (std::holds_alternative<Bool>(m.kind)) {
      if (v.is_boolean()) continue;
      expected = "a boolean";
    } else if (std::holds_alternative<Colour>(m.kind)) {
      if (v.is_array() && v.size() == 4 && std::ranges::all_of(v, [](const Value& e) { return e.is_number(); }))
        continue;
      expected = "an array of 4 numbers";
    } else {
      const std::string_view words = std::get<Keyword>(m.kind).words;
      if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        std::string_view rest = words;
        bool found = false;
        while (!rest.empty() && !found) {
          // With no bar left, `find` gives npos and `substr` takes the whole remainder, so the
          // last word needs no special case. For "violent" in "normal|violent|flat" the first pass
          // compares "normal" and leaves "violent|flat", and the second one matches. Words are
          // compared whole and with case.
          const std::size_t bar = rest.find('|');
          found = rest.substr(0, bar) == s;
          rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        }
        if (found) continue;
        std::string list;
        // Each bar becomes the closing and opening quotes between two words; the outermost pair
        // comes from the format text below.
        for (char c : words) list += c == '|' ? std::string("`, `") : std::string(1, c);
        return fail(EngineError::failed(
            fmt::format("invalid parameters: unknown variant `{}`, expected one of `{}` at `{}`", base::echoed(s), list, m.key)));
      }
      expected = "a keyword";
    }
    return fail(EngineError::failed(
        fmt::format("invalid parameters: invalid type: {}, expected {} at `{}`", describe(v), expected, m.key)));
  }
  return {};
}

// Makes names comparable without regard to ASCII case, blanks, hyphens and underscores: "Vine
// With-Flowers" and "vineWithFlowers" both become "vinewithflowers". Other bytes pass through
// unchanged.
std::string fold(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// One wrong digit makes the whole pair 0, so "8g" gives 0 and not 8. The result is 0 to 255, and
// the caller scales it.
int hex_pair(std::string_view s) {
  int v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    v = v * 16 + d;
  }
  return v;
}

// Callers pass the record's current value as the fallback, so a missing key leaves the generator's
// default in place. The same holds for `whole`, `flag` and `colour`.
float number(const Value& map, std::string_view key, float fallback) {
  const Value* it = engine::params::member(map, key);
  return it && it->is_number() ? static_cast<float>(it->get<double>()) : fallback;
}
// Relies on `read_record` having accepted the member as a 32-bit unsigned integer; without that
// check the narrowing cast could drop high bits.
std::uint32_t whole(const Value& map, std::string_view key, std::uint32_t fallback) {
  const Value* it = engine::params::member(map, key);
  return it && it->is_number() ? static_cast<std::uint32_t>(it->get<std::uint64_t>()) : fallback;
}
bool flag(const Value& map, std::string_view key, bool fallback) {
  const Value* it = engine::params::member(map, key);
  return it && it->is_boolean() ? it->get<bool>() : fallback;
}
// The four elements are converted without a type test, because `read_record` has already refused
// arrays that hold anything but numbers.
algo::render2::Rgba colour(const Value& map, std::string_view key, const algo::render2::Rgba& fallback) {
  const Value* it = engine::params::member(map, key);
  if (!it || !it->is_array() || it->size() != 4) return fallback;
  algo::render2::Rgba c;
  for (std::size_t i = 0; i < 4; ++i) c[i] = static_cast<float>((*it)[i].get<double>());
  return c;
}
// The position of a keyword (read_record has checked it) among the words joined by '|'.
std::size_t keyword(const Value& map, std::string_view key, std::string_view words) {
  // A missing keyword gives position 0, so the first word of the list is the default, unlike the
  // other readers, which keep the value already in the record.
  const Value* it = engine::params::member(map, key);
  if (!it || !it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  std::size_t index = 0;
  for (std::string_view rest = words; !rest.empty(); ++index) {
    const std::size_t bar = rest.find('|');
    if (rest.substr(0, bar) == text) return index;
    rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  }
  return 0;
}

// Sides are unsigned in the document but signed in a rectangle. Without the cap a side above
// 2147483647 would turn negative.
geom::Rect canvas_rect(const doc::Document& d) {
  const auto side = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 2147483647u)); };
  return {0, 0, side(d.size.width), side(d.size.height)};
}

// Paints the primitives onto the target layer, or a new layer, through the selection, as one step.
// The generators colour them as an 8-bit document shows colours, the given ones and their own alike:
// the document's intake takes them in.
EngineResult<Value> draw(engine::Session& session, std::string_view label, const Value& params,
                         const std::vector<algo::render2::Prim>& prims, Value extra) {
  const Value* given_new = engine::params::member(params, "newLayer");
  const bool new_layer = given_new && given_new->is_boolean() && given_new->get<bool>();
  std::optional<doc::LayerId> wanted;
  // Here a layer that is absent, negative or no integer leaves `wanted` empty, and the active
  // layer takes its place.
  if (const Value* layer = engine::params::member(params, "layer");
      layer && layer->is_number_integer() && layer->get<std::int64_t>() >= 0) {
    wanted = doc::LayerId{layer->get<std::uint64_t>()};
  }
  if (!session.active_doc()) return fail(EngineError::no_document());
  return session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<Value> {
    // An id that no layer has gives a null `target`, which leads to a new layer below, not to an
    // error.
    const std::optional<doc::LayerId> target_id = wanted ? wanted : active;
    const doc::Layer* target = target_id ? document.layer(*target_id) : nullptr;
    bool created = false;
    doc::LayerId id{};
    // The existing layer is painted on when it holds raster content and `newLayer` is not true. In
    // the other cases, such as a text layer or a document with nothing active, the painting goes
    // to a fresh layer above the active one, which then becomes the active layer itself.
    if (target && !new_layer && target->content.raster()) {
      id = target->id;
    } else {
      // The label ends in an ellipsis, which is three bytes in UTF-8, hence the 3 in the loop:
      // "Flame" with its ellipsis is 8 bytes and is cut to 5.
      std::string name(label);
      while (name.ends_with("\u2026")) name.resize(name.size() - 3);
      // The new layer takes the document's own mode and depth.
      const color::PixelFormat f{document.mode, document.depth, true};
      id = document.insert_above(active, doc::Layer::raster(name, f));
      active = id;
      created = true;
    }
    auto surface = engine::paint_target::paint_surface(document, id, Value::object());
    if (!surface) return fail(std::move(surface.error()));
    const geom::Rect canvas = canvas_rect(document);
    geom::Rect area = canvas;
    const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
    // The selection limits the work twice: its bounds, cut to the canvas, narrow the area, and the
    // selection surface itself goes to `composite` along with that area.
    if (selection) area = selection->content_bounds().intersect(canvas);
    geom::Rect bounds{};
    // With an empty area, for instance a selection lying wholly off the canvas, nothing is
    // composited and `bounds` keeps its zeros, which the reply below turns into null. The command
    // still succeeds and reports its layer.
    if (!area.is_empty())
      bounds = algo::render2::composite(**surface, prims, area, selection, doc::color_intake(document));
    (*surface)->prune();
    Value out = Value::object();
    out["layer"] = id.value;
    out["newLayer"] = created;
    out["bounds"] = bounds.x0 < bounds.x1 && bounds.y0 < bounds.y1 ? Value{bounds.x0, bounds.y0, bounds.x1, bounds.y1}
                                                                    : Value();
    // Counts the primitives generated, whether or not they fell inside the area.
    out["primitives"] = static_cast<std::uint64_t>(prims.size());
    // Written last, so a command's own entry would replace a common one of the same name; the keys
    // passed today, `usedPath`, `treeType` and `frame`, do not collide.
    for (auto& [k, v] : extra.items()) out[k] = v;
    return out;
  });
}

// The lines flames grow along: the chosen path flattened, or a shallow arch (a point for a candle).
std::pair<std::vector<algo::render2::Polyline>, bool> spines(const doc::Document& d, const Value& params, bool candle) {
  const doc::vector::Path* path = nullptr;
  const Value* name = engine::params::member(params, "path");
  // An empty name, or any spelling that folds to "work", such as "Work", counts as no name and
  // leads to the document's own choice below.
  const bool named = name && name->is_string() && !name->get_ref<const std::string&>().empty() &&
                     fold(name->get_ref<const std::string&>()) != "work";
  // The order is the named path, else the work path, else the first saved one. A name that matches
  // no path does not move on to the others: `path` stays null and the default shape is used. Names
  // are compared exactly here, and with duplicates the last one wins.
  if (named) {
    for (const auto& p : d.paths)
      if (p.name == name->get_ref<const std::string&>()) path = &p.path;
  } else if (d.work_path) {
    path = &*d.work_path;
  } else if (!d.paths.empty()) {
    path = &d.paths.front().path;
  }
  std::vector<algo::render2::Polyline> out;
  if (path) {
    for (const auto& line : ostrel::vector::flatten::flatten_path(*path, 0.5)) {
      // An empty line has to be skipped before the closing step, since `front()` needs at least
      // one point.
      if (line.points.empty()) continue;
      algo::render2::Polyline poly;
      for (const auto& pt : line.points) poly.push_back(std::array<float, 2>{static_cast<float>(pt.x), static_cast<float>(pt.y)});
      // Repeating the first point gives a closed line its last segment: a triangle becomes four
      // points.
      if (line.closed) poly.push_back(poly.front());
      out.push_back(std::move(poly));
    }
  }
  // The flag tells the caller whether a path was really used, and is reported as `usedPath`. A
  // path that flattens to no points counts as unused and gets the default shape.
  if (!out.empty()) return {std::move(out), true};
  const geom::Rect c = canvas_rect(d);
  const auto W = static_cast<float>(c.x1), H = static_cast<float>(c.y1);
  algo::render2::Polyline arch;
  if (candle) {
    arch.push_back({0.5f * W, 0.75f * H});
  } else {
    // 33 points run from 15% to 85% of the width, with the height lifted by half a sine wave. On a
    // canvas of 1000 by 500 the arch starts at (150, 400), peaks at i = 16 at (500, 360) and ends
    // at (850, 400).
    for (int i = 0; i <= 32; ++i) {
      arch.push_back({W * (0.15f + 0.7f * static_cast<float>(i) / 32),
                      H * (0.8f - 0.08f * std::sin(3.1415927f * static_cast<float>(i) / 32))});
    }
  }
  return {{std::move(arch)}, false};
}

}  // namespace

// Returns a copy, so the caller's parameters stay intact, and anything but an object counts as
// empty. Colours come out as arrays of four numbers whichever way they were written: "#ff8000"
// becomes roughly 1, 0.502, 0, 1.
Value normalized(const Value& params, std::initializer_list<std::string_view> colour_keys) {
  Value copy = params.is_object() ? params : Value::object();
  for (const char* key : {"layer", "newLayer", "path"}) copy.erase(key);
  for (std::string_view key : colour_keys) {
    const auto it = copy.find(key);
    if (it == copy.end()) continue;
    // The value is moved out first because erasing the entry ends the iterator and what it points
    // to. From here on the key is absent unless a readable colour puts it back.
    const Value v = std::move(*it);
    copy.erase(it);
    std::array<float, 4> c{0, 0, 0, 1};
    if (v.is_array() && v.size() >= 3) {
      for (std::size_t i = 0; i < 3; ++i) c[i] = v[i].is_number() ? static_cast<float>(v[i].get<double>()) : 0.0f;
      // Alpha keeps its 1 when the fourth element is missing or no number; elements after the
      // fourth are ignored.
      if (v.size() > 3 && v[3].is_number()) c[3] = static_cast<float>(v[3].get<double>());
    } else if (v.is_string() && v.get_ref<const std::string&>().size() == 7 && v.get_ref<const std::string&>()[0] == '#') {
      const std::string_view s = v.get_ref<const std::string&>();
      // The pairs start at 1, 3 and 5, just after the "#".
      for (std::size_t i = 0; i < 3; ++i) c[i] = static_cast<float>(hex_pair(s.substr(1 + 2 * i, 2))) / 255.0f;
    } else {
      // A colour that cannot be read, such as "red" or an array of two, stays erased, so the
      // generator's default is used and no error is raised.
      continue;
    }
    Value out = Value::array();
    for (float f : c) out.push_back(f);
    copy[std::string(key)] = std::move(out);
  }
  return copy;
}

// Replaces a name in the map by its position counted from 1: "Vine with leaves" among the frame
// motifs becomes 2. An unknown name becomes 1 without an error, and a value that is no string is
// left for `read_record` to judge.
void index_param(Value& map, std::string_view key, std::span<const std::string_view> names) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return;
  const std::string wanted = fold(it->get_ref<const std::string&>());
  std::uint64_t position = 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (fold(names[i]) == wanted) {
      position = i + 1;
      break;
    }
  }
  *it = position;
}

// Rounds floating-point members half away from zero and stores them as integers, the form the
// `U32` check asks for: 2.5 becomes 3. -0.4 rounds to negative zero, which passes `r >= 0` and
// becomes 0, while -2.5 becomes the signed -3 and is refused later. A number that fits neither
// range, like 1e30, stays floating point and is refused as well.
void whole_numbers(Value& map, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number_float()) continue;
    const double d = it->get<double>();
    if (!std::isfinite(d)) continue;
    const double r = std::round(d);
    if (r >= 0 && r <= 18446744073709551615.0) {
      *it = static_cast<std::uint64_t>(r);
    } else if (r >= -9223372036854775808.0 && r < 0) {
      *it = static_cast<std::int64_t>(r);
    }
  }
}

EngineResult<Value> run_flame(engine::Session& session, const Value& params) {
  if (auto layer = filters::validation::check_layer("filter.render.flame", params); !layer) return std::unexpected(std::move(layer.error()));
  Value map = normalized(params, {"color"});
  engine::params::reads_as_params(map, params);
  // False drops the colour, so the flame keeps its own colours even when one was sent. True has no
  // effect by itself, since a custom colour is in use exactly when `color` is still in the map
  // further down.
  if (const Value* custom = engine::params::member(map, "useCustomColor")) {
    if (custom->is_boolean() && !custom->get<bool>()) map.erase("color");
    map.erase("useCustomColor");
  }
  // Has to be settled before the check, which accepts neither a keyword nor a fraction here.
  // Numbers are clamped to 0 to 4 and then cut, not rounded: 3.9 gives 3, 9 gives 4 and -2 gives
  // 0.
  if (const auto q = engine::params::has(map, "quality") ? map.find("quality") : map.end(); q != map.end()) {
    if (q->is_number()) {
      *q = static_cast<std::uint64_t>(std::clamp(q->get<double>(), 0.0, 4.0));
    } else if (q->is_string()) {
      // The levels run from "draft" at 0 to "fine" at 4; any other text means the middle level, 2.
      const std::string& s = q->get_ref<const std::string&>();
      *q = std::uint64_t{s == "draft" ? 0u : s == "low" ? 1u : s == "high" ? 3u : s == "fine" ? 4u : 2u};
    }
  }
  whole_numbers(map, {"seed"});
  if (auto ok = read_record(map, FLAME); !ok) return fail(std::move(ok.error()));
  algo::render2::FlameParams p;
  // Looks at the cleaned map, so a colour that could not be read, or was switched off, counts as
  // not given.
  p.use_custom_color = map.contains("color");
  p.color = colour(map, "color", p.color);
  p.length = number(map, "length", p.length);
  p.width = number(map, "width", p.width);
  p.angle = number(map, "angle", p.angle);
  p.interval = number(map, "interval", p.interval);
  p.turbulent = number(map, "turbulent", p.turbulent);
  p.jag = number(map, "jag", p.jag);
  p.opacity = number(map, "opacity", p.opacity);
  p.flame_lines = number(map, "flameLines", p.flame_lines);
  p.flame_bottom_alignment = number(map, "flameBottomAlignment", p.flame_bottom_alignment);
  p.seed = whole(map, "seed", p.seed);
  p.quality = whole(map, "quality", p.quality);
  p.randomize_length = flag(map, "randomizeLength", p.randomize_length);
  p.adjust_interval_for_loops = flag(map, "adjustIntervalForLoops", p.adjust_interval_for_loops);
  p.randomize_shapes = flag(map, "randomizeShapes", p.randomize_shapes);
  // The position of the word is cast straight to the enumeration, so these lists must keep the
  // order of its values and match the words in `FLAME`.
  p.flame_style = static_cast<algo::render2::FlameStyle>(keyword(map, "flameStyle", "normal|violent|flat"));
  p.flame_shape = static_cast<algo::render2::FlameShape>(keyword(map, "flameShape", "parallel|toCenter|spread|oval|pointed"));
  p.flame_type = static_cast<algo::render2::FlameType>(keyword(map, "flameType", FLAME_TYPES));
  // Parameter errors are reported before a missing document. The test has to stand before
  // `spines`, whose argument goes through the active document.
  if (!session.active_doc()) return fail(EngineError::no_document());
  // `path` is read from the original parameters, as the cleaned map no longer has it. The candle
  // type matters just when no path is found: it then gets a single point in place of the arch.
  auto [lines, used] = spines(session.active_doc()->document(), params, p.flame_type == algo::render2::FlameType::CandleLight);
  Value extra = Value::object();
  extra["usedPath"] = used;
  // The primitives are generated while the arguments are built, so the edit opens with them ready.
  return draw(session, "Flame\u2026", params, algo::render2::flame(p, lines), std::move(extra));
}

EngineResult<Value> run_tree(engine::Session& session, const Value& params) {
  if (auto layer = filters::validation::check_layer("filter.render.tree", params); !layer) return std::unexpected(std::move(layer.error()));
  Value map = normalized(params, {"leavesColor", "branchesColor"});
  engine::params::reads_as_params(map, params);
  index_param(map, "baseTreeType", algo::render2::tree_type_names());
  // A colour sent without its switch turns the switch the way that lets the colour count, so
  // callers need not send both. A switch that was sent is kept as it is. Unreadable colours were
  // dropped by `normalized` and so do not set one off.
  if (map.contains("leavesColor") && !map.contains("defaultLeaves")) map["defaultLeaves"] = false;
  if (map.contains("branchesColor") && !map.contains("customBranchColor")) map["customBranchColor"] = true;
  // Runs after the tree name has become a number; a name the check still found as text would be
  // refused.
  whole_numbers(map, {"baseTreeType", "lightDirection", "seed"});
  if (auto ok = read_record(map, TREE); !ok) return fail(std::move(ok.error()));
  algo::render2::TreeParams p;
  p.leaves_color = colour(map, "leavesColor", p.leaves_color);
  p.branches_color = colour(map, "branchesColor", p.branches_color);
  p.base_tree_type = whole(map, "baseTreeType", p.base_tree_type);
  p.light_direction = whole(map, "lightDirection", p.light_direction);
  p.leaves_amount = number(map, "leavesAmount", p.leaves_amount);
  p.leaves_size = number(map, "leavesSize", p.leaves_size);
  p.branches_height = number(map, "branchesHeight", p.branches_height);
  p.branches_thickness = number(map, "branchesThickness", p.branches_thickness);
  p.seed = whole(map, "seed", p.seed);
  p.x = number(map, "x", p.x);
  p.y = number(map, "y", p.y);
  p.size = number(map, "size", p.size);
  p.default_leaves = flag(map, "defaultLeaves", p.default_leaves);
  p.custom_branch_color = flag(map, "customBranchColor", p.custom_branch_color);
  p.flat_shading = flag(map, "flatShading", p.flat_shading);
  if (!session.active_doc()) return fail(EngineError::no_document());
  Value extra = Value::object();
  // Clamps for the reply alone: 0 is reported under the first name and 99 under the 34th, while
  // the generator receives the number as given. The name table must hold at least 34 entries for
  // this lookup.
  extra["treeType"] = std::string(algo::render2::tree_type_names()[std::clamp<std::uint32_t>(p.base_tree_type, 1, 34) - 1]);
  return draw(session, "Tree\u2026", params, algo::render2::tree(p, canvas_rect(session.active_doc()->document())), std::move(extra));
}

EngineResult<Value> run_frame(engine::Session& session, const Value& params) {
  if (auto layer = filters::validation::check_layer("filter.render.pictureFrame", params); !layer) return std::unexpected(std::move(layer.error()));
  Value map = normalized(params, {"vineColor", "flowerColor", "leafColor"});
  engine::params::reads_as_params(map, params);
  // Follows the tree command's order: the motif name becomes a number first, fractions are rounded
  // next, and the check comes last.
  index_param(map, "frame", FRAME_MOTIFS);
  whole_numbers(map, {"frame", "lines", "seed"});
  if (auto ok = read_record(map, FRAME); !ok) return fail(std::move(ok.error()));
  algo::render2::FrameParams p;
  p.vine_color = colour(map, "vineColor", p.vine_color);
  p.flower_color = colour(map, "flowerColor", p.flower_color);
  p.leaf_color = colour(map, "leafColor", p.leaf_color);
  p.frame = whole(map, "frame", p.frame);
  p.margin = number(map, "margin", p.margin);
  p.size = number(map, "size", p.size);
  p.arrangement = number(map, "arrangement", p.arrangement);
  p.lines = whole(map, "lines", p.lines);
  p.thickness = number(map, "thickness", p.thickness);
  p.fade = number(map, "fade", p.fade);
  p.seed = whole(map, "seed", p.seed);
  // Needed before the `draw` call, whose arguments already read the canvas of the active document.
  if (!session.active_doc()) return fail(EngineError::no_document());
  Value extra = Value::object();
  // The number is held to 1 to 16 before 1 is taken off, so 0 reports "vineWithFlowers" and 20
  // reports "hearts". The bound 16 has to follow the length of `FRAME_MOTIFS`.
  extra["frame"] = std::string(FRAME_MOTIFS[std::clamp<std::uint32_t>(p.frame, 1, 16) - 1]);
  return draw(session, "Picture Frame\u2026", params, algo::render2::picture_frame(p, canvas_rect(session.active_doc()->document())),
              std::move(extra));
}

}  // namespace ostrel::cmds::render_cmds

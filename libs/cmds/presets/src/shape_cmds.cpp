// The custom-shape library's commands, the small path language its outlines are written in, and the
// built-in shapes. Presets live in a 100 × 100 box and are fitted into the rectangle they are placed
// in; the session's own custom shapes show as one more group.

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "presets_family.hpp"

namespace ostrel::cmds::presets_cmds {

using namespace engine;
using namespace engine::presets;
using base::json::Value;
using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::PathOp;
using doc::vector::Subpath;
using geom::Point;

namespace {

// Turns outline text, JSON paths or the document's current path into presets, and presets into
// shapes on a document. Text goes through PathReader, which builds a Path one subpath at a time;
// fit_path then scales an outline into the 100 × 100 box when it is saved and into the target
// rectangle when it is placed. The handlers share the library in session.presets().shapes and the
// separate list in session.edit_state.custom_shapes, which all_groups joins for listing and
// placing. Drawing is handed on to the shape.create command. Handlers that alter either store call
// mark_changed afterwards.
constexpr std::string_view PLACE = "shape.presets.place";
constexpr std::string_view NEW = "shape.presets.new";
constexpr std::string_view EDIT = "shape.presets.edit";
// The group name that all_groups gives the session's own shapes. names_custom_shape compares the
// `group` parameter with it, so a caller can pass back the name it saw in the list.
constexpr std::string_view CUSTOM = "Custom Shapes";

// Decimal notation only: "inf" and "nan" are no coordinates, and neither is a number too large for a
// 64-bit float.
std::optional<double> number_word(std::string_view w) {
  std::string_view digits = w;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);  // from_chars takes no plus sign
  const std::string_view body = !digits.empty() && digits.front() == '-' ? digits.substr(1) : digits;
  // from_chars would accept "inf" and "nan", so the first character after the sign has to be a
  // digit or a point. A lone "." passes here and is turned down by from_chars below.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  // The whole word must be used up: "12px" stops at the p and is refused, while "1e3" gives 1000.
  // A value such as 1e999 comes back with an error code instead of a number.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Reads the path language in two steps: the constructor cuts the text into words, and read() walks
// them once with next_ as the cursor. A reader serves for a single read(), since that moves path_
// out. The first error ends the reading and no partial path is returned.
class PathReader {
 public:
  // Commas become spaces and `!` gets a space on both sides, so "M 0,0!O 5 5 2" yields the words M
  // 0 0 ! O 5 5 2. Other commands are not split off: "M50 0" gives the word "M50", which read()
  // reports as unknown.
  explicit PathReader(std::string_view text) {
    std::string spaced;
    for (char c : text) {
      if (c == ',')
        spaced += ' ';
      else if (c == '!')
        spaced += " ! ";
      else
        spaced += c;
    }
    std::size_t at = 0;
    while (at < spaced.size()) {
      while (at < spaced.size() && std::isspace(static_cast<unsigned char>(spaced[at]))) ++at;
      std::size_t end = at;
      while (end < spaced.size() && !std::isspace(static_cast<unsigned char>(spaced[end]))) ++end;
      // With trailing white space the last round finds no word and end equals at; the test keeps
      // an empty word out of the list.
      if (end > at) words_.push_back(spaced.substr(at, end - at));
      at = end;
    }
  }

  std::expected<Path, std::string> read() {
    while (next_ < words_.size()) {
      // The reference stays valid while the command runs, because words_ is not changed after
      // construction.
      const std::string& w = words_[next_++];
      // Commands are one upper-case letter or `!`. Surplus numbers also end up here: after "M 0 0"
      // a further "10" is read as a command and fails, since M takes exactly one point.
      if (w.size() != 1 || std::string_view("MLCQOZ!").find(w[0]) == std::string_view::npos)
        return std::unexpected(fmt::format("unknown command `{}`", w));
      std::expected<void, std::string> step{};
      switch (w[0]) {
        case 'M': step = move_to(); break;
        case 'L': step = line_to(); break;
        case 'C': step = curve_to(false); break;
        case 'Q': step = curve_to(true); break;
        case 'O': step = circle(); break;
        case 'Z': finish(); break;
        default: subtract_ = true; break;
      }
      if (!step) return std::unexpected(std::move(step.error()));
    }
    // A subpath still open at the end of the text is closed as well, so the last Z may be left
    // out.
    finish();
    // Reached by blank text, and by text such as "!" or "Z" that starts no subpath.
    if (path_.subpaths.empty()) return std::unexpected(std::string("empty path"));
    return std::move(path_);
  }

 private:
  std::vector<std::string> words_;
  std::size_t next_ = 0;
  Path path_;
  // The subpath begun by M and not yet stored. It holds at least one knot from the moment it is
  // set, which is why curve_to can take knots.back() without a check.
  std::optional<Subpath> current_;
  // Set by `!` and cleared by take_op when the next M or O starts a subpath. A `!` in the middle
  // of an outline therefore leaves that outline's operation as it is and acts on the following
  // one.
  bool subtract_ = false;

  std::expected<double, std::string> number() {
    if (next_ >= words_.size()) return std::unexpected(std::string("unexpected end"));
    const std::string& w = words_[next_++];
    const auto v = number_word(w);
    if (!v) return std::unexpected(fmt::format("expected a number at `{}`", w));
    return *v;
  }
  std::expected<Point, std::string> point() {
    auto x = number();
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = number();
    if (!y) return std::unexpected(std::move(y.error()));
    return Point{*x, *y};
  }
  // Looks at the next word without consuming it. This is what lets L, C and Q repeat: the loop
  // ends at the first word that is no number, which read() then takes as a command.
  bool number_follows() const { return next_ < words_.size() && number_word(words_[next_]).has_value(); }

  PathOp take_op() {
    const PathOp op = subtract_ ? PathOp::Subtract : PathOp::Combine;
    // The flag holds for one subpath, so two holes need two marks, as in "! O 36 58 6 ! O 64 58
    // 6".
    subtract_ = false;
    return op;
  }

  // Stores the open subpath as a closed one and leaves none open. Without an open subpath it does
  // nothing, so a Z after a circle or a second Z is harmless, and an L right after Z is refused
  // until the next M.
  void finish() {
    if (!current_) return;
    Subpath s = std::move(*current_);
    current_.reset();
    auto& k = s.knots;
    // An outline that returns to its start would hold that point twice. The last knot is dropped
    // and its incoming handle passes to the first, or the closing curve would lose its shape. The
    // Heart starts at (50, 92) and ends with "C 100 52 80 70 50 92": its seventh knot goes, and
    // the first knot gets the incoming handle (80, 70).
    if (k.size() >= 2 && std::abs(k.back().anchor.x - k.front().anchor.x) <= 1e-9 &&
        std::abs(k.back().anchor.y - k.front().anchor.y) <= 1e-9) {
      k.front().in_ctrl = k.back().in_ctrl;
      k.pop_back();
    }
    s.closed = true;
    path_.subpaths.push_back(std::move(s));
  }

  std::expected<void, std::string> move_to() {
    // A new M ends the subpath before it, with or without Z.
    finish();
    auto p = point();
    if (!p) return std::unexpected(std::move(p.error()));
    Subpath s;
    s.knots.push_back(Knot::corner(*p));
    s.op = take_op();
    current_ = std::move(s);
    return {};
  }

  std::expected<void, std::string> line_to() {
    if (!current_) return std::unexpected(std::string("L before M"));
    // Takes as many points as follow: "L 10 0 10 10" adds two knots, and a bare "L" adds none. In
    // "L 1 2 3 Z" the 3 starts a second point whose y is then missing, and the error names Z.
    while (number_follows()) {
      auto p = point();
      if (!p) return std::unexpected(std::move(p.error()));
      current_->knots.push_back(Knot::corner(*p));
    }
    return {};
  }

  // Both forms set the outgoing handle of the knot before and add a knot carrying the incoming
  // one. The new knot's own outgoing handle sits on its anchor until a further curve moves it, so
  // a line may follow a curve.
  std::expected<void, std::string> curve_to(bool quadratic) {
    if (!current_) return std::unexpected(std::string("curve before M"));
    while (number_follows()) {
      Knot& last = current_->knots.back();
      if (quadratic) {
        auto q = point();
        if (!q) return std::unexpected(std::move(q.error()));
        auto p = point();
        if (!p) return std::unexpected(std::move(p.error()));
        // A quadratic curve is stored as the equal cubic, whose handles lie two thirds of the way
        // from each end to the control point. From (0, 0) with "Q 30 60 60 0" the handles become
        // (20, 40) and (40, 40).
        const Point p0 = last.anchor;
        // Written before the push_back below, which may reallocate the knots and leave `last`
        // dangling.
        last.out_ctrl = Point{p0.x + 2.0 / 3.0 * (q->x - p0.x), p0.y + 2.0 / 3.0 * (q->y - p0.y)};
        current_->knots.push_back(Knot{*p, Point{p->x + 2.0 / 3.0 * (q->x - p->x), p->y + 2.0 / 3.0 * (q->y - p->y)}, *p, false});
      } else {
        auto c1 = point();
        if (!c1) return std::unexpected(std::move(c1.error()));
        auto c2 = point();
        if (!c2) return std::unexpected(std::move(c2.error()));
        auto p = point();
        if (!p) return std::unexpected(std::move(p.error()));
        current_->knots.back().out_ctrl = *c1;
        current_->knots.push_back(Knot{*p, *c2, *p, false});
      }
    }
    return {};
  }

  // Centre and radius follow as three numbers. The circle goes into path_ at once, complete and
  // closed, so current_ stays empty and an L after it needs a new M.
  std::expected<void, std::string> circle() {
    finish();
    auto c = point();
    if (!c) return std::unexpected(std::move(c.error()));
    auto r = number();
    if (!r) return std::unexpected(std::move(r.error()));
    // The usual factor for approximating a quarter circle by one cubic curve. For "O 50 50 50" k
    // is about 27.61, so the top knot at (50, 0) has its handles at about (22.39, 0) and (77.61,
    // 0).
    const double cx = c->x, cy = c->y, k = 0.55228475 * *r;
    Subpath s;
    s.closed = true;
    s.op = take_op();
    // Knots run top, right, bottom, left, with y growing downwards. The outgoing handle of each
    // has to face the incoming handle of the next, the left one facing the top again, so a changed
    // order means changed handles too.
    s.knots = {Knot{{cx, cy - *r}, {cx - k, cy - *r}, {cx + k, cy - *r}, true},
               Knot{{cx + *r, cy}, {cx + *r, cy - k}, {cx + *r, cy + k}, true},
               Knot{{cx, cy + *r}, {cx + k, cy + *r}, {cx - k, cy + *r}, true},
               Knot{{cx - *r, cy}, {cx - *r, cy + k}, {cx - *r, cy - k}, true}};
    path_.subpaths.push_back(std::move(s));
    return {};
  }
};

// "x.xxx " in fixed notation, three decimals.
std::string fixed(double v) {
  return fmt::format("{:.3f} ", v);
}

// The outline text of a star with `points` tips around (50, 50). Its 2 × points corners alternate
// between radius 50 and 50 × ratio, beginning with the tip at the top, which is written out as the
// M point; hence the loop starts at 1.
std::string star(int points, double ratio) {
  // Numbers are joined without separators here and in the functions below, because fixed() ends
  // each one with the space that the word splitting needs.
  std::string out = fmt::format("M {}{}", fixed(50.0), fixed(0.0));
  for (int i = 1; i < 2 * points; ++i) {
    // The quarter turn taken off puts corner 0 at the top. For star(5, 0.4), corner 1 lies at 36°
    // - 90° = -54° on radius 20, which is written as "L 61.756 33.820 ".
    const double theta = i * std::numbers::pi / points - std::numbers::pi / 2;
    const double r = i % 2 ? 50.0 * ratio : 50.0;
    out += fmt::format("L {}{}", fixed(50 + r * std::cos(theta)), fixed(50 + r * std::sin(theta)));
  }
  return out + "Z";
}

// A jagged ellipse of 28 corners around (50, 40), with half axes 50 and 40; odd corners are drawn
// in to 0.78 of that. Corner 0 is the M point, corner 7 falls at (50, 71.2) and corner 14 at (0,
// 40).
std::string shout_bubble() {
  std::string out = "M 100.000 40.000 ";
  for (int i = 1; i <= 27; ++i) {
    const double theta = i * std::numbers::pi / 14;
    const double f = i % 2 ? 0.78 : 1.0;
    out += fmt::format("L {}{}", fixed(f * 50 * std::cos(theta) + 50), fixed(f * 40 * std::sin(theta) + 40));
  }
  // The tail is a subpath of its own, combined with the ellipse.
  return out + "Z M 30 70 L 14 100 L 46 74 Z";
}

// A disc of radius 22 and twelve separate triangles. A ray's base lies on radius 28, 0.12 radians
// to either side of its direction, and its tip on radius 50, which leaves a gap of about 6 between
// disc and rays. The first ray points right, to (100, 50).
std::string sun() {
  std::string out = "O 50 50 22 ";
  for (int i = 0; i < 12; ++i) {
    const double a = i * 2 * std::numbers::pi / 12;
    out += fmt::format("M {}{}L {}{}L {}{}Z ", fixed(28 * std::cos(a - 0.12) + 50), fixed(28 * std::sin(a - 0.12) + 50),
                       fixed(50 * std::cos(a) + 50), fixed(50 * std::sin(a) + 50), fixed(28 * std::cos(a + 0.12) + 50),
                       fixed(28 * std::sin(a + 0.12) + 50));
  }
  return out;
}

// Six petals of radius 18 stand 30 away from the centre, the first at (50, 20); neighbours are 30
// apart and so overlap. The centre disc joins them, and the hole of radius 9 comes last so that it
// is taken from all that precedes it.
std::string flower() {
  std::string out;
  for (int i = 0; i < 6; ++i) {
    const double a = i * 2 * std::numbers::pi / 6 - std::numbers::pi / 2;
    out += fmt::format("O {}{}18 ", fixed(30 * std::cos(a) + 50), fixed(30 * std::sin(a) + 50));
  }
  return out + "O 50 50 20 ! O 50 50 9";
}

// The shape groups followed by the session's custom shapes, when it has any.
std::vector<Group<ShapePreset>> all_groups(const Session& session) {
  // A copy of the whole library. Positions found in the result belong to it, and with the extra
  // group at the end they may not exist in session.presets().shapes.
  std::vector<Group<ShapePreset>> out = session.presets().shapes;
  const auto& custom = session.edit_state.custom_shapes;
  if (!custom.empty()) {
    Group<ShapePreset> g{std::string(CUSTOM), {}};
    for (const CustomShape& c : custom) g.items.push_back(ShapePreset{c.name, c.path});
    out.push_back(std::move(g));
  }
  return out;
}

// Reads the same joined groups as place, so a listed custom shape can also be placed by its name.
EngineResult<Value> list(Session& session, const Value&) {
  Value groups = Value::array();
  for (const auto& g : all_groups(session)) {
    Value shapes = Value::array();
    for (const auto& p : g.items) shapes.push_back(Value{{"name", p.name}, {"subpaths", p.path.subpaths.size()}});
    groups.push_back(Value{{"name", g.name}, {"shapes", std::move(shapes)}});
  }
  return Value{{"groups", std::move(groups)}};
}

// The outline comes from one of three sources: path text, a path object, or the document's current
// path. The first two work without a document. Whatever the source, the outline is fitted into the
// 100 × 100 box before it is stored.
EngineResult<Value> new_preset(Session& session, const Value& params) {
  const Value* given = params::member(params, "path");
  std::optional<Path> outline;
  // A text counts as path language if its first character after trimming is M, O or `!`, the ways
  // an outline can begin. Once chosen, this branch reports parse errors and does not go on to try
  // the text as the name of a path.
  if (given && given->is_string() && [&] {
        const std::string_view t = white_space::trim(given->get_ref<const std::string&>());
        return !t.empty() && (t.front() == 'M' || t.front() == 'O' || t.front() == '!');
      }()) {
    auto read = parse_shape_path(given->get_ref<const std::string&>());
    if (!read) return fail(bad(NEW, read.error()));
    outline = std::move(*read);
  } else if (given && given->is_object()) {
    auto read = doc::vector::parse_path(*given);
    if (!read) return fail(bad(NEW, read.error()));
    outline = std::move(*read);
  } else {
    const DocState* state = session.active_doc();
    if (!state) return fail(bad(NEW, "no document (pass `path`)"));
    // Any other text is passed on as the wanted path; with no text the choice is left to
    // current_path.
    outline = params::current_path(
        state->document(), state->active,
        given && given->is_string() ? std::optional<std::string_view>(given->get_ref<const std::string&>()) : std::nullopt);
    if (!outline) return fail(bad(NEW, "select a path or shape layer first"));
  }
  // Subpaths without knots do not count, so a path made up of nothing else is refused here and
  // does not become an invisible preset.
  if (std::ranges::none_of(outline->subpaths, [](const Subpath& s) { return !s.knots.empty(); }))
    return fail(bad(NEW, "the path is empty"));
  auto& library = session.presets().shapes;
  // The aspect is kept: an outline 200 wide and 100 high is scaled by 0.5 and sits centred between
  // y = 25 and y = 75.
  ShapePreset preset{unique_name(library, trimmed_member(params, "name").value_or("Shape")),
                     fit_path(*outline, {0, 0, 100, 100}, true)};
  const auto group = trimmed_member(params, "group");
  const std::size_t gi = group_index(library, group ? std::optional<std::string_view>(*group) : std::nullopt);
  // Stores a copy, as the reply still needs the name, which unique_name may have changed from the
  // one asked for.
  library[gi].items.push_back(preset);
  mark_changed(session);
  return Value{{"name", preset.name}, {"group", library[gi].name}};
}

// Whether a name edits the session's custom shapes rather than a preset.
bool names_custom_shape(const Session& session, const Value& params, std::string_view name) {
  const auto group = trimmed_member(params, "group");
  if (group && *group != CUSTOM) return false;
  // The library comes first: a name that a preset also bears is edited there, and the custom shape
  // is left alone.
  if (find(session.presets().shapes, name)) return false;
  return std::ranges::any_of(session.edit_state.custom_shapes, [&](const CustomShape& c) { return c.name == name; });
}

// Rename and delete first try the custom shapes, which lie outside the library and out of reach of
// edit_groups. Every other action, and a name that is no custom shape, goes on to edit_groups.
EngineResult<Value> edit(Session& session, const Value& params) {
  auto action = req_str(params, "action", EDIT);
  if (!action) return fail(std::move(action.error()));
  auto& custom = session.edit_state.custom_shapes;
  if (*action == "rename") {
    auto name = req_str(params, "preset", EDIT);
    if (!name) return fail(std::move(name.error()));
    if (names_custom_shape(session, params, *name)) {
      auto renamed = req_str(params, "name", EDIT);
      if (!renamed) return fail(std::move(renamed.error()));
      // The search result can be dereferenced because names_custom_shape has just found an entry
      // with this name.
      std::ranges::find_if(custom, [&](const CustomShape& c) { return c.name == *name; })->name = *renamed;
      mark_changed(session);
      return Value{{"name", *renamed}};
    }
  } else if (*action == "delete") {
    const Value* p = params::member(params, "preset");
    // A missing `preset`, or one that is not a text, is no error at this point; edit_groups
    // receives the parameters unchanged and decides about them.
    if (p && p->is_string()) {
      auto name = req_str(params, "preset", EDIT);
      if (name && names_custom_shape(session, params, *name)) {
        std::erase_if(custom, [&](const CustomShape& c) { return c.name == *name; });
        mark_changed(session);
        return Value{{"deleted", 1}};
      }
    }
  }
  auto out = edit_groups(session.presets().shapes, *action, params, EDIT);
  // A failed edit is returned without marking a change.
  if (out) mark_changed(session);
  return out;
}

// Works on the library alone. The custom shapes in edit_state survive a reset, and their group is
// not part of the returned count.
EngineResult<Value> reset(Session& session, const Value& params) {
  reset_library(session.presets().shapes, builtin_shapes(), params);
  mark_changed(session);
  return Value{{"groups", session.presets().shapes.size()}};
}

// Fits a preset into a rectangle and lets shape.create make the shape. The name is looked up
// before the document, so an unknown shape is reported even when no document is open.
EngineResult<Value> place(Session& session, const Value& params) {
  auto name = req_str(params, "preset", PLACE);
  if (!name) return fail(std::move(name.error()));
  const auto group = trimmed_member(params, "group");
  const auto library = all_groups(session);
  const auto at = find(library, *name, group ? std::optional<std::string_view>(*group) : std::nullopt);
  if (!at) return fail(bad(PLACE, fmt::format("no shape \"{}\" (see shape.presets.list)", base::echoed(*name))));
  const ShapePreset& preset = library[at->first].items[at->second];
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* keep = params::member(params, "keepAspect");
  // The aspect is kept unless `keepAspect` is the boolean false; a missing value or one of another
  // type counts as true.
  const bool keep_aspect = !(keep && keep->is_boolean()) || keep->get<bool>();
  std::array<double, 4> rect;
  if (const Value* r = params::member(params, "rect"); r && r->is_array() && r->size() == 4) {
    // An entry that is no number counts as 0. In the place of width or height that leads to the
    // error below, in the place of x or y it means the origin.
    for (std::size_t i = 0; i < 4; ++i) rect[i] = (*r)[i].is_number() ? (*r)[i].get<double>() : 0.0;
    // A rectangle dragged to the left or upwards has a negative size and is turned round to cover
    // the same area: [100, 50, -40, 30] becomes [60, 50, 40, 30].
    if (rect[2] < 0) {
      rect[2] = -rect[2];
      rect[0] -= rect[2];
    }
    if (rect[3] < 0) {
      rect[3] = -rect[3];
      rect[1] -= rect[3];
    }
    // Written as a negated comparison so that a size that is not a number is refused too. Either
    // side has to be at least 1.
    if (!(rect[2] >= 1) || !(rect[3] >= 1)) return fail(bad(PLACE, "the shape rect is empty"));
  } else {
    // Without a usable `rect` the shape gets a centred square of half the shorter side: a document
    // of 800 × 600 gives [250, 150, 300, 300].
    const double w = state->document().size.width, h = state->document().size.height;
    const double s = std::min(w, h) * 0.5;
    rect = {(w - s) / 2, (h - s) / 2, s, s};
  }
  Value nested{{"kind", "path"},
               {"path", doc::vector::path_json(fit_path(preset.path, rect, keep_aspect))},
               {"name", trimmed_member(params, "name").value_or(preset.name)}};
  // These members are copied over as given and without a check; judging them is up to
  // shape.create.
  for (std::string_view key : {"fill", "stroke", "addTo", "op"})
    if (const Value* v = params::member(params, key)) nested[std::string(key)] = *v;
  auto out = call(session, "shape.create", nested);
  if (!out) return fail(std::move(out.error()));
  // The reply is that of shape.create with the preset's name added.
  if (out->is_object()) (*out)["preset"] = preset.name;
  return out;
}

}  // namespace

std::expected<Path, std::string> parse_shape_path(std::string_view text) {
  return PathReader(text).read();
}

// Scales by rectangle over bounds and moves the corner of the bounds to the corner of the
// rectangle. A path without control bounds is returned as it is.
Path fit_path(const Path& path, const std::array<double, 4>& rect, bool keep_aspect) {
  const auto bounds = path.control_bounds();
  if (!bounds) return path;
  const double w = std::max((*bounds)[2] - (*bounds)[0], 1e-9);
  const double h = std::max((*bounds)[3] - (*bounds)[1], 1e-9);
  double sx = rect[2] / w, sy = rect[3] / h;
  double ox = rect[0], oy = rect[1];
  if (keep_aspect) {
    // The smaller scale lets both sides fit, and the room left over is split evenly. The Diamond,
    // 80 × 100, in [250, 150, 300, 300] has scales 3.75 and 3; with 3 it is 240 wide and begins at
    // x = 280.
    sx = sy = std::min(sx, sy);
    ox += (rect[2] - w * sx) / 2;
    oy += (rect[3] - h * sy) / 2;
  }
  // x' = a·x + c·y + e, y' = b·x + d·y + f
  return path.transform(geom::Affine{{sx, 0, 0, sy, ox - (*bounds)[0] * sx, oy - (*bounds)[1] * sy}});
}

std::vector<Group<ShapePreset>> builtin_shapes() {
  auto group = [](std::string name, std::initializer_list<std::pair<const char*, std::string>> shapes) {
    Group<ShapePreset> g{std::move(name), {}};
    // A text that does not parse drops its shape from the group without a message, so after
    // changing an outline check that the shape is still listed.
    for (const auto& [n, text] : shapes)
      if (auto p = parse_shape_path(text)) g.items.push_back(ShapePreset{n, std::move(*p)});
    return g;
  };
  std::vector<Group<ShapePreset>> out;
  // The outlines are written for the 100 × 100 box and stored unfitted. The Ring shows a cut-out:
  // radius 50 less radius 32 leaves a band 18 wide.
  out.push_back(group(
      "Symbols",
      {{"Heart", "M 50 92 C 20 70 0 52 0 30 C 0 12 14 0 28 0 C 40 0 47 8 50 16 C 53 8 60 0 72 0 C 86 0 100 12 100 30 C 100 52 80 70 50 92 Z"},
       {"Star", star(5, 0.4)},
       {"Six-Point Star", star(6, 0.55)},
       {"Burst", star(16, 0.72)},
       {"Check Mark", "M 5 55 L 20 40 L 38 58 L 82 12 L 97 27 L 38 88 Z"},
       {"Cross", "M 20 5 L 50 35 L 80 5 L 95 20 L 65 50 L 95 80 L 80 95 L 50 65 L 20 95 L 5 80 L 35 50 L 5 20 Z"},
       {"Plus", "M 38 0 L 62 0 L 62 38 L 100 38 L 100 62 L 62 62 L 62 100 L 38 100 L 38 62 L 0 62 L 0 38 L 38 38 Z"},
       {"Ring", "O 50 50 50 ! O 50 50 32"},
       {"Lightning", "M 58 0 L 18 56 L 44 56 L 34 100 L 82 38 L 55 38 L 70 0 Z"},
       {"Diamond", "M 50 0 L 90 50 L 50 100 L 10 50 Z"}}));
  out.push_back(group("Arrows",
                      {{"Arrow Right", "M 0 35 L 55 35 L 55 15 L 100 50 L 55 85 L 55 65 L 0 65 Z"},
                       {"Arrow Left", "M 100 35 L 45 35 L 45 15 L 0 50 L 45 85 L 45 65 L 100 65 Z"},
                       {"Arrow Up", "M 35 100 L 35 45 L 15 45 L 50 0 L 85 45 L 65 45 L 65 100 Z"},
                       {"Arrow Down", "M 35 0 L 35 55 L 15 55 L 50 100 L 85 55 L 65 55 L 65 0 Z"},
                       {"Double Arrow", "M 0 50 L 25 20 L 25 38 L 75 38 L 75 20 L 100 50 L 75 80 L 75 62 L 25 62 L 25 80 Z"},
                       {"Chevron", "M 10 0 L 45 0 L 95 50 L 45 100 L 10 100 L 60 50 Z"},
                       {"Curved Arrow", "M 8 92 C 8 45 35 22 68 22 L 68 4 L 98 34 L 68 64 L 68 44 C 48 44 30 58 30 92 Z"}}));
  out.push_back(group(
      "Speech Bubbles",
      {{"Speech Bubble",
        "M 15 5 L 85 5 C 93 5 100 12 100 20 L 100 60 C 100 68 93 75 85 75 L 45 75 L 20 98 L 25 75 L 15 75 C 7 75 0 68 0 60 L 0 20 C 0 12 7 5 15 5 Z"},
       {"Round Bubble",
        "M 50 5 C 78 5 100 22 100 42 C 100 62 78 79 50 79 C 44 79 38 78 33 77 L 12 95 L 18 72 C 7 65 0 54 0 42 C 0 22 22 5 50 5 Z"},
       {"Thought Bubble",
        "M 50 5 C 78 5 100 20 100 38 C 100 56 78 71 50 71 C 22 71 0 56 0 38 C 0 20 22 5 50 5 Z O 22 82 8 O 9 95 5"},
       {"Shout Bubble", shout_bubble()}}));
  out.push_back(group(
      "Nature",
      {{"Leaf",
        "M 50 0 C 80 20 95 50 80 75 C 72 88 60 92 53 92 L 53 100 L 47 100 L 47 92 C 40 92 28 88 20 75 C 5 50 20 20 50 0 Z ! M 48.5 22 L 51.5 22 L 51.5 88 L 48.5 88 Z"},
       {"Sun", sun()},
       {"Crescent Moon", "O 45 50 45 ! O 66 40 38"},
       {"Cloud",
        "M 25 80 C 10 80 0 70 0 58 C 0 46 10 37 22 37 C 24 20 38 10 54 10 C 70 10 82 20 85 34 C 95 35 100 45 100 57 C 100 70 90 80 78 80 Z"},
       {"Raindrop", "M 50 0 C 60 25 85 45 85 68 C 85 87 69 100 50 100 C 31 100 15 87 15 68 C 15 45 40 25 50 0 Z"},
       {"Flower", flower()},
       {"Tree", "M 50 0 L 85 45 L 68 45 L 92 75 L 56 75 L 56 100 L 44 100 L 44 75 L 8 75 L 32 45 L 15 45 Z"}}));
  // Subpaths need not end where they began. The Rabbit's left ear starts at (34, 52) and ends at
  // (44, 50), so closing it adds an edge between the two points.
  out.push_back(group(
      "Animals",
      {{"Fish", "M 0 50 C 15 25 45 15 70 32 L 96 12 L 88 50 L 96 88 L 70 68 C 45 85 15 75 0 50 Z ! O 20 45 4"},
       {"Cat", "M 15 10 L 35 30 C 45 27 55 27 65 30 L 85 10 L 88 50 C 92 75 72 95 50 95 C 28 95 8 75 12 50 Z ! O 36 58 6 ! O 64 58 6"},
       {"Bird", "M 0 40 C 15 30 35 32 50 50 C 65 32 85 30 100 40 C 85 40 65 48 50 70 C 35 48 15 40 0 40 Z"},
       {"Butterfly",
        "M 50 30 C 40 5 5 0 5 25 C 5 45 30 50 45 50 C 25 55 10 75 25 90 C 38 100 48 80 50 65 C 52 80 62 100 75 90 C 90 75 75 55 55 50 C 70 50 95 45 95 25 C 95 0 60 5 50 30 Z"},
       {"Paw Print",
        "M 50 50 C 68 50 82 66 82 80 C 82 92 70 96 60 94 C 55 93 52 91 50 91 C 48 91 45 93 40 94 C 30 96 18 92 18 80 C 18 66 32 50 50 50 Z O 18 42 10 O 37 22 11 O 63 22 11 O 82 42 10"},
       {"Rabbit", "O 50 72 26 M 34 52 C 22 30 24 2 34 2 C 44 2 46 30 44 50 Z M 66 52 C 78 30 76 2 66 2 C 56 2 54 30 56 50 Z"}}));
  return out;
}

void install_shapes(engine::Installer& in) {
  using engine::commands::always;
  // List, new, edit and reset are bound without a condition because the library belongs to the
  // session; new_preset itself asks for a document where it needs one.
  in.bind("shape.presets.list", always, list);
  in.bind("shape.presets.place", engine::commands::has_doc, place)
      .own_words("shape.presets.place", {"preset"});
  // A path that is neither a record nor a text names the document's current path, or asks for one.
  in.bind("shape.presets.new", always, new_preset).own_words("shape.presets.new", {"path"});
  in.bind("shape.presets.edit", always, edit).own_words("shape.presets.edit", {"action"});
  in.bind("shape.presets.reset", always, reset);
}

}  // namespace ostrel::cmds::presets_cmds

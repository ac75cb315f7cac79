// The count tool: numbered markers in named, coloured count groups.

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "analysis_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::analysis {
namespace {

using doc::analysis::CountGroup;
using doc::analysis::Measurement;
using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

// New groups take their colour from this table by position, wrapping at the end, so the seventh
// group (position 6) is red again.
constexpr std::array<std::array<float, 3>, 6> PALETTE = {
    {{1.0f, 0.0f, 0.0f}, {0.0f, 0.6f, 1.0f}, {0.0f, 0.8f, 0.0f}, {1.0f, 0.6f, 0.0f}, {0.8f, 0.0f, 0.8f}, {1.0f, 1.0f, 0.0f}}};

color::Color rgb(float r, float g, float b) { return {color::ColorMode::Rgb, {r, g, b, 0}, 1}; }

// Builds an empty group for the zero-based slot it is about to take: position 2 gives "Count Group
// 3" and the green entry. After deletions a name can repeat; commands address groups by index, not
// by name.
CountGroup new_group(std::size_t position) {
  CountGroup group;
  group.name = fmt::format("Count Group {}", position + 1);
  const auto& c = PALETTE[position % PALETTE.size()];
  group.color = rgb(c[0], c[1], c[2]);
  return group;
}

// A non-negative whole JSON integer; anything else counts as absent.
std::optional<std::uint64_t> index_param(const Value& params, const char* key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return engine::params::non_negative(*v);
}

std::optional<geom::Point> point_param(const Value* v) {
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return std::nullopt;
  return geom::Point{(*v)[0].get<double>(), (*v)[1].get<double>()};
}

// Red is only the fallback handed to the lookup. Callers first test that `color` is present, so a
// group whose colour is not mentioned keeps the one it has.
color::Color color_param(const Value& params) {
  const auto c = engine::params::color_param(params, "color", {1, 0, 0, 1});
  return rgb(c[0], c[1], c[2]);
}

// Keeps three outcomes apart: an absent or null key gives an empty optional, meaning leave the
// size alone; a whole number is pulled into lo..hi; anything else is an error. With 1..=10, 25
// becomes 10 and 3.0 becomes 3, while 2.5 and -1 are refused.
EngineResult<std::optional<std::uint32_t>> whole_size(std::string_view id, const Value& params, const char* key,
                                                      std::uint32_t lo, std::uint32_t hi) {
  const Value* v = member(params, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number() && !v->is_number_float()) {
    // The clamp works on the 64-bit value before the narrowing cast; casting first would turn
    // 4294967297 into 1 instead of the upper limit. A negative integer falls through to the error
    // below.
    if (const auto n = engine::params::non_negative(*v)) return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, lo, hi));
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    // NaN fails the first comparison, but infinity equals its own floor and so needs the isfinite
    // test. Clamping as a double keeps the cast within the range of uint32_t, even for 1e12.
    if (d >= 0 && std::floor(d) == d && std::isfinite(d)) return static_cast<std::uint32_t>(std::clamp<double>(d, lo, hi));
  }
  return fail(bad(id, fmt::format("`{}` = {} must be a whole number ({}..={})", key, engine::params::compact(*v), lo, hi)));
}

// Which group a command means: "group", else the active one; none past the end of the list.
std::optional<std::size_t> group_of(const Measurement& m, const Value& params) {
  // With no groups even index 0 fails the bounds test below, so callers need no separate check for
  // an empty list.
  const std::uint64_t g = index_param(params, "group").value_or(m.active_count_group);
  if (g >= m.count_groups.size()) return std::nullopt;
  return static_cast<std::size_t>(g);
}

// Positions in count_groups and in that group's points, good only until either list changes.
struct Marker {
  std::size_t group = 0;
  std::size_t index = 0;
};

// Finds one marker in either of two ways. `index` addresses it within the given or active group,
// hidden or not, and wins if both forms are passed. Otherwise `x`/`y` picks the nearest marker
// within `radius` among the visible groups; there an absent `group` means search them all, not the
// active one.
EngineResult<Marker> locate(const Measurement& m, std::string_view id, const Value& params) {
  if (const auto index = index_param(params, "index")) {
    const auto group = group_of(m, params);
    if (!group) return fail(bad(id, "no such count group"));
    if (*index >= m.count_groups[*group].points.size()) return fail(bad(id, fmt::format("no marker {}", *index)));
    return Marker{*group, static_cast<std::size_t>(*index)};
  }
  const Value* x = member(params, "x");
  const Value* y = member(params, "y");
  if (!x || !y || !x->is_number() || !y->is_number()) return fail(bad(id, "pass `index` or `x`/`y`"));
  const Value* r = member(params, "radius");
  const double radius = r && r->is_number() ? r->get<double>() : 6.0;
  const std::optional<std::uint64_t> only = index_param(params, "group");
  std::optional<Marker> chosen;
  double best = 0;
  for (std::size_t g = 0; g < m.count_groups.size(); ++g) {
    const CountGroup& group = m.count_groups[g];
    if (!group.visible || (only && *only != g)) continue;
    for (std::size_t k = 0; k < group.points.size(); ++k) {
      const double d = std::hypot(group.points[k].x - x->get<double>(), group.points[k].y - y->get<double>());
      // The radius is inclusive, and the strict comparison keeps the earlier marker on a tie:
      // distances 5, 3, 3 choose the second. `chosen` is tested too because `best` starts at 0,
      // which no distance could beat.
      if (d <= radius && (!chosen || d < best)) {
        chosen = Marker{g, k};
        best = d;
      }
    }
  }
  if (!chosen) return fail(EngineError::failed("no count marker there"));
  return *chosen;
}

// One count change as a step; the groups' view of the document after it.
EngineResult<Value> count_edit(Session& session, std::string_view label,
                               base::FunctionRef<EngineResult<void>(Measurement&)> change) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  // The callbacks passed in do their checks before their first write, so one that fails has left
  // the groups untouched.
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) { return change(d.measurement); });
  if (!done) return fail(std::move(done.error()));
  return count_json(session.active_doc()->document().measurement);
}

}  // namespace

// This is the reply of the count commands and also a part of analysis_info. Hidden groups are
// listed and included in `total`.
Value count_json(const Measurement& m) {
  Value groups = Value::array();
  std::size_t total = 0;
  for (const CountGroup& g : m.count_groups) {
    Value points = Value::array();
    for (const geom::Point& p : g.points) points.push_back(Value::array({p.x, p.y}));
    const auto c = g.color.to_rgb();
    groups.push_back(Value{{"color", Value::array({double{c[0]}, double{c[1]}, double{c[2]}})},
                           {"count", g.points.size()},
                           {"labelSize", g.label_size},
                           {"markerSize", g.marker_size},
                           {"name", g.name},
                           {"points", std::move(points)},
                           {"visible", g.visible}});
    total += g.points.size();
  }
  return Value{{"activeGroup", m.active_count_group}, {"groups", std::move(groups)}, {"total", total}};
}

EngineResult<Value> count_tool(Session& session, const Value&) {
  auto found = active_document(session);
  if (!found) return fail(std::move(found.error()));
  return count_json((*found)->measurement);
}

EngineResult<Value> count_add(Session& session, const Value& params) {
  constexpr std::string_view ID = "count.add";
  std::optional<geom::Point> at;
  const Value* x = member(params, "x");
  const Value* y = member(params, "y");
  if (x && y && x->is_number() && y->is_number()) {
    at = geom::Point{x->get<double>(), y->get<double>()};
  } else {
    at = point_param(member(params, "point"));
  }
  if (!at) return fail(bad(ID, "pass `x` and `y`"));
  if (!std::isfinite(at->x) || !std::isfinite(at->y)) return fail(bad(ID, "coordinates must be finite"));
  std::size_t number = 0;
  auto out = count_edit(session, "Count", [&](Measurement& m) -> EngineResult<void> {
    // The first marker creates its own group within the same step. This also guarantees that
    // size() - 1 below does not wrap round.
    if (m.count_groups.empty()) {
      m.count_groups.push_back(new_group(0));
      m.active_count_group = 0;
    }
    const std::uint64_t wanted = index_param(params, "group").value_or(m.active_count_group);
    // Unlike group_of, an index past the end is not an error but lands in the last group: 9 with
    // three groups means group 2.
    CountGroup& group = m.count_groups[std::min<std::uint64_t>(wanted, m.count_groups.size() - 1)];
    group.points.push_back(*at);
    // The one-based number of the new marker within its group, carried out of the callback by
    // reference and added to the reply once the edit has succeeded.
    number = group.points.size();
    return {};
  });
  if (out) (*out)["number"] = number;
  return out;
}

EngineResult<Value> count_remove(Session& session, const Value& params) {
  return count_edit(session, "Count", [&](Measurement& m) -> EngineResult<void> {
    auto marker = locate(m, "count.remove", params);
    if (!marker) return fail(std::move(marker.error()));
    auto& points = m.count_groups[marker->group].points;
    // Later markers in the group close up, so their indices drop by one: removing index 1 of four
    // turns the old index 2 into 1.
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(marker->index));
    return {};
  });
}

EngineResult<Value> count_move(Session& session, const Value& params) {
  const std::optional<geom::Point> to = point_param(member(params, "to"));
  if (!to) return fail(bad("count.move", "pass `to`: [x, y]"));
  return count_edit(session, "Count", [&](Measurement& m) -> EngineResult<void> {
    auto marker = locate(m, "count.move", params);
    if (!marker) return fail(std::move(marker.error()));
    m.count_groups[marker->group].points[marker->index] = *to;
    return {};
  });
}

EngineResult<Value> count_clear(Session& session, const Value& params) {
  return count_edit(session, "Clear Count", [&](Measurement& m) -> EngineResult<void> {
    // "all" empties every group, hidden ones included, but the groups themselves stay with their
    // names, colours and sizes.
    if (const Value* g = member(params, "group"); g && *g == "all") {
      for (CountGroup& group : m.count_groups) group.points.clear();
      return {};
    }
    const auto group = group_of(m, params);
    if (!group) return fail(bad("count.clear", "no such count group"));
    m.count_groups[*group].points.clear();
    return {};
  });
}

EngineResult<Value> count_new_group(Session& session, const Value& params) {
  return count_edit(session, "New Count Group", [&](Measurement& m) -> EngineResult<void> {
    CountGroup group = new_group(m.count_groups.size());
    if (const Value* name = member(params, "name"); name && name->is_string()) group.name = name->get<std::string>();
    if (member(params, "color")) group.color = color_param(params);
    m.count_groups.push_back(std::move(group));
    m.active_count_group = m.count_groups.size() - 1;
    return {};
  });
}

EngineResult<Value> count_delete_group(Session& session, const Value& params) {
  return count_edit(session, "Delete Count Group", [&](Measurement& m) -> EngineResult<void> {
    const auto group = group_of(m, params);
    if (!group) return fail(bad("count.deleteGroup", "no such count group"));
    m.count_groups.erase(m.count_groups.begin() + static_cast<std::ptrdiff_t>(*group));
    // Keeps the active index inside the shortened list: deleting the last of three groups while it
    // is active takes the index from 2 to 1. An empty list needs its own case because size() - 1
    // would wrap.
    m.active_count_group = m.count_groups.empty() ? 0 : std::min<std::uint64_t>(m.active_count_group, m.count_groups.size() - 1);
    return {};
  });
}

EngineResult<Value> count_set_group(Session& session, const Value& params) {
  constexpr std::string_view ID = "count.setGroup";
  auto found = active_document(session);
  if (!found) return fail(std::move(found.error()));
  const Measurement& m = (*found)->measurement;
  const auto index = group_of(m, params);
  if (!index) return fail(bad(ID, "no such count group"));
  // Changes are collected on a copy, so a bad size returns an error with the document untouched,
  // and the copy can be compared with the stored group to see whether an edit is needed.
  CountGroup group = m.count_groups[*index];
  if (const Value* name = member(params, "name"); name && name->is_string()) group.name = name->get<std::string>();
  if (member(params, "color")) group.color = color_param(params);
  auto marker = whole_size(ID, params, "markerSize", 1, 10);
  if (!marker) return fail(std::move(marker.error()));
  auto label = whole_size(ID, params, "labelSize", 8, 72);
  if (!label) return fail(std::move(label.error()));
  if (*marker) group.marker_size = **marker;
  if (*label) group.label_size = **label;
  if (const Value* v = member(params, "visible"); v && v->is_boolean()) group.visible = v->get<bool>();
  const Value* active = member(params, "active");
  // Passing nothing but `group` is a plain selection: {"group": 2} activates group 2, while
  // {"group": 2, "name": "A"} renames it and leaves the active group alone. A boolean `active`
  // overrides this rule.
  const bool activate = active && active->is_boolean() ? active->get<bool>()
                                                       : params.is_object() && params.size() == 1 && engine::params::has(params, "group");
  // Repeating a call that would change nothing returns the current state without going through
  // count_edit.
  if (group == m.count_groups[*index] && (!activate || m.active_count_group == *index)) return count_json(m);
  return count_edit(session, "Count Group Options", [&](Measurement& changed) -> EngineResult<void> {
    changed.count_groups[*index] = group;
    if (activate) changed.active_count_group = *index;
    return {};
  });
}

}  // namespace ostrel::cmds::analysis

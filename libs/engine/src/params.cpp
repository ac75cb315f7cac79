/*
 * Turns loosely typed JSON command parameters into engine values such as layer ids, integers,
 * colours, blend modes and paths. The layer, colour and integer readers fetch their value through
 * member, which also reports the lookup to param_census, so a direct find on the object would go
 * unrecorded there. Readers that return an EngineResult refuse bad input with a message, while
 * those that return an optional or take a fallback absorb it silently. The session and the
 * document are only read.
 */
#include "ostrel/engine/params.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "param_census.hpp"

namespace ostrel::engine::params {
namespace {

using base::json::Value;
using commands::layer_listing;
using commands::lower_case;


// Half away from zero, clamped to the signed 64-bit range; nothing for NaN and infinities.
std::optional<std::int64_t> rounded(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  return base::saturating_cast<std::int64_t>(std::round(d));
}

// The integer value of a JSON number as int_param reads it.
std::optional<std::int64_t> integer_of(const Value& v) {
  // Tested before is_number_integer, which is also true for unsigned values. Up to
  // 9223372036854775807 the cast is exact; above that it would turn negative, so the value goes
  // through a double and is clamped: 18446744073709551615 gives 9223372036854775807.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return rounded(static_cast<double>(u));
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return rounded(v.get<double>());
  return std::nullopt;
}

// Gives 0 to 15, or -1 for a character that is no hex digit; parse_hex relies on the negative
// value to reject the text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops spaces, hyphens, underscores and parentheses and lowers ASCII letters, so "Linear Dodge
// (Add)" and "linear_dodge_add" both become "lineardodgeadd".
std::string normalised_blend(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '_' || c == '(' || c == ')') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

// The pointer is borrowed from params and dies with it. It is null for a missing key or a
// non-object, but not for a key holding JSON null, which callers have to test for themselves.
const Value* member(const Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  const Value* found = it == params.end() ? nullptr : &*it;
  // Noted after the search and for misses too, with a null pointer; only a non-object returns
  // before this.
  param_census::note(params, key, found);
  return found;
}

// A key holding JSON null counts as present, and the question itself is noted in the census as a
// lookup.
bool has(const Value& params, std::string_view key) { return member(params, key) != nullptr; }

// For callers that iterate over the object and so bypass member: one note covers the whole object,
// and the same reference comes back.
const Value& every_member(const Value& params) {
  param_census::note_all(params);
  return params;
}

void reads_as_params(const Value& copy, const Value& params) { param_census::track_copy(copy, params); }

// Erasing an absent key does nothing, yet the census is told in either case. A pointer that member
// gave for this key is dangling afterwards.
void drop(Value& copy, std::string_view key) {
  if (copy.is_object()) copy.erase(std::string(key));
  param_census::drop(copy, key);
}

std::string compact(const Value& v) {
  // A value from outside is repeated within the bound every refusal keeps to.
  return base::echoed(v.dump(-1, ' ', false, Value::error_handler_t::replace));
}

// Accepts integers only and never rounds: 7 passes, while -1, 7.0 and "7" give nothing.
// integer_of, by contrast, would read 7.0 as 7.
std::optional<std::uint64_t> non_negative(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

EngineError bad(std::string_view id, std::string_view message) {
  return EngineError::invalid_params(std::string(id), std::string(message));
}

// Success with an empty optional means that no layer was given (absent or null), which layer_param
// takes as leave to use the active one.
EngineResult<std::optional<doc::LayerId>> explicit_layer(const Session& session, const Value& params) {
  const Value* v = member(params, "layer");
  if (!v || v->is_null()) return std::optional<doc::LayerId>{};
  if (v->is_number()) {
    // A numeric id is passed on without checking that such a layer exists, and needs no open
    // document; only names do.
    if (const auto n = non_negative(*v)) return std::optional<doc::LayerId>{doc::LayerId{*n}};
    return fail(EngineError::failed(fmt::format("layer id {} is not a non-negative integer", compact(*v))));
  }
  if (!v->is_string()) {
    return fail(EngineError::failed(fmt::format("`layer` must be an id or a name, not {}", compact(*v))));
  }
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const std::string& name = v->get_ref<const std::string&>();
  const std::vector<doc::WalkEntry> walk = document.walk();
  // From the end of the walk: of two layers of one name the upper one wins.
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    if (it->layer->name == name) return std::optional<doc::LayerId>{it->layer->id};
  }
  // The looser pass runs only after the exact one has failed, so "Sky" finds the layer "Sky" even
  // if a layer "sky" lies above it.
  const std::string wanted = lower_case(name);
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    if (lower_case(it->layer->name) == wanted) return std::optional<doc::LayerId>{it->layer->id};
  }
  return fail(
      EngineError::failed(fmt::format("no layer named \"{}\"; {}", base::echoed(name), layer_listing(document.layers))));
}

// An empty key asks for the default: the preset's pattern if the session still lists it, else the
// first in the list, else nothing. With a key, the active document's patterns are searched before
// the session's, so the document's own wins.
std::optional<doc::Pattern> find_pattern(const Session& session, std::string_view key) {
  if (key.empty()) {
    if (session.presets().pattern) {
      for (const doc::Pattern& p : session.patterns()) {
        if (p.id == *session.presets().pattern) return p;
      }
    }
    if (session.patterns().empty()) return std::nullopt;
    return session.patterns().front();
  }
  if (const DocState* state = session.active_doc()) {
    if (const doc::Pattern* p = doc::Pattern::find(state->document().patterns, key, key)) return *p;
  }
  if (const doc::Pattern* p = doc::Pattern::find(session.patterns(), key, key)) return *p;
  return std::nullopt;
}

std::optional<doc::vector::Path> current_path(const doc::Document& document,
                                              std::optional<doc::LayerId> active,
                                              std::optional<std::string_view> name) {
  // A name restricts the search to that one path, without falling back. "work" always means the
  // work path, so a saved path of that name is not reachable here.
  if (name) {
    std::optional<doc::vector::Path> found;
    if (*name == "work") {
      found = document.work_path;
    } else {
      const auto it = std::ranges::find_if(document.paths,
                                           [&](const doc::vector::NamedPath& p) { return p.name == *name; });
      if (it != document.paths.end()) found = it->path;
    }
    // A path without subpaths counts as absent.
    return found && !found->subpaths.empty() ? found : std::nullopt;
  }
  // Without a name the first non-empty candidate wins: work path, the active layer's shape, its
  // vector mask, then the last saved path. Earlier saved paths are not tried.
  if (document.work_path && !document.work_path->subpaths.empty()) return document.work_path;
  if (const doc::Layer* layer = active ? document.layer(*active) : nullptr) {
    if (const auto* shape = layer->content.shape(); shape && !shape->path.subpaths.empty())
      return shape->path;
    if (layer->vector_mask && !layer->vector_mask->path.subpaths.empty()) return layer->vector_mask->path;
  }
  if (!document.paths.empty() && !document.paths.back().path.subpaths.empty())
    return document.paths.back().path;
  return std::nullopt;
}


EngineResult<doc::LayerId> layer_param(const Session& session, const Value& params) {
  auto given = explicit_layer(session, params);
  // A bad `layer` is an error and does not fall back, or a mistyped name would send the command to
  // the active layer.
  if (!given) return fail(std::move(given.error()));
  if (*given) return **given;
  const DocState* state = session.active_doc();
  if (state && state->active) return *state->active;
  return fail(EngineError::failed("no active layer"));
}

// "#FF8000" gives 255/255 = 1, 128/255 = about 0.502, 0 and the preset alpha of 1; eight digits
// set alpha as well. Any other length or a single bad digit voids the whole text.
std::optional<ColorValue> parse_hex(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  ColorValue out{0, 0, 0, 1};
  for (std::size_t k = 0; k < text.size() / 2; ++k) {
    const int hi = hex_digit(text[2 * k]);
    const int lo = hex_digit(text[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

// Unreadable text, arrays shorter than three and other types all yield the fallback, with no error
// for the caller to see.
ColorValue color_param(const Value& params, std::string_view key, const ColorValue& fallback) {
  const Value* v = member(params, key);
  if (!v) return fallback;
  if (v->is_string()) return parse_hex(v->get_ref<const std::string&>()).value_or(fallback);
  if (!v->is_array() || v->size() < 3) return fallback;
  ColorValue out{0, 0, 0, 1};
  // Elements past the fourth are ignored, and three leave alpha at 1: [1, "x", 0] reads as 1, 0,
  // 0, 1.
  const std::size_t n = v->size() < 4 ? v->size() : 4;
  for (std::size_t k = 0; k < n; ++k) {
    const Value& e = (*v)[k];
    // Taken as given: no scaling and no clamping.
    out[k] = e.is_number() ? static_cast<float>(e.get<double>()) : 0.0f;
  }
  return out;
}

ColorValue document_color(const doc::Document& document, const ColorValue& color) {
  return doc::color_intake(document).rgba(color);
}

color::SampleSpace pattern_target(const doc::Document& document, const Value& params) {
  // An edit aimed at anything but layer pixels gets a default-constructed space instead of the
  // document's.
  if (channel_view::target_of(params).kind != channel_view::EditTarget::Kind::Pixels) return {};
  return doc::sample_space(document);
}

std::optional<color::blend::BlendMode> blend_from_str(std::string_view text) {
  const std::string wanted = normalised_blend(text);
  const auto& names = base::EnumNames<color::blend::BlendMode>::names;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The position in the names table is taken as the enumerator's value, so the table must follow
    // the enum from 0 without gaps.
    const auto mode = static_cast<color::blend::BlendMode>(k);
    if (normalised_blend(color::blend::label(mode)) == wanted || normalised_blend(names[k]) == wanted)
      return mode;
  }
  return std::nullopt;
}

// A missing key and a non-numeric value both give nothing; fractions are rounded, so 2.5 reads as
// 3.
std::optional<std::int64_t> int_param(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v) return std::nullopt;
  return integer_of(*v);
}

EngineResult<std::optional<std::int32_t>> int_i32(std::string_view id, const Value& params,
                                                  std::string_view key) {
  const auto n = int_param(params, key);
  if (!n) return std::optional<std::int32_t>{};
  // Checked on the rounded 64-bit value, so 2147483647.4 passes and 2147483648 is refused. An
  // absent or non-numeric value is a success with an empty optional.
  if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
    return fail(bad(id, fmt::format("`{}` = {} is outside the 32-bit coordinate range", key, *n)));
  }
  return std::optional<std::int32_t>{static_cast<std::int32_t>(*n)};
}

// Stricter than int_i32: ids are not rounded, so 7.0 is refused, as are negative numbers and
// non-numbers.
EngineResult<std::uint32_t> u32_id(std::string_view id, std::string_view key, const Value& value) {
  const auto n = non_negative(value);
  if (n && *n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*n);
  return fail(bad(id, fmt::format("`{}` = {} is not a valid id (0..={})", key, compact(value),
                                  std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace ostrel::engine::params

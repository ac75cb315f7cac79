/*
 * Turns JSON command parameters into typed values and tells whether a command can run on the
 * active layer. The small readers answer a missing and a mistyped value alike with nullopt, so a
 * caller that must refuse a wrong type has to look at the member itself; `coords` instead
 * separates absent from malformed. The shape predicates share `active_shape` and hand its reason
 * on unchanged, adding their own test only once a shape is found.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

EngineError bad(std::string_view id, std::string_view message) {
  return engine::params::bad(id, message);
}

std::optional<double> f64p(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::array<double, 2>> nums(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return std::nullopt;
  return std::array<double, 2>{(*v)[0].get<double>(), (*v)[1].get<double>()};
}

// An absent key is a success holding nullopt, while a key that is present but malformed is an
// error, so callers test the result first and the optional second. The error is worded for
// `path.transform` whoever calls.
EngineResult<std::optional<std::vector<double>>> coords(const Value& params, std::string_view key, std::size_t n) {
  const Value* v = engine::params::member(params, key);
  if (!v) return std::nullopt;
  const auto refuse = [&] {
    return fail(bad("path.transform",
                    fmt::format("`{}` must hold {} finite numbers with magnitude at most 1000000", key, n)));
  };
  if (!v->is_array()) return refuse();
  // One level of nesting: [[x0, y0], [x1, y1]] reads as [x0, y0, x1, y1], but only when every element
  // is an array, so that a mix is refused rather than half flattened.
  const bool nested = !v->empty() && std::ranges::all_of(*v, [](const Value& e) { return e.is_array(); });
  std::vector<double> out;
  const auto take = [&](const Value& e) {
    if (!e.is_number()) return false;
    const double d = e.get<double>();
    if (!std::isfinite(d) || std::abs(d) > 1'000'000.0) return false;
    out.push_back(d);
    return true;
  };
  // Only the total is compared with `n`, not the length of the inner lists. With n = 8, four pairs
  // and eight plain numbers both pass; three pairs give 6 and are refused.
  for (const Value& e : *v) {
    if (nested) {
      for (const Value& inner : e) {
        if (!take(inner)) return refuse();
      }
    } else if (!take(e)) {
      return refuse();
    }
  }
  if (out.size() != n) return refuse();
  return std::optional<std::vector<double>>(std::move(out));
}

// Works on a copy, so the caller's parameters stay as they were. Parameters that are not an object
// start from an empty one, and a value already under `key` is replaced.
Value with(const Value& params, std::string_view key, Value value) {
  Value out = params.is_object() ? params : Value::object();
  engine::params::reads_as_params(out, params);
  out[std::string(key)] = std::move(value);
  return out;
}

// Components are clamped before scaling, so values outside 0..1 still give two digits: 1.7 becomes
// ff and 0.5 becomes 80 (127.5 rounds to 128). Alpha is written only below 1, which makes the
// result six or eight digits long.
std::string hex(const color::Color& color) {
  const std::array<float, 3> rgb = color.to_rgb();
  const auto byte = [](float v) {
    const double c = std::clamp(static_cast<double>(v), 0.0, 1.0);
    return std::min(255, static_cast<int>(std::round(c * 255.0)));
  };
  std::string out = fmt::format("#{:02x}{:02x}{:02x}", byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
  if (color.alpha < 1.0f) out += fmt::format("{:02x}", byte(color.alpha));
  return out;
}

// A `layer` that is not a non-negative integer is not refused here but falls through to the active
// layer. An id that is given is returned without looking it up, so the caller must cope with one
// that names no layer.
EngineResult<doc::LayerId> layer_id(const engine::Session& session, const Value& params) {
  if (const Value* v = engine::params::member(params, "layer")) {
    if (const std::optional<std::uint64_t> id = engine::params::non_negative(*v)) return doc::LayerId{*id};
  }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return *state->active;
}

std::optional<std::string> name_param(const Value& params) {
  const Value* v = engine::params::member(params, "name");
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// No name at all, an empty one and "Work Path" mean the work path, as does "work" in any mix of
// ASCII capitals. "Work path" has nine characters and is not the exact phrase, so it names a saved
// path.
bool is_work_name(const std::optional<std::string>& name) {
  if (!name || name->empty() || *name == "Work Path") return true;
  if (name->size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = (*name)[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != "work"[i]) return false;
  }
  return true;
}

// ---- Enabled predicates ----

std::expected<const doc::vector::ShapeLayer*, std::string> active_shape(const engine::Session& session) {
  auto id = engine::active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  // The document and the layer are dereferenced untested, relying on `active_layer_of` having
  // succeeded just above. The pointer returned leads into the session's current document, so it
  // must not be kept across an edit.
  const doc::vector::ShapeLayer* shape = session.active_doc()->document().layer(*id)->content.shape();
  if (!shape) return std::unexpected(std::string("active layer is not a shape layer"));
  return shape;
}

Reason has_shape_fill(const engine::Session& session) {
  auto shape = active_shape(session);
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (!(*shape)->fill) return std::unexpected(std::string("shape has no fill"));
  return {};
}

Reason has_shape_stroke(const engine::Session& session) {
  auto shape = active_shape(session);
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (!(*shape)->stroke) return std::unexpected(std::string("shape has no stroke"));
  return {};
}

// The shape need not have a fill of its own, unlike in `has_shape_fill`; an active shape and a
// copied fill are enough.
Reason can_paste_shape_fill(const engine::Session& session) {
  auto shape = active_shape(session);
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (!session.copied_shape_fill) return std::unexpected(std::string("no shape fill copied"));
  return {};
}

Reason can_paste_shape_stroke(const engine::Session& session) {
  auto shape = active_shape(session);
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (!session.copied_shape_stroke) return std::unexpected(std::string("no shape stroke copied"));
  return {};
}

}  // namespace ostrel::cmds::vector_cmds

/*
 * Carries out the commands on open documents: creating, closing, activating and moving them,
 * listing the commands, reading a composite pixel and inspecting. Handlers take the session and a
 * JSON parameter value and return a JSON reply or an error, so a refused call reports its reason
 * as a value. Creating a document is the longest path: check_new_params vets the parameters, small
 * readers with defaults turn them into values, the memory cost is admitted, and then the document
 * is built and handed to the session. Documents are addressed by their index in `session.docs`,
 * which handlers check against the current size before use.
 */
#include "document_cmds.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::document_cmds {

using namespace engine;

namespace {

using base::json::Value;
using params::member;

constexpr std::string_view FILE_NEW = "file.new";
constexpr std::string_view PIXEL = "document.pixel";
constexpr std::string_view DOCUMENT_INSPECT = "document.inspect";
constexpr std::uint32_t MAX_SIDE = doc::MAX_CANVAS_SIDE;
constexpr double MAX_RESOLUTION = 30000;


// A document index: a non-negative JSON integer. Floats, negatives, strings and null are none.
std::optional<std::uint64_t> index_of(const Value* v) {
  // A null pointer stands for an absent member, so callers can pass the result of `member`
  // straight in.
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A non-negative integer can also be stored as signed, for instance when the value was built in
  // C++ from an int, so the sign is tested too. 2.0 is a float and gives none.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One optional '#', then hex digits only, that parse_hex reads in full.
bool valid_hex(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  // With one '#' already removed, a second one fails here, as in "##fff". The length is left for
  // parse_hex to judge.
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return params::parse_hex(text).has_value();
}

// Fractions pass: a width of 1.5 is accepted here and later rounded to 2 by `side`. The finite
// test also turns away NaN.
bool within(const Value& v, double max) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && d >= 1 && d <= max;
}

EngineError new_bad(std::string_view message) {
  return params::bad(FILE_NEW, message);
}

EngineError must_be(std::string_view key, std::string_view expectation) {
  return new_bad(fmt::format("`{}` must be {}", key, expectation));
}

// Reads a canvas side as a whole number in 1..=MAX_SIDE, using the fallback for a missing,
// non-numeric or non-finite value. It clamps where check_new_params refuses, so the result is in
// range even by itself.
std::uint32_t side(const Value& params, std::string_view key, std::uint32_t fallback) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return fallback;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // The minimum is taken in 64 bits before narrowing; cast first, 4294967301 would become 5.
    return u == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(u, MAX_SIDE));
  }
  const double d = v->get<double>();
  if (!std::isfinite(d)) return fallback;
  // Rounding comes before the clamp, so 0.4 rounds to 0 and is then raised to 1. Signed integers
  // take this path as well, and a negative one also ends at 1.
  const double r = std::clamp(std::round(d), 1.0, static_cast<double>(MAX_SIDE));
  return static_cast<std::uint32_t>(r);
}

color::SampleType depth_of(const Value& params) {
  const Value* v = member(params, "depth");
  if (!v || !v->is_number_integer()) return color::SampleType::U8;
  // The sign has to be settled before the unsigned read below, where -1 would wrap to a huge
  // number.
  const bool negative = !v->is_number_unsigned() && v->get<std::int64_t>() < 0;
  if (negative) return color::SampleType::U8;
  const auto n = v->get<std::uint64_t>();
  return n == 16 ? color::SampleType::U16 : n == 32 ? color::SampleType::F32 : color::SampleType::U8;
}

// RGB fills three of the four component slots; the fourth stays 0 and alpha is kept apart from
// them.
color::Color rgb(float r, float g, float b, float alpha) {
  return color::Color{color::ColorMode::Rgb, {r, g, b, 0}, alpha};
}

// The coordinate of "document.pixel": anything but a number reads as 0; the value must fit 32 bits.
EngineResult<std::int32_t> coordinate(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return 0;
  std::int64_t n = 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Values too large for the signed type are pinned to its maximum, which the 32-bit test below
    // refuses. A plain cast would turn 18446744073709551615 into -1, a coordinate that passes.
    n = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? static_cast<std::int64_t>(u)
            : std::numeric_limits<std::int64_t>::max();
  } else if (v->is_number_integer()) {
    n = v->get<std::int64_t>();
  } else {
    const double d = v->get<double>();
    // Halves round away from zero, so 2.5 reads as 3 and -2.5 as -3. A huge value such as 1e30
    // saturates and then fails the range test instead of overflowing the conversion.
    n = std::isfinite(d) ? base::saturating_cast<std::int64_t>(std::round(d)) : 0;
  }
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    return fail(params::bad(PIXEL, fmt::format("{} must fit in 32 bits", key)));
  return static_cast<std::int32_t>(n);
}

}  // namespace

// Matches exact lowercase names, so "RGB" gives none. check_new_params and new_document both go
// through here, which keeps the accepted names and the resulting modes in step.
std::optional<color::ColorMode> color_mode(std::string_view text) {
  if (text == "rgb") return color::ColorMode::Rgb;
  if (text == "gray" || text == "grayscale") return color::ColorMode::Grayscale;
  if (text == "cmyk") return color::ColorMode::Cmyk;
  if (text == "lab") return color::ColorMode::Lab;
  return std::nullopt;
}

// Reads `backgroundColor` as an opaque colour, or takes the fallback when it is absent. `id` names
// the command that an error is reported under.
EngineResult<Rgba> background_color(const Value& params, const Rgba& fallback, std::string_view id) {
  const Value* v = member(params, "backgroundColor");
  // The fallback's own alpha is dropped: the result is opaque whichever source it comes from.
  if (!v) return Rgba{fallback[0], fallback[1], fallback[2], 1};
  auto refuse = [&] { return fail(params::bad(id, "`backgroundColor` must be [r,g,b] in 0..1")); };
  if (!v->is_array() || v->size() != 3) return refuse();
  Rgba out{0, 0, 0, 1};
  for (std::size_t k = 0; k < 3; ++k) {
    const Value& e = (*v)[k];
    if (!e.is_number()) return refuse();
    const double d = e.get<double>();
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(d >= 0 && d <= 1)) return refuse();
    out[k] = static_cast<float>(d);
  }
  return out;
}

// Checks the parameters of "file.new" without changing anything. Null means no parameters and
// passes; otherwise the first bad member in key order is reported, so {"width":0,"depth":7}
// complains about `depth`.
EngineResult<void> check_new_params(const Session& session, const Value& params) {
  if (params.is_null()) return {};
  if (!params.is_object()) return fail(new_bad("params must be a JSON object"));
  // Object members come in ascending key order, which is the order of the checks.
  for (auto it = params.begin(); it != params.end(); ++it) {
    const std::string& key = it.key();
    const Value& v = it.value();
    if (key == "width" || key == "height") {
      if (!within(v, MAX_SIDE)) return fail(must_be(key, fmt::format("a number within 1..={}", MAX_SIDE)));
    } else if (key == "resolution") {
      if (!within(v, MAX_RESOLUTION))
        return fail(
            must_be(key, fmt::format("a number within 1..={}", static_cast<std::uint32_t>(MAX_RESOLUTION))));
    } else if (key == "depth") {
      const auto n = index_of(&v);
      // index_of accepts integers only, so 16.0 is refused although it equals 16.
      if (!n || (*n != 8 && *n != 16 && *n != 32)) return fail(must_be(key, "8, 16 or 32"));
    } else if (key == "mode") {
      if (!v.is_string() || !color_mode(v.get_ref<const std::string&>()))
        return fail(must_be(key, "rgb, gray, grayscale, cmyk or lab"));
    } else if (key == "name") {
      if (!v.is_string()) return fail(must_be(key, "a string"));
    } else if (key == "background") {
      const bool named =
          v.is_string() && (v == "white" || v == "black" || v == "transparent" || v == "backgroundColor" ||
                            valid_hex(v.get_ref<const std::string&>()));
      if (!named)
        return fail(must_be(key, "white, black, transparent, backgroundColor or a valid hex colour"));
    } else if (key == "backgroundColor") {
      // The colour is checked whenever it is given, even if `background` names another fill.
      if (auto c = background_color(params, session.tools.background, FILE_NEW); !c) return fail(c.error());
    } else {
      const engine::CommandSpec* spec = engine::commands::find(FILE_NEW);
      // The key comes from the caller, so it goes through `echoed` before it enters the message.
      // The suggestion is added when the command's spec is found.
      return fail(new_bad(fmt::format("unknown parameter `{}`", base::echoed(key)) +
                          (spec ? engine::commands::nearest_parameter(*spec, key) : "")));
    }
  }
  const Value* background = member(params, "background");
  if (background && *background == "backgroundColor") {
    if (auto c = background_color(params, session.tools.background, FILE_NEW); !c) return fail(c.error());
  }
  return {};
}

// Builds a document from checked parameters, adds it to the session and replies with its index.
// The session gains nothing until the add near the end, so an earlier refusal leaves its documents
// as they were.
EngineResult<Value> new_document(Session& session, const Value& params) {
  if (auto valid = check_new_params(session, params); !valid) return fail(valid.error());
  const std::uint32_t width = side(params, "width", 1920);
  const std::uint32_t height = side(params, "height", 1080);
  const Value* mode_v = member(params, "mode");
  const color::ColorMode mode =
      mode_v && mode_v->is_string()
          ? color_mode(mode_v->get_ref<const std::string&>()).value_or(color::ColorMode::Rgb)
          : color::ColorMode::Rgb;
  const color::SampleType depth = depth_of(params);
  const Value* name_v = member(params, "name");
  std::string name = name_v && name_v->is_string() ? name_v->get<std::string>() : std::string("Untitled");
  float resolution = doc::DEFAULT_RESOLUTION;
  const Value* given_resolution = member(params, "resolution");
  if (const Value* r = given_resolution; r && r->is_number()) {
    const double d = r->get<double>();
    // std::clamp would hand NaN back unchanged, so NaN is mapped to 1 first.
    resolution = static_cast<float>(std::isnan(d) ? 1.0 : std::clamp(d, 1.0, MAX_RESOLUTION));
  }
  const Value* background_v = member(params, "background");
  const std::string background =
      background_v && background_v->is_string() ? background_v->get<std::string>() : std::string("white");

  // Refused before the background is filled: a huge canvas fills a tile table of its size.
  const std::uint64_t cost =
      background == "transparent"
          ? 0
          : allocation::filled_canvas_bytes(width, height, doc::layer_format(mode, depth));
  // A transparent document starts with one empty raster layer and is counted as 0 bytes; the
  // filled ones are charged for the whole canvas in the chosen mode and depth.
  if (auto room = allocation::admit_document_bytes(session, cost, "creating a document"); !room)
    return fail(std::move(room.error()));

  // A 32-bit RGB or grey document holds linear light and says so.
  const std::optional<color::light::Curve> curve = color::light::curve_of(mode);
  const bool linear = curve && depth == color::SampleType::F32;
  // The sRGB default just gives the variable a value: `light` is read only when `linear` is true,
  // and that requires a curve.
  const color::light::Curve light = curve.value_or(color::light::Curve::Srgb);
  std::optional<doc::Document> document;
  if (background == "transparent") {
    document.emplace(std::move(name), width, height, mode, depth);
    document->layers.push_back(doc::Layer::raster("Layer 1", doc::layer_format(mode, depth)));
  } else {
    // White is the starting value, so "white" needs no branch of its own and keeps it when
    // parse_hex finds no colour in the word.
    color::Color fill = rgb(1, 1, 1, 1);
    if (background == "black") {
      fill = rgb(0, 0, 0, 1);
    } else if (background == "backgroundColor") {
      auto c = background_color(params, session.tools.background, FILE_NEW);
      if (!c) return fail(c.error());
      fill = rgb((*c)[0], (*c)[1], (*c)[2], 1);
    } else if (const auto hex = params::parse_hex(background)) {
      fill = rgb((*hex)[0], (*hex)[1], (*hex)[2], (*hex)[3]);
    }
    // The fill is still curve-encoded here, and stored as it is in a linear document it would come
    // out too light. Under the sRGB curve, for example, 0.5 becomes about 0.21.
    if (linear) {
      // What the 8-bit document converted to 32 bits would hold.
      const auto c = color::light::ColorIntake::through_curve(light).rgba({fill.c[0], fill.c[1], fill.c[2], fill.alpha});
      fill = rgb(c[0], c[1], c[2], c[3]);
    }
    document.emplace(doc::Document::with_background(std::move(name), width, height, mode, depth, fill));
  }
  // The profile is built from the same curve that converted the fill, so the stored numbers and
  // their description agree. Change both together.
  if (linear) document->icc_profile = color::light::linear_profile(light)->to_bytes();
  document->resolution_dpi = resolution;
  // Tells a resolution asked for from the default, even when the two are equal.
  document->resolution_given = given_resolution != nullptr;
  const std::size_t index = session.add_document(std::move(*document), std::nullopt);
  Value out = Value::object();
  out["document"] = index;
  return out;
}

EngineResult<Value> close(Session& session, const Value& params) {
  std::optional<std::uint64_t> index = index_of(member(params, "document"));
  if (!index) {
    if (!session.active_doc()) return fail(EngineError::no_document());
    // Dereferencing `active` relies on the active_doc() test just above.
    index = *session.active;
  }
  // The index is compared in 64 bits before it is narrowed to size_t. A close that the session
  // turns down gets the same error as an index out of range.
  if (*index >= session.docs.size() || !session.close(static_cast<std::size_t>(*index)))
    return fail(EngineError::no_document());
  // Read after the close above; without warnings the reply is null rather than an empty list.
  if (session.close_warnings.empty()) return Value();
  return Value{{"warnings", session.close_warnings}};
}

EngineResult<Value> activate(Session& session, const Value& params) {
  const auto index = index_of(member(params, "document"));
  if (!index) return fail(params::bad("document.activate", "missing `document`"));
  // Unlike close, this has no fallback to the active document, and the range is tested before
  // set_active is called.
  if (*index >= session.docs.size())
    return fail(EngineError::failed(fmt::format("no document at index {}", *index)));
  session.set_active(static_cast<std::size_t>(*index));
  return Value();
}

// Moves a document, by default the active one, to another tab index. The reply holds the index
// move_document returns, which callers should use in place of the `to` they sent.
EngineResult<Value> move(Session& session, const Value& params) {
  constexpr std::string_view ID = "document.move";
  auto not_tab = [&](std::string_view key) {
    return params::bad(ID, fmt::format("`{}` must be a tab index", key));
  };
  std::uint64_t from = 0;
  if (const Value* d = member(params, "document")) {
    const auto index = index_of(d);
    if (!index) return fail(not_tab("document"));
    from = *index;
  } else {
    if (!session.active_doc()) return fail(EngineError::no_document());
    from = *session.active;
  }
  const Value* to_v = member(params, "to");
  if (!to_v) return fail(params::bad(ID, "missing `to`"));
  const auto to = index_of(to_v);
  if (!to) return fail(not_tab("to"));
  if (from >= session.docs.size()) return fail(EngineError::no_document());
  // `to` is not compared with the number of documents here; the minimum just keeps the narrowing
  // from wrapping where size_t is under 64 bits.
  const auto moved = session.move_document(static_cast<std::size_t>(from),
                                           static_cast<std::size_t>(std::min<std::uint64_t>(*to, SIZE_MAX)));
  if (!moved) return fail(EngineError::no_document());
  Value out = Value::object();
  out["document"] = *moved;
  return out;
}

EngineResult<Value> list_commands(Session& session, const Value&) {
  Value rows = Value::array();
  for (const CommandSpec& spec : commands::registry().specs) {
    std::optional<std::string> reason;
    // A command without a check has no reason to be unavailable. When a check fails, its text is
    // passed along and the command stays in the list.
    if (spec.enabled) {
      if (auto ok = spec.enabled(session); !ok) reason = std::move(ok.error());
    }
    rows.push_back(commands::list_entry(session, spec, reason));
  }
  return rows;
}

EngineResult<Value> pixel(Session& session, const Value& params) {
  const auto x = coordinate(params, "x");
  if (!x) return fail(x.error());
  const auto y = coordinate(params, "y");
  if (!y) return fail(y.error());
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // The sums saturate at the largest 32-bit value: x = 2147483647 gives a rectangle of zero width
  // instead of an overflow.
  const geom::Rect rect{*x, *y, base::sat_add(*x, std::int32_t{1}), base::sat_add(*y, std::int32_t{1})};
  const auto buffer = compose::render_tiled(state->document(), rect, 256);
  raster::Rgba px{0, 0, 0, 0};
  // An empty or failed render leaves the four zeros, so the reply has four numbers either way.
  if (buffer && !buffer->pixels.empty()) px = buffer->pixels.front();
  Value out = Value::array();
  for (float c : px) out.push_back(static_cast<double>(c));
  return out;
}

EngineResult<Value> inspect_session(Session& session, const Value&) {
  return inspect::session(session);
}

EngineResult<Value> inspect_document(Session& session, const Value& params) {
  if (const Value* it = params::member(params, "document")) {
    const std::optional<std::uint64_t> index = index_of(it);
    // A `document` that is given but is no index is refused, not replaced by the active one; the
    // fallback below serves calls that leave it out.
    if (!index) {
      return fail(EngineError::invalid_params(std::string(DOCUMENT_INSPECT), "`document` must be an index"));
    }
    if (*index >= session.docs.size())
      return fail(EngineError::failed(fmt::format("no document at index {}", *index)));
    return inspect::document(session.docs[*index]);
  }
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  return inspect::document(*state);
}

}  // namespace ostrel::cmds::document_cmds

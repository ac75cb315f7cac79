#pragma once
// The readers every command handler uses for its common parameters, so that all commands accept the
// same forms of a layer, a colour, a blend mode, an integer or an id, and fail with the same words.
// None of them changes the session.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Pattern;
namespace vector {
struct Path;
}
}

namespace ostrel::engine {
class Session;
}

namespace ostrel::engine::params {

// Straight red, green, blue, alpha.
using ColorValue = std::array<float, 4>;

// The member, or null when the params are no object or lack the key. Handlers read their params
// through this and the readers below (never with the JSON library's own lookups), so that the test
// build's census (param_census.hpp) sees every key a command reads.
const base::json::Value* member(const base::json::Value& params, std::string_view key);
// Whether the key is given at all, even as null.
bool has(const base::json::Value& params, std::string_view key);
// The params themselves, for a handler that walks every key it was given: each counts as read.
const base::json::Value& every_member(const base::json::Value& params);
// `copy` is read in place of the params it was made from (with keys dropped, or resolved ones put
// in): the census counts its reads as reads of the params.
void reads_as_params(const base::json::Value& copy, const base::json::Value& params);
// Takes the key out of such a copy: whatever reads the copy later reads the handler's choice, not
// the caller's key.
void drop(base::json::Value& copy, std::string_view key);
// A non-negative JSON integer, stored signed or unsigned.
std::optional<std::uint64_t> non_negative(const base::json::Value& v);
// Compact JSON for messages that never throws: text that is not UTF-8 gets replacement characters,
// and a value longer than base::ECHO_BYTES is cut there.
std::string compact(const base::json::Value& v);

// "invalid parameters for `{id}`: {message}"
EngineError bad(std::string_view id, std::string_view message);

// The `layer` parameter: an id (not checked against the tree) or the name of a layer of the active
// document; nothing when absent or null.
EngineResult<std::optional<doc::LayerId>> explicit_layer(const Session& session,
                                                         const base::json::Value& params);
// The pattern a key names: for an empty key the session's current pattern (else its library's first);
// otherwise by id or name in the active document's patterns, then in the session's library.
std::optional<doc::Pattern> find_pattern(const Session& session, std::string_view key);

// The path a command works from: by name ("work" or a saved path's exact name), else the work path,
// the active shape layer's outline, its vector mask, the last saved path; only paths with a subpath
// count.
std::optional<doc::vector::Path> current_path(const doc::Document& document, std::optional<doc::LayerId> active,
                                              std::optional<std::string_view> name);

// The `layer` parameter, else the active layer; "no active layer" without either.
EngineResult<doc::LayerId> layer_param(const Session& session, const base::json::Value& params);

// "#RRGGBB" or "#RRGGBBAA" (any number of leading '#', either letter case).
std::optional<ColorValue> parse_hex(std::string_view text);
// A hex text or an array of 3 or 4 numbers taken as they are; anything unreadable gives `fallback`.
ColorValue color_param(const base::json::Value& params, std::string_view key, const ColorValue& fallback);
// A colour as the samples of the document's colour pixels: as it is at 8 and 16 bits and in the
// modes that keep their values at every depth, decoded in a 32-bit document of linear light
// (doc::color_intake); alpha as it is. Masks and channels hold no colours: what they are given is
// taken as it is.
ColorValue document_color(const doc::Document& document, const ColorValue& color);
// The space a pattern a command paints is given to (vector::pattern): the document's for its colour
// pixels; a mask or a channel holds values, and takes the pattern's as untagged samples.
color::SampleSpace pattern_target(const doc::Document& document, const base::json::Value& params);
// A blend mode by its label or variant name, ignoring ASCII case, blanks, '-', '_' and parentheses.
std::optional<color::blend::BlendMode> blend_from_str(std::string_view text);

// An integer parameter; floating-point values are rounded half away from zero and clamped. Anything
// that is not a finite number counts as not given.
std::optional<std::int64_t> int_param(const base::json::Value& params, std::string_view key);
// A 32-bit coordinate: not given as int_param, or refused when outside the 32-bit range.
EngineResult<std::optional<std::int32_t>> int_i32(std::string_view id, const base::json::Value& params,
                                                  std::string_view key);
// A required id: a non-negative JSON integer below 2^32.
EngineResult<std::uint32_t> u32_id(std::string_view id, std::string_view key, const base::json::Value& value);

}  // namespace ostrel::engine::params

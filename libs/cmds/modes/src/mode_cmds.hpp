#pragma once
// What the image mode commands share: their enabled predicates, the parameter error, the readers of
// a number and of a colour, and the rebuild of a flattened document as one pixel layer.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::mode_cmds {

using Rgb8 = std::array<std::uint8_t, 3>;

// Enabled predicates; a refusal names the document's mode ("… (the document is Multichannel)").
std::expected<void, std::string> rotate_enabled(const engine::Session& session);
std::expected<void, std::string> indexed_enabled(const engine::Session& session);
std::expected<void, std::string> color_table_enabled(const engine::Session& session);
std::expected<void, std::string> bitmap_enabled(const engine::Session& session);
std::expected<void, std::string> duotone_enabled(const engine::Session& session);

// invalid parameters for `id`: message
engine::EngineError bad(std::string_view id, std::string_view message);
engine::EngineError bad(std::string_view id, std::string&& message);
engine::EngineError bad(std::string_view id, const char* message);

// An optional number of the Bitmap command: absent or null gives `fallback`; anything but a number
// is refused naming the key.
engine::EngineResult<double> finite_num(const base::json::Value& params, std::string_view key, double fallback);

// "#rrggbb" (any number of leading '#', further characters ignored) or [r, g, b] in 0..255; none
// for anything else. Callers decide what a missing colour means.
std::optional<Rgb8> parse_color(const base::json::Value& value);

// Replaces the layer stack by one pixel layer made from `pixels` (straight RGBA, one per canvas
// pixel, row after row) in the layer format of `mode` (Indexed: 8-bit RGB with alpha; Bitmap: 8-bit
// grey with alpha), named `name`, locked as the Background when asked, and active. The document
// becomes 8-bit in `mode`; its channels become 8-bit, the Quick Mask ends, and the colour table and
// duotone inks are cleared.
void single_layer(doc::Document& document, std::optional<doc::LayerId>& active, color::ColorMode mode,
                  std::span<const raster::Rgba> pixels, std::string name, bool background);

}  // namespace ostrel::cmds::mode_cmds

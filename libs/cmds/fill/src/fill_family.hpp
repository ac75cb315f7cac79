#pragma once
// The modules of the fill family and what they share with one another.

#include <array>
#include <optional>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::cmds::solid_fill_cmds {
void install(engine::Installer& installer);
// A colour for the Solid Color dialog: hexadecimal and arrays are sRGB taken into the document's
// mode and units; RGB without alpha keeps `current`'s alpha; a stored colour object is taken as it is.
engine::EngineResult<color::Color> color_param(const base::json::Value& value, const color::Color& current,
                                               const doc::Document& document);
// A straight sRGB colour (red, green, blue, alpha) as the document keeps it: in its mode and units.
color::Color in_document(const std::array<float, 4>& rgba, const doc::Document& document);
}  // namespace ostrel::cmds::solid_fill_cmds

namespace ostrel::cmds::fill_cmds {
void install(engine::Installer& installer);
}
namespace ostrel::cmds::fill_key_cmds {
void install(engine::Installer& installer);
}
namespace ostrel::cmds::gradient_fill_cmds {
void install(engine::Installer& installer);
}
namespace ostrel::cmds::paint_cmds {
void install(engine::Installer& installer);
}

namespace ostrel::cmds::gradient_fill_cmds {
// A gradient colour: [r, g, b(, a)] of finite numbers (clamped), "foreground" or "background", or
// six or eight hexadecimal digits after any number of '#'. An RGB colour.
std::optional<color::Color> parse_color(const base::json::Value& value, const std::array<float, 4>& foreground,
                                        const std::array<float, 4>& background);
}  // namespace ostrel::cmds::gradient_fill_cmds

namespace ostrel::cmds::fill {
// The value of one hexadecimal digit of either case.
inline std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}
}  // namespace ostrel::cmds::fill

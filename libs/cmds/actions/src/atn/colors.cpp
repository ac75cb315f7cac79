// Colours ("#rrggbb" against an RGB, HSB or grey colour descriptor) and pattern settings.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "atn/atn.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Returns 0 to 15 for a digit of either case, so 'c' and 'C' give 12, and -1 for anything else,
// which color_desc tests for.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rounds, then clamps while still a double, because converting a value outside the int range would
// be undefined: 127.5 gives 128, 300 gives 255 and -3 gives 0.
int channel(double x) { return static_cast<int>(std::clamp(std::round(x), 0.0, 255.0)); }

}  // namespace

// Accepts exactly '#' and six hexadecimal digits, with no short form: "#ff8000" becomes 255, 128
// and 0.
std::optional<Descriptor> color_desc(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  int c[3];
  for (int i = 0; i < 3; ++i) {
    // Pair i starts at index 1 + 2i, after the '#': green, with i = 1, is read from positions 3
    // and 4.
    const int hi = hex_digit(hex[1 + 2 * i]);
    const int lo = hex_digit(hex[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    c[i] = hi * 16 + lo;
  }
  return object("RGBC").with("Rd  ", dbl(c[0])).with("Grn ", dbl(c[1])).with("Bl  ", dbl(c[2]));
}

// The colour model is chosen by the keys present, not by the class: all of red, green and blue
// first, then all of hue, saturation and brightness, then grey. An incomplete set falls through to
// the next, and nothing is returned if none fits.
std::optional<std::string> color_hex(const Descriptor& desc) {
  int rgb[3];
  const auto r = get_num(desc, "Rd  ");
  const auto g = get_num(desc, "Grn ");
  const auto b = get_num(desc, "Bl  ");
  const auto h = get_num(desc, "H   ");
  const auto s = get_num(desc, "Strt");
  const auto v = get_num(desc, "Brgh");
  if (r && g && b) {
    rgb[0] = channel(*r);
    rgb[1] = channel(*g);
    rgb[2] = channel(*b);
  } else if (h && s && v) {
    // fmod keeps the sign of its first argument, so a negative hue needs one more turn: -30
    // becomes 330, then 5.5, which is sector 5.
    double hue = std::fmod(*h, 360.0);
    if (hue < 0) hue += 360.0;
    hue /= 60.0;
    const int sector = static_cast<int>(std::floor(hue));
    const double f = hue - sector;
    const double sat = std::clamp(*s / 100.0, 0.0, 1.0);
    const double val = std::clamp(*v / 100.0, 0.0, 1.0);
    // Hue 30 at full saturation and brightness gives sector 0 and f = 0.5, so p = 0 and t = 0.5.
    // The colour is (1, 0.5, 0), or "#ff8000" after rounding.
    const double p = val * (1 - sat);
    const double q = val * (1 - f * sat);
    const double t = val * (1 - (1 - f) * sat);
    double c[3];
    switch (sector) {
      case 0: c[0] = val, c[1] = t, c[2] = p; break;
      case 1: c[0] = q, c[1] = val, c[2] = p; break;
      case 2: c[0] = p, c[1] = val, c[2] = t; break;
      case 3: c[0] = p, c[1] = q, c[2] = val; break;
      case 4: c[0] = t, c[1] = p, c[2] = val; break;
      default: c[0] = val, c[1] = p, c[2] = q; break;
    }
    for (int i = 0; i < 3; ++i) rgb[i] = channel(c[i] * 255.0);
  } else if (const auto gray = get_num(desc, "Gry ")) {
    // Grey counts as ink, so more is darker: 0 gives 255, 20 gives 204 ("#cccccc") and 100 gives
    // 0.
    rgb[0] = rgb[1] = rgb[2] = channel(255.0 - 2.55 * *gray);
  } else {
    return std::nullopt;
  }
  return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
}

std::optional<Descriptor> pattern_desc(const Value& params) {
  Descriptor out = object("patternLayer");
  if (!params.is_object()) return out;
  // The descriptor built here has no item for a phase, so such settings are refused rather than
  // written without it.
  if (params.contains("phase")) return std::nullopt;
  if (auto name = jstr(params, "pattern")) out = std::move(out).with("Ptrn", obj(object("Ptrn").with("Nm  ", text_value(*name))));
  if (auto scale = jnum(params, "scale")) out = std::move(out).with("Scl ", unit("#Prc", *scale));
  if (auto angle = jnum(params, "angle")) out = std::move(out).with("Angl", unit("#Ang", *angle));
  if (auto link = jbool(params, "link")) out = std::move(out).with("Algn", boolean(*link));
  return out;
}

// A missing pattern is fine and leaves "pattern" out, but a pattern object that is empty or has
// neither name nor identifier fails the conversion. Scale, angle and link are optional.
std::optional<Value> pattern_params(const Descriptor& desc) {
  Value out = Value::object();
  if (const Descriptor* p = object_of(item(desc, "Ptrn"))) {
    if (p->items.empty()) return std::nullopt;
    const auto name = get_text(*p, "Nm  ");
    const auto id = get_text(*p, "Idnt");
    // The name is preferred and the identifier is the fallback. Both land in "pattern", which
    // pattern_desc writes back as a name.
    if (name && !name->empty()) {
      out["pattern"] = *name;
    } else if (id && !id->empty()) {
      out["pattern"] = *id;
    } else {
      return std::nullopt;
    }
  }
  if (auto scale = get_num(desc, "Scl ")) out["scale"] = *scale;
  if (auto angle = get_num(desc, "Angl")) out["angle"] = *angle;
  if (auto link = get_bool(desc, "Algn")) out["link"] = *link;
  return out;
}

}  // namespace ostrel::cmds::atn_cmds

/*
 * Turns the text of SVG attributes into numbers, lengths, colours, transforms, view boxes and path
 * segments, and supplies the geometry that goes with them. The list parsers share one scheme: a
 * take function consumes an item from the front of a view passed by reference, skip_separator
 * moves to the next one, and a malformed item makes the whole result nullopt. Path data differs in
 * that it keeps the segments read before the fault. Arithmetic runs in double and is narrowed to
 * float when points and boxes are stored. No state survives between calls.
 */
#include "values.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

namespace ostrel::io::svg::values {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Changes ASCII letters alone, so the result does not depend on the locale and other bytes pass
// through.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

void skip_space(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

struct Named {
  std::string_view name;
  std::uint32_t rgb;
};
// Colours are packed as 0xRRGGBB. The table is scanned from the top by color, so its order carries
// no meaning and a new entry can go anywhere.
constexpr Named NAMED[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"grey", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// The -1 for a bad digit has to be tested before digits are combined, which color does in one pass
// over its array.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Clamping comes before the cast because a value outside 0..255 would not fit the byte. Halves
// round up: 127.5 becomes 128.
std::uint8_t byte_of(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// The arguments of a colour function: numbers with optional percent signs, separated by commas or
// white space, with an optional "/ alpha".
struct Arg {
  double value;
  bool percent;
};
// A "deg" suffix is dropped, so 120deg and 120 read alike. Any other unit stays in the text and
// makes the next take_number fail. The number of arguments is left for the caller to check.
std::optional<std::vector<Arg>> function_args(std::string_view s) {
  std::vector<Arg> out;
  skip_space(s);
  while (!s.empty()) {
    if (s.front() == '/') {
      s.remove_prefix(1);
      skip_space(s);
    }
    auto n = take_number(s);
    if (!n) return std::nullopt;
    bool percent = false;
    if (!s.empty() && s.front() == '%') {
      percent = true;
      s.remove_prefix(1);
    } else if (s.starts_with("deg")) {
      s.remove_prefix(3);
    }
    out.push_back({*n, percent});
    skip_separator(s);
  }
  return out;
}

tree::Color from_hsl(double h, double s, double l) {
  // fmod keeps the sign of its first argument, hence the added turn and second fmod: -30 becomes
  // 330. The hue is then scaled to 0..1.
  h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 360.0;
  s = std::clamp(s, 0.0, 1.0);
  l = std::clamp(l, 0.0, 1.0);
  // t2 and t1 are the highest and lowest channel levels, and the lambda picks a point between them
  // for each channel, a third of a turn apart. For hue 120, full saturation and lightness 0.5, t2
  // is 1 and t1 is 0: green reads hue(1/3) and gets 1, red and blue get 0, so the colour is 0,
  // 255, 0.
  const double t2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
  const double t1 = l * 2 - t2;
  const auto hue = [&](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t * 6 < 1) return t1 + (t2 - t1) * t * 6;
    if (t * 2 < 1) return t2;
    if (t * 3 < 2) return t1 + (t2 - t1) * (2.0 / 3 - t) * 6;
    return t1;
  };
  return {byte_of(hue(h + 1.0 / 3) * 255), byte_of(hue(h) * 255), byte_of(hue(h - 1.0 / 3) * 255)};
}

}  // namespace

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The result is a view into the same characters, so it is valid no longer than the text passed in.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Consumes one number and stops at the first character that cannot continue it, so "10-5" yields
// 10 and then -5, and "1.5.5" yields 1.5 and then .5. On failure nothing but leading white space
// has been removed from s.
std::optional<double> take_number(std::string_view& s) {
  skip_space(s);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t digits_at = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  bool any = i > digits_at;
  if (i < s.size() && s[i] == '.') {
    const std::size_t f = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // Digits on either side of the point are enough: ".5" and "5." are numbers, a lone "." is not.
    any = any || i > f;
  }
  if (!any) return std::nullopt;
  // An exponent only when digits follow it: "1em" is one and a unit.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  // from_chars does not accept a leading plus sign, so it is left out of the copy. The count i
  // still includes it, which is what remove_prefix needs below.
  std::string text(s.substr(s[0] == '+' ? 1 : 0, s[0] == '+' ? i - 1 : i));
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars leaves v unchanged on a range error, so the text must tell overflow from underflow:
  // 1e999 becomes HUGE_VAL and 1e-999 becomes 0, with the minus sign put back afterwards.
  if (r.ec == std::errc::result_out_of_range) {
    v = text.find('e') != std::string::npos || text.find('E') != std::string::npos
            ? (text.find("e-") != std::string::npos || text.find("E-") != std::string::npos ? 0.0 : HUGE_VAL)
            : HUGE_VAL;
    if (text.front() == '-') v = -v;
  } else if (r.ec != std::errc{}) {
    return std::nullopt;
  }
  s.remove_prefix(i);
  return v;
}

// Takes one comma at most. In "1,,2" the second comma remains, and the next take_number fails on
// it.
void skip_separator(std::string_view& s) {
  skip_space(s);
  if (!s.empty() && s.front() == ',') s.remove_prefix(1);
  skip_space(s);
}

// The number must be the whole text apart from white space around it, so "12px" is refused here
// while length accepts it.
std::optional<double> number(std::string_view s) {
  auto v = take_number(s);
  if (!v || !trim(s).empty()) return std::nullopt;
  return v;
}

// Empty or blank text is an empty list, not a failure. Callers that need a certain count test the
// size themselves, as view_box does.
std::optional<std::vector<double>> number_list(std::string_view s) {
  std::vector<double> out;
  skip_space(s);
  while (!s.empty()) {
    auto v = take_number(s);
    if (!v) return std::nullopt;
    out.push_back(*v);
    skip_separator(s);
  }
  return out;
}

namespace {
// The unit must follow the number directly. An unknown or detached unit is left in s with
// Unit::None returned, and the callers then refuse it as leftover text: "2 px" fails in length.
std::optional<Length> take_length(std::string_view& s) {
  auto v = take_number(s);
  if (!v) return std::nullopt;
  Length l{*v, Unit::None};
  constexpr std::pair<std::string_view, Unit> units[] = {
      {"px", Unit::Px}, {"pt", Unit::Pt}, {"pc", Unit::Pc}, {"mm", Unit::Mm},    {"cm", Unit::Cm},
      {"in", Unit::In}, {"em", Unit::Em}, {"ex", Unit::Ex}, {"%", Unit::Percent}};
  for (const auto& [name, unit] : units) {
    if (s.size() >= name.size() && equals_ignoring_case(s.substr(0, name.size()), name)) {
      l.unit = unit;
      s.remove_prefix(name.size());
      break;
    }
  }
  return l;
}
}  // namespace

// Text left over after one length is an error, so "10px 5" gives nullopt here and two entries in
// length_list.
std::optional<Length> length(std::string_view s) {
  auto l = take_length(s);
  if (!l || !trim(s).empty()) return std::nullopt;
  return l;
}

std::optional<std::vector<Length>> length_list(std::string_view s) {
  std::vector<Length> out;
  skip_space(s);
  while (!s.empty()) {
    auto l = take_length(s);
    if (!l) return std::nullopt;
    out.push_back(*l);
    skip_separator(s);
  }
  return out;
}

// Absolute units go through the inch at 96 user units: 72pt, 6pc, 25.4mm and 2.54cm all come to
// 96. Em and ex need the font size from r, with ex taken as half an em, and percentages need its
// view size.
double to_user(const Length& l, Axis axis, const Resolve& r) {
  constexpr double dpi = 96;
  switch (l.unit) {
    case Unit::None:
    case Unit::Px:
      return l.value;
    case Unit::Pt:
      return l.value * dpi / 72;
    case Unit::Pc:
      return l.value * dpi / 6;
    case Unit::Mm:
      return l.value * dpi / 25.4;
    case Unit::Cm:
      return l.value * dpi / 2.54;
    case Unit::In:
      return l.value * dpi;
    case Unit::Em:
      return l.value * r.font_size;
    case Unit::Ex:
      return l.value * r.font_size / 2;
    case Unit::Percent:
      switch (axis) {
        case Axis::X:
          return l.value / 100 * r.view_w;
        case Axis::Y:
          return l.value / 100 * r.view_h;
        case Axis::Other:
          // A length tied to neither axis refers to the view's diagonal divided by the square root
          // of two. For a 300 by 400 view that is sqrt(125000), about 353.6, so 10% is about 35.4.
          return l.value / 100 * std::sqrt((r.view_w * r.view_w + r.view_h * r.view_h) / 2);
      }
  }
  return l.value;
}

// Tries hex digits, then a function call, then the name table; the first form recognised decides,
// with no fall-through to the next. Words outside the table, such as none and currentColor, give
// nullopt and are for the caller to handle.
std::optional<Rgba> color(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == '#') {
    const std::string_view h = s.substr(1);
    std::array<int, 8> d{};
    for (std::size_t i = 0; i < h.size() && i < 8; ++i) d[i] = hex_digit(h[i]);
    // Digits are checked up to the text's own length, since unused slots of d hold zero and would
    // pass as valid. Text longer than eight digits is refused by the size switch below.
    if (std::any_of(d.begin(), d.begin() + std::min<std::size_t>(h.size(), 8), [](int v) { return v < 0; }))
      return std::nullopt;
    const auto pair = [&](int i) { return static_cast<std::uint8_t>(d[i] * 16 + d[i + 1]); };
    // Multiplying by 17 repeats a hex digit: 8 becomes 0x88, which is 136, and f becomes 255.
    const auto twice = [&](int i) { return static_cast<std::uint8_t>(d[i] * 17); };
    switch (h.size()) {
      case 3:
        return Rgba{{twice(0), twice(1), twice(2)}, 1};
      case 4:
        return Rgba{{twice(0), twice(1), twice(2)}, twice(3) / 255.0f};
      case 6:
        return Rgba{{pair(0), pair(2), pair(4)}, 1};
      case 8:
        return Rgba{{pair(0), pair(2), pair(4)}, pair(6) / 255.0f};
      default:
        return std::nullopt;
    }
  }
  const std::size_t open = s.find('(');
  if (open != std::string_view::npos && s.back() == ')') {
    std::string name;
    for (char c : trim(s.substr(0, open))) name += lower(c);
    auto args = function_args(s.substr(open + 1, s.size() - open - 2));
    // The name does not fix the count: rgb and rgba both take three or four arguments, as do hsl
    // and hsla, and alpha is 1 when it is left out.
    if (!args || (args->size() != 3 && args->size() != 4)) return std::nullopt;
    float alpha = 1;
    if (args->size() == 4) {
      const Arg& a = (*args)[3];
      alpha = static_cast<float>(std::clamp(a.percent ? a.value / 100 : a.value, 0.0, 1.0));
    }
    if (name == "rgb" || name == "rgba") {
      std::array<std::uint8_t, 3> c{};
      for (int i = 0; i < 3; ++i) {
        const Arg& a = (*args)[i];
        // Percentages are scaled to 255 before rounding, so 50% is 127.5 and is stored as 128.
        c[i] = byte_of(a.percent ? a.value * 255 / 100 : a.value);
      }
      return Rgba{{c[0], c[1], c[2]}, alpha};
    }
    // Saturation and lightness are divided by 100 with or without a percent sign, while the hue is
    // passed on in degrees.
    if (name == "hsl" || name == "hsla")
      return Rgba{from_hsl((*args)[0].value, (*args)[1].value / 100, (*args)[2].value / 100), alpha};
    return std::nullopt;
  }
  // The casts to uint8_t keep the low eight bits, so each shift needs no mask.
  for (const Named& n : NAMED)
    if (equals_ignoring_case(s, n.name))
      return Rgba{{static_cast<std::uint8_t>(n.rgb >> 16), static_cast<std::uint8_t>(n.rgb >> 8),
                   static_cast<std::uint8_t>(n.rgb)},
                  1};
  return std::nullopt;
}

// Multiplies the functions from left to right, so the last one written acts on a point first:
// "translate(10,0) scale(2)" takes x = 3 to 16. Function names are matched with their case, and
// one bad function or argument count refuses the whole list.
std::optional<Affine> transform_list(std::string_view s) {
  Affine out;
  skip_space(s);
  while (!s.empty()) {
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z'))) ++n;
    const std::string_view name = s.substr(0, n);
    s.remove_prefix(n);
    skip_space(s);
    if (s.empty() || s.front() != '(') return std::nullopt;
    const std::size_t close = s.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    // The view starts at the opening bracket and the closing one sits at index close, so close - 1
    // characters lie between them.
    auto args = number_list(s.substr(1, close - 1));
    s.remove_prefix(close + 1);
    if (!args) return std::nullopt;
    const std::vector<double>& a = *args;
    Affine t;
    constexpr double rad = std::numbers::pi / 180;
    if (name == "matrix" && a.size() == 6) {
      t = Affine{{a[0], a[1], a[2], a[3], a[4], a[5]}};
    } else if (name == "translate" && (a.size() == 1 || a.size() == 2)) {
      t = Affine::translate(a[0], a.size() == 2 ? a[1] : 0);
    } else if (name == "scale" && (a.size() == 1 || a.size() == 2)) {
      // A single factor scales both axes, unlike translate above, where a missing second value
      // means 0.
      t = Affine::scale(a[0], a.size() == 2 ? a[1] : a[0]);
    } else if (name == "rotate" && (a.size() == 1 || a.size() == 3)) {
      t = rotation(a[0]);
      // Rotates about a point: that point is moved to the origin, the turn is applied, and it is
      // moved back.
      if (a.size() == 3) t = Affine::translate(a[1], a[2]).mul(t).mul(Affine::translate(-a[1], -a[2]));
    } else if (name == "skewX" && a.size() == 1) {
      t = Affine{{1, 0, std::tan(a[0] * rad), 1, 0, 0}};
    } else if (name == "skewY" && a.size() == 1) {
      t = Affine{{1, std::tan(a[0] * rad), 0, 1, 0, 0}};
    } else {
      return std::nullopt;
    }
    out = out.mul(t);
    skip_separator(s);
  }
  return out;
}

std::optional<ViewBox> view_box(std::string_view s) {
  auto n = number_list(s);
  // Both sizes must be positive because view_box_transform divides by them. Writing the tests as
  // !(v > 0) also refuses NaN.
  if (!n || n->size() != 4 || !((*n)[2] > 0) || !((*n)[3] > 0)) return std::nullopt;
  return ViewBox{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
}

// Does not fail: text it cannot recognise leaves the alignment at the defaults of AspectRatio. A
// leading "defer" is dropped, and "none" sets both axes, so view_box_transform can test x alone.
AspectRatio aspect_ratio(std::string_view s) {
  AspectRatio out;
  s = trim(s);
  if (s.starts_with("defer")) s = trim(s.substr(5));
  const std::size_t sp = s.find_first_of(" \t\r\n");
  const std::string_view align = s.substr(0, sp);
  const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : trim(s.substr(sp));
  using A = AspectRatio::Align;
  if (align == "none") {
    out.x = out.y = A::None;
  } else if (align.size() == 8 && align[0] == 'x' && align[4] == 'Y') {
    const auto part = [](std::string_view p) { return p == "Min" ? A::Min : p == "Max" ? A::Max : A::Mid; };
    out.x = part(align.substr(1, 3));
    out.y = part(align.substr(5, 3));
  }
  out.slice = rest == "slice";
  return out;
}

// Fits the view box into the rectangle x, y, w, h. A 100 by 50 box in a 200 by 200 area has scales
// 2 and 4. Without slice the smaller, 2, is used, 100 units of height stay free and Mid shifts
// down by 50. With slice the larger, 4, is used, the free width is -200 and Mid shifts left by
// 100.
Affine view_box_transform(const ViewBox& vb, const AspectRatio& ar, double x, double y, double w, double h) {
  double sx = w / vb.w, sy = h / vb.h;
  using A = AspectRatio::Align;
  if (ar.x == A::None) return Affine{{sx, 0, 0, sy, x - vb.x * sx, y - vb.y * sy}};
  const double s = ar.slice ? std::max(sx, sy) : std::min(sx, sy);
  const auto place = [](A a, double free) { return a == A::Min ? 0.0 : a == A::Max ? free : free / 2; };
  const double tx = x - vb.x * s + place(ar.x, w - vb.w * s);
  const double ty = y - vb.y * s + place(ar.y, h - vb.h * s);
  return Affine{{s, 0, 0, s, tx, ty}};
}

// Appends an elliptical arc as cubics. The caller must already have x0, y0 as the path's current
// point, since no move is pushed. Equal end points add nothing, and a zero or non-finite radius
// gives a straight line.
void arc_to(tree::PathData& out, double x0, double y0, double rx, double ry, double angle, bool large,
            bool sweep, double x, double y) {
  const auto line = [&] {
    out.segments.push_back(tree::Segment::Line);
    out.points.push_back(static_cast<float>(x));
    out.points.push_back(static_cast<float>(y));
  };
  if (x0 == x && y0 == y) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0 || !std::isfinite(rx) || !std::isfinite(ry)) return line();
  const double phi = angle * std::numbers::pi / 180;
  const double c = std::cos(phi), s = std::sin(phi);
  // Half the vector between the ends, turned by -phi into the ellipse's own axes, where the centre
  // can be solved without the rotation.
  const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
  const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // Above 1 the radii are too small to join the ends, so both grow by the same factor until they
  // just do. From 0,0 to 10,0 with radius 2, lambda is 25/4, the factor is 2.5 and the radius
  // becomes 5, a half circle.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After the radii have been enlarged num should be 0, but rounding can make it slightly
  // negative; the max keeps sqrt from returning NaN.
  double k = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two ellipses pass through both ends. The sign of k selects the centre that matches the two
  // flags.
  if (large == sweep) k = -k;
  const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
  const double cx = c * cx1 - s * cy1 + (x0 + x) / 2, cy = s * cx1 + c * cy1 + (y0 + y) / 2;
  const auto angle_of = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angle_of(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle_of((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // atan2 gives the shorter way round. A full turn is added or removed where needed so that the
  // sign of delta agrees with sweep.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) return line();
  // Each piece spans a quarter turn at most, which keeps the cubic close to the arc. The 1e-9
  // stops rounding from making three pieces of an exact half circle.
  const int pieces =
      std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / pieces;
  // Length of the control handles on a unit circle, about 0.5523 for a quarter turn. It is
  // negative when step is, which turns the handles the other way.
  const double t = 4.0 / 3 * std::tan(step / 4);
  // Maps a point of the unit circle to user space by scaling with the radii, rotating by phi and
  // moving to the centre.
  const auto point = [&](double a, double ex, double ey) {
    const double px = rx * ex, py = ry * ey;
    (void)a;
    return std::pair{c * px - s * py + cx, s * px + c * py + cy};
  };
  double a0 = theta;
  for (int i = 0; i < pieces; ++i) {
    const double a1 = a0 + step;
    const double e0c = std::cos(a0), e0s = std::sin(a0), e1c = std::cos(a1), e1s = std::sin(a1);
    const auto p1 = point(a0, e0c - t * e0s, e0s + t * e0c);
    const auto p2 = point(a1, e1c + t * e1s, e1s - t * e1c);
    auto p3 = point(a1, e1c, e1s);
    // The final end is the exact point asked for, so rounding in the trigonometry leaves no gap
    // before the next segment.
    if (i == pieces - 1) p3 = {x, y};
    out.segments.push_back(tree::Segment::Cubic);
    for (double v : {p1.first, p1.second, p2.first, p2.second, p3.first, p3.second})
      out.points.push_back(static_cast<float>(v));
    a0 = a1;
  }
}

// Reads path commands until the text ends or a fault appears, and returns what was complete by
// then: "M0 0 L10 10 L5" yields the move and one line. Relative, shorthand and arc commands are
// resolved here, so the result holds absolute moves, lines, quads, cubics and closes.
tree::PathData path_data(std::string_view s) {
  tree::PathData out;
  double cx = 0, cy = 0, sx = 0, sy = 0;  // current point, subpath start
  double lcx = 0, lcy = 0;                // last control point for the smooth commands
  char last = 0;
  bool have_start = false;
  const auto push = [&](tree::Segment seg, std::initializer_list<double> pts) {
    out.segments.push_back(seg);
    for (double v : pts) out.points.push_back(static_cast<float>(v));
  };
  // Reads one character, not a number, because arc flags may be written without separators: "0110"
  // after the rotation is the flags 0 and 1 followed by x = 10.
  const auto flag = [](std::string_view& t) -> std::optional<bool> {
    skip_space(t);
    if (t.empty() || (t.front() != '0' && t.front() != '1')) return std::nullopt;
    const bool v = t.front() == '1';
    t.remove_prefix(1);
    skip_separator(t);
    return v;
  };
  skip_space(s);
  char cmd = 0;
  while (!s.empty()) {
    char c = s.front();
    if (std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos) {
      cmd = c;
      s.remove_prefix(1);
      skip_space(s);
    } else if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
      break;  // numbers with no command before them, or after a close
    } else if (cmd == 'M') {
      cmd = 'L';
    } else if (cmd == 'm') {
      cmd = 'l';
    }
    if (!have_start && cmd != 'M' && cmd != 'm') break;  // data must begin with a move
    // Lower-case letters have the higher codes and mark relative commands. Before the first move
    // the current point is 0,0, so a leading m acts as an absolute move.
    const bool rel = cmd >= 'a';
    const double ox = rel ? cx : 0, oy = rel ? cy : 0;
    const char up = static_cast<char>(rel ? cmd - 32 : cmd);
    std::string_view save = s;
    bool ok = true;
    // After a failure it returns 0 and clears ok, and the cases test ok before they push, so no
    // half-read segment is stored. The order of the num() calls in a declaration is the order in
    // which values leave the text.
    const auto num = [&]() -> double {
      auto v = take_number(s);
      if (!v) {
        ok = false;
        return 0;
      }
      skip_separator(s);
      return *v;
    };
    switch (up) {
      case 'M': {
        const double x = num() + ox, y = num() + oy;
        if (!ok) break;
        push(tree::Segment::Move, {x, y});
        cx = sx = x;
        cy = sy = y;
        have_start = true;
        break;
      }
      case 'L': {
        const double x = num() + ox, y = num() + oy;
        if (!ok) break;
        push(tree::Segment::Line, {x, y});
        cx = x;
        cy = y;
        break;
      }
      case 'H': {
        const double x = num() + ox;
        if (!ok) break;
        push(tree::Segment::Line, {x, cy});
        cx = x;
        break;
      }
      case 'V': {
        const double y = num() + oy;
        if (!ok) break;
        push(tree::Segment::Line, {cx, y});
        cy = y;
        break;
      }
      case 'C':
      case 'S': {
        double x1, y1;
        if (up == 'C') {
          x1 = num() + ox;
          y1 = num() + oy;
        } else {
          const bool smooth = last == 'C' || last == 'S';
          // The control point is mirrored through the current point: with the current point at
          // 10,10 and the last control at 8,6 it is 12,14. After anything but a cubic command, the
          // current point itself serves.
          x1 = smooth ? 2 * cx - lcx : cx;
          y1 = smooth ? 2 * cy - lcy : cy;
        }
        const double x2 = num() + ox, y2 = num() + oy, x = num() + ox, y = num() + oy;
        if (!ok) break;
        push(tree::Segment::Cubic, {x1, y1, x2, y2, x, y});
        lcx = x2;
        lcy = y2;
        cx = x;
        cy = y;
        break;
      }
      case 'Q':
      case 'T': {
        double x1, y1;
        if (up == 'Q') {
          x1 = num() + ox;
          y1 = num() + oy;
        } else {
          // Quadratic commands are tested apart from cubic ones because both kinds share lcx and
          // lcy, and a control point left by the other kind must not be mirrored.
          const bool smooth = last == 'Q' || last == 'T';
          x1 = smooth ? 2 * cx - lcx : cx;
          y1 = smooth ? 2 * cy - lcy : cy;
        }
        const double x = num() + ox, y = num() + oy;
        if (!ok) break;
        push(tree::Segment::Quad, {x1, y1, x, y});
        // T stores its derived control point too, so a run of T commands keeps mirroring from one
        // to the next.
        lcx = x1;
        lcy = y1;
        cx = x;
        cy = y;
        break;
      }
      case 'A': {
        const double rx = num(), ry = num(), rot = num();
        // The flags are read in turn, and sweep stays empty if a number or the first flag was
        // missing, so one test covers the five values so far.
        auto large = ok ? flag(s) : std::nullopt;
        auto sweep = large ? flag(s) : std::nullopt;
        if (!sweep) {
          ok = false;
          break;
        }
        const double x = num() + ox, y = num() + oy;
        if (!ok) break;
        arc_to(out, cx, cy, rx, ry, rot, *large, *sweep, x, y);
        // The current point moves even when arc_to added nothing.
        cx = x;
        cy = y;
        break;
      }
      case 'Z': {
        push(tree::Segment::Close, {});
        // A close brings the current point back to the start of the subpath, from which a
        // following relative command is measured.
        cx = sx;
        cy = sy;
        skip_separator(s);
        break;
      }
      default:
        ok = false;
    }
    if (!ok) {
      (void)save;
      break;
    }
    // Kept in upper case, so the smooth tests need not tell relative from absolute commands.
    last = up;
  }
  return out;
}

namespace {

// The extrema of one coordinate of a cubic on (0, 1).
void cubic_extrema(double p0, double p1, double p2, double p3, double& lo, double& hi) {
  // Coefficients of a third of the curve's derivative, a*t*t + b*t + c, whose roots are the
  // turning points. For 0, 10, 10, 0 they are 0, -20 and 10, so t is 0.5 and the extreme value is
  // 7.5.
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  const auto at = [&](double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  const auto take = [&](double t) {
    // Roots at or beyond the ends are skipped: bounds adds the end points itself, and outside 0..1
    // the curve is not drawn.
    if (t > 0 && t < 1) {
      const double v = at(t);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  };
  // With no squared term the equation is linear. Quads raised to cubics end up here apart from
  // rounding, and dividing by 2 * a would be meaningless for them.
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) take(-c / b);
    return;
  }
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  const double r = std::sqrt(disc);
  take((-b + r) / (2 * a));
  take((-b - r) / (2 * a));
}

}  // namespace

// Measures the curves themselves, not their control points. The data must hold as many coordinates
// as its segments call for, because the offset advances by segment type without checking the size.
std::optional<tree::Box> bounds(const tree::PathData& d) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  double px = 0, py = 0;
  std::size_t at = 0;
  const auto add = [&](double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  };
  for (tree::Segment seg : d.segments) {
    const float* p = d.points.data() + at;
    switch (seg) {
      case tree::Segment::Move:
      case tree::Segment::Line:
        add(p[0], p[1]);
        px = p[0];
        py = p[1];
        at += 2;
        break;
      case tree::Segment::Quad: {
        // As the cubic it is.
        const double c1x = px + 2.0 / 3 * (p[0] - px), c1y = py + 2.0 / 3 * (p[1] - py);
        // Each cubic control lies two thirds of the way from an end to the quad's single control
        // point, which gives exactly the same curve.
        const double c2x = p[2] + 2.0 / 3 * (p[0] - p[2]), c2y = p[3] + 2.0 / 3 * (p[1] - p[3]);
        add(p[2], p[3]);
        cubic_extrema(px, c1x, c2x, p[2], x0, x1);
        cubic_extrema(py, c1y, c2y, p[3], y0, y1);
        px = p[2];
        py = p[3];
        at += 4;
        break;
      }
      case tree::Segment::Cubic:
        add(p[4], p[5]);
        cubic_extrema(px, p[0], p[2], p[4], x0, x1);
        cubic_extrema(py, p[1], p[3], p[5], y0, y1);
        px = p[4];
        py = p[5];
        at += 6;
        break;
      case tree::Segment::Close:
        break;
    }
  }
  // With no points the limits keep their infinite starting values and the result is nullopt. A
  // single point passes and gives a box of zero size.
  if (!(x0 <= x1) || !(y0 <= y1) || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) ||
      !std::isfinite(y1))
    return std::nullopt;
  return tree::Box{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
                   static_cast<float>(y1 - y0)};
}

Affine rotation(double degrees) {
  const double rad = degrees * std::numbers::pi / 180;
  const double c = std::cos(rad), s = std::sin(rad);
  // Sends 1,0 to c,s, so a positive angle turns the x axis towards the y axis, which looks
  // clockwise where y points down.
  return Affine{{c, s, -s, c, 0, 0}};
}

// Segment kinds stay as they are, since an affine map turns lines into lines and Bezier curves
// into Bezier curves of the same degree.
std::optional<tree::PathData> transformed(const tree::PathData& d, const Affine& t) {
  tree::PathData out;
  out.segments = d.segments;
  out.points.resize(d.points.size());
  for (std::size_t i = 0; i + 1 < d.points.size(); i += 2) {
    const geom::Point p = t.apply({d.points[i], d.points[i + 1]});
    const auto x = static_cast<float>(p.x), y = static_cast<float>(p.y);
    // Tested after the cast, since a coordinate can be finite as a double and still exceed what a
    // float holds. One such point refuses the whole path.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    out.points[i] = x;
    out.points[i + 1] = y;
  }
  return out;
}

// Maps all four corners, as rotation or skew can make any of them the outermost. A 10 by 10 box at
// the origin turned by 45 degrees spans about -7.07 to 7.07 in x and 0 to 14.14 in y.
tree::Box map_box(const tree::Box& b, const Affine& t) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& [x, y] : {std::pair<double, double>{b.x, b.y},
                             {b.x + b.width, b.y},
                             {b.x, b.y + b.height},
                             {b.x + b.width, b.y + b.height}}) {
    const geom::Point p = t.apply({x, y});
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  // If a coordinate is NaN for all corners, min and max keep their starting values, and an empty
  // box at the origin is returned.
  if (!(x1 >= x0) || !(y1 >= y0)) return {};
  return {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
          static_cast<float>(y1 - y0)};
}

// A box of zero size still counts by its position, so uniting with a default box stretches the
// result to the origin.
tree::Box unite(const tree::Box& a, const tree::Box& b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace ostrel::io::svg::values

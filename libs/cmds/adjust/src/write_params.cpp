// An adjustment written back in the keys and units its reader takes, for layer inspection, the
// eyedroppers and smart filters.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "adjust_params.hpp"
#include "ostrel/base/json.hpp"
#include "tone_params.hpp"

namespace ostrel::cmds::adjust_params {

namespace {

using base::json::Value;
namespace adj = doc::adjust;


// Gives "#rrggbb" in lower case, rounding each part to the nearest of 256 steps: (1, 0.5, 0)
// becomes "#ff8000", as 127.5 rounds up to 128.
std::string hex(const adj::Rgb& rgb) {
  std::string out = "#";
  for (float c : rgb) {
    // NaN fails both comparisons of the clamp and reads as 0.
    const float v = std::round((c > 0.0f ? std::min(c, 1.0f) : 0.0f) * 255.0f);
    out += fmt::format("{:02x}", static_cast<unsigned>(std::min(v, 255.0f)));
  }
  return out;
}

// A fraction in percent, to one decimal.
float percent_of(float v) {
  // Scaling by 1000 before rounding keeps the one decimal: 0.1234 becomes 123, then 12.3.
  return std::round(v * 1000.0f) / 10.0f;
}

// Values go out in the units they are stored in, neither scaled nor rounded, and a non-finite one
// becomes null.
template <std::size_t N>
Value numbers(const std::array<float, N>& values) {
  Value out = Value::array();
  for (float v : values) out.push_back(number(v));
  return out;
}

Value percent_row(const std::array<float, 4>& row) {
  Value out = Value::array();
  for (float v : row) out.push_back(number(percent_of(v)));
  return out;
}

// Writes 256 bare numbers instead of pairs, which is how parse_curve_in recognises a drawn map
// when it reads the result back.
Value drawn(std::span<const adj::CurvePoint> curve) {
  Value out = Value::array();
  for (float v : adj::curve_map_outputs(curve)) out.push_back(number(round_to(v * 255.0f, 100.0f)));
  return out;
}

Value levels_params(const adj::Levels& l) {
  Value out = levels_obj(l.master);
  const auto keys = channel_keys(l.space);
  for (std::size_t i = 0; i < 3; ++i) out[std::string(keys[i])] = levels_obj(l.per_channel[i]);
  if (l.space == adj::ToneSpace::Cmyk) out["black"] = levels_obj(l.black);
  if (l.space == adj::ToneSpace::Lab) {
    // The top-level keys of a Lab Levels are its lightness channel; the master has no key.
    const Value lightness = levels_obj(l.per_channel[0]);
    // This has to come after the master was written: both objects have the same five keys, so each
    // master value is replaced. The "lightness" object holds the same numbers, so the reader gets
    // one result from either.
    for (const auto& [key, value] : lightness.items()) out[key] = value;
  }
  return out;
}

Value curves_params(const adj::Curves& c) {
  // One form serves the whole adjustment, because the reader converts all its curves together.
  const auto write = [&](std::span<const adj::CurvePoint> curve) { return c.pencil ? drawn(curve) : curve_arr(curve); };
  Value out = Value::object();
  out["points"] = write(c.space == adj::ToneSpace::Lab ? c.per_channel[0] : c.master);
  const auto keys = channel_keys(c.space);
  for (std::size_t i = 0; i < 3; ++i) out[std::string(keys[i])] = write(c.per_channel[i]);
  if (c.space == adj::ToneSpace::Cmyk) {
    // The reader stores an unchanged black curve as empty, so the identity is put in its place
    // before either form is written. The span may point at it because identity_curve returns a
    // static object.
    out["black"] = write(c.black.size() < 2 ? std::span<const adj::CurvePoint>(identity_curve()) : c.black);
  }
  // Without this flag in the params, a reader whose current setting is off would fit the maps to
  // control points.
  if (c.pencil) out["pencil"] = true;
  return out;
}

// One overload for each kind of adjustment. std::visit needs a match for all alternatives, so a
// kind added to the variant does not compile until it has a writer here.
struct Writer {
  Value operator()(const adj::BrightnessContrast& a) const {
    return {{"brightness", number(a.brightness)}, {"contrast", number(a.contrast)}, {"legacy", a.legacy}};
  }
  Value operator()(const adj::Levels& a) const { return levels_params(a); }
  Value operator()(const adj::Curves& a) const { return curves_params(a); }
  Value operator()(const adj::Exposure& a) const {
    return {{"exposure", number(a.exposure)}, {"offset", number(a.offset)}, {"gamma", number(a.gamma)}};
  }
  Value operator()(const adj::Vibrance& a) const {
    return {{"vibrance", number(a.vibrance)}, {"saturation", number(a.saturation)}};
  }
  Value operator()(const adj::HueSaturation& a) const {
    Value out{{"hue", number(a.hue)},
              {"saturation", number(a.saturation)},
              {"lightness", number(a.lightness)},
              {"colorize", a.colorize}};
    // Ranges and names are joined by position alone, so the order of COLOR_RANGES must match that
    // of the stored ranges. Hue/Saturation and Black & White use the first HUE_RANGE_COUNT names,
    // Selective Color the whole list.
    for (std::size_t i = 0; i < HUE_RANGE_COUNT; ++i) {
      const adj::HueRange& r = a.ranges[i];
      out[std::string(COLOR_RANGES[i])] = Value{{"hue", number(r.hue)},
                                              {"saturation", number(r.saturation)},
                                              {"lightness", number(r.lightness)},
                                              {"range", numbers(r.bounds)}};
    }
    return out;
  }
  Value operator()(const adj::ColorBalance& a) const {
    return {{"shadows", numbers(a.shadows)},
            {"midtones", numbers(a.midtones)},
            {"highlights", numbers(a.highlights)},
            {"preserveLuminosity", a.preserve_luminosity}};
  }
  Value operator()(const adj::BlackWhite& a) const {
    // The colour is written even when there is no tint, as the default; the "tint" flag tells
    // whether it is in use.
    Value out{{"tint", a.tint.has_value()}, {"tintColor", hex(a.tint.value_or(DEFAULT_TINT))}};
    for (std::size_t i = 0; i < HUE_RANGE_COUNT; ++i) out[std::string(COLOR_RANGES[i])] = number(a.weights[i]);
    return out;
  }
  // Density is stored as a fraction and written in percent: 0.25 becomes 25.
  Value operator()(const adj::PhotoFilter& a) const {
    return {{"color", hex(a.color)},
            {"density", number(percent_of(a.density))},
            {"preserveLuminosity", a.preserve_luminosity}};
  }
  Value operator()(const adj::ChannelMixer& a) const {
    Value out{{"red", percent_row(a.matrix[0])},
              {"green", percent_row(a.matrix[1])},
              {"blue", percent_row(a.matrix[2])},
              {"monochrome", a.monochrome}};
    // A monochrome mix is held in the first matrix row, so "gray" repeats "red".
    if (a.monochrome) out["gray"] = out["red"];
    return out;
  }
  // Only how a table is sampled is written, not the table itself, so these params alone cannot
  // rebuild the lookup.
  Value operator()(const adj::ColorLookup& a) const {
    return {{"interpolation", a.tetrahedral ? "tetrahedral" : "trilinear"}, {"dither", a.dither}};
  }
  Value operator()(const adj::Invert&) const { return Value::object(); }
  Value operator()(const adj::Posterize& a) const { return {{"levels", a.levels}}; }
  // The stored fraction goes back to a whole level: 0.5 gives 127.5, written as 128.
  Value operator()(const adj::Threshold& a) const { return {{"level", number(std::round(a.level * 255.0f))}}; }
  Value operator()(const adj::GradientMap& a) const {
    Value stops = Value::array();
    // A stop is a [location, "#rrggbb"] pair; the location keeps its stored unit, while the colour
    // is rounded to 8 bits a channel.
    for (const auto& [location, color] : a.stops) stops.push_back(Value::array({number(location), hex(color)}));
    return {{"stops", std::move(stops)}, {"reverse", a.reverse}, {"dither", a.dither}};
  }
  Value operator()(const adj::SelectiveColor& a) const {
    Value out{{"method", a.relative ? "relative" : "absolute"}};
    for (std::size_t i = 0; i < COLOR_RANGES.size(); ++i) {
      out[std::string(COLOR_RANGES[i])] = numbers(a.adjustments[i]);
    }
    return out;
  }
  // An empty object, the same as for Invert, so the result alone does not tell the two apart.
  Value operator()(const adj::Unsupported&) const { return Value::object(); }
};

}  // namespace

// The kind is not part of the result, so a caller that wants to read the params back must keep it
// alongside them.
Value to_params(const adj::Adjustment& adjustment) {
  return std::visit(Writer{}, adjustment.variant());
}

}  // namespace ostrel::cmds::adjust_params

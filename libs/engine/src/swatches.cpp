/*
 * Reads swatch colours from JSON, writes them back, builds the default swatch groups and turns a
 * swatch colour into RGB for display. Inside a SwatchColor the components are mostly fractions
 * from 0 to 1, while hue stays in degrees and Lab in its own units; from_param scales into that
 * form, to_json scales out of it, and SwatchConv::rgb relies on it. A SwatchConv is built from a
 * session first and then holds the profile transforms it found, with plain conversions taking over
 * where one is absent.
 */
#include "ostrel/engine/swatches.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <initializer_list>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using Model = SwatchColor::Model;

constexpr std::string_view MODEL_NAMES[] = {"rgb", "hsb", "cmyk", "lab", "gray", "book"};
// Indexed like MODEL_NAMES, and both must keep the order of the Model enum, because from_param
// casts the index it finds to a Model. Book has a name but no value count, since it cannot be read
// from JSON.
constexpr std::size_t MODEL_VALUES[] = {3, 3, 4, 3, 1};

float clamp01(float v) {
  // NaN and both infinities give 0, so positive infinity does not become 1.
  return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

double rounded3(double v) {
  // Hides the noise of float storage: 51/255 is kept as about 0.2000000030, which times 255 gives
  // 51.0000008 and is written as 51.
  return std::isfinite(v) ? std::round(v * 1000.0) / 1000.0 : 0.0;
}

SwatchColor make(Model model, std::array<float, 4> v) {
  SwatchColor c;
  c.model = model;
  c.v = v;
  return c;
}

Swatch rgb_swatch(std::string name, int r, int g, int b) {
  return {std::move(name), make(Model::Rgb, {r / 255.0f, g / 255.0f, b / 255.0f, 0}), SwatchKind::Process};
}

}  // namespace

std::expected<SwatchColor, std::string> SwatchColor::from_param(const Value& value) {
  if (value.is_string()) {
    const std::string raw = value.get<std::string>();
    std::string_view text(raw);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Only the six-digit form passes, so "#fff" is refused. Spaces around the text and leading #
    // signs are gone by now, yet the error echoes the text as it was given.
    const auto hex = text.size() == 6 ? params::parse_hex(text) : std::nullopt;
    if (!hex) return std::unexpected(fmt::format("bad colour `{}` (\"#rrggbb\" or {{\"model\",\"values\"}})", base::echoed(raw)));
    return make(Model::Rgb, {(*hex)[0], (*hex)[1], (*hex)[2], 0});
  }
  constexpr std::string_view NEEDS = "a colour needs `model` (rgb|hsb|cmyk|lab|gray) and `values`";
  if (!value.is_object()) return std::unexpected(std::string(NEEDS));
  const auto model = value.find("model");
  if (model == value.end() || !model->is_string()) return std::unexpected(std::string(NEEDS));
  const auto values = value.find("values");
  if (values == value.end() || !values->is_array()) return std::unexpected(std::string("a colour needs `values`"));
  std::vector<float> v;
  for (const Value& x : *values) {
    // An entry that is not a number becomes NaN, so the finite check below refuses it with the
    // same message as a real NaN.
    const double d = x.is_number() ? x.get<double>() : std::numeric_limits<double>::quiet_NaN();
    // The range is checked while the value is still a double, because narrowing one beyond the
    // float range is undefined behaviour.
    if (!std::isfinite(d) || std::abs(d) > std::numeric_limits<float>::max())
      return std::unexpected(std::string("colour values must be finite numbers within f32 range"));
    v.push_back(static_cast<float>(d));
  }
  const std::string name = model->get<std::string>();
  std::size_t m = 0;
  while (m < 5 && MODEL_NAMES[m] != name) ++m;
  // The search stops at five names, so "book" is reported as unknown although it stands in
  // MODEL_NAMES.
  if (m == 5) return std::unexpected(fmt::format("unknown colour model `{}` (rgb|hsb|cmyk|lab|gray)", name));
  if (v.size() != MODEL_VALUES[m])
    return std::unexpected(fmt::format("a {} colour has {} values, got {}", name, MODEL_VALUES[m], v.size()));
  switch (static_cast<Model>(m)) {
    case Model::Rgb:
      return make(Model::Rgb, {clamp01(v[0] / 255), clamp01(v[1] / 255), clamp01(v[2] / 255), 0});
    case Model::Hsb: {
      // The first fmod keeps the sign, so -30 stays -30, then becomes 330. The second brings 360
      // back to 0, which covers a tiny negative hue whose sum rounds up to 360.
      const float hue = std::fmod(std::fmod(v[0], 360.0f) + 360.0f, 360.0f);
      return make(Model::Hsb, {hue, clamp01(v[1] / 100), clamp01(v[2] / 100), 0});
    }
    case Model::Cmyk:
      return make(Model::Cmyk, {clamp01(v[0] / 100), clamp01(v[1] / 100), clamp01(v[2] / 100), clamp01(v[3] / 100)});
    case Model::Lab:
      return make(Model::Lab,
                  {std::clamp(v[0], 0.0f, 100.0f), std::clamp(v[1], -128.0f, 127.0f), std::clamp(v[2], -128.0f, 127.0f), 0});
    default:
      // Only gray is left here. Its value is an amount of ink, so 100 is black; rgb() turns it
      // round.
      return make(Model::Gray, {clamp01(v[0] / 100), 0, 0, 0});
  }
}

Value SwatchColor::to_json() const {
  // Undoes the scaling of from_param, so an HSB saturation stored as 0.5 is written as 50.
  Value values = Value::array();
  switch (model) {
    case Model::Rgb:
      for (int k = 0; k < 3; ++k) values.push_back(rounded3(static_cast<double>(v[k]) * 255.0));
      break;
    case Model::Hsb:
      values.push_back(rounded3(v[0]));
      values.push_back(rounded3(static_cast<double>(v[1]) * 100.0));
      values.push_back(rounded3(static_cast<double>(v[2]) * 100.0));
      break;
    case Model::Cmyk:
      for (int k = 0; k < 4; ++k) values.push_back(rounded3(static_cast<double>(v[k]) * 100.0));
      break;
    case Model::Lab:
      for (int k = 0; k < 3; ++k) values.push_back(rounded3(v[k]));
      break;
    case Model::Gray:
      values.push_back(rounded3(static_cast<double>(v[0]) * 100.0));
      break;
    case Model::Book:
      // The book space comes first and its words follow unscaled. from_param does not read this
      // form back.
      values.push_back(book_space);
      for (std::uint16_t w : book_words) values.push_back(w);
      break;
  }
  return Value{{"model", std::string(MODEL_NAMES[static_cast<std::size_t>(model)])}, {"values", std::move(values)}};
}

namespace swatches {

std::vector<SwatchGroup> builtin() {
  std::vector<SwatchGroup> out;
  SwatchGroup grays{"Grays", {}};
  // The level is the light that remains: 90% gray leaves 10% of 255, which is 25.5 and is rounded
  // to 26.
  for (const auto& [name, level] : std::initializer_list<std::pair<const char*, int>>{
           {"Black", 0}, {"90% Gray", 26}, {"80% Gray", 51}, {"70% Gray", 77}, {"60% Gray", 102},
           {"50% Gray", 128}, {"40% Gray", 153}, {"30% Gray", 179}, {"20% Gray", 204}, {"White", 255}})
    grays.items.push_back(rgb_swatch(name, level, level, level));
  out.push_back(std::move(grays));
  out.push_back({"RGB",
                 {rgb_swatch("RGB Red", 255, 0, 0), rgb_swatch("RGB Yellow", 255, 255, 0),
                  rgb_swatch("RGB Green", 0, 255, 0), rgb_swatch("RGB Cyan", 0, 255, 255),
                  rgb_swatch("RGB Blue", 0, 0, 255), rgb_swatch("RGB Magenta", 255, 0, 255)}});
  constexpr const char* HUES[] = {"Red",  "Orange", "Yellow", "Yellow Green", "Green",
                                  "Cyan Green", "Cyan", "Blue", "Violet", "Magenta"};
  auto hue_group = [&](std::string name, std::string_view prefix, std::initializer_list<std::uint32_t> colours) {
    SwatchGroup g{std::move(name), {}};
    std::size_t i = 0;
    for (std::uint32_t c : colours) {
      // Names are paired with colours by position, so a list may hold no more colours than HUES
      // has names. In 0xec8080 the shifts give 236, 128 and 128; the red needs no mask because the
      // literals have 24 bits.
      g.items.push_back(rgb_swatch(fmt::format("{}{}", prefix, HUES[i++]), static_cast<int>(c >> 16),
                                   static_cast<int>((c >> 8) & 0xff), static_cast<int>(c & 0xff)));
    }
    return g;
  };
  out.push_back(hue_group("Pastel", "Pastel ",
                          {0xec8080, 0xf4b084, 0xfae080, 0xd6f080, 0x96e896, 0x80e8c8, 0x80dcf0, 0x80b0f4, 0xa890f4, 0xe890e8}));
  out.push_back(hue_group("Pure", "",
                          {0xe62828, 0xf5781e, 0xfad21e, 0xa0dc28, 0x28c850, 0x1ec8aa, 0x1eaae6, 0x2864e6, 0x7846dc, 0xd232b4}));
  out.push_back(hue_group("Dark", "Dark ",
                          {0x781414, 0x823c0a, 0x826e0a, 0x507814, 0x146428, 0x0a645a, 0x0a5078, 0x143278, 0x3c1e6e, 0x6e145a}));
  return out;
}

std::array<float, 3> hsb_to_rgb(float hue, float saturation, float brightness) {
  float h = std::isfinite(hue) ? std::fmod(hue, 360.0f) : 0.0f;
  if (h < 0) h += 360.0f;
  const float s = clamp01(saturation);
  const float v = clamp01(brightness);
  const float sector = h / 60.0f;
  // A tiny negative hue can round to exactly 360 when 360 is added, giving sector 6. Held at 5 it
  // has f = 1, so q equals p and the result is the same red as for hue 0.
  const int i = std::min(static_cast<int>(sector), 5);
  const float f = sector - static_cast<float>(i);
  // For hue 210, saturation 0.5 and brightness 0.8 the sector is 3 and f is 0.5, so p is 0.4, q is
  // 0.6 and the colour is {0.4, 0.6, 0.8}.
  const float p = v * (1 - s);
  const float q = v * (1 - s * f);
  const float t = v * (1 - s * (1 - f));
  std::array<float, 3> rgb;
  switch (i) {
    case 0: rgb = {v, t, p}; break;
    case 1: rgb = {q, v, p}; break;
    case 2: rgb = {p, v, t}; break;
    case 3: rgb = {p, q, v}; break;
    case 4: rgb = {t, p, v}; break;
    default: rgb = {v, p, q}; break;
  }
  for (float& c : rgb) c = clamp01(c);
  return rgb;
}

}  // namespace swatches

SwatchConv SwatchConv::with(const Session& session) {
  const ColorState& state = session.color;
  const auto rgb = state.working(color::ColorMode::Rgb);
  const cms::TransformOptions options{cms::Intent::RelativeColorimetric, true, true};
  const auto from = [&](const std::shared_ptr<const cms::Profile>& source) -> cms::TransformPtr {
    auto t = cms::transform::cached(*source, *rgb, options);
    // A transform that cannot be made leaves a null pointer, which rgb() takes as the sign to use
    // its plain conversion.
    return t ? *t : nullptr;
  };
  SwatchConv conv;
  conv.cmyk_ = from(state.working(color::ColorMode::Cmyk));
  conv.lab_ = from(cms::Builtin(cms::Builtin::LabD50).profile());
  conv.gray_ = from(state.working(color::ColorMode::Grayscale));
  return conv;
}

std::array<float, 3> SwatchConv::rgb(const SwatchColor& c) const {
  const auto through = [](const cms::Transform& t, std::array<float, 4> in) {
    // The transform works on raw pointers, so both buffers are zeroed and larger than the four
    // inputs and three outputs used here.
    std::array<float, 16> src{};
    std::array<float, 16> dst{};
    std::copy(in.begin(), in.end(), src.begin());
    t.eval_fast(src.data(), dst.data());
    return std::array<float, 3>{clamp01(dst[0]), clamp01(dst[1]), clamp01(dst[2])};
  };
  switch (c.model) {
    case Model::Rgb:
      return {clamp01(c.v[0]), clamp01(c.v[1]), clamp01(c.v[2])};
    case Model::Hsb:
      return swatches::hsb_to_rgb(c.v[0], c.v[1], c.v[2]);
    case Model::Cmyk: {
      const std::array<float, 4> ink = {clamp01(c.v[0]), clamp01(c.v[1]), clamp01(c.v[2]), clamp01(c.v[3])};
      if (cmyk_) return through(*cmyk_, ink);
      const auto rgb = color::Color{color::ColorMode::Cmyk, ink, 1}.to_rgb();
      return {clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2])};
    }
    case Model::Lab: {
      // Lab is brought to 0..1 for the transform: L is divided by 100, and a and b are shifted so
      // that -128 gives 0 and 127 gives 1. The fallback below needs the same encoding.
      if (lab_) return through(*lab_, {c.v[0] / 100.0f, (c.v[1] + 128.0f) / 255.0f, (c.v[2] + 128.0f) / 255.0f, 0});
      const auto rgb = color::Color{color::ColorMode::Lab,
                                    {c.v[0] / 100.0f, (c.v[1] + 128.0f) / 255.0f, (c.v[2] + 128.0f) / 255.0f, 0}, 1}
                           .to_rgb();
      return {clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2])};
    }
    case Model::Gray: {
      // Ink becomes light: 30% ink is stored as 0.3 and gives 0.7.
      const float g = 1.0f - c.v[0];
      if (gray_) return through(*gray_, {g, 0, 0, 0});
      return {clamp01(g), clamp01(g), clamp01(g)};
    }
    case Model::Book:
      // A book colour is not looked up here and shows as the middle gray below.
      break;
  }
  return {0.5f, 0.5f, 0.5f};
}

}  // namespace ostrel::engine

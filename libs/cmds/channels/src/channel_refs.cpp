/*
 * Turns command parameters into a channel reference and into blend settings. parse_ref tries fixed
 * keywords first, then the channel names of the document's effective mode, then alpha names, so an
 * earlier group hides a later one. Blending::parse clamps the numbers and refuses modes that a
 * single sample can't carry, and apply hands the result to the shared blend code. Nothing here
 * reads pixels or keeps state between calls.
 */
#include "channel_refs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::channel_cmds {
namespace {

using base::json::Value;
using color::ColorMode;
using color::blend::BlendMode;

// A negative integer gives none, so -1 can't wrap round into a huge index.
std::optional<std::uint64_t> unsigned_integer(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    if (const auto i = v.get<std::int64_t>(); i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// Only A to Z are folded; other bytes, such as those of accented letters, must match exactly. The
// sizes are compared first.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

struct ModeNames {
  std::string_view composite;
  std::span<const std::string_view> colors;
};

// The arrays are static, so the returned views and span stay valid after the call. Modes without a
// case of their own share the RGB names.
ModeNames names_of(ColorMode effective) {
  static constexpr std::array<std::string_view, 1> GRAY{"Gray"};
  static constexpr std::array<std::string_view, 3> RGB{"Red", "Green", "Blue"};
  static constexpr std::array<std::string_view, 4> CMYK{"Cyan", "Magenta", "Yellow", "Black"};
  static constexpr std::array<std::string_view, 3> LAB{"Lightness", "a", "b"};
  switch (effective) {
    case ColorMode::Grayscale:
      return {"Gray", GRAY};
    case ColorMode::Cmyk:
      return {"CMYK", CMYK};
    case ColorMode::Lab:
      return {"Lab", LAB};
    default:
      return {"RGB", RGB};
  }
}

}  // namespace

// A bare number is an alpha index. Neither it nor a colour index is checked against the document
// here: {"color": 9} parses for an RGB document and is left for the reader of the reference to
// refuse.
std::optional<ChannelRef> parse_ref(const Value& value, const doc::Document& document) {
  using Kind = ChannelRef::Kind;
  if (value.is_number()) {
    if (const auto n = unsigned_integer(value)) return ChannelRef{Kind::Alpha, *n};
    return std::nullopt;
  }
  if (value.is_object()) {
    // `color` wins when both keys hold usable indexes; `alpha` is tried when `color` is absent or
    // isn't a non-negative integer.
    if (const auto c = value.find("color"); c != value.end()) {
      if (const auto n = unsigned_integer(*c)) return ChannelRef{Kind::Color, *n};
    }
    if (const auto a = value.find("alpha"); a != value.end()) {
      if (const auto n = unsigned_integer(*a)) return ChannelRef{Kind::Alpha, *n};
    }
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string_view s = value.get_ref<const std::string&>();
  static constexpr std::pair<std::string_view, Kind> KEYWORDS[] = {
      {"composite", Kind::Composite},    {"merged", Kind::Composite},         {"quickMask", Kind::QuickMask},
      {"quick mask", Kind::QuickMask},   {"selection", Kind::Selection},      {"transparency", Kind::Transparency},
      {"mask", Kind::LayerMask},         {"layerMask", Kind::LayerMask},      {"vectorMask", Kind::VectorMask},
      {"vector mask", Kind::VectorMask},
  };
  // Keywords come before every name, so an alpha channel called "Mask" can be reached by its index
  // but not by its name.
  for (const auto& [word, kind] : KEYWORDS) {
    if (same_ignoring_case(s, word)) return ChannelRef{kind, 0};
  }
  const ColorMode mode = color::layer_mode(document.mode);
  const ModeNames names = names_of(mode);
  if (same_ignoring_case(s, names.composite)) return ChannelRef{Kind::Composite, 0};
  // In Grayscale the one colour name equals the composite's, which has already matched, so "gray"
  // means Composite there and not Color 0.
  if (mode != ColorMode::Grayscale) {
    for (std::size_t i = 0; i < names.colors.size(); ++i) {
      if (same_ignoring_case(s, names.colors[i])) return ChannelRef{Kind::Color, i};
    }
  }
  // Alpha names are compared with case, unlike the names above, and the first of several equal
  // names wins.
  for (std::size_t i = 0; i < document.channels.size(); ++i) {
    if (document.channels[i].name == s) return ChannelRef{Kind::Alpha, i};
  }
  return std::nullopt;
}

std::expected<Blending, std::string> Blending::parse(const Value& params) {
  std::string text = "multiply";
  double scale = 1, offset = 0;
  if (const Value* b = engine::params::member(params, "blending"); b && b->is_string()) text = b->get<std::string>();
  if (const Value* v = engine::params::member(params, "scale"); v && v->is_number()) scale = v->get<double>();
  if (const Value* v = engine::params::member(params, "offset"); v && v->is_number()) offset = v->get<double>();
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  Blending out;
  // NaN is replaced before the clamp because std::clamp would hand it back unchanged. A scale of 5
  // becomes 2, and an offset of 51 becomes 0.2.
  out.scale = static_cast<float>(std::clamp(std::isnan(scale) ? 1.0 : scale, 1.0, 2.0));
  out.offset = static_cast<float>(std::clamp(std::isnan(offset) ? 0.0 : offset, -255.0, 255.0)) / 255.0f;
  // Subtract and add are operations of their own, settled before the mode lookup; `mode` then
  // keeps its default.
  if (text == "subtract") {
    out.op = Op::Subtract;
    return out;
  }
  if (text == "add") {
    out.op = Op::Add;
    return out;
  }
  const std::optional<BlendMode> mode = engine::params::blend_from_str(text);
  // The blend sees one sample of each side at a time, while modes such as Hue or Luminosity need
  // the pixel's whole colour.
  static constexpr BlendMode REFUSED[] = {BlendMode::PassThrough, BlendMode::Dissolve,   BlendMode::DarkerColor,
                                          BlendMode::LighterColor, BlendMode::Hue,       BlendMode::Saturation,
                                          BlendMode::Color,        BlendMode::Luminosity};
  if (!mode || std::ranges::find(REFUSED, *mode) != std::end(REFUSED))
    return std::unexpected(fmt::format("unsupported blending `{}`", base::echoed(text)));
  out.mode = *mode;
  return out;
}

float Blending::apply(float a, float b) const noexcept {
  return algo::channel_blend::blend_value(kernel(), a, b);
}

}  // namespace ostrel::cmds::channel_cmds

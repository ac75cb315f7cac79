#include "channel_refs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::channel_cmds {
namespace {

using base::json::Value;
using color::ColorMode;
using color::blend::BlendMode;

std::optional<std::uint64_t> unsigned_integer(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    if (const auto i = v.get<std::int64_t>(); i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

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

color::ColorMode effective_mode(color::ColorMode mode) noexcept {
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Duotone:
      return ColorMode::Grayscale;
    case ColorMode::Indexed:
    case ColorMode::Multichannel:
      return ColorMode::Rgb;
    default:
      return mode;
  }
}

std::optional<ChannelRef> parse_ref(const Value& value, const doc::Document& document) {
  using Kind = ChannelRef::Kind;
  if (value.is_number()) {
    if (const auto n = unsigned_integer(value)) return ChannelRef{Kind::Alpha, *n};
    return std::nullopt;
  }
  if (value.is_object()) {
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
  for (const auto& [word, kind] : KEYWORDS) {
    if (same_ignoring_case(s, word)) return ChannelRef{kind, 0};
  }
  const ColorMode mode = effective_mode(document.mode);
  const ModeNames names = names_of(mode);
  if (same_ignoring_case(s, names.composite)) return ChannelRef{Kind::Composite, 0};
  if (mode != ColorMode::Grayscale) {
    for (std::size_t i = 0; i < names.colors.size(); ++i) {
      if (same_ignoring_case(s, names.colors[i])) return ChannelRef{Kind::Color, i};
    }
  }
  for (std::size_t i = 0; i < document.channels.size(); ++i) {
    if (document.channels[i].name == s) return ChannelRef{Kind::Alpha, i};
  }
  return std::nullopt;
}

std::expected<Blending, std::string> Blending::parse(const Value& params) {
  std::string text = "multiply";
  double scale = 1, offset = 0;
  if (params.is_object()) {
    if (const auto b = params.find("blending"); b != params.end() && b->is_string()) text = b->get<std::string>();
    if (const auto v = params.find("scale"); v != params.end() && v->is_number()) scale = v->get<double>();
    if (const auto v = params.find("offset"); v != params.end() && v->is_number()) offset = v->get<double>();
  }
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  Blending out;
  out.scale = static_cast<float>(std::clamp(std::isnan(scale) ? 1.0 : scale, 1.0, 2.0));
  out.offset = static_cast<float>(std::clamp(std::isnan(offset) ? 0.0 : offset, -255.0, 255.0)) / 255.0f;
  if (text == "subtract") {
    out.op = Op::Subtract;
    return out;
  }
  if (text == "add") {
    out.op = Op::Add;
    return out;
  }
  const std::optional<BlendMode> mode = engine::params::blend_from_str(text);
  static constexpr BlendMode REFUSED[] = {BlendMode::PassThrough, BlendMode::Dissolve,   BlendMode::DarkerColor,
                                          BlendMode::LighterColor, BlendMode::Hue,       BlendMode::Saturation,
                                          BlendMode::Color,        BlendMode::Luminosity};
  if (!mode || std::ranges::find(REFUSED, *mode) != std::end(REFUSED))
    return std::unexpected(fmt::format("unsupported blending `{}`", text));
  out.mode = *mode;
  return out;
}

float Blending::apply(float a, float b) const noexcept {
  float r = 0.0f;
  if (op == Op::Add) {
    r = (a + b) / scale + offset;
  } else if (op == Op::Subtract) {
    r = (a - b) / scale + offset;
  } else {
    switch (mode) {
      case BlendMode::Normal:
        r = b;
        break;
      case BlendMode::Darken:
        r = std::min(a, b);
        break;
      case BlendMode::Multiply:
        r = a * b;
        break;
      case BlendMode::ColorBurn:
        r = a >= 1.0f ? 1.0f : b <= 0.0f ? 0.0f : 1.0f - std::min((1.0f - a) / b, 1.0f);
        break;
      case BlendMode::LinearBurn:
        r = std::max(a + b - 1.0f, 0.0f);
        break;
      case BlendMode::Lighten:
        r = std::max(a, b);
        break;
      case BlendMode::Screen:
        r = a + b - a * b;
        break;
      case BlendMode::ColorDodge:
        r = a <= 0.0f ? 0.0f : b >= 1.0f ? 1.0f : std::min(a / (1.0f - b), 1.0f);
        break;
      case BlendMode::LinearDodge:
        r = std::min(a + b, 1.0f);
        break;
      case BlendMode::Overlay:
        if (a <= 0.5f) {
          r = 2.0f * a * b;
        } else {
          const float t = 2.0f * a - 1.0f;
          r = b + t - b * t;
        }
        break;
      case BlendMode::SoftLight:
        r = b <= 0.5f ? 2.0f * a * b + a * a * (1.0f - 2.0f * b)
                      : 2.0f * a * (1.0f - b) + std::sqrt(std::max(a, 0.0f)) * (2.0f * b - 1.0f);
        break;
      case BlendMode::HardLight:
        if (b <= 0.5f) {
          r = 2.0f * a * b;
        } else {
          const float t = 2.0f * b - 1.0f;
          r = a + t - a * t;
        }
        break;
      case BlendMode::VividLight:
        if (b <= 0.0f) {
          r = 0.0f;
        } else if (b >= 1.0f) {
          r = 1.0f;
        } else if (b <= 0.5f) {
          r = a >= 1.0f ? 1.0f : 1.0f - std::min((1.0f - a) / (2.0f * b), 1.0f);
        } else if (a <= 0.0f) {
          r = 0.0f;
        } else {
          const float t = 2.0f * (b - 0.5f);
          r = t >= 1.0f ? 1.0f : std::min(a / (1.0f - t), 1.0f);
        }
        break;
      case BlendMode::LinearLight:
        r = a + 2.0f * b - 1.0f;
        break;
      case BlendMode::PinLight:
        r = b <= 0.5f ? std::min(a, 2.0f * b) : std::max(a, 2.0f * b - 1.0f);
        break;
      case BlendMode::HardMix: {
        float v;
        if (b <= 0.5f) {
          v = a >= 0.9999f ? 1.0f : b <= 0.0f ? 0.0f : 1.0f - std::min((1.0f - a) / (2.0f * b), 1.0f);
        } else {
          v = a <= 0.0001f ? 0.0f : b >= 1.0f ? 1.0f : std::min(a / (2.0f * (1.0f - b)), 1.0f);
        }
        r = v < 0.499999f ? 0.0f : 1.0f;
        break;
      }
      case BlendMode::Difference:
        r = std::abs(a - b);
        break;
      case BlendMode::Exclusion:
        r = a + b - 2.0f * a * b;
        break;
      case BlendMode::Subtract:
        r = std::max(a - b, 0.0f);
        break;
      case BlendMode::Divide:
        r = b <= 0.0f ? (a > 0.0f ? 1.0f : 0.0f) : std::min(a / b, 1.0f);
        break;
      case BlendMode::Reflect:
        r = b >= 1.0f ? 1.0f : std::min(a * a / (1.0f - b), 1.0f);
        break;
      case BlendMode::Glow:
        r = a >= 1.0f ? 1.0f : std::min(b * b / (1.0f - a), 1.0f);
        break;
      case BlendMode::Negation:
        r = 1.0f - std::abs(1.0f - a - b);
        break;
      case BlendMode::Xor: {
        auto byte = [](float v) {
          return static_cast<unsigned>(std::min(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f), 255.0f));
        };
        r = static_cast<float>(byte(a) ^ byte(b)) / 255.0f;
        break;
      }
      case BlendMode::PaintNetColorBurn:
        r = b <= 0.0f ? 0.0f : std::max(1.0f - (1.0f - a) / b, 0.0f);
        break;
      case BlendMode::PaintNetColorDodge:
        r = b >= 1.0f ? 1.0f : std::min(a / (1.0f - b), 1.0f);
        break;
      default:  // the modes parse refuses never get here
        r = b;
        break;
    }
  }
  if (std::isnan(r)) return 0.0f;
  return std::clamp(r, 0.0f, 1.0f);
}

}  // namespace ostrel::cmds::channel_cmds

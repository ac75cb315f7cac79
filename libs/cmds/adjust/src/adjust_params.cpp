// The adjustment parameter readers as far as this build has them: the defaults of every kind.
#include "adjust_params.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ostrel/base/json.hpp"

namespace ostrel::cmds::adjust_params {

using namespace engine;

namespace {

using base::json::Value;
namespace adj = doc::adjust;

adj::ToneSpace tone_space(color::ColorMode mode) {
  switch (mode) {
    case color::ColorMode::Cmyk:
      return adj::ToneSpace::Cmyk;
    case color::ColorMode::Lab:
      return adj::ToneSpace::Lab;
    default:
      return adj::ToneSpace::Rgb;
  }
}

// The values the dialogs open with.
adj::Adjustment defaults(adj::Kind kind, color::ColorMode mode) {
  switch (kind) {
    case adj::Kind::BrightnessContrast:
      return adj::BrightnessContrast{};
    case adj::Kind::Levels: {
      adj::Levels levels;
      levels.space = tone_space(mode);
      return levels;
    }
    case adj::Kind::Curves: {
      adj::Curves curves;
      curves.space = tone_space(mode);
      return curves;
    }
    case adj::Kind::Exposure:
      return adj::Exposure{0.0f, 0.0f, 1.0f};
    case adj::Kind::Vibrance:
      return adj::Vibrance{};
    case adj::Kind::HueSaturation:
      return adj::HueSaturation{};
    case adj::Kind::ColorBalance: {
      adj::ColorBalance balance;
      balance.preserve_luminosity = true;
      return balance;
    }
    case adj::Kind::BlackWhite:
      return adj::BlackWhite{{40.0f, 60.0f, 40.0f, 60.0f, 20.0f, 80.0f}, std::nullopt};
    case adj::Kind::PhotoFilter:
      // Warming Filter (85), the dialog's first filter.
      return adj::PhotoFilter{{236.0f / 255.0f, 138.0f / 255.0f, 0.0f}, 0.25f, true};
    case adj::Kind::ChannelMixer: {
      adj::ChannelMixer mixer;
      mixer.matrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
      return mixer;
    }
    case adj::Kind::ColorLookup: {
      adj::ColorLookup lookup;
      lookup.name = "none";
      return lookup;
    }
    case adj::Kind::Invert:
      return adj::Invert{};
    case adj::Kind::Posterize:
      return adj::Posterize{4};
    case adj::Kind::Threshold:
      return adj::Threshold{128.0f / 255.0f};
    case adj::Kind::GradientMap: {
      adj::GradientMap map;
      map.stops = {{0.0f, {0.0f, 0.0f, 0.0f}}, {1.0f, {1.0f, 1.0f, 1.0f}}};
      return map;
    }
    case adj::Kind::SelectiveColor: {
      adj::SelectiveColor selective;
      selective.relative = true;
      return selective;
    }
    case adj::Kind::Unsupported:
      break;
  }
  return adj::Unsupported{};
}

}  // namespace

EngineResult<adj::Adjustment> from_params(std::string_view kind, const Value& params,
                                          const adj::Adjustment* base, color::ColorMode mode) {
  const std::optional<adj::Kind> k = adj::kind_from_command_id(kind);
  if (!k) return fail(EngineError::failed(fmt::format("the adjustment `{}` is not available", kind)));
  const std::set<std::string> keys = user_keys(params);
  // "target" chooses the surface and "path" the new layer's vector mask: neither is a setting.
  const bool settings =
      std::ranges::any_of(keys, [](const std::string& key) { return key != "target" && key != "path"; });
  if (settings && *k != adj::Kind::Invert) {
    return fail(EngineError::failed(
        fmt::format("the settings of the adjustment `{}` are not available in this build", kind)));
  }
  if (base && base->kind() == *k) return *base;
  return defaults(*k, mode);
}

std::set<std::string> user_keys(const Value& params) {
  std::set<std::string> keys;
  if (!params.is_object()) return keys;
  for (const auto& [key, value] : params.items()) {
    if (key == "layer" || key == "channel" || key == "coalesce" || key == "targetChannel" ||
        key.starts_with("__"))
      continue;
    keys.insert(key);
  }
  return keys;
}

EngineResult<std::optional<adj::Adjustment>> eyedropper_from_params(const Session&, std::string_view,
                                                                    const Value& params) {
  if (!params.is_object() || !params.contains("eyedropper")) return std::optional<adj::Adjustment>{};
  return fail(EngineError::failed("the eyedropper is not available in this build"));
}

EngineResult<std::optional<adj::Adjustment>> layer_eyedropper(const Session& session, doc::LayerId,
                                                              const Value& params) {
  return eyedropper_from_params(session, "", params);
}

}  // namespace ostrel::cmds::adjust_params

#pragma once
// The typed readers every adjustment kind reads its parameters with, so that all kinds share one
// rule set: a missing or null key takes its default, a number outside its range is clamped without
// complaint, and a value of the wrong type is an error naming the key in backticks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/adjust/tone_space.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::adjust_params {

using engine::EngineError;
using engine::EngineResult;
using Rgb = std::array<float, 3>;

// InvalidParams with the label of the reader that failed.
using engine::params::bad;

// The six hue ranges of Hue/Saturation and Black & White, then the three tonal ranges that Selective
// Color adds, in stored order.
inline constexpr std::array<std::string_view, 9> COLOR_RANGES = {"reds",     "yellows", "greens", "cyans",  "blues",
                                                                 "magentas", "whites",  "neutrals", "blacks"};
inline constexpr std::size_t HUE_RANGE_COUNT = 6;
// The tint of Black & White when none was chosen.
inline constexpr Rgb DEFAULT_TINT = {0.882f, 0.827f, 0.702f};

// A JSON number clamped to min..max, in single precision.
EngineResult<float> num_in(std::string_view label, std::string_view key, const base::json::Value& value,
                           float min, float max);
// "#rrggbb" (any number of leading '#', two more characters ignored) or [r, g, b, …] clamped to 0..1.
EngineResult<Rgb> color_of(std::string_view label, std::string_view key, const base::json::Value& value);
// The tone space the keys of a Levels or Curves call address; else the current one, else the mode's.
doc::adjust::ToneSpace space_of(const base::json::Value& params, std::optional<doc::adjust::ToneSpace> current,
                                color::ColorMode mode);

// The parameter object of one kind (or one nested object of it), held by reference; anything but an
// object reads as having no keys.
class Reader {
 public:
  Reader(std::string_view label, const base::json::Value& params) : label_(label), params_(params) {}

  std::string_view label() const { return label_; }
  const base::json::Value& params() const { return params_; }
  // The member, or null when missing or null.
  const base::json::Value* get(std::string_view key) const;

  EngineResult<float> num(std::string_view key, float fallback, float min, float max) const;
  EngineResult<bool> boolean(std::string_view key, bool fallback) const;
  EngineResult<const base::json::Value*> object(std::string_view key) const;
  // Exactly `count` numbers, each clamped to ±1000000; the caller applies its own range.
  EngineResult<std::optional<std::vector<float>>> numbers(std::string_view key, std::size_t count) const;
  // The key "tintColor".
  EngineResult<Rgb> color(const Rgb& fallback) const;

 private:
  std::string_view label_;
  const base::json::Value& params_;
};

// The readers of Color Lookup and Selective Color, which carry their own labels.
EngineResult<std::optional<std::string>> opt_str(std::string_view label, const base::json::Value& params,
                                                 std::string_view key);
EngineResult<std::optional<bool>> opt_bool(std::string_view label, const base::json::Value& params,
                                           std::string_view key);
// A number clamped to -100..100, under the label "selectiveColor".
EngineResult<float> percent(std::string_view key, const base::json::Value& value);
// What follows the last '/' or '\\', on every platform: looks are shared between systems.
std::string base_name(std::string_view path);
// The largest table file read: a 129-point .cube written out in full is about 100 MB.
inline constexpr std::uintmax_t MAX_TABLE_FILE_BYTES = 256u << 20;
// The whole regular file, up to that size; nothing otherwise or when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path);

// Rounds half away from zero to a multiple of 1/scale, in single precision.
float round_to(float v, float scale);

}  // namespace ostrel::cmds::adjust_params

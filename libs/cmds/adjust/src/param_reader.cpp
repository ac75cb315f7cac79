/*
 * Turns JSON parameter values into typed, range-checked settings for the adjustment commands.
 * Lookups go through `present`, which makes a null member and an absent one look the same; the
 * readers then either take the default, report an empty optional or check the type. Numbers meet
 * in `num_in`, so clamping and the wording of its error are the same for single values, arrays and
 * percentages. Failures come back as `EngineResult` errors carrying the caller's label, while
 * `read_file` just returns nothing.
 */
#include "param_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::adjust_params {

namespace {

using base::json::Value;
using doc::adjust::ToneSpace;

const Value* present(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v && !v->is_null() ? v : nullptr;
}

float clamp(float v, float min, float max) {
  return std::clamp(v, min, max);
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Six digits give the colour: "#ff8000" becomes 1.0, 128/255 = 0.502 and 0. With eight, the last
// two are not even checked for being hex digits.
std::optional<Rgb> hex_color(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto hi = hex_digit(text[2 * i]);
    const auto lo = hex_digit(text[2 * i + 1]);
    if (!hi || !lo) return std::nullopt;
    out[i] = static_cast<float>(*hi * 16 + *lo) / 255.0f;
  }
  return out;
}

}  // namespace

EngineResult<float> num_in(std::string_view label, std::string_view key, const Value& value, float min,
                           float max) {
  if (!value.is_number()) return std::unexpected(bad(label, fmt::format("`{}` must be a number", key)));
  return clamp(static_cast<float>(value.get<double>()), min, max);
}

EngineResult<Rgb> color_of(std::string_view label, std::string_view key, const Value& value) {
  if (value.is_string()) {
    // A string that does not parse falls through to the error at the end, the same one a wrong
    // type gets.
    if (auto rgb = hex_color(value.get_ref<const std::string&>())) return *rgb;
  } else if (value.is_array() && value.size() >= 3 &&
             std::all_of(value.begin(), value.begin() + 3, [](const Value& v) { return v.is_number(); })) {
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i) out[i] = clamp(static_cast<float>(value[i].get<double>()), 0.0f, 1.0f);
    return out;
  }
  return std::unexpected(bad(label, fmt::format("`{}` must be \"#rrggbb\" or [r, g, b] in 0..1", key)));
}

// The order of the tests decides mixed calls: any CMYK key wins over `a` and `b`, and those win
// over the RGB keys. `lightness` alone means Lab, but next to `red`, `green` or `blue` it means
// RGB. A key set to null does not count as given.
ToneSpace space_of(const Value& params, std::optional<ToneSpace> current, color::ColorMode mode) {
  const auto given = [&](std::string_view key) { return present(params, key) != nullptr; };
  if (params.is_object()) {
    for (std::string_view key : {"cyan", "magenta", "yellow", "black"})
      if (given(key)) return ToneSpace::Cmyk;
    if (given("a") || given("b")) return ToneSpace::Lab;
    const bool rgb = given("red") || given("green") || given("blue");
    if (given("lightness")) return rgb ? ToneSpace::Rgb : ToneSpace::Lab;
    if (rgb) return ToneSpace::Rgb;
  }
  if (current) return *current;
  if (mode == color::ColorMode::Cmyk) return ToneSpace::Cmyk;
  if (mode == color::ColorMode::Lab) return ToneSpace::Lab;
  return ToneSpace::Rgb;
}

const Value* Reader::get(std::string_view key) const {
  return present(params_, key);
}

EngineResult<float> Reader::num(std::string_view key, float fallback, float min, float max) const {
  if (const Value* v = get(key)) return num_in(label_, key, *v, min, max);
  // The fallback is clamped as well, so a caller's stored value outside the range never gets
  // through.
  return clamp(fallback, min, max);
}

EngineResult<bool> Reader::boolean(std::string_view key, bool fallback) const {
  const Value* v = get(key);
  if (!v) return fallback;
  if (!v->is_boolean()) return std::unexpected(bad(label_, fmt::format("`{}` must be true or false", key)));
  return v->get<bool>();
}

// A null pointer in a successful result means the key was absent. Otherwise the pointer refers
// into the parameters and is valid only as long as they are.
EngineResult<const Value*> Reader::object(std::string_view key) const {
  const Value* v = get(key);
  if (v && !v->is_object()) return std::unexpected(bad(label_, fmt::format("`{}` must be an object", key)));
  return v;
}

// An empty optional means the key was absent, which callers can tell apart from an array of the
// wrong length: that is an error. The first element that is not a number ends the reading, and the
// error names the array's key, not the position.
EngineResult<std::optional<std::vector<float>>> Reader::numbers(std::string_view key, std::size_t count) const {
  const Value* v = get(key);
  if (!v) return std::optional<std::vector<float>>{};
  if (!v->is_array() || v->size() != count) {
    return std::unexpected(bad(label_, fmt::format("`{}` must be an array of {} numbers", key, count)));
  }
  std::vector<float> out;
  out.reserve(count);
  for (const Value& element : *v) {
    auto n = num_in(label_, key, element, -1000000.0f, 1000000.0f);
    if (!n) return std::unexpected(std::move(n.error()));
    out.push_back(*n);
  }
  return out;
}

EngineResult<Rgb> Reader::color(const Rgb& fallback) const {
  if (const Value* v = get("tintColor")) return color_of(label_, "tintColor", *v);
  return fallback;
}

EngineResult<std::optional<std::string>> opt_str(std::string_view label, const Value& params,
                                                 std::string_view key) {
  const Value* v = present(params, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(bad(label, fmt::format("`{}` must be a string", key)));
  return v->get<std::string>();
}

EngineResult<std::optional<bool>> opt_bool(std::string_view label, const Value& params, std::string_view key) {
  const Value* v = present(params, key);
  if (!v) return std::optional<bool>{};
  if (!v->is_boolean()) return std::unexpected(bad(label, fmt::format("`{}` must be true or false", key)));
  return v->get<bool>();
}

EngineResult<float> percent(std::string_view key, const Value& value) {
  return num_in("selectiveColor", key, value, -100.0f, 100.0f);
}

std::string base_name(std::string_view path) {
  // "C:\looks\warm.cube" gives "warm.cube"; a path ending in a separator gives an empty name.
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  // Only a regular file of bounded size: a device or a pipe named here would never end.
  std::error_code ec;
  // `status` follows symbolic links, so a link to a regular file is accepted.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > MAX_TABLE_FILE_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken reads short and counts as unreadable. An empty
  // file is a success with no bytes.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

float round_to(float v, float scale) {
  // With a scale of 100, 0.126 becomes 12.6, then 13, then 0.13. The scale must not be zero.
  return std::round(v * scale) / scale;
}

}  // namespace ostrel::cmds::adjust_params

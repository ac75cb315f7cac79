/*
 * Gives patterns an id derived from their content, looks them up by id or name and describes their
 * sample space. The constructor hashes name, size, pixels and format into the id. Lookup goes from
 * the strictest match to the loosest, using display_name for the last attempt.
 */
#include "ostrel/doc/pattern.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "ostrel/base/saturating.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/color/linear_light.hpp"

namespace ostrel::doc {
namespace {

constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;
constexpr std::uint64_t SIZE_MIX = 0x9ffaac085635bc91ull;
constexpr std::uint64_t FORMAT_MIX = 0x9e3779b97f4a7c15ull;
// Pixels read per step of the id hash; bounds the buffer whatever the pattern's width.
constexpr std::int32_t CHUNK = 4096;

// One FNV-1a step: xor the byte in first, then multiply, wrapping modulo 2^64. Swapping the two
// would change the resulting ids.
inline std::uint64_t fold(std::uint64_t h, std::uint8_t byte) noexcept {
  return (h ^ byte) * FNV_PRIME;
}

inline std::uint64_t fold_text(std::uint64_t h, std::string_view text) noexcept {
  for (char c : text) h = fold(h, static_cast<std::uint8_t>(c));
  return h;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// content_id has to read name_ and surface_ before they are moved from. Members are initialised in
// declaration order, so id must stay declared ahead of name and surface.
Pattern::Pattern(std::string name_, raster::Surface surface_, std::uint32_t width_, std::uint32_t height_)
    : id(content_id(name_, surface_, width_, height_)),
      name(std::move(name_)),
      width(width_),
      height(height_),
      surface(std::move(surface_)) {}

// Equal name, size, samples and format give an equal id. Changing a constant, the order of the
// steps or the format text changes the ids of existing content.
std::string Pattern::content_id(std::string_view name, const raster::Surface& surface, std::uint32_t width,
                                std::uint32_t height) {
  std::uint64_t h = fold_text(FNV_OFFSET, name);
  h = (h ^ width) * SIZE_MIX;
  h = (h ^ height) * SIZE_MIX;

  // Row by row, in chunks: the same sample order as one read of the whole rectangle.
  const std::int32_t w = base::clamp_cast<std::int32_t>(width);
  const std::int32_t ht = base::clamp_cast<std::int32_t>(height);
  std::vector<float> samples;
  for (std::int32_t y = 0; y < ht; ++y) {
    // The last step is cut to what remains, so x ends exactly on w and cannot overflow: a width of
    // 5000 is read as 4096 and then 904 pixels.
    for (std::int32_t x = 0; x < w; x += std::min(CHUNK, w - x)) {
      surface.read_region_into({x, y, x + std::min(CHUNK, w - x), y + 1}, samples);
      for (float s : samples) {
        // The hash takes the exact bit pattern, low byte first by shifting, so it does not depend
        // on the machine's byte order. It also means 0.0 and -0.0 hash differently.
        const auto bits = std::bit_cast<std::uint32_t>(s);
        for (int k = 0; k < 4; ++k) h = fold(h, static_cast<std::uint8_t>(bits >> (8 * k)));
      }
    }
  }

  // The format enters as its text; spelled out here so the ids stay put whatever debug texts become.
  const color::PixelFormat& f = surface.format();
  const std::string format_text = fmt::format("PixelFormat {{ mode: {}, sample: {}, alpha: {} }}",
                                              base::enum_name(f.mode), base::enum_name(f.sample), f.alpha);
  // The second hash continues from the finished first one, so it depends on name, size and samples
  // as well as the format.
  const std::uint64_t e = fold_text(h ^ FORMAT_MIX, format_text);
  // The digits hold both 64-bit values in full: h split into 32, 16 and 16 bits, then e into 16
  // and 48.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", h >> 32, (h >> 16) & 0xffff, h & 0xffff, e >> 48,
                     e & 0xffffffffffffull);
}

// Strips trailing NULs, then a "$$$/" key up to its first equals sign: "$$$/Patterns/Dots=Dots"
// becomes "Dots". Without an equals sign the name stays as it is. The result is a view into the
// argument and must not outlive it.
std::string_view Pattern::display_name(std::string_view name) noexcept {
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  constexpr std::string_view prefix = "$$$/";
  if (!name.starts_with(prefix)) return name;
  const std::size_t eq = name.find('=', prefix.size());
  if (eq == std::string_view::npos) return name;
  return name.substr(eq + 1);
}

// Tries the id, then the exact name, then display names ignoring ASCII case; within each pass the
// first match wins. An empty id or name is never matched, and the result points into the caller's
// span.
const Pattern* Pattern::find(std::span<const Pattern> patterns, std::string_view id,
                             std::string_view name) noexcept {
  if (!id.empty()) {
    for (const Pattern& p : patterns) {
      if (p.id == id) return &p;
    }
  }
  if (name.empty()) return nullptr;
  for (const Pattern& p : patterns) {
    if (p.name == name) return &p;
  }
  const std::string_view wanted = display_name(name);
  for (const Pattern& p : patterns) {
    if (equal_ignoring_ascii_case(display_name(p.name), wanted)) return &p;
  }
  return nullptr;
}

color::SampleSpace Pattern::space() const {
  const color::PixelFormat format = surface.format();
  const std::optional<color::light::Curve> curve = color::light::curve_of(format.mode);
  // A profile is attached just for F32 samples in a mode that has a light curve; other formats get
  // a null profile.
  if (format.sample == color::SampleType::F32 && curve)
    return color::SampleSpace(format.mode, format.sample, color::light::linear_profile(*curve)->to_bytes());
  return color::SampleSpace(format.mode, format.sample, nullptr);
}

}  // namespace ostrel::doc

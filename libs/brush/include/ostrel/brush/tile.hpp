#pragma once
// Grey tiles (the pixels of sampled tips and image textures), stored tiles (a tile kept in the
// preset store, carried by key), the tip shape of a brush, the base64 codec their data travels in,
// previews and tip pyramids.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/json_codec.hpp"

namespace ostrel::brush {

// A grey image of 16-bit samples, row by row. The samples are immutable and shared: copying a
// tile never copies them.
class GrayTile {
 public:
  GrayTile() = default;
  // Panics unless samples.size() == width × height.
  GrayTile(std::uint32_t width, std::uint32_t height, std::vector<std::uint16_t> samples);

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  std::span<const std::uint16_t> samples() const noexcept;
  // Whether both tiles hold the very same sample buffer.
  bool shares_samples(const GrayTile& other) const noexcept { return data_ == other.data_; }

  // The reduced copy the preset store keeps beside a stored tile: the longer side at most
  // max(size, 1), each sample the mean of its cell rounded to 8-bit precision. Never fails.
  GrayTile preview(std::uint32_t size) const;

  friend bool operator==(const GrayTile& a, const GrayTile& b) noexcept;

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::shared_ptr<const std::vector<std::uint16_t>> data_;
};

// A tile whose samples live in the brush preset store under `key`. The key is an opaque id that
// only the store's own index gives meaning to; `resolved` is the full tile once the store loaded it
// and is never written.
struct StoredTile {
  std::string key;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  GrayTile preview;
  std::optional<GrayTile> resolved;

  // The pixels to use: the full tile when loaded, else the preview.
  const GrayTile& pixels() const noexcept { return resolved ? *resolved : preview; }

  // By key and size only.
  friend bool operator==(const StoredTile& a, const StoredTile& b) noexcept {
    return a.key == b.key && a.width == b.width && a.height == b.height;
  }
};

// The preview size the preset store keeps.
inline constexpr std::uint32_t PREVIEW_SIZE = 96;

// Whether text has the form of the preset store's tile ids: 32 lowercase hexadecimal digits.
bool is_store_key(std::string_view key) noexcept;

struct RoundTip {
  friend bool operator==(RoundTip, RoundTip) noexcept { return true; }
};

// A brush tip: the computed round tip, a sampled grey tile, or a tile of the preset store.
using TipShape = std::variant<RoundTip, GrayTile, StoredTile>;

// Pyramid of halved copies of a tip, level 0 the full tile, the last level 1 × 1.
struct MipLevel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> samples;  // 0..1, row by row
};

struct Mips {
  std::vector<MipLevel> levels;
  // Only for a tile of at least 1 × 1 (panics otherwise).
  static Mips build(const GrayTile& tile);
};

namespace tile {
std::string b64_encode(std::span<const std::uint8_t> bytes);
// None on malformed input; ASCII white space anywhere is skipped.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text);
}  // namespace tile

}  // namespace ostrel::brush

namespace ostrel::base::json {
template <>
struct Codec<brush::GrayTile> {
  static Result<brush::GrayTile> read(const Value& v);
  static void write(Writer& w, const brush::GrayTile& t);
};
template <>
struct Codec<brush::StoredTile> {
  static Result<brush::StoredTile> read(const Value& v);
  static void write(Writer& w, const brush::StoredTile& t);
};
template <>
struct Codec<brush::TipShape> {
  static Result<brush::TipShape> read(const Value& v);
  static void write(Writer& w, const brush::TipShape& t);
};
}  // namespace ostrel::base::json

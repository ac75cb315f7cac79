#pragma once
// Adjustment layers as Photoshop adjustment blocks, both ways. Reading never fails: a block that
// cannot be decoded, or whose key is not an adjustment, comes back as the foreign kind holding the
// key and the bytes, and writing puts those back untouched.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/psd/descriptor.hpp"

namespace ostrel::io::adjust_map {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 4>;
using doc::adjust::Adjustment;

struct Block {
  Key key{};
  Bytes data;
  friend bool operator==(const Block&, const Block&) = default;
};

// The small number the block layouts depend on: Rgb 0, Grayscale 1, Cmyk 2, Lab 3, the rest 4.
int mode_code(color::ColorMode mode) noexcept;

// The adjustment a block describes. `cged` is the payload of the layer's "CgEd" block, read for
// "brit" only.
Adjustment parse(const Key& key, std::span<const std::uint8_t> payload,
                 std::optional<std::span<const std::uint8_t>> cged, int mode);
Adjustment unsupported(const Key& key, std::span<const std::uint8_t> payload);

std::optional<Adjustment> parse_curves(std::span<const std::uint8_t> payload);
std::optional<Adjustment> parse_black_white(std::span<const std::uint8_t> payload);
std::optional<Adjustment> parse_photo_filter(std::span<const std::uint8_t> payload);
std::optional<Adjustment> parse_color_balance(std::span<const std::uint8_t> payload);
std::optional<Adjustment> parse_lookup(std::span<const std::uint8_t> payload);

// The "clrL" payload as a Color Lookup, or the sentence that says why it cannot be used.
std::expected<doc::adjust::ColorLookup, std::string> read_lookup(std::span<const std::uint8_t> payload);
// The text of the first "LUT3DFileName" item.
std::optional<std::string> desc_text(const psd::descriptor::Descriptor& d);

// The blocks of an adjustment, in the order they go into the layer record: one, two for
// Brightness/Contrast ("brit", "CgEd"), none for a foreign block whose key is not four bytes.
std::vector<Block> write(const Adjustment& adjustment);
void levels_write(Bytes& out, const doc::adjust::LevelsChannel& channel);
Bytes write_gradient_map(const std::vector<std::pair<float, doc::adjust::Rgb>>& stops, bool reverse,
                         bool dither);

}  // namespace ostrel::io::adjust_map

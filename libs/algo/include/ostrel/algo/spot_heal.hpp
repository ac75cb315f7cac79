#pragma once
// Fills for small spots: texture synthesis by quilting square blocks of the surroundings into the
// hole, and the one displacement whose neighbourhood best resembles the hole's. Pixels are
// width × height × channels interleaved floats, masks one byte per pixel (non-zero: hole); the
// lengths are the caller's duty.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::algo::inpaint {

// (width + 1) × (height + 1) counts, stride width + 1: entry (x + 1, y + 1) counts the set entries
// of columns 0..x of rows 0..y.
std::vector<std::uint32_t> integral(std::size_t width, std::size_t height,
                                    std::span<const std::uint8_t> mask);
// The set entries of [left, right) × [top, bottom), the bounds clamped to the table's rectangle.
std::uint32_t window_count(std::span<const std::uint32_t> table, std::size_t width, std::size_t height,
                           std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);

// For every row, the column of the minimum-error path from the first row to the last, moving at most
// one column per row; none when every error is 0. `errors` is rows × columns, row-major.
std::optional<std::vector<std::size_t>> min_cut(std::size_t rows, std::size_t columns,
                                                std::vector<float> errors);

// The hole quilted with blocks of about `block` pixels taken from hole-free places of the image; the
// membrane fill when there is no such place.
std::vector<float> synthesize(std::size_t width, std::size_t height, std::size_t channels,
                              std::span<const float> pixels, std::span<const std::uint8_t> mask,
                              std::size_t block, std::uint64_t seed);

// The displacement within `range` whose ring of `ring` pixels around the hole best matches the hole's
// own ring, with the displaced area free of the hole; none when no displacement qualifies.
std::optional<std::pair<std::int32_t, std::int32_t>> best_offset(std::size_t width, std::size_t height,
                                                                 std::size_t channels,
                                                                 std::span<const float> pixels,
                                                                 std::span<const std::uint8_t> mask,
                                                                 std::int64_t ring, std::int64_t range);

}  // namespace ostrel::algo::inpaint

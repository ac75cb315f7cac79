#pragma once
// Face detection: boxes, five landmarks and a confidence per face, from straight RGBA pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"

namespace ostrel::algo::faces {

struct Face {
  std::array<float, 4> rect{};  // x, y, width, height in pixels of the input image
  // rightEye, leftEye, nose, mouthRight, mouthLeft
  std::array<std::array<float, 2>, 5> landmarks{};
  float score = 0.0f;
};

// Fills rows [y0, y1) of the image, `width` straight RGBA pixels per row, into `out`; false stops
// the detection without a result (the caller keeps its own reason).
using RowSource =
    base::FunctionRef<bool(std::uint64_t y0, std::uint64_t y1, std::span<std::array<float, 4>> out)>;

// Faces best first, each of at least min_score, found with the given weight blob on an image that
// is read band by band, so that only the network's reduced copy is ever whole in memory. None when
// the sizes are zero or overflow, when the source stops, or when the network cannot run on the blob.
std::optional<std::vector<Face>> detect_from(std::span<const std::uint8_t> weights, RowSource rows,
                                             std::uint64_t width, std::uint64_t height, float min_score);

// The network's input: the image reduced by the whole factor f so that its longer side is at most
// 1,280 pixels, each block the mean of its pixels flattened over white, as whole numbers 0..255 in
// the order blue, green, red. None when the source stops.
struct Prepared {
  std::vector<std::array<float, 3>> bgr;  // hs rows of ws pixels
  std::uint64_t ws = 0, hs = 0, f = 1;
};
std::optional<Prepared> prepare(RowSource rows, std::uint64_t width, std::uint64_t height);

// Rows detect_from asks of its source at a time for an image this wide.
std::uint64_t band_rows(std::uint64_t width);
// The most bytes detect_from holds at once for an image of this size (its band of source rows,
// the reduced copy and the network's tensors), for callers that check their budget first.
std::uint64_t working_bytes(std::uint64_t width, std::uint64_t height);

// The same on pixels in memory, row-major; none as well when their count is not width × height.
std::optional<std::vector<Face>> detect_with(std::span<const std::uint8_t> weights,
                                             std::span<const std::array<float, 4>> pixels,
                                             std::uint64_t width, std::uint64_t height, float min_score);

// The trained weight blob built into this program.
std::span<const std::uint8_t> embedded_weights();

// detect_with on the built-in weights.
std::optional<std::vector<Face>> detect(std::span<const std::array<float, 4>> pixels, std::uint64_t width,
                                        std::uint64_t height, float min_score);

}  // namespace ostrel::algo::faces

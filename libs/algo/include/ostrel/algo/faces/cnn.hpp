#pragma once
// The face detector's network: a small depthwise-separable single-shot detector over a feature
// pyramid (strides 8, 16, 32). Its weights are a blob of half-precision values (magic "QVFACE1"),
// parsed on every detection.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::algo::faces::cnn {

inline constexpr std::size_t LAYER_COUNT = 53;
inline constexpr std::size_t BLOB_SIZE = 106643;

// height × width × channels floats, channel fastest, then column, then row.
struct Blob {
  std::vector<float> data;
  std::size_t height = 0;
  std::size_t width = 0;
  std::size_t channels = 0;
};

struct Layer {
  // Pointwise: outputs × inputs; depthwise: 9 × inputs, tap (ky, kx) of channel c at (ky·3 + kx)·inputs + c.
  std::vector<float> weights;
  std::vector<float> bias;
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  bool depthwise = false;
};

// The 53 layers, or none when the blob is malformed in any way (magic, counts, lengths, a
// depthwise layer whose input and output counts differ, bytes left over).
std::optional<std::vector<Layer>> parse(std::span<const std::uint8_t> blob);

// One 1 × 1 or 3 × 3 depthwise layer (zero padding, stride 1); none on a channel mismatch.
std::optional<Blob> conv(const Blob& input, const Layer& layer, bool relu);
std::optional<Blob> unit(const Blob& input, std::span<const Layer> layers);
std::optional<Blob> conv_dp(const Blob& input, std::span<const Layer> layers);
// big + small upsampled by 2 (nearest); none unless big is exactly twice small with equal channels.
std::optional<Blob> up_add(const Blob& small, const Blob& big);
Blob max_pool(const Blob& input);

// The prepared image (hs × ws pixels, blue, green, red in 0..255) as the stem's 32-channel patch tensor.
Blob patch_gather(std::span<const std::array<float, 3>> bgr, std::size_t hs, std::size_t ws);

// The four head tensors of one pyramid level: first score (1), box (4), second score (1), landmarks (10).
struct LevelHeads {
  Blob score_a, box, score_b, landmarks;
};
// The graph from the prepared image to the heads of strides 8, 16 and 32; none when any step fails.
std::optional<std::array<LevelHeads, 3>> network(std::span<const Layer> layers,
                                                 std::span<const std::array<float, 3>> bgr, std::size_t hs,
                                                 std::size_t ws);

}  // namespace ostrel::algo::faces::cnn

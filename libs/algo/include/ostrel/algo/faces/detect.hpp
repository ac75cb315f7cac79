#pragma once
// Face detection: boxes, five landmarks and a confidence per face, from straight RGBA pixels.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::algo::faces {

struct Face {
  std::array<float, 4> rect{};  // x, y, width, height in pixels of the input image
  // rightEye, leftEye, nose, mouthRight, mouthLeft
  std::array<std::array<float, 2>, 5> landmarks{};
  float score = 0.0f;
};

// Faces best first, each of at least min_score, found with the given weight blob. None when the
// sizes are zero or do not match the pixels, or when the network cannot run on the blob.
std::optional<std::vector<Face>> detect_with(std::span<const std::uint8_t> weights,
                                             std::span<const std::array<float, 4>> pixels, std::uint64_t width,
                                             std::uint64_t height, float min_score);

// The weight blob built into this program; empty when the build carries none.
std::span<const std::uint8_t> embedded_weights();

enum class DetectError : std::uint8_t { NotAvailable, Failed };
// "face detection is not available in this build" or "face detection failed".
std::string message(DetectError e);

// detect_with on the built-in weights; NotAvailable when the build has none.
std::expected<std::vector<Face>, DetectError> detect(std::span<const std::array<float, 4>> pixels,
                                                     std::uint64_t width, std::uint64_t height, float min_score);

}  // namespace ostrel::algo::faces

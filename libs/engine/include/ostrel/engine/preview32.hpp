#pragma once
// How a 32-bit document is to be previewed, kept per document by the session. The 32-bit Preview
// Options command writes it; no renderer reads it yet.

#include <cstdint>

namespace ostrel::engine {

struct Preview32Options {
  enum class Method : std::uint8_t { ExposureGamma, HighlightCompression };
  Method method = Method::ExposureGamma;
  float exposure = 0;  // −20..20
  float gamma = 1;     // 0.1..9.99
  friend bool operator==(const Preview32Options&, const Preview32Options&) = default;
};

}  // namespace ostrel::engine

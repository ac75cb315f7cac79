#pragma once
// The lcms2 peer of the colour benchmarks: the same conversions through lcms2 2.14, on one thread
// or split by rows over several, with the same profile bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lcms_peer {

enum class Samples { U8, U16, F32 };

// An lcms2 transform between two profiles given as ICC bytes, relative colorimetric with black-
// point compensation, for interleaved pixels of `in` and `out` channels. Without the one-pixel
// cache, so one transform serves several threads.
class Transform {
 public:
  Transform(std::span<const std::uint8_t> source, std::size_t in, std::span<const std::uint8_t> destination,
            std::size_t out, Samples samples);
  ~Transform();
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  // Converts `pixels` pixels, split into `threads` bands of rows.
  void run(const void* source, void* destination, std::size_t pixels, std::size_t threads) const;

 private:
  void* handle_;
  std::size_t in_bytes_;
  std::size_t out_bytes_;
};

}  // namespace lcms_peer

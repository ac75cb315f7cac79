#pragma once
// The Netpbm header cursor and sample buffer, shared by the reader's subtypes.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::pnm {

// A cursor over the whole file; a decode starts past the two-byte magic number.
struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t pos = 2;

  void skip_ws_and_comments() noexcept;
  // The next run of bytes that are neither whitespace nor "#".
  std::expected<std::span<const std::uint8_t>, CodecError> token() noexcept;
  std::expected<std::uint32_t, CodecError> uint() noexcept;
  std::expected<void, CodecError> single_ws() noexcept;
  std::expected<void, CodecError> pam_endhdr() noexcept;
};

// Integer samples scaled to the full range of U8 (maxval below 256) or U16, native order.
struct Samples {
  std::vector<std::uint8_t> bytes;
  std::uint32_t maxval = 255;
  SampleType sample = SampleType::U8;

  static std::expected<Samples, CodecError> with_capacity(std::uint32_t maxval, std::uint64_t count);
  std::expected<void, CodecError> push(std::uint32_t value);
};

std::expected<SampleType, CodecError> sample_for_maxval(std::uint32_t maxval);
std::expected<std::uint64_t, CodecError> sample_count(std::uint32_t width, std::uint32_t height,
                                                      std::uint64_t channels);
// Count raw samples from the start of data: bytes below maxval 256, big-endian words above.
std::expected<Samples, CodecError> read_binary(std::span<const std::uint8_t> data, std::uint64_t count,
                                               std::uint32_t maxval);

}  // namespace ostrel::codecs::pnm

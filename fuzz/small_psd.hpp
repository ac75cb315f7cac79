#pragma once
// Whether fuzz input is a PSD or PSB file whose canvas the whole read can decode within the
// fuzzer's memory: the targets that compare a road with the whole read take only those.

#include <algorithm>
#include <cstdint>
#include <span>

namespace ostrel::fuzz {

inline bool small_psd(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 22 || !std::equal(bytes.begin(), bytes.begin() + 4, "8BPS")) return false;
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  // Canvases past a few million pixels would outgrow the fuzzer's memory on the whole read.
  return std::uint64_t{be32(14)} * be32(18) <= (1u << 20);
}

}  // namespace ostrel::fuzz

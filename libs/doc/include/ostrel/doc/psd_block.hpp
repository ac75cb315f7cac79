#pragma once
// A raw Photoshop tagged block kept for the round trip: its four-byte key and its shared payload.

#include <array>
#include <cstdint>

#include "ostrel/doc/shared_bytes.hpp"

namespace ostrel::doc {

struct PsdBlock {
  std::array<std::uint8_t, 4> key{};
  SharedBytes data;

  friend bool operator==(const PsdBlock& a, const PsdBlock& b) noexcept {
    return a.key == b.key && same_bytes(a.data, b.data);
  }
};

}  // namespace ostrel::doc

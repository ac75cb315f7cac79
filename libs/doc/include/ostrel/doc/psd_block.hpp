#pragma once
// A raw Photoshop tagged block kept for the round trip: its four-byte key, its shared payload and
// the signature it was read with ("8BIM", or "8B64" for some blocks of large documents).

#include <array>
#include <cstdint>

#include "ostrel/doc/shared_bytes.hpp"

namespace ostrel::doc {

struct PsdBlock {
  std::array<std::uint8_t, 4> key{};
  SharedBytes data;
  std::array<std::uint8_t, 4> signature{'8', 'B', 'I', 'M'};

  friend bool operator==(const PsdBlock& a, const PsdBlock& b) noexcept {
    return a.key == b.key && a.signature == b.signature && same_bytes(a.data, b.data);
  }
};

}  // namespace ostrel::doc

#pragma once
// How a load reaches the named entries of a bundle, a folder or an archive alike.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "ostrel/format/error.hpp"

namespace ostrel::format {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The bytes of entry `name` ("manifest.json", "tiles/….zst"); an entry longer than `max` is an
  // error, never a partial result.
  virtual std::expected<std::vector<std::uint8_t>, FormatError> get(std::string_view name,
                                                                    std::uint64_t max) = 0;
};

}  // namespace ostrel::format

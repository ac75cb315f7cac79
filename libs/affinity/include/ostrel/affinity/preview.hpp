#pragma once
// The small PNG picture an Affinity file carries in its thumbnail record: found from the container
// header and checked chunk by chunk without decoding pixels, for the importer to fall back on when
// the document itself cannot be read. Allocates nothing; the PNG bytes are borrowed.

#include <cstdint>
#include <expected>
#include <span>

#include "ostrel/affinity/error.hpp"

namespace ostrel::affinity::preview {

struct Preview {
  std::span<const std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::expected<Preview, Error> preview(std::span<const std::uint8_t> file);

}  // namespace ostrel::affinity::preview

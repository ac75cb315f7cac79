#pragma once
// How a load reaches the named entries of a bundle, a folder or an archive alike.

#include <cstdint>
#include <expected>
#include <span>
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
  // The same bytes, checked the same way, borrowed from memory the source holds when it can (an
  // archive's stored entries), else read into `scratch`, whose room is reused from call to call.
  virtual std::expected<std::span<const std::uint8_t>, FormatError> view(std::string_view name,
                                                                         std::uint64_t max,
                                                                         std::vector<std::uint8_t>& scratch) {
    auto bytes = get(name, max);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    scratch = std::move(*bytes);
    return std::span<const std::uint8_t>(scratch);
  }
  // The bytes of an object entry whose decoded content the caller checks against the hash that names
  // it: a source may leave out a check of its own that guards the same bytes (an archive's CRC).
  // When the caller's check fails it reads the entry again through view, so a damaged entry is
  // refused with the message the source gives it.
  virtual std::expected<std::span<const std::uint8_t>, FormatError> view_hashed(std::string_view name,
                                                                                std::uint64_t max,
                                                                                std::vector<std::uint8_t>& scratch) {
    return view(name, max, scratch);
  }
  // Whether get and view may run on several threads at once.
  virtual bool concurrent() const noexcept { return false; }
};

}  // namespace ostrel::format

#pragma once
// What kind of camera raw file some bytes are, the decode budget and the error of every raw
// operation.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/raw/tiff.hpp"

namespace ostrel::raw {

// The order is the number a stored kind carries.
enum class RawKind : std::uint8_t { Dng, Cr2, Cr3, Nef, Arw, Pef, Orf, Rw2, Raf, TiffEp };

// "DNG", "CR2" … "TIFF/EP raw".
std::string_view label(RawKind kind);

// From the first bytes and the TIFF directories; a plain TIFF photograph is none.
std::optional<RawKind> identify(std::span<const std::uint8_t> bytes);

namespace tiffep {
// A Sony file whose raw image is not marked as CFA: the Sony raw-file-type tag and a Make of SONY.
bool is_sony_non_cfa(std::span<const std::uint8_t> bytes, const std::vector<tiff::Ifd>& ifds);
}  // namespace tiffep

class RawError {
 public:
  enum class Kind : std::uint8_t { NotRaw, Unsupported, Malformed, Limit };

  static RawError not_raw() { return RawError(Kind::NotRaw, {}); }
  static RawError unsupported(std::string text) { return RawError(Kind::Unsupported, std::move(text)); }
  static RawError malformed(std::string text) { return RawError(Kind::Malformed, std::move(text)); }
  static RawError limit(std::string text) { return RawError(Kind::Limit, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // "not a camera raw file", "unsupported camera raw: …", "malformed camera raw: …",
  // "camera raw exceeds limits: …".
  std::string message() const;
  bool operator==(const RawError&) const = default;

 private:
  RawError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

struct Limits {
  std::uint64_t max_pixels = 1ull << 30;
  std::uint64_t max_alloc = 8ull << 30;
  std::uint32_t max_width = 262144;
  std::uint32_t max_height = 262144;

  // The first limit broken, in the order zero size, sides, pixels, bytes.
  std::expected<void, RawError> check(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) const;
};

}  // namespace ostrel::raw

template <>
struct ostrel::base::EnumNames<ostrel::raw::RawKind> {
  static constexpr std::array<std::string_view, 10> names{"Dng", "Cr2", "Cr3", "Nef", "Arw",
                                                          "Pef", "Orf", "Rw2", "Raf", "TiffEp"};
};

/*
 * Works out which raw format a byte buffer holds, and supplies the format names, error texts and
 * size limits that go with it. Signatures near the start are tried first; a plain TIFF is then
 * parsed and its directories searched for a DNG version, sensor photometry and the maker's name. A
 * buffer that fits no test gives an empty result, not an error. The order of the tests matters,
 * since one file can satisfy several.
 */
#include "ostrel/raw/identify.hpp"

#include <cstring>

#include <fmt/format.h>

#include "tags.hpp"

namespace ostrel::raw {
namespace {

using namespace tags;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::string_view label(RawKind kind) {
  // Indexed by the enumerator's value, so this list must keep the order of RawKind and grow with
  // it.
  constexpr std::string_view labels[] = {"DNG", "CR2", "CR3", "NEF", "ARW", "PEF", "ORF", "RW2", "RAF", "TIFF/EP raw"};
  return labels[static_cast<std::size_t>(kind)];
}

namespace tiffep {

// The bytes are parsed again to read values, so ifds must come from this same buffer. The type tag
// and the maker may sit in different directories, hence two passes.
bool is_sony_non_cfa(std::span<const std::uint8_t> bytes, const std::vector<tiff::Ifd>& ifds) {
  const auto t = tiff::Tiff::parse(bytes);
  if (!t) return false;
  bool has_type = false;
  for (const tiff::Ifd& ifd : ifds) has_type = has_type || ifd.entry(SONY_RAW_FILE_TYPE) != nullptr;
  if (!has_type) return false;
  for (const tiff::Ifd& ifd : ifds)
    if (const auto make = t->tag_ascii(ifd, MAKE); make && upper(*make).starts_with("SONY")) return true;
  return false;
}

}  // namespace tiffep

std::optional<RawKind> identify(std::span<const std::uint8_t> b) {
  if (b.size() >= 12 && std::memcmp(b.data() + 4, "ftypcrx ", 8) == 0) return RawKind::Cr3;
  if (b.size() >= 15 && std::memcmp(b.data(), "FUJIFILMCCD-RAW", 15) == 0) return RawKind::Raf;
  // The four-byte comparisons below read without a length check of their own.
  if (b.size() < 4) return std::nullopt;
  const std::uint8_t rw2[] = {0x49, 0x49, 0x55, 0x00};
  const bool orf = std::memcmp(b.data(), "IIRO", 4) == 0 || std::memcmp(b.data(), "IIRS", 4) == 0 ||
                   std::memcmp(b.data(), "MMOR", 4) == 0;
  const std::uint8_t ii[] = {0x49, 0x49, 0x2A, 0x00}, mm[] = {0x4D, 0x4D, 0x00, 0x2A};
  const bool is_rw2 = std::memcmp(b.data(), rw2, 4) == 0;
  if (!orf && !is_rw2 && std::memcmp(b.data(), ii, 4) != 0 && std::memcmp(b.data(), mm, 4) != 0) return std::nullopt;
  if (b.size() < 8) return std::nullopt;
  if (is_rw2) return RawKind::Rw2;
  if (orf) return RawKind::Orf;
  // Tested before the TIFF parse, because a CR2 file also starts with an ordinary TIFF header.
  if (b.size() >= 11 && b[8] == 'C' && b[9] == 'R' && b[10] == 2) return RawKind::Cr2;

  const auto t = tiff::Tiff::parse(b);
  if (!t) return std::nullopt;
  const std::vector<tiff::Ifd> ifds = t->all_ifds();
  // DNG comes before the maker tests: a DNG that names NIKON would otherwise be reported as Nef.
  for (const tiff::Ifd& ifd : ifds)
    if (ifd.entry(DNG_VERSION)) return RawKind::Dng;
  bool sensor = false;
  for (const tiff::Ifd& ifd : ifds) {
    const tiff::Entry* e = ifd.entry(PHOTOMETRIC);
    if (!e) continue;
    const auto v = t->uint(*e, 0);
    sensor = sensor || (v && (*v == CFA || *v == LINEAR_RAW));
  }
  if (sensor) {
    // The first directory with a readable maker decides, and an unknown maker there ends the
    // search with TiffEp.
    for (const tiff::Ifd& ifd : ifds) {
      const auto make = t->tag_ascii(ifd, MAKE);
      if (!make) continue;
      const std::string m = upper(*make);
      if (m.starts_with("NIKON")) return RawKind::Nef;
      if (m.starts_with("SONY")) return RawKind::Arw;
      if (m.starts_with("PENTAX") || m.starts_with("RICOH")) return RawKind::Pef;
      if (m.starts_with("OLYMPUS") || m.starts_with("OM DIGITAL")) return RawKind::Orf;
      return RawKind::TiffEp;
    }
    return RawKind::TiffEp;
  }
  if (tiffep::is_sony_non_cfa(b, ifds)) return RawKind::Arw;
  return std::nullopt;
}

std::string RawError::message() const {
  switch (kind_) {
    case Kind::NotRaw:
      return "not a camera raw file";
    case Kind::Unsupported:
      return "unsupported camera raw: " + detail_;
    case Kind::Malformed:
      return "malformed camera raw: " + detail_;
    case Kind::Limit:
      return "camera raw exceeds limits: " + detail_;
  }
  return detail_;
}

std::expected<void, RawError> Limits::check(std::uint64_t w, std::uint64_t h, std::uint64_t bpp) const {
  if (w == 0 || h == 0) return std::unexpected(RawError::malformed(fmt::format("zero-sized image {}x{}", w, h)));
  if (w > max_width || h > max_height)
    return std::unexpected(
        RawError::limit(fmt::format("dimensions {}x{} exceed {}x{}", w, h, max_width, max_height)));
  // Both sides are within their limits here, so the product can wrap only if the limits themselves
  // multiply past 64 bits.
  const std::uint64_t p = w * h;
  if (p > max_pixels) return std::unexpected(RawError::limit(fmt::format("{} pixels exceed {}", p, max_pixels)));
  // Saturates instead of wrapping: with bpp 8, more than 2^61 - 1 pixels count as UINT64_MAX
  // bytes. A bpp of 0 skips the division and gives 0 bytes.
  const std::uint64_t n = bpp != 0 && p > UINT64_MAX / bpp ? UINT64_MAX : p * bpp;
  if (n > max_alloc) return std::unexpected(RawError::limit(fmt::format("{} bytes exceed {}", n, max_alloc)));
  return {};
}

}  // namespace ostrel::raw

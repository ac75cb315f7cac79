/*
 * Finds the PNG embedded in a file and checks its structure without decompressing any image data.
 * `preview` follows an offset in the file header to a thumbnail record, checks the record's fields
 * and lengths, then walks the PNG chunk by chunk up to its end chunk. Each length is compared with
 * the bytes available before anything behind it is read, so the checks depend on their order.
 */
#include "ostrel/affinity/preview.hpp"

#include <cstring>

#include <zlib.h>

#include "bytes.hpp"
#include "ostrel/affinity/container.hpp"

namespace ostrel::affinity::preview {
namespace {

constexpr std::uint64_t MAX_PNG = 16'777'216;
constexpr std::uint32_t MAX_SIDE = 4096;

// PNG numbers are big-endian, unlike the record around them, which is read with `le32`. The caller
// must have made sure that four bytes exist at `at`.
std::uint32_t be32(std::span<const std::uint8_t> b, std::uint64_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::unexpected<Error> damaged(const char* m) { return std::unexpected(Error::damaged(m)); }
std::unexpected<Error> unsupported(const char* m) { return std::unexpected(Error::unsupported(m)); }

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool type_is(std::span<const std::uint8_t> b, std::uint64_t at, const char (&t)[5]) {
  return std::memcmp(b.data() + at, t, 4) == 0;
}

}  // namespace

std::expected<Preview, Error> preview(std::span<const std::uint8_t> f) {
  if (auto ok = container::check_header(f); !ok) return std::unexpected(ok.error());
  const std::uint64_t B = bytes::le64(f, 24), L = f.size();
  if (B == 0) return unsupported("no embedded preview");
  if (B < 72) return damaged("thumbnail overlaps the file header");
  if (B > L) return damaged("thumbnail offset outside file");
  // The two checks above keep this subtraction from wrapping; an offset equal to the file size
  // gives 0 and is reported as truncated next.
  const std::uint64_t R = L - B;
  static constexpr std::uint8_t marker[] = {0xFF, 0xFF, 0xFF, 0xFF, 'T', 'h', 'm', 'b'};
  if (R < 8) return damaged("truncated record");
  if (std::memcmp(f.data() + B, marker, 8) != 0) return damaged("missing indexed thumbnail");
  if (R < 12) return damaged("truncated record");
  if (bytes::le32(f, B + 8) != 1) return unsupported("thumbnail record version or encoding");
  if (R < 29) return damaged("truncated record");
  if (f[B + 28] != 1) return unsupported("thumbnail record version or encoding");
  const std::uint64_t G = bytes::le32(f, B + 24);
  if (G > MAX_PNG) return std::unexpected(Error::limit("encoded preview exceeds 16 MiB"));
  // The length at offset 12 counts everything after itself: 13 more bytes of record fields and the
  // PNG. A PNG of 1000 bytes needs 1013 there.
  if (bytes::le32(f, B + 16) != 29 || bytes::le32(f, B + 20) != 0 || bytes::le32(f, B + 12) != G + 13)
    return damaged("inconsistent thumbnail record lengths");
  if (G + 29 > R || G < 8) return damaged("truncated record");
  const std::span<const std::uint8_t> P = f.subspan(static_cast<std::size_t>(B + 29), static_cast<std::size_t>(G));
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(P.data(), signature, 8) != 0) return damaged("thumbnail is not a PNG");
  if (G < 12) return damaged("truncated record");
  if (be32(P, 8) != 13) return damaged("thumbnail is not a PNG");
  if (G < 16) return damaged("truncated record");
  if (!type_is(P, 12, "IHDR")) return damaged("thumbnail is not a PNG");
  if (G < 24) return damaged("truncated record");
  const std::uint32_t width = be32(P, 16), height = be32(P, 20);
  if (width == 0 || width > MAX_SIDE || height == 0 || height > MAX_SIDE)
    return std::unexpected(Error::limit("preview dimensions must be 1..4096"));

  bool palette = false, data = false, interrupted = false;
  // `o` is the start of a chunk and `e` that of the next: 4 bytes of length, 4 of type, n of data
  // and 4 of checksum. The header chunk at 8 with n = 13 ends at 33. Every round advances by at
  // least 12, so the walk ends.
  for (std::uint64_t o = 8;;) {
    if (o + 4 > G) return damaged("truncated record");
    const std::uint64_t n = be32(P, o);
    std::uint64_t e = 0;
    if (__builtin_add_overflow(o, n + 12, &e)) return damaged("offset overflow");
    if (e > G) return damaged("truncated record");
    // The checksum covers type and data but not the length, hence n + 4 bytes starting at the
    // type.
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), P.data() + o + 4, static_cast<uInt>(n + 4)));
    if (crc != be32(P, o + 8 + n)) return damaged("PNG chunk checksum");
    for (int i = 0; i < 4; ++i)
      if (!is_letter(P[o + 4 + i])) return damaged("PNG chunk type");
    const bool idat = type_is(P, o + 4, "IDAT"), iend = type_is(P, o + 4, "IEND");
    // An uppercase first letter marks a critical chunk, which a reader may not ignore. Others pass
    // unless they are named further down.
    if (P[o + 4] >= 'A' && P[o + 4] <= 'Z') {
      if (type_is(P, o + 4, "IHDR")) {
        if (o != 8) return damaged("duplicate PNG header");
      } else if (type_is(P, o + 4, "PLTE")) {
        if (palette || data) return damaged("PNG palette order");
        palette = true;
      } else if (idat) {
        if (interrupted) return damaged("non-contiguous PNG image data");
      } else if (iend) {
        if (!data) return damaged("PNG has no image data");
      } else {
        return unsupported("unknown critical PNG chunk");
      }
    }
    // The first other chunk after image data sets `interrupted`, so IDAT, tEXt, IDAT fails at the
    // second IDAT.
    if (data || idat) {
      if (!idat) interrupted = true;
      data = true;
    }
    if (type_is(P, o + 4, "acTL") || type_is(P, o + 4, "fcTL") || type_is(P, o + 4, "fdAT"))
      return unsupported("animated PNG preview");
    if (type_is(P, o + 4, "iCCP") || type_is(P, o + 4, "iTXt") || type_is(P, o + 4, "zTXt"))
      return unsupported("compressed PNG metadata in the preview");
    if (iend) {
      // The end chunk must be empty and finish exactly at the recorded PNG length.
      if (n != 0 || e != G) return damaged("PNG end or trailing data");
      return Preview{P, width, height};
    }
    o = e;
  }
}

}  // namespace ostrel::affinity::preview

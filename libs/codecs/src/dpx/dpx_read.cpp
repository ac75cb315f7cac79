// DPX (SMPTE 268M, either byte order) and Cineon frames: the first image element's code values as
// stored, 8-bit or widened to 16 bits, with the header's text and colour notes beside them.

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "bytes/bytes.hpp"
#include "dpx/dpx.hpp"
#include "dpx/dpx_format.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs::dpx {
namespace {

// Turns DPX and Cineon files into images. decode and decode_cineon check the header, the caller's
// limits and the size of the stored data, then give the line geometry to unpack_lines, which fills
// one pixel buffer in parallel. Layouts with a kernel are read without bounds tests, so those size
// checks have to come first; 10- and 12-bit streams without padding bits go through unpack_line,
// which tests its input itself, and then through a widening table. Failures travel back as
// std::expected errors, and no partly filled image is returned.
std::unexpected<CodecError> bad(std::string message) {
  return std::unexpected(CodecError::malformed(Format::Dpx, std::move(message)));
}
std::unexpected<CodecError> unsupported(std::string message) {
  return std::unexpected(CodecError::unsupported(Format::Dpx, std::move(message)));
}
// Callers test the file length in ascending field order, so the message names the first field that
// does not fit.
std::unexpected<CodecError> ends_before(const char* field) {
  return bad(std::string("the header ends before ") + field);
}
std::unexpected<CodecError> too_large() { return std::unexpected(CodecError::limit("image too large")); }

// The last case stands for descriptor 51 because parse has already refused all but 6, 50 and 51. A
// newly accepted descriptor needs its own case here.
std::uint32_t channels_of(std::uint8_t descriptor) { return descriptor == 6 ? 1 : descriptor == 50 ? 3 : 4; }

// Code values of `bits` widened to 16 bits, rounded to nearest.
std::array<std::uint16_t, 4096> widen_table(std::uint32_t bits) {
  // The size covers 12-bit codes, the widest that use a table; at 10 bits the entries from 1024 up
  // stay zero.
  std::array<std::uint16_t, 4096> t{};
  const std::uint64_t m = (1u << bits) - 1;
  // Doubling both sides and adding m rounds v × 65535 / m to nearest in integers. At 10 bits, v =
  // 512 gives (67107840 + 1023) / 2046 = 32800, where the exact value is about 32799.53.
  for (std::uint64_t v = 0; v <= m; ++v) t[v] = std::uint16_t(std::min<std::uint64_t>(65535, (v * 131070 + m) / (2 * m)));
  return t;
}

const std::array<std::uint16_t, 4096>& widen_10() {
  // A function-local static is built once even when several threads arrive together, which matters
  // for the 12-bit table that line_12 fetches inside the parallel loop.
  static const auto t = widen_table(10);
  return t;
}
const std::array<std::uint16_t, 4096>& widen_12() {
  static const auto t = widen_table(12);
  return t;
}

template <bool Little>
std::uint32_t word32(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  // The image data may start at any byte offset, so the word is copied out instead of being read
  // through a cast pointer.
  std::memcpy(&v, p, 4);
  // A swap is needed just when the file's byte order differs from the machine's.
  return Little == (std::endian::native == std::endian::little) ? v : __builtin_bswap32(v);
}
template <bool Little>
std::uint16_t word16(const std::uint8_t* p) noexcept {
  return Little ? bytes::le16(p) : bytes::be16(p);
}

// The line kernels turn one stored line into the image's samples (bytes at 8 bits, native u16
// widened to 16 bits otherwise). The caller has checked that the line lies inside the file, so they
// read without bounds tests; one is chosen per file, so the loops carry no test of the byte order
// or the packing.
using LineKernel = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::size_t samples);

void line_8(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) { std::memcpy(dst, src, n); }

template <bool Little>
void line_16(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) bytes::store_u16(dst + 2 * i, word16<Little>(src + 2 * i));
}

// A 10-bit code widened as the table does, (v × 65535 + 511) / 1023, by one multiply and shift
// that agree with it on all 1024 codes and stay within 32 bits, so that the loop vectorises.
inline std::uint16_t widen_10_code(std::uint32_t v) noexcept { return std::uint16_t((v * 4198340u + 32768u) >> 16); }

// Three samples a 32-bit word, the first at bit `Top` (22 for method A, 20 for method B).
template <bool Little, unsigned Top>
[[gnu::always_inline]] inline void unpack_10(const std::uint8_t* src, std::uint8_t* dst_bytes, std::size_t n) {
  auto* dst = reinterpret_cast<std::uint16_t*>(dst_bytes);
  // Whole words are handled apart from the tail so that the main loop has a fixed shape and the
  // tail cannot write into the next line's samples, which another thread may own.
  const std::size_t full = n / 3;
  for (std::size_t w = 0; w < full; ++w) {
    const std::uint32_t word = word32<Little>(src + 4 * w);
    // With Top at 22 the three shifts are 22, 12 and 2; with Top at 20 they are 20, 10 and 0. The
    // shift binds tighter than the mask.
    dst[3 * w] = widen_10_code(word >> Top & 0x3FF);
    dst[3 * w + 1] = widen_10_code(word >> (Top - 10) & 0x3FF);
    dst[3 * w + 2] = widen_10_code(word >> (Top - 20) & 0x3FF);
  }
  // One or two samples are left in a last word. With n = 4, full is 1 and rest is 1, so the second
  // word is read and just dst[3] is written.
  if (const std::size_t rest = n - 3 * full; rest != 0) {
    const std::uint32_t word = word32<Little>(src + 4 * full);
    for (std::size_t k = 0; k < rest; ++k) dst[3 * full + k] = widen_10_code(word >> (Top - 10 * k) & 0x3FF);
  }
}

// The common 10-bit layouts get an AVX2 build beside the plain one.
[[gnu::target_clones("avx2", "default")]] void line_10_big_a(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  // unpack_10 is forced inline so that its loop is compiled inside both clones; as an ordinary
  // call it would not take on the AVX2 target of this function.
  unpack_10<false, 22>(src, dst, n);
}
[[gnu::target_clones("avx2", "default")]] void line_10_big_b(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  unpack_10<false, 20>(src, dst, n);
}
[[gnu::target_clones("avx2", "default")]] void line_10_little_a(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  unpack_10<true, 22>(src, dst, n);
}
[[gnu::target_clones("avx2", "default")]] void line_10_little_b(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  unpack_10<true, 20>(src, dst, n);
}

// One sample a 16-bit word, in its upper twelve bits.
template <bool Little>
void line_12(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  const auto& t = widen_12();
  // The shift leaves at most 0xFFF, so the index stays inside the table. A stored 0x8000 becomes
  // code 2048, which widens to 32776.
  for (std::size_t i = 0; i < n; ++i) bytes::store_u16(dst + 2 * i, t[word16<Little>(src + 2 * i) >> 4]);
}

// A null result sends the caller to the general path. Among the formats parse accepts, that
// happens for 10 and 12 bits with packing 0. A format added to parse needs a kernel here or a
// branch in unpack_line.
template <bool Little>
LineKernel kernel_for(std::uint8_t bits, std::uint16_t packing) {
  if (bits == 8) return line_8;
  if (bits == 16) return line_16<Little>;
  if (bits == 10 && packing == 1) return Little ? line_10_little_a : line_10_big_a;
  if (bits == 10 && packing == 2) return Little ? line_10_little_b : line_10_big_b;
  if (bits == 12 && packing == 1) return line_12<Little>;
  return nullptr;
}

// Unpacks `height` lines in parallel straight into the image's buffer, widening 10- and 12-bit codes.
std::expected<std::vector<std::uint8_t>, CodecError> unpack_lines(std::span<const std::uint8_t> data,
                                                                  std::uint64_t offset, std::uint64_t stride,
                                                                  std::uint64_t samples_per_line,
                                                                  std::uint32_t height, bool little,
                                                                  std::uint8_t bits, std::uint16_t packing) {
  const std::uint64_t bps = bits == 8 ? 1 : 2;
  // The product of samples and height is not tested here: both callers have already passed it
  // through bytes::mul, so just the factor for bytes per sample can still overflow.
  auto total = bytes::mul(samples_per_line * height, bps);
  if (!total) return too_large();
  auto buf = alloc_zeroed(*total);
  if (!buf) return std::unexpected(buf.error());
  if (const LineKernel kernel = little ? kernel_for<true>(bits, packing) : kernel_for<false>(bits, packing)) {
    // Each line has its own stretch of the buffer, so the ranges write side by side without a
    // lock.
    base::parallel_for_ranges(height, 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t y = begin; y < end; ++y) {
        // Source lines are stride bytes apart, which may include end-of-line padding, while output
        // lines follow each other without gaps.
        kernel(data.data() + offset + y * stride, buf->data() + y * samples_per_line * bps, samples_per_line);
      }
    });
    return buf;
  }
  // Bit streams whose samples cross word boundaries (10 and 12 bits, packing 0) take the general path.
  const auto& table = bits == 10 ? widen_10() : widen_12();
  // Several ranges may set the flag at once. It goes from false to true and is read after the
  // loop, so it needs to be atomic but carries no detail about the line that failed.
  std::atomic<bool> failed{false};
  base::parallel_for_ranges(height, 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      std::uint8_t* dst = buf->data() + y * samples_per_line * bps;
      // The codes are unpacked straight into the image buffer and widened in place below, which
      // saves a second line buffer.
      std::span<std::uint16_t> out(reinterpret_cast<std::uint16_t*>(dst), samples_per_line);
      // The span runs to the end of the file, not of the line, so unpack_line's length test
      // notices missing file data but not a read into the next line.
      if (!unpack_line(data.subspan(offset + y * stride), little, bits, packing, out)) {
        failed = true;
        return;
      }
      // The mask bounds the index to the table's 4096 entries; 10- and 12-bit codes pass through
      // it unchanged.
      for (std::uint16_t& v : out) v = table[v & 0xFFF];
    }
  });
  if (failed) return bad("truncated image data");
  return buf;
}

}  // namespace

// Lines are rounded up to whole 32-bit words in each layout. Four 10-bit samples in a filled
// packing take two words, or 8 bytes; seven in packing 0 take 70 bits, so three words, or 12
// bytes; five 8-bit samples take 8 bytes.
std::uint64_t line_bytes(std::uint64_t samples, std::uint8_t bits, std::uint16_t packing) {
  if (bits == 10 && (packing == 1 || packing == 2)) return (samples + 2) / 3 * 4;
  if (bits == 12 && (packing == 1 || packing == 2)) return (samples + 1) / 2 * 4;
  // 16-bit samples times a 64-bit count can overflow only for counts no image reaches; saturate.
  const std::uint64_t total_bits = samples > (~std::uint64_t(0) / 32) ? ~std::uint64_t(0) : samples * bits;
  // The remainder is tested separately instead of adding 31 first, because the saturated bit count
  // would wrap to a small number.
  return (total_bits / 32 + (total_bits % 32 != 0)) * 4;
}

// Gives the codes right-aligned and not widened, one for each element of dst. Each branch tests
// for the bytes it reads, so a last line may lack its rounding bytes at 8 and 16 bits and still
// unpack.
std::expected<void, CodecError> unpack_line(std::span<const std::uint8_t> src, bool little, std::uint8_t bits,
                                            std::uint16_t packing, std::span<std::uint16_t> dst) {
  const std::size_t n = dst.size();
  const std::uint8_t* p = src.data();
  const std::size_t len = src.size();
  auto truncated = [] { return bad("truncated image data"); };
  if (bits == 8) {
    if (len < n) return truncated();
    for (std::size_t i = 0; i < n; ++i) dst[i] = p[i];
    return {};
  }
  if (bits == 10 && (packing == 1 || packing == 2)) {
    const unsigned s0 = packing == 1 ? 22 : 20;
    const std::size_t words = (n + 2) / 3;
    // Dividing the length avoids a multiplication that could overflow, and ignores a trailing
    // partial word.
    if (len / 4 < words) return truncated();
    std::size_t i = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint32_t word = bytes::rd32(p + 4 * w, little);
      // Stopping at n leaves the unused fields of the last word unread: with n = 4 the second word
      // yields one code.
      for (unsigned k = 0; k < 3 && i < n; ++k, ++i) dst[i] = std::uint16_t((word >> (s0 - 10 * k)) & 0x3FF);
    }
    return {};
  }
  if ((bits == 12 && (packing == 1 || packing == 2)) || bits == 16) {
    if (len / 2 < n) return truncated();
    // Packing 1 keeps the code in the upper twelve bits and packing 2 in the lower twelve. From
    // the word 0xABCD the first gives 0xABC, the second 0xBCD.
    const unsigned shift = bits == 12 && packing == 1 ? 4 : 0;
    const std::uint16_t mask = bits == 12 ? 0x0FFF : 0xFFFF;
    // The byte order is tested once outside the loops instead of once per sample.
    if (little) {
      for (std::size_t i = 0; i < n; ++i) dst[i] = std::uint16_t((bytes::le16(p + 2 * i) >> shift) & mask);
    } else {
      for (std::size_t i = 0; i < n; ++i) dst[i] = std::uint16_t((bytes::be16(p + 2 * i) >> shift) & mask);
    }
    return {};
  }
  // A continuous bit stream over 32-bit words, most significant bit first.
  std::uint64_t acc = 0;
  // Counts the unread bits, which sit at the low end of acc. A refill happens below 12 unread bits
  // at most, so the count stays under 44 and the 64-bit accumulator does not lose any.
  unsigned have = 0;
  std::size_t word = 0;
  const std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (have < bits) {
      if (len / 4 <= word) return truncated();
      // Older bits move up and the new word fills the low half. At 10 bits the first word gives
      // three codes and leaves 2 bits; the fourth code joins those 2 with the top 8 bits of the
      // second word.
      acc = acc << 32 | bytes::rd32(p + 4 * word++, little);
      have += 32;
    }
    // Used bits are not cleared from acc, so the mask has to cut them off above the code.
    dst[i] = std::uint16_t((acc >> (have - bits)) & mask);
    have -= bits;
  }
  return {};
}

std::optional<std::string> string(std::span<const std::uint8_t> data, std::size_t offset, std::size_t max) {
  if (offset >= data.size()) return std::nullopt;
  // Clamping to the bytes that remain keeps the field inside a short file and the sum free of
  // overflow.
  const std::size_t end = offset + std::min(max, data.size() - offset);
  std::string s;
  for (std::size_t i = offset; i < end && data[i] != 0; ++i) {
    // An unprintable byte is skipped and does not end the text: A, 0x01, B reads as AB.
    if (data[i] >= 0x20 && data[i] <= 0x7E) s += static_cast<char>(data[i]);
  }
  const std::size_t a = s.find_first_not_of(" \t\n\r\f\v");
  // Nothing but blanks, or nothing at all, counts as an absent field.
  if (a == std::string::npos) return std::nullopt;
  const std::size_t b = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(a, b - a + 1);
}

std::vector<std::pair<std::string, std::string>> header_text(std::span<const std::uint8_t> data, bool little,
                                                             std::uint8_t transfer, std::uint8_t colorimetric) {
  std::vector<std::pair<std::string, std::string>> text;
  // Pairs of offset and width. They match the positions the writer uses, so a change on one side
  // needs the same change on the other.
  const std::pair<const char*, std::pair<std::size_t, std::size_t>> fields[] = {
      {"DPX:Creator", {160, 100}},
      {"DPX:Project", {260, 200}},
      {"DPX:Copyright", {460, 200}},
      {"DPX:CreationTime", {136, 24}}};
  for (const auto& [key, where] : fields) {
    if (auto s = string(data, where.first, where.second)) text.emplace_back(key, *s);
  }
  // 255 marks an undefined code and is left out; the writer stores 255 again when the key is
  // absent.
  if (transfer != 255) text.emplace_back("DPX:Transfer", std::to_string(transfer));
  if (colorimetric != 255) text.emplace_back("DPX:Colorimetric", std::to_string(colorimetric));
  // One length test covers the reads below, the last of which ends at byte 1924.
  if (data.size() >= 2048) {
    const std::uint32_t industry = bytes::rd32(data.data() + 28, little);
    // Zero or all ones at offset 28 means there is no industry header, so nothing is read from its
    // fields.
    if (industry != 0 && industry != 0xFFFFFFFF) {
      const std::uint32_t position = bytes::rd32(data.data() + 1712, little);
      if (position != 0xFFFFFFFF) text.emplace_back("DPX:FramePosition", std::to_string(position));
      const std::uint32_t rate_bits = bytes::rd32(data.data() + 1724, little);
      float rate;
      std::memcpy(&rate, &rate_bits, 4);
      // Infinities and NaNs are dropped, so the text holds a number the writer can parse back.
      if (rate_bits != 0xFFFFFFFF && std::isfinite(rate)) text.emplace_back("DPX:FrameRate", base::format_number(rate));
      const std::uint32_t tc = bytes::rd32(data.data() + 1920, little);
      if (tc != 0xFFFFFFFF) {
        bool bcd = true;
        // A time code is printed as digits if its eight nibbles are all decimal.
        for (int d = 0; d < 8; ++d) bcd = bcd && ((tc >> (4 * d)) & 0xF) <= 9;
        char buf[16];
        if (bcd) {
          // Hex formatting prints packed decimal digits as they stand: 0x01020304 becomes
          // 01:02:03:04. A value such as 0x0A000000 takes the other branch and becomes 0x0a000000;
          // the writer's parse_time_code reads both forms.
          std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x", tc >> 24, (tc >> 16) & 0xFF, (tc >> 8) & 0xFF,
                        tc & 0xFF);
        } else {
          std::snprintf(buf, sizeof buf, "0x%08x", tc);
        }
        text.emplace_back("DPX:TimeCode", buf);
      }
    }
  }
  return text;
}

// Checks that the header is one this reader can unpack, not that the pixel data fits the file;
// decode does that.
std::expected<DpxHeader, CodecError> parse(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  if (n < 4 || (std::memcmp(data.data(), "SDPX", 4) != 0 && std::memcmp(data.data(), "XPDS", 4) != 0)) {
    return bad("missing SDPX/XPDS magic number");
  }
  DpxHeader h;
  // This choice governs each multi-byte read that follows.
  h.little = data[0] == 'X';
  const std::uint8_t* p = data.data();
  if (n < 8) return ends_before("the image data offset");
  const std::uint32_t image_offset = bytes::rd32(p + 4, h.little);
  if (n < 770) return ends_before("the orientation");
  if (n < 772) return ends_before("the element count");
  h.elements = bytes::rd16(p + 770, h.little);
  if (h.elements == 0 || h.elements > 8) return bad("invalid number of image elements " + std::to_string(h.elements));
  if (n < 776) return ends_before("the line length");
  h.width = bytes::rd32(p + 772, h.little);
  if (n < 780) return ends_before("the line count");
  h.height = bytes::rd32(p + 776, h.little);
  // 816 is the end of the last field read below, so no further length tests are needed.
  if (n < 816) return ends_before("image element 1");
  h.data_offset = bytes::rd32(p + 808, h.little);
  h.padding = bytes::rd32(p + 812, h.little);
  h.is_signed = bytes::rd32(p + 780, h.little) == 1;
  // Zero and all ones both count as undefined, and the file header's offset takes over.
  if (h.data_offset == 0 || h.data_offset == 0xFFFFFFFF) h.data_offset = image_offset;
  if (h.padding == 0xFFFFFFFF) h.padding = 0;
  h.descriptor = p[800];
  h.transfer = p[801];
  h.colorimetric = p[802];
  h.bits = p[803];
  h.packing = bytes::rd16(p + 804, h.little);
  h.encoding = bytes::rd16(p + 806, h.little);
  if (h.descriptor != 6 && h.descriptor != 50 && h.descriptor != 51) {
    return unsupported("descriptor " + std::to_string(h.descriptor) +
                       " is not supported (only 6 luma, 50 RGB and 51 RGBA)");
  }
  if (h.is_signed) return unsupported("data sign 1 (signed samples) is not supported");
  if (h.encoding != 0) {
    return unsupported("encoding " + std::to_string(h.encoding) + " (run-length encoded data) is not supported");
  }
  const bool packing_ok = ((h.bits == 8 || h.bits == 16) && h.packing == 0) || (h.bits == 10 && h.packing <= 2) ||
                          (h.bits == 12 && h.packing <= 1);
  if (h.bits != 8 && h.bits != 10 && h.bits != 12 && h.bits != 16) {
    return unsupported("bit size " + std::to_string(h.bits) + " is not supported (only 8, 10, 12 and 16)");
  }
  // Reported after the bit-size test, so an unknown depth is named as such and not as a packing
  // problem.
  if (!packing_ok) {
    return unsupported("packing " + std::to_string(h.packing) + " is not supported at " + std::to_string(h.bits) +
                       " bits");
  }
  return h;
}

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> data, const Limits& limits) {
  auto h = parse(data);
  if (!h) return std::unexpected(h.error());
  const std::uint32_t ch = channels_of(h->descriptor);
  // The budget is tested on the decoded size, two bytes a sample above 8 bits, before any buffer
  // is made.
  if (auto ok = limits.check_bytes(h->width, h->height, ch * (h->bits == 8 ? 1 : 2)); !ok) {
    return std::unexpected(ok.error());
  }
  // Without this test the subtraction below would wrap to a huge number of available bytes.
  if (h->data_offset > data.size()) return bad("the image data offset is past the end of the file");
  const std::uint64_t avail = data.size() - h->data_offset;
  const std::uint64_t spl = std::uint64_t(h->width) * ch;
  std::uint64_t line = line_bytes(spl, h->bits, h->packing);
  auto stride = bytes::add(line, h->padding);
  if (!stride) return too_large();
  // Some 8- and 16-bit files hold lines without rounding to 32 bits. The tight layout is chosen
  // when the rounded one does not fit: for 5 RGB pixels by 2 lines at 8 bits, rounded lines need
  // 32 bytes, so a file with 30 is read at 15 a line.
  if ((h->bits == 8 || h->bits == 16) && h->padding == 0) {
    const std::uint64_t unpadded = spl * (h->bits / 8);
    if (line != unpadded) {
      // The padding after the last line is not required to be present.
      auto rows = bytes::mul(*stride, h->height - 1);
      auto padded = rows ? bytes::add(*rows, line) : std::nullopt;
      if (!padded || *padded > avail) line = *stride = unpadded;
    }
  }
  // Computed afresh because line and stride may just have changed.
  auto rows = bytes::mul(*stride, h->height - 1);
  auto need = rows ? bytes::add(*rows, line) : std::nullopt;
  if (!need) return too_large();
  // The kernels depend on this test: it places each line they read inside the file.
  if (*need > avail) return bad("truncated image data");
  if (!bytes::mul(spl, h->height)) return too_large();
  auto pixels = unpack_lines(data, h->data_offset, *stride, spl, h->height, h->little, h->bits, h->packing);
  if (!pixels) return std::unexpected(pixels.error());
  const ChannelLayout layout = ch == 1 ? ChannelLayout::Gray : ch == 3 ? ChannelLayout::Rgb : ChannelLayout::Rgba;
  auto img = Image::from_raw(h->width, h->height, layout, h->bits == 8 ? SampleType::U8 : SampleType::U16,
                             std::move(*pixels));
  if (!img) return img;
  // Just the first element is decoded, so the caller is told that others exist.
  if (h->elements >= 2) img->warnings.emplace_back(DecodeWarning::ImageElements{h->elements});
  // The transfer and colorimetric codes are passed on as a warning; the samples themselves are not
  // converted.
  if (h->transfer != 255 || h->colorimetric != 255) {
    img->warnings.emplace_back(DecodeWarning::DpxTransfer{h->transfer, h->colorimetric});
  }
  img->metadata.text = header_text(data, h->little, h->transfer, h->colorimetric);
  return img;
}

// Follows the same path as decode with a fixed layout: big-endian, 10 bits, three codes a word and
// no end-of-line padding. No text or warnings are attached.
std::expected<Image, CodecError> decode_cineon(std::span<const std::uint8_t> data, const Limits& limits) {
  const std::size_t n = data.size();
  static constexpr std::uint8_t magic[] = {0x80, 0x2A, 0x5F, 0xD7};
  if (n < 4 || std::memcmp(data.data(), magic, 4) != 0) return bad("missing the Cineon magic number (802A5FD7)");
  if (n < 8) return ends_before("the image data offset");
  const std::uint32_t offset = bytes::be32(data.data() + 4);
  if (n < 194) return ends_before("the channel count");
  if (n < 199) return ends_before("the bits per pixel");
  const std::uint32_t bits = data[198], ch = data[193];
  if (bits != 10) return unsupported(std::to_string(bits) + "-bit samples (Cineon frames are 10-bit)");
  if (ch != 1 && ch != 3) return unsupported(std::to_string(ch) + " channels (Cineon frames have 1 or 3)");
  if (n < 204) return ends_before("the pixels per line");
  if (n < 208) return ends_before("the lines per image");
  const std::uint32_t width = bytes::be32(data.data() + 200), height = bytes::be32(data.data() + 204);
  if (auto ok = limits.check_bytes(width, height, ch * 2); !ok) return std::unexpected(ok.error());
  if (offset > n) return bad("the image data offset is past the end of the file");
  const std::uint64_t spl = std::uint64_t(width) * ch;
  // The same rounding as line_bytes gives for 10 bits and packing 1. Words run across pixels, so a
  // gray line of 4 pixels takes 8 bytes.
  const std::uint64_t line = (spl + 2) / 3 * 4;
  auto need = bytes::mul(line, height);
  if (!need) return too_large();
  // The offset was tested against n above, so the difference cannot wrap.
  if (*need > n - offset) return bad("truncated image data");
  if (!bytes::mul(spl, height)) return too_large();
  // Big-endian with packing 1 selects line_10_big_a.
  auto pixels = unpack_lines(data, offset, line, spl, height, false, 10, 1);
  if (!pixels) return std::unexpected(pixels.error());
  return Image::from_raw(width, height, ch == 1 ? ChannelLayout::Gray : ChannelLayout::Rgb, SampleType::U16,
                         std::move(*pixels));
}

}  // namespace ostrel::codecs::dpx

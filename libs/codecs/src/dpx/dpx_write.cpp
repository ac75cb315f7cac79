// The DPX writer: one big-endian, uncompressed image element of 8, 10, 12 or 16 bits, with the
// header text the reader keeps written back into its fields.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "bytes/bytes.hpp"
#include "dpx/dpx.hpp"
#include "dpx/dpx_format.hpp"
#include "dpx/dpx_writer.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs::dpx {
namespace {

constexpr std::size_t HEADER = 2048;

std::unexpected<CodecError> fail(std::string message) {
  return std::unexpected(CodecError::encode(Format::Dpx, std::move(message)));
}

std::string_view trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\n\r\f\v");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\n\r\f\v") - a + 1);
}

template <class T>
std::optional<T> parse_unsigned(std::string_view s, int base = 10) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_time_code(std::string_view s) {
  if (s.starts_with("0x")) return parse_unsigned<std::uint32_t>(s.substr(2), 16);
  if (s.size() != 11) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    if (i % 3 == 2) {
      if (s[i] != ':') return std::nullopt;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v << 4 | std::uint32_t(s[i] - '0');
  }
  return v;
}

// 16-bit values to `Bits`-bit codes, rounded to nearest: x / 65535 as (x + 1 + x / 65536) / 65536, exact
// for every x this can meet, in shifts and adds alone so that the packing loop vectorises.
template <std::uint32_t Bits>
std::uint32_t narrow(std::uint32_t v) noexcept {
  const std::uint32_t x = (v << Bits) - v + 32767;
  return (x + 1 + (x >> 16)) >> 16;
}

// The line kernels pack one line of the image's samples (bytes at 8 bits, native u16 otherwise)
// into its big-endian stored form; the zeroed output already holds each line's padding. Lines start
// on even bytes in the image and on 4-byte boundaries in the file.
using LineKernel = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::size_t samples);

std::uint32_t to_big(std::uint32_t v) noexcept {
  return std::endian::native == std::endian::big ? v : __builtin_bswap32(v);
}

void line_8(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) { std::memcpy(dst, src, n); }

void line_16(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) bytes::put_be16(dst + 2 * i, bytes::load_u16(src + 2 * i));
}

void line_12(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    bytes::put_be16(dst + 2 * i, std::uint16_t(narrow<12>(bytes::load_u16(src + 2 * i)) << 4));
  }
}

// Filled method A: three codes a word in bits 31–22, 21–12 and 11–2; the last word of a line keeps
// zeros below its one or two codes. The common 10-bit case gets an AVX2 build beside the plain one.
__attribute__((target_clones("avx2", "default"))) void line_10(const std::uint8_t* src_bytes, std::uint8_t* dst_bytes,
                                                               std::size_t n) {
  const auto* src = reinterpret_cast<const std::uint16_t*>(src_bytes);
  auto* dst = reinterpret_cast<std::uint32_t*>(dst_bytes);
  const std::size_t full = n / 3;
  for (std::size_t w = 0; w < full; ++w) {
    const std::uint16_t* s = src + 3 * w;
    dst[w] = to_big(narrow<10>(s[0]) << 22 | narrow<10>(s[1]) << 12 | narrow<10>(s[2]) << 2);
  }
  if (const std::size_t rest = n - 3 * full; rest != 0) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < rest; ++k) word |= narrow<10>(src[3 * full + k]) << (22 - 10 * k);
    dst[full] = to_big(word);
  }
}

std::uint32_t bits_of(SampleType sample, const EncodeOptions& options) {
  if (!options.dpx_bits) return sample == SampleType::U8 ? 8 : 16;
  static constexpr std::uint32_t depths[] = {8, 10, 12, 16};
  return *options.dpx_bits < 4 ? depths[*options.dpx_bits] : 16;
}

// 10-bit samples three to a 32-bit word, 12-bit two, 8 and 16 bits packed: each line whole words.
std::uint64_t line_bytes(std::uint64_t samples_per_line, std::uint32_t bits) {
  if (bits == 10) return (samples_per_line + 2) / 3 * 4;
  if (bits == 12) return (samples_per_line + 1) / 2 * 4;
  return (samples_per_line * bits + 31) / 32 * 4;
}

}  // namespace

std::optional<CodecError> size_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout planned,
                                       SampleType sample, const EncodeOptions& options) {
  const auto data =
      bytes::mul(line_bytes(std::uint64_t{width} * channels(planned), bits_of(sample, options)), height);
  // The file's length and its image's offset are 32-bit fields.
  if (data && *data <= 0xFFFFFFFFull - HEADER) return std::nullopt;
  return CodecError::encode(Format::Dpx, "image too large for a DPX file (4 GiB)");
}

void Writer::string(std::size_t offset, std::size_t length, std::string_view text) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size() && written + 1 < length;) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    std::size_t step = 1;
    if (c >= 0xC0) step = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    header[offset + written++] = (c >= 0x20 && c <= 0x7E) ? c : '?';
    i += step;
  }
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options) {
  std::optional<Image> converted;
  const Image& img = image.in(layout, sample, converted);
  std::uint8_t descriptor;
  switch (img.layout) {
    case ChannelLayout::Gray: descriptor = 6; break;
    case ChannelLayout::Rgb: descriptor = 50; break;
    case ChannelLayout::Rgba: descriptor = 51; break;
    default: return fail("DPX cannot store " + std::string(debug_name(img.layout)));
  }
  const std::uint32_t bits = bits_of(img.sample, options);
  if ((bits == 8) != (img.sample == SampleType::U8) || (img.sample != SampleType::U8 && img.sample != SampleType::U16)) {
    return fail("cannot write " + std::string(debug_name(img.sample)) + " samples at " + std::to_string(bits) +
                " bits");
  }
  const std::uint32_t ch = channels(img.layout);
  const std::uint64_t spl = std::uint64_t(img.width) * ch;
  if (img.pixels.size() != spl * img.height * bytes_per_sample(img.sample)) {
    return fail("the image has the wrong number of samples");
  }
  const std::uint64_t line = line_bytes(spl, bits);
  auto data = bytes::mul(line, img.height);
  if (auto refused = size_refusal(img.width, img.height, img.layout, img.sample, options))
    return std::unexpected(*refused);

  Writer w;
  std::uint8_t* hd = w.header.data();
  auto u32 = [&](std::size_t at, std::uint32_t v) { bytes::put_be32(hd + at, v); };
  auto undefined = [&](std::size_t at, std::size_t len) { std::memset(hd + at, 0xFF, len); };
  std::memcpy(hd, "SDPX", 4);
  u32(4, HEADER);
  std::memcpy(hd + 8, "V2.0", 4);
  u32(16, std::uint32_t(HEADER + *data));
  u32(20, 1);
  u32(24, 1664);
  u32(28, 384);
  u32(660, 0xFFFFFFFF);
  bytes::put_be16(hd + 770, 1);
  u32(772, img.width);
  u32(776, img.height);
  undefined(788, 4);
  u32(792, (1u << bits) - 1);
  undefined(796, 4);
  hd[800] = descriptor;
  hd[803] = std::uint8_t(bits);
  bytes::put_be16(hd + 804, bits == 10 || bits == 12 ? 1 : 0);
  u32(808, HEADER);
  undefined(852, 504);
  undefined(1408, 24);
  undefined(1620, 24);
  undefined(1712, 20);
  undefined(1920, 52);

  // The first pair with the key, trimmed; none when empty or when metadata is not kept.
  auto text = [&](std::string_view key) -> std::optional<std::string_view> {
    if (!options.keep_metadata) return std::nullopt;
    for (const auto& [k, v] : img.metadata.text) {
      if (k == key) {
        const std::string_view t = trim(v);
        if (t.empty()) return std::nullopt;
        return t;
      }
    }
    return std::nullopt;
  };
  if (auto t = text("DPX:CreationTime")) w.string(136, 24, *t);
  w.string(160, 100, text("DPX:Creator").value_or("Zelvora Ostrel"));
  if (auto t = text("DPX:Project")) w.string(260, 200, *t);
  if (auto t = text("DPX:Copyright")) w.string(460, 200, *t);
  auto code = [&](std::string_view key) -> std::uint8_t {
    if (auto t = text(key)) {
      if (auto v = parse_unsigned<std::uint32_t>(*t); v && *v <= 255) return std::uint8_t(*v);
    }
    return 255;
  };
  hd[801] = code("DPX:Transfer");
  hd[802] = code("DPX:Colorimetric");
  if (auto t = text("DPX:FramePosition")) {
    if (auto v = parse_unsigned<std::uint32_t>(*t)) u32(1712, *v);
  }
  if (auto t = text("DPX:FrameRate")) {
    std::string_view s = *t;
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    float rate = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), rate);
    if (ec == std::errc() && end == s.data() + s.size() && std::isfinite(rate)) {
      std::uint32_t b;
      std::memcpy(&b, &rate, 4);
      u32(1724, b);
    }
  }
  if (auto t = text("DPX:TimeCode")) {
    if (auto v = parse_time_code(*t)) u32(1920, *v);
  }

  auto buffer = alloc_zeroed(HEADER + *data);
  if (!buffer) return fail("out of memory");
  std::vector<std::uint8_t>& out = *buffer;
  std::memcpy(out.data(), hd, HEADER);
  const std::uint8_t* src = img.pixels.data();
  std::uint8_t* dst = out.data() + HEADER;
  const LineKernel kernel = bits == 8 ? line_8 : bits == 10 ? line_10 : bits == 12 ? line_12 : line_16;
  base::parallel_for_ranges(img.height, 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) kernel(src + y * spl * (bits == 8 ? 1 : 2), dst + y * line, spl);
  });
  return buffer;
}

}  // namespace ostrel::codecs::dpx

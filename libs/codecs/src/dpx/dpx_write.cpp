// The DPX writer: one big-endian, uncompressed image element of 8, 10, 12 or 16 bits, with the
// header text the reader keeps written back into its fields.

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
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

}  // namespace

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
  if (image.sample != sample || image.layout != layout) converted = image.convert(layout, sample);
  const Image& img = converted ? *converted : image;
  std::uint8_t descriptor;
  switch (img.layout) {
    case ChannelLayout::Gray: descriptor = 6; break;
    case ChannelLayout::Rgb: descriptor = 50; break;
    case ChannelLayout::Rgba: descriptor = 51; break;
    default: return fail("DPX cannot store " + std::string(debug_name(img.layout)));
  }
  std::uint32_t bits;
  if (options.dpx_bits) {
    static constexpr std::uint32_t depths[] = {8, 10, 12, 16};
    bits = *options.dpx_bits < 4 ? depths[*options.dpx_bits] : 16;
  } else {
    bits = img.sample == SampleType::U8 ? 8 : 16;
  }
  if ((bits == 8) != (img.sample == SampleType::U8) || (img.sample != SampleType::U8 && img.sample != SampleType::U16)) {
    return fail("cannot write " + std::string(debug_name(img.sample)) + " samples at " + std::to_string(bits) +
                " bits");
  }
  const std::uint32_t ch = channels(img.layout);
  const std::uint64_t spl = std::uint64_t(img.width) * ch;
  if (img.pixels.size() != spl * img.height * bytes_per_sample(img.sample)) {
    return fail("the image has the wrong number of samples");
  }
  const std::uint64_t line = bits == 10 ? (spl + 2) / 3 * 4 : bits == 12 ? (spl + 1) / 2 * 4 : (spl * bits + 31) / 32 * 4;
  auto data = bytes::mul(line, img.height);
  if (!data) return fail("image too large");
  if (*data > 0xFFFFFFFFull - HEADER) return fail("image too large for a DPX file (4 GiB)");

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

  std::vector<std::uint8_t> out;
  try {
    out.resize(HEADER + *data);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::length_error&) {
    return fail("out of memory");
  }
  std::memcpy(out.data(), hd, HEADER);
  const std::uint8_t* src = img.pixels.data();
  std::uint8_t* dst = out.data() + HEADER;
  const std::uint32_t m = (1u << bits) - 1;
  // 16-bit values to 10- or 12-bit codes, rounded to nearest.
  std::vector<std::uint16_t> narrow;
  if (bits == 10 || bits == 12) {
    narrow.resize(65536);
    for (std::uint32_t v = 0; v < 65536; ++v) narrow[v] = std::uint16_t((2 * std::uint64_t(v) * m + 65534) / 131070);
  }
  base::parallel_for_ranges(img.height, 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      std::uint8_t* o = dst + y * line;
      if (bits == 8) {
        std::memcpy(o, src + y * spl, spl);
        continue;
      }
      const std::uint8_t* s = src + y * spl * 2;
      auto code_at = [&](std::size_t i) -> std::uint32_t {
        const std::uint16_t v = bytes::load_u16(s + 2 * i);
        return bits == 16 ? v : narrow[v];
      };
      if (bits == 10) {
        std::size_t i = 0;
        for (std::size_t word = 0; i < spl; ++word) {
          std::uint32_t packed = code_at(i++) << 22;
          if (i < spl) packed |= code_at(i++) << 12;
          if (i < spl) packed |= code_at(i++) << 2;
          bytes::put_be32(o + 4 * word, packed);
        }
      } else {
        const unsigned shift = bits == 12 ? 4 : 0;
        for (std::size_t i = 0; i < spl; ++i) bytes::put_be16(o + 2 * i, std::uint16_t(code_at(i) << shift));
      }
    }
  });
  return out;
}

}  // namespace ostrel::codecs::dpx

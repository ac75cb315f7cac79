/*
 * Reads Krita's tile files, which hold the pixels of one layer or mask, and draws them into a
 * surface. parse() checks the text header and splits the rest into tiles without decompressing
 * them; decode_into() then unpacks each tile, puts its samples in order and writes it at its
 * place. The parsed tiles are views into the input bytes, so those bytes must stay alive until
 * decoding is done. A colour space fixes the pixel size, the sample order and the surface format,
 * and the functions for these three must agree with each other.
 */
#include "kra/tiles.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "ostrel/base/utf8.hpp"
#include "ostrel/io/xml.hpp"

namespace ostrel::io::kra::tiles {
namespace {

IoError fail(std::string text) {
  return IoError::krita(std::move(text));
}

// An optional "+" and decimal digits, without overflow.
std::optional<std::uint64_t> unsigned_decimal(std::string_view s) {
  // A lone "+" leaves nothing and is refused just below.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  // A number too large for 64 bits sets ec and is refused, not wrapped.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int32_t> offset(std::string_view s) {
  s = xml::trim(s);
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // One sign is already gone, but unsigned_decimal would accept another "+". Passing an empty
  // string instead makes it refuse "-+5" and "++5".
  const auto v = unsigned_decimal(s.starts_with('+') ? std::string_view() : s);
  // The bound also guarantees that the cast to 32 bits below loses nothing.
  if (!v || *v > 1'200'000) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*v) : static_cast<std::int64_t>(*v));
}

// Krita's LZF: literal runs and back references, into at most `out.capacity` bytes.
std::expected<void, IoError> lzf(Bytes in, std::vector<std::uint8_t>& out, std::size_t limit) {
  const IoError corrupt = fail("corrupt LZF tile data");
  std::size_t ip = 0;
  while (ip < in.size()) {
    const unsigned c = in[ip++];
    // A control byte below 32 starts a literal run one longer than its value: 4 copies the next 5
    // bytes.
    if (c < 32) {
      const std::size_t n = c + 1;
      // Comparing with the room left avoids sums that could overflow. The subtraction can't wrap,
      // because out starts empty and no step lets it grow past limit.
      if (n > in.size() - ip || n > limit - out.size()) return std::unexpected(corrupt);
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(ip),
                 in.begin() + static_cast<std::ptrdiff_t>(ip + n));
      ip += n;
      continue;
    }
    // The top three bits give the length and the low five the high part of the distance. Bytes
    // 225, 10, 4 show the long form: 7 + 10 + 2 = 19 bytes to copy, from (1 << 8) + 4 + 1 = 261
    // bytes back. The extra length byte comes before the distance byte, so the reading order
    // matters.
    std::size_t n = c >> 5;
    if (n == 7) {
      if (ip >= in.size()) return std::unexpected(corrupt);
      n += in[ip++];
    }
    if (ip >= in.size()) return std::unexpected(corrupt);
    const std::size_t distance = ((c & 31u) << 8) + in[ip++] + 1;
    n += 2;
    // A distance beyond what has been written would read from before the start of the output.
    if (distance > out.size() || n > limit - out.size()) return std::unexpected(corrupt);
    std::size_t from = out.size() - distance;
    // Copying byte by byte is required: with distance 1, each step reads the byte just written,
    // which repeats it n times. A block copy would break this.
    for (std::size_t i = 0; i < n; ++i) out.push_back(out[from++]);  // may overlap what it writes
  }
  // Short output is refused too, since decode_into indexes a full tile.
  if (out.size() != limit)
    return std::unexpected(
        fail(fmt::format("LZF tile data decodes to {} bytes, expected {}", out.size(), limit)));
  return {};
}

// Bytes past the end count as 0, so a lone last byte becomes the low half. The bytes 0x34, 0x12
// give 0x1234.
std::uint16_t le16(Bytes b, std::size_t at) {
  return at + 1 < b.size() ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8) : at < b.size() ? b[at] : 0;
}

}  // namespace

// Space::Alpha has no name here; the importer picks it itself for masks.
std::optional<Space> from_name(std::string_view name) {
  if (name == "RGBA") return Space::Rgba;
  if (name == "RGBA16") return Space::Rgba16;
  if (name == "GRAYA") return Space::Graya;
  if (name == "GRAYAU16") return Space::Grayau16;
  return std::nullopt;
}

// Bytes per pixel in the tile file, alpha included. rgba() reads at offsets within this size, so
// the two change together.
std::size_t pixel_size(Space space) {
  switch (space) {
    case Space::Rgba:
      return 4;
    case Space::Rgba16:
      return 8;
    case Space::Graya:
      return 2;
    case Space::Grayau16:
      return 4;
    case Space::Alpha:
      return 1;
  }
  return 1;
}

// The surface format whose samples match this space in type and channels, which lets decode_into
// write tiles without going through floats.
color::PixelFormat format_of(Space space) {
  using color::ColorMode, color::SampleType;
  switch (space) {
    case Space::Rgba:
      return {ColorMode::Rgb, SampleType::U8, true};
    case Space::Rgba16:
      return {ColorMode::Rgb, SampleType::U16, true};
    case Space::Graya:
      return {ColorMode::Grayscale, SampleType::U8, true};
    case Space::Grayau16:
      return {ColorMode::Grayscale, SampleType::U16, true};
    case Space::Alpha:
      return {ColorMode::Grayscale, SampleType::U8, false};
  }
  return {};
}

// Converts one stored pixel to floats from 0 to 1. Colour is stored blue first, so the 8-bit pixel
// 10, 20, 30, 255 gives red 30/255 and blue 10/255. The 16-bit indexes are byte offsets, hence
// steps of 2. Alpha values become opaque gray.
raster::Rgba rgba(Space space, Bytes p) {
  auto u8 = [&](std::size_t i) { return i < p.size() ? static_cast<float>(p[i]) / 255.0f : 0.0f; };
  auto u16 = [&](std::size_t i) { return static_cast<float>(le16(p, i)) / 65535.0f; };
  switch (space) {
    case Space::Rgba:
      return {u8(2), u8(1), u8(0), u8(3)};
    case Space::Rgba16:
      return {u16(4), u16(2), u16(0), u16(6)};
    case Space::Graya:
      return {u8(0), u8(0), u8(0), u8(1)};
    case Space::Grayau16:
      return {u16(0), u16(0), u16(0), u16(2)};
    case Space::Alpha:
      return {u8(0), u8(0), u8(0), 1.0f};
  }
  return {};
}

// Returns the text up to the next newline and moves at past it; on failure at stays put. The
// newline must come within 256 bytes, so binary data isn't searched to its end. The result is a
// view into bytes.
std::expected<std::string_view, IoError> line(Bytes bytes, std::size_t& at) {
  if (at >= bytes.size()) return std::unexpected(fail("truncated tile file"));
  const std::size_t window = std::min<std::size_t>(256, bytes.size() - at);
  std::size_t end = at;
  while (end < at + window && bytes[end] != '\n') ++end;
  if (end == at + window) return std::unexpected(fail("truncated or malformed tile file header"));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data() + at), end - at);
  if (!base::is_utf8(text)) return std::unexpected(fail("tile file header is not text"));
  at = end + 1;
  return text;
}

// Reads one "KEY value" line, such as "TILEWIDTH 64". Zero is refused, so tile sides and pixel
// sizes are at least 1. The lines must come in the order in which parse() asks for them.
std::expected<std::uint32_t, IoError> header_value(Bytes bytes, std::size_t& at, std::string_view key,
                                                   std::uint32_t max) {
  auto text = line(bytes, at);
  if (!text) return std::unexpected(text.error());
  if (!text->starts_with(key))
    return std::unexpected(fail(fmt::format("tile file: expected {}, found `{}`", key, *text)));
  const std::string_view rest = xml::trim(text->substr(key.size()));
  const auto v = unsigned_decimal(rest);
  if (!v || *v < 1 || *v > max)
    return std::unexpected(fail(fmt::format("tile file: invalid {} `{}`", key, rest)));
  return static_cast<std::uint32_t>(*v);
}

std::expected<TileFile, IoError> parse(Bytes bytes) {
  std::size_t at = 0;
  auto version = line(bytes, at);
  if (!version) return std::unexpected(version.error());
  if (xml::trim(*version) != "VERSION 2")
    return std::unexpected(IoError::unsupported(
        fmt::format("Krita tile file `{}` (only VERSION 2, Krita 2.0 and later)", xml::trim(*version))));
  TileFile file;
  auto w = header_value(bytes, at, "TILEWIDTH", 1024);
  if (!w) return std::unexpected(w.error());
  auto h = header_value(bytes, at, "TILEHEIGHT", 1024);
  if (!h) return std::unexpected(h.error());
  auto ps = header_value(bytes, at, "PIXELSIZE", 64);
  if (!ps) return std::unexpected(ps.error());
  file.tile_width = *w, file.tile_height = *h, file.pixel_size = *ps;
  auto data = line(bytes, at);
  if (!data) return std::unexpected(data.error());
  const auto count = data->starts_with("DATA") ? unsigned_decimal(xml::trim(data->substr(4))) : std::nullopt;
  if (!count) return std::unexpected(fail(fmt::format("tile file: invalid DATA line `{}`", *data)));
  // Keeps the reserve below in proportion to the file: even the shortest header, "0,0,LZF,0" with
  // its newline, takes 10 bytes, so a larger count can't be true.
  if (*count > bytes.size() / 8 + 1) return std::unexpected(fail("tile count exceeds the file size"));
  file.tiles.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto header = line(bytes, at);
    if (!header) return std::unexpected(header.error());
    std::string_view parts[4];
    std::size_t n = 0;
    std::string_view rest = *header;
    bool too_many = false;
    // Splits a header such as "64,-64,LZF,1034" into x, y, compression name and data length. The
    // test for a fifth field comes before the store, so parts is never overrun.
    for (;;) {
      const std::size_t comma = rest.find(',');
      if (n == 4) {
        too_many = true;
        break;
      }
      parts[n++] = rest.substr(0, comma);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    const auto x = n == 4 ? offset(parts[0]) : std::nullopt;
    const auto y = n == 4 ? offset(parts[1]) : std::nullopt;
    const auto length = n == 4 ? unsigned_decimal(xml::trim(parts[3])) : std::nullopt;
    if (too_many || n != 4 || !x || !y || xml::trim(parts[2]) != "LZF" || !length)
      return std::unexpected(fail(fmt::format("tile file: malformed tile header `{}`", *header)));
    // Must come before the next test, whose sum could otherwise wrap and pass.
    if (*length > std::numeric_limits<std::size_t>::max() - at)
      return std::unexpected(fail("tile size overflow"));
    if (at + *length > bytes.size()) return std::unexpected(fail("truncated tile data"));
    // The data still begins with the compression flag, which decode_into strips.
    file.tiles.push_back({*x, *y, bytes.subspan(at, *length)});
    at += *length;
  }
  return file;
}

// Draws the tiles in file order, offset by x and y. An error or a cancel leaves the tiles drawn so
// far in the surface, so the caller should discard it.
std::expected<void, IoError> decode_into(const TileFile& file, raster::Surface& surface, Space space,
                                         std::int32_t x, std::int32_t y, const ExportCallbacks& callbacks) {
  const color::PixelFormat& format = surface.format();
  const std::size_t pixels = std::size_t{file.tile_width} * file.tile_height;
  const std::size_t ps = file.pixel_size;
  const std::size_t tile_size = pixels * ps;
  const bool native = format == format_of(space);
  // Kept outside the loop so that tiles reuse the same memory.
  std::vector<std::uint8_t> decoded, packed;
  std::vector<float> values;
  for (const Tile& tile : file.tiles) {
    if (callbacks.stop()) return std::unexpected(IoError::cancelled());
    // Tested before the flag byte is read from the front.
    if (tile.data.empty()) return std::unexpected(fail("empty tile"));
    const Bytes body = tile.data.subspan(1);
    const std::uint8_t flag = tile.data[0];
    const std::uint8_t* interleaved = nullptr;
    // A raw tile is already stored pixel by pixel and is used in place, without a copy.
    if (flag == 0) {
      if (body.size() != tile_size) return std::unexpected(fail("raw tile has the wrong size"));
      interleaved = body.data();
    } else if (flag == 1) {
      decoded.clear();
      decoded.reserve(tile_size);
      if (auto ok = lzf(body, decoded, tile_size); !ok) return std::unexpected(ok.error());
      // Compressed tiles are stored in planes: the first byte of every pixel, then every second
      // byte, and so on. With 4,096 pixels, decoded[4096] is the second byte of pixel 0 and moves
      // to packed[1].
      packed.resize(tile_size);
      for (std::size_t p = 0; p < pixels; ++p)
        for (std::size_t k = 0; k < ps; ++k) packed[p * ps + k] = decoded[k * pixels + p];
      interleaved = packed.data();
    } else {
      return std::unexpected(fail(fmt::format("unknown tile compression flag {}", flag)));
    }

    // Added in 64 bits, so an overflowing position is found instead of wrapping.
    const std::int64_t left = std::int64_t{x} + tile.x, top = std::int64_t{y} + tile.y;
    if (left < INT32_MIN || left > INT32_MAX || top < INT32_MIN || top > INT32_MAX)
      return std::unexpected(fail("tile offset overflow"));
    const geom::Rect rect{
        static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
        static_cast<std::int32_t>(std::min<std::int64_t>(left + file.tile_width, INT32_MAX)),
        static_cast<std::int32_t>(std::min<std::int64_t>(top + file.tile_height, INT32_MAX))};
    // A tile that was cut off at the 32-bit limit above no longer has its full size and is
    // refused, as its data would not match the rectangle.
    if (rect.width() != file.tile_width || rect.height() != file.tile_height)
      return std::unexpected(fail("tile does not fit its position"));

    const Bytes in(interleaved, tile_size);
    if (native) {
      // Only the order of the samples differs: blue, green, red, alpha become red, green, blue, alpha.
      if (space == Space::Rgba || space == Space::Rgba16) {
        // s is the number of bytes per sample. Swapping the samples at 0 and 2 * s exchanges blue
        // and red and leaves green and alpha alone.
        const std::size_t s = space == Space::Rgba ? 1 : 2;
        // A raw tile is a read-only view of the input, so it is copied before the swap. An
        // unpacked tile already lies in packed, which must not be assigned from itself.
        if (interleaved != packed.data()) packed.assign(in.begin(), in.end());
        for (std::size_t p = 0; p < pixels; ++p)
          for (std::size_t b = 0; b < s; ++b) std::swap(packed[p * ps + b], packed[p * ps + 2 * s + b]);
        surface.write_interleaved(rect, packed);
      } else {
        // Gray and mask samples are already in the surface's order.
        surface.write_interleaved(rect, in);
      }
      continue;
    }
    const std::size_t channels = format.channels();
    // The slower path, for a layer whose colour space differs from the document's, such as a gray
    // layer in an RGB document: each pixel goes through RGBA floats into the surface's channels.
    values.resize(pixels * channels);
    for (std::size_t p = 0; p < pixels; ++p)
      raster::from_rgba_into(format, rgba(space, in.subspan(p * ps, ps)),
                             std::span(values).subspan(p * channels, channels));
    surface.write_region(rect, values);
  }
  return {};
}

}  // namespace ostrel::io::kra::tiles

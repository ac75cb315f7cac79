/*
 * Converts patterns between the document's interleaved surfaces and the planar records of PSD
 * blocks and .pat files. Reading widens bitmaps to bytes, looks up palettes, pads short planes and
 * interleaves; writing splits the surface into planes again, and CMYK ink is inverted both ways.
 * The file and block functions are built on these two conversions. Export also decodes the kept
 * blocks and compares them with the current patterns, so that unchanged patterns go out as the
 * blocks they came from.
 */
#include "ostrel/io/pattern_map.hpp"

#include <algorithm>
#include <memory>

#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::io::pattern_map {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using psd::patterns::PsdPattern;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Depth 1 planes as bytes: a set bit is black (0), a clear bit white (255).
Bytes expand_bits(const Bytes& plane, std::uint32_t w, std::uint32_t h) {
  // Rows are padded to whole bytes: at a width of 10 a row takes 2 bytes, and pixel 9 of row 1 is
  // bit 6 of byte 3.
  const std::size_t row = (static_cast<std::size_t>(w) + 7) / 8;
  Bytes out(static_cast<std::size_t>(w) * h, 255);
  for (std::size_t r = 0; r < h; ++r) {
    for (std::size_t c = 0; c < w; ++c) {
      const std::size_t at = r * row + c / 8;
      // Pixels past the end of a short plane keep the 255 the buffer was filled with.
      if (at < plane.size() && ((plane[at] >> (7 - c % 8)) & 1)) out[r * w + c] = 0;
    }
  }
  return out;
}

// Decides both which blocks are decoded and which ones export replaces, so a key added here
// changes both directions.
bool is_pattern_key(const std::array<std::uint8_t, 4>& key) {
  return key == psd::code("Patt") || key == psd::code("Pat2") || key == psd::code("Pat3");
}

geom::Rect whole(std::uint32_t w, std::uint32_t h) {
  return {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

}  // namespace

// Gives nothing for a zero width or height, for an indexed record without a palette or index
// plane, and for fewer planes than the mode needs. With a null `seen` the replaced samples are not
// reported.
std::optional<doc::Pattern> from_psd(const PsdPattern& record, codecs::NonFinite* seen) {
  const std::uint32_t w = record.width, h = record.height;
  if (w == 0 || h == 0) return std::nullopt;
  // Working copies, since the steps below rewrite the planes and the depth while the record is
  // const.
  std::vector<Bytes> planes = record.channels;
  std::optional<Bytes> alpha = record.alpha;
  std::uint16_t depth = record.depth;
  if (depth == 1) {
    for (Bytes& p : planes) p = expand_bits(p, w, h);
    if (alpha) *alpha = expand_bits(*alpha, w, h);
    depth = 8;
  }
  ColorMode mode = ColorMode::Grayscale;
  std::size_t needed = 1;
  switch (record.mode) {
    case 2: {
      if (!record.palette || planes.empty()) return std::nullopt;
      const Bytes& pal = *record.palette;
      Bytes r(planes[0].size()), g(planes[0].size()), b(planes[0].size());
      for (std::size_t i = 0; i < planes[0].size(); ++i) {
        // The palette is a run of RGB triples, so index 5 reads bytes 15, 16 and 17. A component
        // past the palette's end becomes 0.
        const std::size_t k = planes[0][i] * 3u;
        r[i] = k < pal.size() ? pal[k] : 0;
        g[i] = k + 1 < pal.size() ? pal[k + 1] : 0;
        b[i] = k + 2 < pal.size() ? pal[k + 2] : 0;
      }
      planes = {std::move(r), std::move(g), std::move(b)};
      mode = ColorMode::Rgb;
      needed = 3;
      break;
    }
    case 3:
      mode = ColorMode::Rgb;
      needed = 3;
      break;
    case 4:
      mode = ColorMode::Cmyk;
      needed = 4;
      break;
    case 9:
      mode = ColorMode::Lab;
      needed = 3;
      break;
    // Any other mode is read as a single grey plane.
    default:
      break;
  }
  // Only too few planes are refused; the loop below takes the first `needed` and ignores the rest.
  if (planes.size() < needed) return std::nullopt;
  const SampleType sample = depth == 16 ? SampleType::U16 : depth == 32 ? SampleType::F32 : SampleType::U8;
  const PixelFormat format{mode, sample, alpha.has_value()};
  const std::size_t n = format.channels();
  // Colour planes run short with zeros, the alpha plane with full opacity; the file stores CMYK as
  // ink left over, so those planes are inverted.
  std::vector<std::optional<pixels::ByteView>> views;
  std::vector<Bytes> fill;
  // A plain array, because std::vector<bool> packs its bits and cannot back a span of bool.
  const std::unique_ptr<bool[]> inv(new bool[n]);
  for (std::size_t c = 0; c < needed; ++c) {
    // The view borrows the plane's bytes, so `planes` and `alpha` must stay untouched until
    // interleave has run.
    views.emplace_back(planes[c]);
    fill.push_back(pixels::zero_sample(sample));
    inv[c] = mode == ColorMode::Cmyk;
  }
  if (alpha) {
    views.emplace_back(*alpha);
    fill.push_back(pixels::max_sample(sample));
    inv[n - 1] = false;
  }
  Bytes out =
      pixels::interleave(views, fill, static_cast<std::size_t>(w) * h, sample, std::span(inv.get(), n), seen);
  // Runs after the interleaving, as the rescale expects little-endian words with a and b as
  // channels 1 and 2.
  if (mode == ColorMode::Lab && sample == SampleType::U16)
    pixels::lab16_ab_rescale(out, n, pixels::LabDirection::ToDocument);
  doc::Pattern p;
  p.id = record.id;
  p.name = record.name;
  p.width = w;
  p.height = h;
  p.surface = raster::Surface::from_interleaved(format, whole(w, h), out);
  return p;
}

// A surface in a mode other than grey, RGB, CMYK or Lab is converted to RGB first, keeping its
// sample type and alpha, so the record's mode is 1, 3, 4 or 9.
PsdPattern to_psd(const doc::Pattern& pattern) {
  raster::Surface surface = pattern.surface;
  PixelFormat f = surface.format();
  if (f.mode != ColorMode::Grayscale && f.mode != ColorMode::Rgb && f.mode != ColorMode::Cmyk &&
      f.mode != ColorMode::Lab) {
    f.mode = ColorMode::Rgb;
    surface = surface.convert(f);
  }
  PsdPattern out;
  out.name = pattern.name;
  out.id = pattern.id;
  out.width = pattern.width;
  out.height = pattern.height;
  out.mode = f.mode == ColorMode::Grayscale ? 1
             : f.mode == ColorMode::Rgb     ? 3
             : f.mode == ColorMode::Cmyk    ? 4
                                            : 9;
  out.depth = f.sample == SampleType::U16 ? 16 : f.sample == SampleType::F32 ? 32 : 8;
  Bytes bytes = surface.to_interleaved(whole(pattern.width, pattern.height));
  const std::size_t n = f.channels();
  // Must come before the split, which turns the samples into big-endian planes that the rescale
  // cannot read.
  if (f.mode == ColorMode::Lab && f.sample == SampleType::U16)
    pixels::lab16_ab_rescale(bytes, n, pixels::LabDirection::ToPsd);
  const std::unique_ptr<bool[]> inv(new bool[n]);
  // Alpha is the last channel and is not ink: for CMYK with alpha n is 5, channels 0 to 3 are
  // inverted and channel 4 is not.
  for (std::size_t c = 0; c < n; ++c) inv[c] = f.mode == ColorMode::Cmyk && !(f.alpha && c == n - 1);
  std::vector<Bytes> planes = pixels::deinterleave(bytes, n, f.sample, std::span(inv.get(), n));
  if (f.alpha) {
    // Alpha has its own field in the record, so its plane is taken off before the rest become the
    // colour channels.
    out.alpha = std::move(planes.back());
    planes.pop_back();
  }
  out.channels = std::move(planes);
  return out;
}

// Records that from_psd refuses are skipped without an error, so a readable file can give fewer
// patterns than it has records, or none.
std::expected<std::vector<doc::Pattern>, std::string> read_pat(std::span<const std::uint8_t> bytes) {
  auto records = psd::patterns::parse_pat_file(bytes);
  if (!records) return std::unexpected("not a readable .pat file: " + records.error().message());
  std::vector<doc::Pattern> out;
  for (const PsdPattern& r : *records)
    if (auto p = from_psd(r)) out.push_back(std::move(*p));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> write_pat(std::span<const doc::Pattern> patterns) {
  std::vector<PsdPattern> records;
  records.reserve(patterns.size());
  for (const doc::Pattern& p : patterns) records.push_back(to_psd(p));
  auto bytes = psd::patterns::write_pat_file(records);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

// Patterns come out in block order. A block that fails to parse is skipped, with a message when
// `unread` is given, and the later blocks are still read.
std::vector<doc::Pattern> from_global_blocks(std::span<const doc::PsdBlock> blocks,
                                             psd::patterns::PatternBudget budget,
                                             std::vector<std::string>* unread, codecs::NonFinite* seen) {
  std::vector<doc::Pattern> out;
  for (const doc::PsdBlock& b : blocks) {
    if (!is_pattern_key(b.key) || !b.data) continue;
    auto records = psd::patterns::parse_pattern_block_with(*b.data, budget);
    if (!records) {
      if (unread)
        unread->push_back("the patterns (" + std::string(b.key.begin(), b.key.end()) +
                          " block) could not be read (" + records.error().message() +
                          "); the document opened without them");
      continue;
    }
    for (const PsdPattern& r : *records)
      if (auto p = from_psd(r, seen)) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<doc::PsdBlock> export_global_blocks(std::span<const doc::PsdBlock> kept,
                                                std::span<const doc::Pattern> patterns, SampleType sample) {
  const std::vector<doc::Pattern> held = from_global_blocks(kept);
  const auto same = [](const doc::Pattern& a, const doc::Pattern& b) {
    return a.width == b.width && a.height == b.height && a.id == b.id && a.name == b.name &&
           a.surface == b.surface;
  };
  // The size test must come first, since std::equal reads as many patterns as `held` has. Order
  // counts, so moving a pattern is a change. Unreadable blocks decode to nothing, so a document
  // without patterns still keeps them as they are.
  if (held.size() == patterns.size() && std::equal(held.begin(), held.end(), patterns.begin(), same))
    return {kept.begin(), kept.end()};
  std::vector<PsdPattern> records;
  for (const doc::Pattern& p : patterns) records.push_back(to_psd(p));
  auto data = psd::patterns::write_pattern_block(records);
  // `sample` chooses only the block's key; each record keeps the depth of its own surface.
  const doc::PsdBlock fresh{sample == SampleType::U16   ? psd::code("Pat2")
                            : sample == SampleType::F32 ? psd::code("Pat3")
                                                        : psd::code("Patt"),
                            doc::share_bytes(data ? std::move(*data) : std::vector<std::uint8_t>())};
  std::vector<doc::PsdBlock> out;
  bool placed = false;
  for (const doc::PsdBlock& b : kept) {
    if (!is_pattern_key(b.key)) {
      out.push_back(b);
    } else if (!placed) {
      // The new block takes the place of the first pattern block and later ones are dropped: kept
      // blocks A, Patt, B, Pat2 become A, the new block, B.
      out.push_back(fresh);
      placed = true;
    }
  }
  // The kept blocks had no pattern block to take over, so the new one goes last.
  if (!placed && !patterns.empty()) out.push_back(fresh);
  return out;
}

}  // namespace ostrel::io::pattern_map

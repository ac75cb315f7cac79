/*
 * Turns a document layer into the parts of a PSD layer record: its compressed channels, mask data,
 * flags, ranges, names and the state of its effects. Pixels take one of two roads. The first packs
 * rows straight from the surface's tiles in parallel bands; where it declines, the pixels are read
 * out whole, split into planes and handed to encode_channel. Layer pixels and masks both try the
 * first road before the second. The functions share no state, and band results are joined in row
 * order, whichever worker ends first.
 */
#include "layer_records.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "ostrel/base/bands.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/psd/compression.hpp"
#include "psd/effects_map.hpp"
#include "psd/export_channels.hpp"

namespace ostrel::io::psd_export {
namespace {

using color::SampleType;
using color::blend::BlendMode;

std::uint16_t depth_bits(SampleType s) noexcept {
  switch (s) {
    case SampleType::U8:
      return 8;
    case SampleType::U16:
      return 16;
    case SampleType::F32:
      return 32;
  }
  // Reached only for a value outside the enumerators, which is written as 8 bits.
  return 8;
}

// The pixels of `rect`, band by band on the pool, joined in row order.
std::vector<std::uint8_t> read_interleaved(const raster::Surface& surface, const geom::Rect& rect) {
  const auto rows = base::bands(rect.height());
  // A single band, or none, is read directly, which saves the joining copy below.
  if (rows.size() <= 1) return surface.to_interleaved(rect);
  auto parts = base::par_map(rows, [&](const base::Band& band) {
    // Bands count rows from the top of `rect`: with y0 = 100, a band of rows 64 to 128 reads
    // surface rows 164 to 228.
    return surface.to_interleaved(geom::Rect{rect.x0, rect.y0 + static_cast<std::int32_t>(band.begin),
                                             rect.x1, rect.y0 + static_cast<std::int32_t>(band.end)});
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// PSD rectangles go top, left, bottom, right, so x and y change places here.
psd::Rect record_rect(const geom::Rect& r) noexcept {
  return psd::Rect{r.y0, r.x0, r.y1, r.x1};
}

// The RLE channels of `rect`, one per channel of the surface, made band by band on the pool
// straight from the tiles: each row is split from its tiles into one row per plane and packed at
// once, so neither the layer nor a band of it is ever copied out. The bytes are those
// encode_channel makes of whole planes. Nothing when a row could outgrow the 16-bit row lengths of
// a PSD; the caller then takes the whole-plane road, which falls back to raw data.
std::optional<std::vector<psd::ChannelData>> rle_from_surface(const raster::Surface& surface,
                                                              const geom::Rect& rect,
                                                              std::span<const bool> invert, bool lab16,
                                                              bool psb, const RowsDone& rows_done = {}) {
  const SampleType sample = surface.format().sample;
  const std::size_t channels = surface.format().channels();
  const std::uint64_t row_bytes = std::uint64_t{rect.width()} * pixels::sample_bytes(sample);
  // Float samples are left to encode_channel, which stores them as a zlib stream with prediction
  // and not as PackBits.
  if (sample == SampleType::F32 || rect.is_empty()) return std::nullopt;
  // PackBits at its worst adds one header byte for every 128 bytes begun. A row of 65026 bytes can
  // reach 65026 + 509 = 65535, which still fits; one of 65027 could reach 65536 and is refused.
  // The test is on the worst case, before anything is packed.
  if (!psb && row_bytes + (row_bytes + 127) / 128 > 65535) return std::nullopt;
  // The bytes of each stored row length: four in a PSB, two in a PSD.
  const unsigned w = psb ? 4 : 2;

  const std::vector<base::Band> list = row_bands(rect, surface.format().bytes_per_pixel());
  struct Piece {
    psd::Bytes counts;
    psd::Bytes data;
  };
  const std::size_t bpp = surface.format().bytes_per_pixel();
  const std::size_t sample_bytes = pixels::sample_bytes(sample);
  // Stands in for a missing tile: 256 default pixels, the longest run one tile can give to a row.
  // All are alike, so it is read from its start whatever the column.
  std::vector<std::uint8_t> default_run(256 * bpp);
  for (std::size_t i = 0; i < 256; ++i)
    std::memcpy(default_run.data() + i * bpp, surface.default_bytes().data(), bpp);
  // The shift rounds down for negative coordinates too, and x1 is exclusive: x from -10 to 300
  // spans tiles -1 to 1.
  const std::int32_t tx0 = rect.x0 >> 8, tx1 = (rect.x1 - 1) >> 8;
  std::atomic<std::size_t> encoded{0};
  auto bands = base::par_map(list, [&](const base::Band& band) {
    const std::int32_t y0 = rect.y0 + static_cast<std::int32_t>(band.begin);
    // The band lies in one tile row: its tiles left to right, null where the surface has none.
    std::vector<const std::uint8_t*> tiles;
    for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
      const auto it = surface.tiles().find(geom::TileCoord{tx, y0 >> 8});
      tiles.push_back(it == surface.tiles().end() ? nullptr : it->second->data.data());
    }
    // One row of every plane, split from the tiles and packed while still in cache.
    std::vector<std::uint8_t> split(static_cast<std::size_t>(row_bytes) * channels);
    // Lab values are rescaled in place, so the run is copied here first and the surface's own tile
    // stays untouched.
    std::vector<std::uint8_t> lab(lab16 ? 256 * bpp : 0);
    std::vector<std::uint8_t*> rows(channels);
    std::vector<Piece> out(channels);
    // The packed rows grow as they come: room for the worst case of every row of a wide layer,
    // reserved by each worker and kept by every band until the file is written, is many times what
    // rows of few runs take.
    for (std::size_t c = 0; c < channels; ++c) {
      out[c].counts.resize(band.size() * w);
      out[c].data.reserve(static_cast<std::size_t>(row_bytes + (row_bytes + 127) / 128));
    }
    for (std::size_t r = 0; r < band.size(); ++r) {
      const std::int32_t y = y0 + static_cast<std::int32_t>(r);
      for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
        // Worked out in 64 bits, since the edge of a tile near the ends of the 32-bit range could
        // overflow.
        const auto x0 = static_cast<std::int32_t>(std::max<std::int64_t>(rect.x0, std::int64_t{tx} * 256));
        const auto x1 = static_cast<std::int32_t>(std::min<std::int64_t>(rect.x1, std::int64_t{tx} * 256 + 256));
        const std::uint8_t* tile = tiles[static_cast<std::size_t>(tx - tx0)];
        // The low eight bits give the place within the tile, for negative coordinates as well:
        // column -10 is column 246 of tile -1.
        const std::uint8_t* src =
            tile ? tile + (static_cast<std::size_t>(y & 255) * 256 + static_cast<std::size_t>(x0 & 255)) * bpp
                 : default_run.data();
        const auto count = static_cast<std::size_t>(x1 - x0);
        if (lab16) {
          std::memcpy(lab.data(), src, count * bpp);
          pixels::lab16_ab_rescale(std::span(lab.data(), count * bpp), channels, pixels::LabDirection::ToPsd);
          src = lab.data();
        }
        // Where this tile's run starts in each plane's row, in bytes. With rect.x0 = 200, the tile
        // at x = 256 starts 56 samples in, byte 112 for 16-bit samples.
        const std::size_t at = static_cast<std::size_t>(x0 - rect.x0) * sample_bytes;
        for (std::size_t c = 0; c < channels; ++c) rows[c] = split.data() + c * row_bytes + at;
        pixels::deinterleave_run(src, count, sample, invert, rows);
      }
      // Packing waits until all tiles have filled the row, because a run may cross tile edges but
      // must not cross rows.
      for (std::size_t c = 0; c < channels; ++c) {
        const std::size_t before = out[c].data.size();
        psd::packbits::encode(psd::ByteView(split.data() + c * row_bytes, row_bytes), out[c].data);
        const std::uint64_t n = out[c].data.size() - before;
        std::uint8_t* count = out[c].counts.data() + r * w;
        // The length is written high byte first: 300 in two bytes is 1, 44.
        for (unsigned i = 0; i < w; ++i) count[i] = static_cast<std::uint8_t>(n >> (8 * (w - 1 - i)));
      }
    }
    // Pieces of all bands are held until the channels are joined, so spare room above an eighth of
    // the packed size is given back.
    for (Piece& piece : out)
      if (piece.data.capacity() - piece.data.size() > piece.data.size() / 8) piece.data.shrink_to_fit();
    if (rows_done) {
      // fetch_add returns the count before this band, so the band's own rows are added again; the
      // band that completes the count reports 1. Workers may call `rows_done` at the same time and
      // their fractions may arrive out of order, so the callback must allow for both.
      const std::size_t rows_now = encoded.fetch_add(band.size()) + band.size();
      rows_done(static_cast<float>(static_cast<double>(rows_now) / static_cast<double>(rect.height())));
    }
    return out;
  });

  // Each channel: every row length, then every row, in row order.
  std::vector<psd::ChannelData> out(channels);
  // Each task touches only entry `c` of every band and of `out`, so the channels are joined
  // without a lock.
  base::parallel_for(channels, [&](std::size_t c) {
    std::size_t size = 0;
    for (const auto& band : bands) size += band[c].counts.size() + band[c].data.size();
    psd::Bytes joined;
    joined.reserve(size);
    for (auto& band : bands) joined.insert(joined.end(), band[c].counts.begin(), band[c].counts.end());
    // A second pass, since all row lengths of the channel must stand before its first row. Each
    // piece is let go once copied.
    for (auto& band : bands) {
      joined.insert(joined.end(), band[c].data.begin(), band[c].data.end());
      band[c] = Piece{};
    }
    out[c] = psd::ChannelData{psd::Compression::Rle, std::move(joined)};
  });
  return out;
}

}  // namespace

// The cast relies on BlendMode and BlendKind listing their modes in the same order up to Other.
// Reordering one enum alone would write wrong modes without any error. Modes from that position on
// become Normal.
psd::BlendKey blend_key(BlendMode mode) noexcept {
  const auto index = static_cast<std::size_t>(mode);
  if (index < static_cast<std::size_t>(psd::BlendKind::Other))
    return psd::BlendKey(static_cast<psd::BlendKind>(index));
  return psd::BlendKey(psd::BlendKind::Normal);
}

// Gives blend_warning its wording. A mode not listed here raises no warning, even where blend_key
// turns it into Normal.
std::optional<std::string_view> unmapped_blend_name(BlendMode mode) noexcept {
  switch (mode) {
    case BlendMode::Reflect:
      return "Reflect";
    case BlendMode::Glow:
      return "Glow";
    case BlendMode::Negation:
      return "Negation";
    case BlendMode::Xor:
      return "XOR";
    case BlendMode::PaintNetColorBurn:
      return "Color Burn (Paint.NET)";
    case BlendMode::PaintNetColorDodge:
      return "Color Dodge (Paint.NET)";
    default:
      return std::nullopt;
  }
}

// Yields nothing for a mode without an entry in unmapped_blend_name. `effect` only adds where the
// mode was used, as in: layer "Sky", Glow Edge: Negation has no PSD equivalent.
std::optional<std::string> blend_warning(std::string_view layer, std::optional<std::string_view> effect,
                                         BlendMode mode) {
  const auto name = unmapped_blend_name(mode);
  if (!name) return std::nullopt;
  if (effect)
    return fmt::format(
        "layer \"{}\", {}: {} has no PSD equivalent and was written as Normal; save as .ostrel to "
        "preserve it",
        layer, *effect, *name);
  return fmt::format(
      "layer \"{}\": {} has no PSD equivalent and was written as Normal; save as .ostrel to preserve it",
      layer, *name);
}

// Makes one byte per decoded character, not per UTF-8 byte, so "Café" becomes "Caf?" in four
// bytes. Anything outside printable ASCII turns into a question mark. The cut at 255 keeps the
// length within the single byte a Pascal string has for it; that byte is not part of the result.
psd::Bytes legacy_name(std::string_view text) {
  psd::Bytes out;
  std::size_t at = 0;
  while (at < text.size() && out.size() < 255) {
    const base::Utf8Char c = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
    out.push_back(c.value >= 32 && c.value <= 126 ? static_cast<std::uint8_t>(c.value) : std::uint8_t{'?'});
    at += c.length;
  }
  return out;
}

// Encodes one plane by itself, so every channel carries its own compression code and a fallback in
// one does not affect the others.
psd::ChannelData encode_channel(SampleType sample, bool psb, std::int16_t /*id*/, psd::ByteView plane,
                                std::uint64_t width, std::uint64_t height) {
  const psd::PlaneLayout layout{1, width, height, depth_bits(sample), psb};
  psd::Compression compression = psd::Compression::Raw;
  // A channel without pixels stays raw, with no row lengths or zlib stream to write.
  if (width != 0 && height != 0)
    compression = sample == SampleType::F32 ? psd::Compression::ZipPrediction : psd::Compression::Rle;
  // The chosen compression can be refused, for instance when a packed row is too long for a PSD's
  // row lengths; raw is tried next. If that is refused as well, the plane's bytes are passed on as
  // given, so the caller still gets a channel.
  if (auto encoded = psd::encode_planes(compression, plane, layout))
    return psd::ChannelData{compression, std::move(*encoded)};
  if (auto raw = psd::encode_planes(psd::Compression::Raw, plane, layout))
    return psd::ChannelData{psd::Compression::Raw, std::move(*raw)};
  return psd::ChannelData{psd::Compression::Raw, psd::Bytes(plane.begin(), plane.end())};
}

// A layer without content still lists its transparency and every colour channel, each encoded at 0
// by 0, in the order pixel_channels uses.
Channels empty_channels(SampleType sample, bool psb, unsigned color_channels) {
  Channels out;
  out.reserve(color_channels + 1);
  out.emplace_back(std::int16_t{-1}, encode_channel(sample, psb, -1, {}, 0, 0));
  for (unsigned c = 0; c < color_channels; ++c)
    out.emplace_back(static_cast<std::int16_t>(c),
                     encode_channel(sample, psb, static_cast<std::int16_t>(c), {}, 0, 0));
  return out;
}

PixelChannels pixel_channels(const raster::Surface& surface, unsigned color_channels, bool cmyk, bool psb,
                             const RowsDone& rows_done) {
  const SampleType sample = surface.format().sample;
  // Only the content bounds are stored. The returned rectangle says where they lie, and must go
  // into the record along with these channels.
  const geom::Rect bounds = surface.content_bounds();
  if (bounds.is_empty()) return {psd::Rect{}, empty_channels(sample, psb, color_channels)};
  const std::size_t channels = color_channels + 1;
  const bool lab16 = surface.format().mode == color::ColorMode::Lab && sample == SampleType::U16;
  std::vector<bool> invert(channels, cmyk);
  invert.back() = false;  // transparency is never inverted
  // std::vector<bool> packs its flags into bits and cannot be viewed as a span of bool, hence the
  // plain array.
  const std::unique_ptr<bool[]> flags(new bool[channels]);
  std::copy(invert.begin(), invert.end(), flags.get());

  // Transparency first, as Photoshop lists it; it is the last plane.
  Channels out(channels);
  out[0].first = -1;
  for (unsigned c = 0; c < color_channels; ++c) out[c + 1].first = static_cast<std::int16_t>(c);
  if (auto banded = rle_from_surface(surface, bounds, std::span(flags.get(), channels), lab16, psb, rows_done)) {
    // Planes come with transparency last, the record wants it first: with four colours, plane 4
    // goes to out[0] and planes 0 to 3 to out[1] to out[4].
    out[0].second = std::move((*banded)[color_channels]);
    for (unsigned c = 0; c < color_channels; ++c) out[c + 1].second = std::move((*banded)[c]);
    return {record_rect(bounds), std::move(out)};
  }

  // Reached for float samples and for rows that might outgrow a PSD's row lengths.
  std::vector<std::uint8_t> bytes = read_interleaved(surface, bounds);
  if (lab16) pixels::lab16_ab_rescale(bytes, channels, pixels::LabDirection::ToPsd);
  std::vector<psd::Bytes> planes =
      pixels::deinterleave(bytes, channels, sample, std::span(flags.get(), channels));
  // The interleaved copy is as large as all planes together; it is freed before the encoders
  // allocate their output.
  bytes = {};
  const std::uint64_t w = bounds.width();
  const std::uint64_t h = bounds.height();
  auto encode_one = [&](std::size_t i) {
    // The same reordering as above: entry 0 takes the last plane, entry i takes plane i - 1. Each
    // call writes only its own entry, so the calls can run in parallel.
    const psd::Bytes& plane = planes[i == 0 ? color_channels : i - 1];
    out[i].second = encode_channel(sample, psb, out[i].first, plane, w, h);
  };
  if (channels == 1)
    encode_one(0);
  else
    base::parallel_for(channels, encode_one);
  return {record_rect(bounds), std::move(out)};
}

// Has three outcomes: a pixel mask with its data and channel; data alone, for a vector mask whose
// density or feather must be kept; or an empty record. With `defer`, a pixel mask may come back
// with its bounds in `deferred` and no channel, which the caller then has to encode.
MaskRecord mask_record(const doc::Layer& layer, const color::PixelFormat& channel_format, bool psb,
                       bool defer) {
  const auto* vector = layer.vector_mask ? &*layer.vector_mask : nullptr;
  const float dv = vector ? vector->density : 1.0f;
  const float fv = vector ? vector->feather : 0.0f;
  psd::MaskParams params;
  // Each flag bit announces one value: 1 and 2 the pixel mask's density and feather, 4 and 8 the
  // vector mask's. A density of 1 and a feather of 0 are the defaults and set nothing.
  auto add_vector_params = [&] {
    if (!vector) return;
    if (dv < 1) {
      params.vector_density = unit_byte(dv);
      params.param_flags |= 4;
    }
    if (fv != 0) {
      params.vector_feather = fv;
      params.param_flags |= 8;
    }
  };

  MaskRecord out;
  if (layer.mask) {
    const doc::LayerMask& mask = *layer.mask;
    const raster::Surface converted =
        mask.surface.format() == channel_format ? mask.surface : mask.surface.convert(channel_format);
    psd::LayerMask m;
    const auto def = converted.default_pixel();
    // The value the mask has outside its stored rectangle.
    m.default_color = unit_byte(def.empty() ? 0.0f : def[0]);
    const geom::Rect bounds = converted.content_bounds();
    psd::Bytes plane;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    std::optional<psd::ChannelData> banded;
    // Only a mask already in the channel's format can wait. A converted surface lives in this call
    // alone and would be gone when the caller came to encode it.
    const bool later = defer && mask.surface.format() == channel_format;
    if (!bounds.is_empty()) {
      m.rect = record_rect(bounds);
      const bool no_invert[1] = {false};
      if (later) {
        out.deferred = bounds;
      } else if (auto rle = rle_from_surface(converted, bounds, no_invert, false, psb)) {
        banded = std::move(rle->front());
      } else {
        plane = std::move(pixels::deinterleave(read_interleaved(converted, bounds), 1, channel_format.sample,
                                               no_invert)[0]);
      }
      w = bounds.width();
      h = bounds.height();
    }
    if (mask.density < 1) {
      params.user_density = unit_byte(mask.density);
      params.param_flags |= 1;
    }
    if (mask.feather != 0) {
      params.user_feather = mask.feather;
      params.param_flags |= 2;
    }
    add_vector_params();
    const bool any = params.param_flags != 0;
    // Bits 0x01 and 0x02 are set for the negative, unlinked and disabled; 0x10 says that
    // parameters follow. An unlinked, enabled mask with a feather gets 0x11.
    m.flags =
        static_cast<std::uint8_t>((mask.linked ? 0 : 0x01) | (mask.enabled ? 0 : 0x02) | (any ? 0x10 : 0));
    // Without parameters, two zero bytes bring the data to 20: 16 for the rectangle, one each for
    // colour and flags, and these two.
    if (any)
      m.params = params;
    else
      m.extra = psd::Bytes(2, 0);
    out.data = std::move(m);
    // `deferred` is also empty when the mask has no content, so such a mask gets its 0 by 0
    // channel here even when the caller asked to defer.
    if (out.deferred.is_empty())
      out.channel = banded ? std::move(*banded) : encode_channel(channel_format.sample, psb, -2, plane, w, h);
    return out;
  }
  // With no pixel mask, the mask data serves only to carry the vector mask's parameters: its
  // rectangle stays empty and no channel is made. At default density and feather there is nothing
  // to carry and the record stays empty.
  if (vector && (dv < 1 || fv != 0)) {
    psd::LayerMask m;
    m.default_color = 255;
    m.flags = 0x10;
    add_vector_params();
    m.params = params;
    out.data = std::move(m);
  }
  return out;
}

// Writes one pair of ranges per colour channel and one more, eight bytes each: 32 bytes for three
// colours. Pairs the layer lacks are written as full ranges, and pairs beyond the count are left
// out, so the size depends on `color_channels` alone.
psd::Bytes blending_ranges(const doc::BlendIf& blend_if, unsigned color_channels) {
  psd::Bytes out;
  out.reserve((color_channels + 1) * 8);
  for (std::size_t i = 0; i <= color_channels; ++i) {
    const doc::BlendRangePair pair =
        i < blend_if.ranges.size() ? blend_if.ranges[i]
                                   : doc::BlendRangePair{doc::BlendRange::full(), doc::BlendRange::full()};
    for (const doc::BlendRange& r : pair) {
      out.push_back(r.black[0]);
      out.push_back(r.black[1]);
      out.push_back(r.white[0]);
      out.push_back(r.white[1]);
    }
  }
  return out;
}

std::uint8_t unit_byte(float v) noexcept {
  // Written as a negation so that NaN, which fails every comparison, gives 0 along with zero and
  // negative values. Halves round up: 0.5 becomes 127.5 and then 128.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::min(255.0f, std::round(v * 255.0f)));
}

std::uint8_t record_flags(const doc::Layer& layer) noexcept {
  // 0x08 tells readers that bit 0x10 carries meaning, so it is set on every layer. The bit for
  // visibility is set when the layer is hidden: a visible shape layer gives 0x18, a hidden pixel
  // layer 0x0A.
  std::uint8_t f = 0x08;
  // Photoshop marks the layers whose pixels are only a rendering of their settings; readers tell
  // shape and fill layers from pixel layers by it.
  if (layer.content.adjustment() || layer.content.fill() || layer.content.shape()) f |= 0x10;
  if (layer.locks.transparency) f |= 0x01;
  if (!layer.visible) f |= 0x02;
  return f;
}

std::uint32_t protection_flags(const doc::Locks& locks) noexcept {
  std::uint32_t v = 0;
  if (locks.transparency) v |= 1u << 0;
  if (locks.pixels) v |= 1u << 1;
  if (locks.position) v |= 1u << 2;
  if (locks.artboard) v |= 1u << 3;
  // The literals are unsigned because this one reaches the top bit of the 32.
  if (locks.all) v |= 1u << 31;
  return v;
}

// An `lmfx` block is preferred to the bytes kept with the effects. The pointer belongs to the
// layer, so it must not outlive the layer or a change to those bytes; null means nothing was
// imported.
const std::vector<std::uint8_t>* imported_effects_bytes(const doc::Layer& layer) {
  for (const auto& b : layer.psd_blocks)
    if (b.key == psd::code("lmfx") && b.data) return b.data.get();
  return layer.effects.psd_raw ? layer.effects.psd_raw.get() : nullptr;
}

// A block this build cannot read stands for the layer's effects only while the layer still has
// none of its own and the block's switch: anything the user added since must not be overwritten.
EffectsState effects_unchanged(const doc::Layer& layer) {
  const std::vector<std::uint8_t>* bytes = imported_effects_bytes(layer);
  if (!bytes) return EffectsState::Unknown;
  auto parsed = effects_map::parse_lfx2(*bytes);
  if (!parsed) {
    const bool untouched =
        layer.effects.items.empty() && layer.effects.enabled == effects_map::effects_enabled(*bytes);
    return untouched ? EffectsState::Unchanged : EffectsState::Changed;
  }
  // Both the switch and the whole list of effects must equal what the imported bytes parse to; an
  // edit that was undone by hand therefore counts as unchanged.
  return parsed->first == layer.effects.enabled && parsed->second == layer.effects.items
             ? EffectsState::Unchanged
             : EffectsState::Changed;
}

// Estimates the size of the smart object's source by taking the corners of its rendered content
// back through the inverse transform. At scale 0.5 and offset (10, 20), content from (10, 20) to
// (110, 70) gives 200 by 100. Without a rendering, content or a usable inverse the answer is 1 by
// 1.
std::pair<double, double> size_from_layer(const doc::SmartObject& smart) {
  if (!smart.cache) return {1, 1};
  const geom::Rect b = smart.cache->content_bounds();
  if (b.is_empty()) return {1, 1};
  const auto& t = smart.transform.m;
  const double a = t[0], bb = t[1], c = t[2], d = t[3], tx = t[4], ty = t[5];
  const double det = a * d - bb * c;
  // A transform this close to flat has no usable inverse, and the divisions below would blow up.
  if (std::abs(det) < 1e-12) return {1, 1};
  const std::array<std::pair<double, double>, 4> corners{{{double(b.x0), double(b.y0)},
                                                          {double(b.x1), double(b.y0)},
                                                          {double(b.x0), double(b.y1)},
                                                          {double(b.x1), double(b.y1)}}};
  bool first = true;
  double mx = 0, my = 0;
  for (const auto& [x, y] : corners) {
    const double px = x - tx, py = y - ty;
    const double sx = std::round((d * px - c * py) / det);
    const double sy = std::round((-bb * px + a * py) / det);
    // The size is the farthest corner measured from the source's origin, not the distance between
    // corners. With rotation or skew any corner may be the farthest, so all four are tried.
    if (first || sx > mx) mx = sx;
    if (first || sy > my) my = sy;
    first = false;
  }
  return {std::max(1.0, mx), std::max(1.0, my)};
}

psd::Bytes padded_fx(const psd::filter_effects::FilterEffects& fx) {
  psd::Bytes out = fx.to_bytes();
  // Pads to a multiple of four. The outer remainder turns 4 into 0, so 8 bytes stay 8 while 10
  // become 12.
  out.resize(out.size() + (4 - out.size() % 4) % 4, 0);
  return out;
}

// The zero byte joins the data itself and so counts in the block's length. Blocks that have
// `padding` set keep their odd length.
void even_lengths(std::vector<psd::TaggedBlock>& blocks) {
  for (auto& b : blocks)
    if (b.data.size() % 2 == 1 && !b.padding) b.data.push_back(0);
}

psd::TaggedBlock block(psd::Code key, psd::Bytes data) {
  psd::TaggedBlock b;
  b.key = key;
  b.data = std::move(data);
  return b;
}

}  // namespace ostrel::io::psd_export

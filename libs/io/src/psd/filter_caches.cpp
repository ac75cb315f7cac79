// The filter-effects cache item of a smart object: Photoshop keeps, beside the filtered pixels of
// the layer, the pixels before any smart filter ran and the filter mask, as compressed planes.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/raster/rgba.hpp"
#include "psd/smart_filters.hpp"

namespace ostrel::io::smart_map {
namespace {

namespace fx = psd::filter_effects;
using color::ColorMode;
using color::SampleType;

// Largest side, in pixels, that usable accepts for a rectangle read from an item. A side of 300000
// passes and 300001 does not, so an area is at most 9e10 samples and fits in 64 bits.
constexpr std::int64_t MAX_SIDE = 300000;

// Sample types other than U8 and U16 count as 32-bit here. Both the writer and the readers below
// use this mapping, so an item's depth can be compared with the document's directly.
std::uint32_t depth_of(SampleType s) {
  return s == SampleType::U8 ? 8 : s == SampleType::U16 ? 16 : 32;
}

// Number of colour planes without alpha. The default branch covers RGB and Lab alike. feid_item
// and unfiltered_from_item both rely on it to agree on which channel slots hold colour.
std::size_t colour_planes(ColorMode m) {
  switch (m) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return 1;
    case ColorMode::Cmyk:
      return 4;
    default:
      return 3;
  }
}

// Float planes go through ZIP with prediction, 8-bit and 16-bit ones through RLE. When the encoder
// fails, the plane is stored raw, so the caller gets a usable plane in either case and has no
// error to handle.
fx::EffectsPlane compress(const pixels::Bytes& plane, std::uint32_t width, std::uint32_t height,
                          SampleType sample) {
  const psd::Compression c =
      sample == SampleType::F32 ? psd::Compression::ZipPrediction : psd::Compression::Rle;
  const psd::PlaneLayout layout{1, width, height, static_cast<std::uint16_t>(depth_of(sample)), true};
  if (auto encoded = psd::encode_planes(c, plane, layout)) return fx::EffectsPlane{c, std::move(*encoded)};
  return fx::EffectsPlane{psd::Compression::Raw, plane};
}

// The two rectangle types list their edges in different orders: top, left, bottom, right on the
// psd side and x0, y0, x1, y1 on the geom side.
psd::Rect psd_rect(const geom::Rect& r) {
  return psd::Rect{r.y0, r.x0, r.y1, r.x1};
}

// The subtraction is done in 64 bits because edges from a file can lie far apart: 2000000000 minus
// -2000000000 does not fit in 32 bits. An empty rectangle passes and an inverted one fails.
bool usable(const psd::Rect& r) {
  const std::int64_t w = std::int64_t{r.right} - r.left, h = std::int64_t{r.bottom} - r.top;
  return w >= 0 && h >= 0 && w <= MAX_SIDE && h <= MAX_SIDE;
}

}  // namespace

// Builds the cache item from the unfiltered pixels and the filter mask, and gives none when those
// pixels have no content. The last channel of the format is taken as alpha, so the format is
// expected to have one.
std::optional<fx::FilterEffectsItem> feid_item(const std::string& id, const raster::Surface& unfiltered,
                                               const doc::LayerMask* mask, const geom::Rect& cover,
                                               color::PixelFormat format) {
  const raster::Surface surface = unfiltered.format() == format ? unfiltered : unfiltered.convert(format);
  const geom::Rect content = surface.content_bounds();
  if (content.is_empty()) return std::nullopt;
  // The stored area spans the content and the cover together: content from x 10 to 20 and a cover
  // from 0 to 15 store 0 to 20. An empty cover is left out of the union.
  const geom::Rect rect = cover.is_empty() ? content : content.union_with(cover);
  const std::size_t colours = colour_planes(format.mode);
  const std::size_t channels = format.channels();
  std::vector<float> samples = surface.read_region(rect);
  const std::vector<float> white = raster::from_rgba(format, raster::Rgba{1, 1, 1, 1});
  // Pixels without coverage get white in their colour channels while alpha stays as it is. The
  // negated test also catches a NaN alpha, which a plain comparison with zero or less would let
  // through.
  for (std::size_t at = 0; at + channels <= samples.size(); at += channels)
    if (!(samples[at + channels - 1] > 0))
      for (std::size_t c = 0; c + 1 < channels; ++c) samples[at + c] = white[c];
  std::vector<float> zero(channels, 0.0f);
  raster::Surface fresh = raster::Surface::with_default(format, zero);
  fresh.write_region(rect, samples);
  pixels::Bytes interleaved = fresh.to_interleaved(rect);
  // The a and b channels of 16-bit Lab are scaled differently in the file. unfiltered_from_item
  // applies the opposite rescale, so both must keep the same condition.
  if (format.mode == ColorMode::Lab && format.sample == SampleType::U16)
    pixels::lab16_ab_rescale(interleaved, channels, pixels::LabDirection::ToPsd);
  std::vector<bool> invert_v(channels, false);
  if (format.mode == ColorMode::Cmyk)
    for (std::size_t c = 0; c < colours; ++c) invert_v[c] = true;
  // Ink planes are inverted for CMYK and alpha is not. The flags are copied to a plain array
  // because vector<bool> packs its elements and cannot be viewed as a span of bool.
  bool invert[8] = {};
  for (std::size_t c = 0; c < channels && c < 8; ++c) invert[c] = invert_v[c];
  const auto planes =
      pixels::deinterleave(interleaved, channels, format.sample, std::span<const bool>(invert, channels));
  const auto w = static_cast<std::uint32_t>(rect.width()), h = static_cast<std::uint32_t>(rect.height());

  fx::FilterEffectsItem item;
  item.id = id;
  item.version = 1;
  item.rect = psd_rect(rect);
  item.depth = depth_of(format.sample);
  item.max_channels = 24;
  // Colour fills the slots from 0 and alpha takes slot 25, the last of the 26. An RGB item thus
  // uses slots 0, 1, 2 and 25, and unfiltered_from_item looks for alpha in the last slot.
  item.channels.resize(26);
  for (std::size_t c = 0; c < colours && c < planes.size(); ++c)
    item.channels[c] = compress(planes[c], w, h, format.sample);
  if (planes.size() > colours) item.channels[25] = compress(planes[colours], w, h, format.sample);

  const color::PixelFormat grey{ColorMode::Grayscale, format.sample, false};
  geom::Rect mrect = cover;
  if (mask) {
    const geom::Rect mb = mask->surface.content_bounds();
    if (!mb.is_empty()) mrect = cover.is_empty() ? mb : mb.union_with(cover);
  }
  // With neither cover nor mask content the mask still gets one pixel, so the plane handed to the
  // compressor is not empty.
  if (mrect.is_empty()) mrect = geom::Rect{0, 0, 1, 1};
  pixels::Bytes mplane;
  if (mask) {
    const raster::Surface m = mask->surface.format() == grey ? mask->surface : mask->surface.convert(grey);
    const bool none[] = {false};
    mplane = pixels::deinterleave(m.to_interleaved(mrect), 1, format.sample, none).front();
  } else {
    // Without a mask the plane is filled with 1.0. mask_from_item starts from a surface whose
    // default is also 1.0, so such a plane reads back as no mask.
    const std::size_t n = static_cast<std::size_t>(mrect.width()) * static_cast<std::size_t>(mrect.height());
    for (std::size_t i = 0; i < n; ++i) pixels::encode_be(format.sample, mplane, 1.0f);
  }
  item.extra_rect = psd_rect(mrect);
  item.extra = compress(mplane, static_cast<std::uint32_t>(mrect.width()),
                        static_cast<std::uint32_t>(mrect.height()), format.sample);
  return item;
}

// The reverse of feid_item. It gives none if the depth differs from the format's, the format has
// no alpha, the rectangle is unusable, or a colour plane is missing or does not decode. A missing
// alpha plane is accepted and read as opaque.
std::optional<raster::Surface> unfiltered_from_item(const fx::FilterEffectsItem& item,
                                                    color::PixelFormat format) {
  if (item.depth > 0xffff || item.depth != depth_of(format.sample) || !format.alpha || !usable(item.rect))
    return std::nullopt;
  const std::uint64_t w = static_cast<std::uint64_t>(std::int64_t{item.rect.right} - item.rect.left);
  const std::uint64_t h = static_cast<std::uint64_t>(std::int64_t{item.rect.bottom} - item.rect.top);
  const std::size_t colours = colour_planes(format.mode);
  const auto depth = static_cast<std::uint16_t>(item.depth);
  std::vector<pixels::Bytes> planes;
  for (std::size_t c = 0; c < colours; ++c) {
    if (c >= item.channels.size() || !item.channels[c]) return std::nullopt;
    auto p = item.channels[c]->decode(w, h, depth);
    if (!p) return std::nullopt;
    planes.push_back(std::move(*p));
  }
  std::optional<pixels::Bytes> alpha;
  // The last slot counts as alpha only if the item has more slots than colours. With exactly three
  // slots in an RGB item the last one is blue and must not be read twice.
  if (!item.channels.empty() && item.channels.back() && item.channels.size() > colours) {
    auto p = item.channels.back()->decode(w, h, depth);
    if (!p) return std::nullopt;
    alpha = std::move(*p);
  }
  std::vector<std::optional<pixels::ByteView>> views;
  std::vector<pixels::Bytes> fills;
  bool invert[8] = {};
  for (std::size_t c = 0; c < colours; ++c) {
    views.emplace_back(planes[c]);
    fills.push_back(pixels::zero_sample(format.sample));
    invert[c] = format.mode == ColorMode::Cmyk;
  }
  views.push_back(alpha ? std::optional<pixels::ByteView>(*alpha) : std::nullopt);
  fills.push_back(pixels::max_sample(format.sample));
  const std::size_t count = static_cast<std::size_t>(w * h);
  // A cache of the layer's own pixels: what it replaces is not counted again in the read's warning.
  pixels::Bytes interleaved =
      pixels::interleave(views, fills, count, format.sample, std::span<const bool>(invert, colours + 1));
  if (format.mode == ColorMode::Lab && format.sample == SampleType::U16)
    pixels::lab16_ab_rescale(interleaved, format.channels(), pixels::LabDirection::ToDocument);
  std::vector<float> zero(format.channels(), 0.0f);
  raster::Surface out = raster::Surface::with_default(format, zero);
  // An empty rectangle is not a failure: the write is skipped and a blank surface is returned.
  if (count > 0)
    out.write_interleaved(geom::Rect{item.rect.left, item.rect.top, item.rect.right, item.rect.bottom},
                          interleaved);
  out.prune();
  return out;
}

// Three outcomes are kept apart: an error text when the mask cannot be used, an empty optional
// when there is no mask worth keeping, and a mask otherwise.
std::expected<std::optional<doc::LayerMask>, std::string> mask_from_item(const fx::FilterEffectsItem& item,
                                                                         SampleType sample,
                                                                         const FilterStack& stack) {
  if (!item.extra) return std::optional<doc::LayerMask>{};
  const auto decoded = item.decoded_mask();
  if (!decoded) return std::unexpected(std::string("the smart filter mask could not be decoded"));
  if (item.depth != depth_of(sample))
    return std::unexpected(fmt::format("the smart filter mask is {}-bit in a {} document", item.depth,
                                       sample == SampleType::U8    ? "U8"
                                       : sample == SampleType::U16 ? "U16"
                                                                   : "F32"));
  const auto& [rect, plane] = *decoded;
  const color::PixelFormat grey{ColorMode::Grayscale, sample, false};
  const float one = 1.0f;
  // Pixels outside the stored rectangle default to 1, so the filters apply in full there.
  raster::Surface surface = raster::Surface::with_default(grey, std::span<const float>(&one, 1));
  const geom::Rect r{rect.left, rect.top, rect.right, rect.bottom};
  if (!r.is_empty()) {
    const std::optional<pixels::ByteView> planes[] = {pixels::ByteView(plane)};
    const pixels::Bytes fills[] = {pixels::max_sample(sample)};
    const bool none[] = {false};
    const std::size_t count = static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height());
    surface.write_interleaved(r, pixels::interleave(planes, fills, count, sample, none));
  }
  surface.prune();
  // A mask that nowhere differs from its default hides nothing and is reported as none.
  if (surface.content_bounds().is_empty()) return std::optional<doc::LayerMask>{};
  doc::LayerMask mask{std::move(surface)};
  mask.density = 1.0f;
  mask.feather = 0.0f;
  // The enabled and linked states come from the filter stack, while density and feather are set to
  // neutral values.
  mask.enabled = stack.mask_enabled;
  mask.linked = stack.mask_linked;
  return std::optional<doc::LayerMask>(std::move(mask));
}

}  // namespace ostrel::io::smart_map

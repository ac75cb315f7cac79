// The PSD/PSB import: the reader's stage decisions, the mode and depth of the document, the image
// resources, the three roads (layered, flattened, multichannel), the merged image where a road needs
// it, and the extra alpha and spot channels.

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "import_layers.hpp"
#include "ostrel/io/pattern_map.hpp"
#include "psd/resource_maps.hpp"
#include "ostrel/psd/filter_effects.hpp"
#include "readers.hpp"
#include "weigh/decoded.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/color/mode_profile.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/io/psd_channels.hpp"
#include "ostrel/io/psd_import.hpp"
#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/pixels.hpp"
#include "ostrel/psd/io.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::io::psd_import {
namespace {

using color::ColorMode;
using color::SampleType;
using psd::PsdError;

enum class Road { Layered, Flattened, Multichannel };

struct ModeMap {
  ColorMode mode;
  ColorMode layer_mode;
  bool known = true;
  Road road;
};

ModeMap map_mode(const psd::Header& h) {
  using P = psd::ColorMode;
  ModeMap m{ColorMode::Rgb, ColorMode::Rgb, true, Road::Layered};
  switch (h.color_mode) {
    case P::Bitmap: m = {ColorMode::Bitmap, ColorMode::Grayscale, true, Road::Flattened}; break;
    case P::Grayscale: m = {ColorMode::Grayscale, ColorMode::Grayscale, true, Road::Layered}; break;
    case P::Indexed: m = {ColorMode::Indexed, ColorMode::Rgb, true, Road::Flattened}; break;
    case P::Rgb: m = {ColorMode::Rgb, ColorMode::Rgb, true, Road::Layered}; break;
    case P::Cmyk: m = {ColorMode::Cmyk, ColorMode::Cmyk, true, Road::Layered}; break;
    case P::Multichannel: m = {ColorMode::Multichannel, ColorMode::Rgb, true, Road::Multichannel}; break;
    case P::Duotone: m = {ColorMode::Duotone, ColorMode::Grayscale, true, Road::Flattened}; break;
    case P::Lab: m = {ColorMode::Lab, ColorMode::Lab, true, Road::Layered}; break;
    default: m = {ColorMode::Rgb, ColorMode::Rgb, false, Road::Layered}; break;
  }
  if (h.depth == 1) m.road = Road::Flattened;
  return m;
}

// Colour channels of the header's mode when counting the merged image's extra channels.
std::size_t header_color_channels(psd::ColorMode mode) {
  switch (mode) {
    case psd::ColorMode::Grayscale: return 1;
    case psd::ColorMode::Cmyk: return 4;
    default: return 3;
  }
}

bool layered_mode(psd::ColorMode m) {
  return m == psd::ColorMode::Grayscale || m == psd::ColorMode::Rgb || m == psd::ColorMode::Cmyk ||
         m == psd::ColorMode::Lab;
}
bool known_mode(psd::ColorMode m) {
  using P = psd::ColorMode;
  return m == P::Bitmap || m == P::Grayscale || m == P::Indexed || m == P::Rgb || m == P::Cmyk ||
         m == P::Multichannel || m == P::Duotone || m == P::Lab;
}

std::size_t record_count(const psd::PsdFile& f) { return f.layer_info ? f.layer_info->records.size() : 0; }

std::string header_mode_name(psd::ColorMode m) {
  if (!known_mode(m)) return fmt::format("Unknown({})", static_cast<std::uint16_t>(m));
  return psd::color_mode_name(m);
}

std::string doc_mode_name(ColorMode m) {
  static constexpr std::string_view names[] = {"Bitmap", "Grayscale", "Indexed", "Rgb",
                                               "Cmyk",   "Lab",       "Multichannel", "Duotone"};
  return std::string(names[static_cast<std::size_t>(m)]);
}

SampleType sample_of(std::uint16_t depth) {
  return depth == 16 ? SampleType::U16 : depth == 32 ? SampleType::F32 : SampleType::U8;
}

std::string text_of(const psd::Bytes& b) {
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::int32_t be_i32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
}

const psd::ImageResource* first_resource(const psd::PsdFile& f, std::uint16_t id) {
  for (const auto& r : f.resources)
    if (r.id == id) return &r;
  return nullptr;
}

constexpr std::uint16_t NOT_KEPT[] = {1005, 1006, 1007, 1022, 1024, 1026, 1032, 1033, 1036, 1037,
                                      1039, 1045, 1049, 1057, 1058, 1060, 1069, 1072, 1077};

// The merged planes as the roads see them: the decoded buffer and the length of one plane.
struct Planes {
  const psd::Bytes* data = nullptr;
  std::uint64_t plane_len = 0;
  bool usable = false;
  // Plane i when it lies wholly within the buffer.
  std::optional<psd::ByteView> plane(std::size_t i) const {
    if (!usable || !data) return std::nullopt;
    const auto begin = static_cast<unsigned __int128>(i) * plane_len;
    if (begin + plane_len > data->size()) return std::nullopt;
    return psd::ByteView(data->data() + static_cast<std::size_t>(begin), static_cast<std::size_t>(plane_len));
  }
};

// Un-mattes Photoshop's merged colours, which are composited over white, in bands of rows from row
// `top` on.
void remove_white_matte(raster::Surface& s, const color::PixelFormat& f, std::uint32_t width, std::uint32_t height,
                        std::uint32_t top = 0) {
  const auto white = color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}.in_mode(f.mode);
  const std::size_t cc = color::channels(f.mode), n = f.channels();
  std::vector<float> band;
  for (std::uint32_t y = top; y < height; y += 256) {
    const geom::Rect rect{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(width),
                          static_cast<std::int32_t>(std::min(height, y + 256))};
    s.read_region_into(rect, band);
    for (std::size_t p = 0; p + n <= band.size(); p += n) {
      const float a = band[p + cc];
      for (std::size_t c = 0; c < cc; ++c)
        band[p + c] = a <= 0 ? 0.0f : (band[p + c] - (1.0f - a) * white.c[c]) / a;
    }
    s.write_region(rect, band);
  }
}

}  // namespace

std::size_t group_nesting(const psd::PsdFile& file) {
  if (!file.layer_info) return 0;
  std::size_t depth = 0, most = 0;
  for (const auto& r : file.layer_info->records) {
    const auto t = r.section_type();
    if (t == 3) {
      most = std::max(most, depth + 1);
      ++depth;
    } else if ((t == 1 || t == 2) && depth > 0) {
      --depth;
    }
  }
  return most;
}

bool import_stages(const psd::PsdFile& f) {
  if (group_nesting(f) > MAX_GROUP_DEPTH) return false;
  using P = psd::ColorMode;
  const auto m = f.header.color_mode;
  if (m == P::Bitmap || m == P::Indexed || m == P::Multichannel || m == P::Duotone) return true;
  if (f.header.depth == 1) return true;
  // A file of no layers in a layered mode makes its Background of the merged image a band of rows
  // at a time, read where it lies.
  if (record_count(f) == 0) return !layered_mode(m);
  return f.header.channels > header_color_channels(m) + (f.merged_has_alpha() ? 1 : 0);
}

bool can_recover_layers(const psd::PsdFile& f) {
  return layered_mode(f.header.color_mode) && f.header.depth != 1 && record_count(f) > 0;
}

std::vector<std::string> unicode_names(std::span<const std::uint8_t> data) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (data.size() - at >= 4) {
    const auto n = static_cast<std::uint32_t>(be_i32(data.data() + at));
    at += 4;
    if (static_cast<std::uint64_t>(n) * 2 > data.size() - at) break;
    std::vector<std::uint16_t> units(n);
    for (std::uint32_t i = 0; i < n; ++i)
      units[i] = static_cast<std::uint16_t>(data[at + 2 * i] << 8 | data[at + 2 * i + 1]);
    at += std::size_t{n} * 2;
    std::string s = psd::utf16_to_utf8(units);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

void apply_link_groups(const std::vector<psd::LayerNode>& nodes, std::vector<doc::Layer>& layers,
                       const std::vector<std::uint16_t>& ids, std::size_t depth) {
  const std::size_t n = std::min(nodes.size(), layers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& node = nodes[i];
    auto& layer = layers[i];
    if (node.group && depth < MAX_GROUP_DEPTH)
      if (auto* g = layer.content.group()) apply_link_groups(node.children, g->children, ids, depth + 1);
    if (node.index < ids.size() && ids[node.index] != 0)
      layer.link_group = ids[node.index];
    else
      layer.link_group.reset();
  }
}

void flattened_road(Ctx& ctx, doc::Document& document, const std::optional<psd::Result<psd::Bytes>>& merged,
                    const Planes& planes) {
  const auto& f = ctx.psd;
  const auto& h = f.header;
  if (record_count(f) > 0) {
    ctx.warn(fmt::format("{} documents are imported flattened: {} layer records were not imported",
                         header_mode_name(h.color_mode), record_count(f)));
  } else {
    ctx.warn(fmt::format("{} {}-bit document converted to {} 8-bit for editing", header_mode_name(h.color_mode),
                         h.depth, doc_mode_name(ctx.layer_format.mode)));
  }
  if (h.color_mode == psd::ColorMode::Indexed && f.color_mode_data.size() >= 768) {
    doc::ColorTable table;
    for (std::size_t i = 0; i < 256; ++i)
      table.colors.push_back({f.color_mode_data[i], f.color_mode_data[256 + i], f.color_mode_data[512 + i]});
    document.color_table = std::move(table);
  } else if (h.color_mode == psd::ColorMode::Duotone && !f.color_mode_data.empty()) {
    doc::Duotone duo;
    duo.inks.emplace_back("Black", std::array<float, 3>{0, 0, 0});
    duo.psd_raw = doc::share_bytes(f.color_mode_data);
    document.duotone = std::move(duo);
    ctx.warn("duotone inks are not interpreted (shown as grayscale)");
  } else if (!f.color_mode_data.empty() && h.depth != 32) {
    // A 32-bit file's colour-mode data is its HDR toning block, which every 32-bit export writes anew.
    ctx.warn("color mode data is not preserved");
  }

  // The flat picture, 8 bits a channel RGBA.
  psd::Result<psd::Rgba8Image> picture = f.composite_rgba8();
  if (!picture && picture.error().kind() != PsdError::Kind::Limit) {
    if (!merged) {
      picture = std::unexpected(PsdError::invalid("no merged image"));
    } else if (!*merged) {
      picture = std::unexpected(merged->error());
    } else {
      const std::uint64_t px = std::uint64_t{h.width} * h.height;
      if (px > psd::MAX_DECODED_BYTES / 4) {
        picture = std::unexpected(PsdError::limit("RGBA output exceeds MAX_DECODED_BYTES"));
      } else {
        try {
          psd::Rgba8Image img{psd::Bytes(px * 4, 255), 0, 0, h.width, h.height};
          bool ok = true;
          for (std::size_t k = 0; k < std::min<std::size_t>(h.channels, 3) && ok; ++k) {
            const auto plane = planes.plane(k);
            if (!plane) {
              picture = std::unexpected(PsdError::invalid("channel size mismatch"));
              ok = false;
              break;
            }
            auto u8 = psd::pixels::plane_to_u8(*plane, h.depth, h.width, h.height);
            if (!u8) {
              picture = std::unexpected(u8.error());
              ok = false;
              break;
            }
            for (std::uint64_t p = 0; p < px && p < u8->size(); ++p) img.pixels[p * 4 + k] = (*u8)[p];
          }
          if (ok) picture = std::move(img);
        } catch (const std::bad_alloc&) {
          picture = std::unexpected(PsdError::limit("not enough memory for RGBA output"));
        }
      }
    }
  }
  if (!picture) {
    if (out_of_memory(picture.error())) {
      ctx.refuse(fmt::format("not enough memory to read the merged image ({})", picture.error().text()));
    } else if (!(merged && !*merged)) {
      ctx.warn(fmt::format("the image could not be read: {}", picture.error().message()));
    }
    return;
  }
  const auto& img = *picture;
  const geom::Rect rect{img.left, img.top, static_cast<std::int32_t>(img.left + static_cast<std::int64_t>(img.width)),
                        static_cast<std::int32_t>(img.top + static_cast<std::int64_t>(img.height))};
  const color::PixelFormat rgba8{ColorMode::Rgb, SampleType::U8, true};
  raster::Surface s = raster::Surface::from_interleaved(rgba8, rect, img.pixels);
  if (ctx.layer_format != rgba8) s = s.convert(ctx.layer_format);
  s.prune();
  // Opaque when every pixel within the content's bounds is.
  const geom::Rect bounds = s.content_bounds();
  bool opaque = !bounds.is_empty();
  if (opaque) {
    for (std::int64_t y = bounds.y0; y < bounds.y1 && opaque; ++y) {
      const std::int64_t row = (y - img.top) * std::int64_t{img.width};
      for (std::int64_t x = bounds.x0; x < bounds.x1; ++x) {
        if (img.pixels[static_cast<std::size_t>((row + (x - img.left)) * 4 + 3)] != 255) {
          opaque = false;
          break;
        }
      }
    }
  }
  doc::Layer layer("Background", doc::LayerContent(std::move(s)));
  if (opaque) layer.locks.transparency = layer.locks.position = true;
  document.layers.push_back(std::move(layer));
}

void multichannel_road(Ctx& ctx, doc::Document& document, const Planes& planes) {
  const auto& f = ctx.psd;
  const auto& h = f.header;
  if (planes.usable) {
    const auto* names_res = first_resource(f, 1045);
    const auto names = names_res ? unicode_names(names_res->data) : std::vector<std::string>{};
    const color::PixelFormat grey{ColorMode::Grayscale, document.depth, false};
    const std::size_t px = std::size_t{h.width} * h.height;
    std::vector<float> values;
    codecs::NonFinite seen;
    for (std::size_t i = 0; i < h.channels; ++i) {
      const auto plane = planes.plane(i);
      if (!plane) {
        ctx.warn(fmt::format("multichannel: channel {} is missing", i + 1));
        break;
      }
      values.assign(px, 0.0f);
      const auto* p = plane->data();
      for (std::size_t k = 0; k < px; ++k) {
        switch (h.depth) {
          case 16: values[k] = 1.0f - static_cast<float>(p[2 * k] << 8 | p[2 * k + 1]) / 65535.0f; break;
          case 32: {
            const std::uint32_t bits = std::uint32_t{p[4 * k]} << 24 | std::uint32_t{p[4 * k + 1]} << 16 |
                                       std::uint32_t{p[4 * k + 2]} << 8 | p[4 * k + 3];
            values[k] = codecs::finite_sample(1.0f - std::bit_cast<float>(bits), seen);
            break;
          }
          default: values[k] = 1.0f - static_cast<float>(p[k]) / 255.0f;
        }
      }
      const float zero = 0;
      raster::Surface s = raster::Surface::with_default(grey, std::span<const float>(&zero, 1));
      s.write_region(geom::Rect{0, 0, static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height)}, values);
      s.prune();
      doc::AlphaChannel ch;
      ch.name = i < names.size() && !names[i].empty() ? names[i] : fmt::format("Channel {}", i + 1);
      ch.surface = std::move(s);
      ch.color = color::Color{ColorMode::Rgb, {1, 0, 0, 0}, 1};
      ch.spot = std::pair{color::Color{ColorMode::Rgb, {0, 0, 0, 0}, 1}, 0.0f};
      ch.opacity = 0.5f;
      ch.indicates = doc::ColorIndicates::MaskedAreas;
      document.channels.push_back(std::move(ch));
    }
    ctx.non_finite.add(seen);
    if (const auto* r = first_resource(f, 1077))
      channel_map::apply_display_info(r->data, true, 0, document.channels);
    else if (const auto* r7 = first_resource(f, 1007))
      channel_map::apply_display_info(r7->data, false, 0, document.channels);
  }
  if (record_count(f) > 0)
    ctx.warn(fmt::format("Multichannel documents have no layers: {} layer records were not imported", record_count(f)));
}

void merged_background(Ctx& ctx, doc::Document& document, const Planes& planes) {
  const auto& f = ctx.psd;
  const auto& h = f.header;
  const bool alpha = f.merged_has_alpha();
  const auto sample = ctx.layer_format.sample;
  std::vector<std::optional<pixels::ByteView>> views;
  std::vector<pixels::Bytes> fills;
  bool inv[5] = {};
  for (std::size_t c = 0; c < ctx.color_channels; ++c) {
    views.push_back(planes.plane(c));
    fills.push_back(pixels::zero_sample(sample));
    inv[c] = ctx.cmyk;
  }
  views.push_back(alpha ? planes.plane(ctx.color_channels) : std::nullopt);
  fills.push_back(pixels::max_sample(sample));
  const std::size_t px = std::size_t{h.width} * h.height;
  codecs::NonFinite seen;
  auto bytes = pixels::interleave(views, fills, px, sample, std::span<const bool>(inv, views.size()), &seen);
  ctx.non_finite.add(seen);
  if (ctx.layer_format.mode == ColorMode::Lab && sample == SampleType::U16)
    pixels::lab16_ab_rescale(bytes, ctx.color_channels + 1, pixels::LabDirection::ToDocument);
  auto s = raster::Surface::from_interleaved(
      ctx.layer_format, geom::Rect{0, 0, static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height)},
      bytes);
  bytes = {};
  if (alpha) remove_white_matte(s, ctx.layer_format, h.width, h.height);
  s.prune();
  doc::Layer layer("Background", doc::LayerContent(std::move(s)));
  if (!alpha) layer.locks.transparency = layer.locks.position = true;
  document.layers.push_back(std::move(layer));
}

// The merged image's channels past its colours and transparency, the surfaces of those read as
// alpha or spot channels, named from the file's resources; the one the file marks as the quick mask
// becomes it.
void add_extra_channels(Ctx& ctx, doc::Document& document, std::vector<raster::Surface> surfaces) {
  const auto& f = ctx.psd;
  const auto* names_res = first_resource(f, 1045);
  const auto names = names_res ? unicode_names(names_res->data) : std::vector<std::string>{};
  const bool alpha = f.merged_has_alpha();
  const std::size_t first = ctx.color_channels + (alpha ? 1 : 0);
  const std::size_t extra = f.header.channels > ctx.color_channels ? f.header.channels - ctx.color_channels : 0;
  const std::size_t skip = alpha && names.size() == extra ? 1 : 0;
  const std::size_t usable = names.size() > skip ? names.size() - skip : 0;
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    doc::AlphaChannel ch;
    ch.name = k < usable ? names[skip + k] : fmt::format("Alpha {}", k + 1);
    ch.surface = std::move(surfaces[k]);
    ch.color = color::Color{ColorMode::Rgb, {1, 0, 0, 0}, 1};
    ch.opacity = 0.5f;
    ch.indicates = doc::ColorIndicates::MaskedAreas;
    document.channels.push_back(std::move(ch));
  }
  if (const auto* r = first_resource(f, 1077))
    channel_map::apply_display_info(r->data, true, skip, document.channels);
  else if (const auto* r7 = first_resource(f, 1007))
    channel_map::apply_display_info(r7->data, false, skip, document.channels);
  if (const auto* q = first_resource(f, 1022); q && q->data.size() >= 2) {
    const std::size_t idx = static_cast<std::size_t>(q->data[0] << 8 | q->data[1]);
    if (idx >= first && idx - first < document.channels.size()) {
      document.quick_mask = std::move(document.channels[idx - first]);
      document.channels.erase(document.channels.begin() + static_cast<std::ptrdiff_t>(idx - first));
    }
  }
}

// The first merged channel past the colours and the transparency.
std::size_t first_extra_channel(const Ctx& ctx) { return ctx.color_channels + (ctx.psd.merged_has_alpha() ? 1 : 0); }

// An empty surface of an extra channel: its default sample 0.
raster::Surface extra_channel_surface(const Ctx& ctx) {
  const float zero = 0;
  return raster::Surface::with_default(ctx.mask_format, std::span<const float>(&zero, 1));
}

void extra_channels(Ctx& ctx, doc::Document& document, const Planes& planes) {
  const auto& h = ctx.psd.header;
  const std::size_t px = std::size_t{h.width} * h.height;
  std::vector<raster::Surface> surfaces;
  for (std::size_t c = first_extra_channel(ctx); c < h.channels; ++c) {
    const auto plane = planes.plane(c);
    if (!plane) break;
    const std::optional<pixels::ByteView> one[] = {*plane};
    const pixels::Bytes fill[] = {pixels::zero_sample(ctx.mask_format.sample)};
    const bool inv[] = {false};
    codecs::NonFinite seen;
    const auto bytes = pixels::interleave(one, fill, px, ctx.mask_format.sample, inv, &seen);
    ctx.non_finite.add(seen);
    raster::Surface s = extra_channel_surface(ctx);
    s.write_interleaved(geom::Rect{0, 0, static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height)}, bytes);
    s.prune();
    surfaces.push_back(std::move(s));
  }
  add_extra_channels(ctx, document, std::move(surfaces));
}

// The merged image of a file without layers read where it lies, a tile row of its rows at a time:
// its Background and extra channels made band by band, so that neither its planes nor a copy of its
// pixels is ever held whole. Read without the layers' pixels (a description of the file), the
// surfaces keep no tile and the Background hands back the content bounds its tiles would have. A
// block the whole decode refuses is said as that decode says it, and the document keeps no layer.
void merged_bands(Ctx& ctx, doc::Document& document) {
  const auto& f = ctx.psd;
  const auto& h = f.header;
  const psd::PlaneLayout layout{h.channels, h.width, h.height, h.depth, h.psb};
  const bool keep = ctx.hooks.layer_pixels;
  const bool alpha = f.merged_has_alpha();
  // A description decodes the rows only where the bounds of a Background with alpha need them: the
  // float samples that are not numbers are the reads' to count, which replace them.
  const bool decoded = keep || (alpha && ctx.hooks.layer_content_bounds);
  psd::Result<psd::PlaneRows> rows = psd::PlaneRows::open(f.merged_compression, f.merged_bytes(), layout);
  // The whole decode's words for a block that fails: its first row that does not decode, found
  // from the runs. One that decodes no row takes row lengths that hold at their word, leaving the
  // runs to the read that decodes them.
  if (!rows || decoded || !rows->lengths_hold()) {
    if (auto checked = psd::check_planes(f.merged_compression, f.merged_bytes(), layout); !checked)
      rows = std::unexpected(checked.error());
  }
  if (!rows) {
    if (out_of_memory(rows.error())) {
      ctx.refuse(fmt::format("not enough memory to read the merged image ({})", rows.error().text()));
    } else {
      ctx.warn(fmt::format("merged image could not be decoded: {}", rows.error().message()));
    }
    return;
  }
  const auto sample = ctx.layer_format.sample;
  const std::size_t colours = ctx.color_channels, first_extra = first_extra_channel(ctx);
  const std::uint64_t row_bytes = rows->row_bytes();
  const auto width = static_cast<std::int32_t>(h.width);

  std::vector<pixels::Bytes> fills(colours, pixels::zero_sample(sample));
  fills.push_back(pixels::max_sample(sample));
  bool inv[5] = {};
  for (std::size_t c = 0; c < colours; ++c) inv[c] = ctx.cmyk;
  const pixels::Bytes extra_fill[] = {pixels::zero_sample(ctx.mask_format.sample)};
  const bool no_inversion[] = {false};

  raster::Surface background(ctx.layer_format);
  std::vector<raster::Surface> extra;
  for (std::size_t c = first_extra; c < h.channels; ++c) extra.push_back(extra_channel_surface(ctx));
  geom::Rect bounds{};
  // One tile row of every plane's rows: decoded on the pool, then interleaved into the surfaces.
  std::vector<std::uint8_t> band;
  for (std::uint32_t y0 = 0; decoded && y0 < h.height; y0 += 256) {
    if (ctx.interrupted()) return;
    const std::uint32_t n = std::min<std::uint32_t>(256, h.height - y0);
    const std::uint64_t plane_bytes = row_bytes * n;
    band.resize(static_cast<std::size_t>(plane_bytes * h.channels));
    std::mutex failing;
    std::optional<psd::PsdError> failed;
    base::parallel_for(std::size_t{h.channels} * n, [&](std::size_t i) {
      const std::uint64_t c = i / n, r = i % n;
      const std::span<std::uint8_t> out(band.data() + c * plane_bytes + r * row_bytes, row_bytes);
      if (auto decoded = rows->row(c * h.height + y0 + r, out); !decoded) {
        const std::lock_guard lock(failing);
        if (!failed) failed = decoded.error();
      }
    });
    if (failed) {
      ctx.warn(fmt::format("merged image could not be decoded: {}", failed->message()));
      return;
    }
    // A plane the file does not hold (fewer channels than its mode has colours) reads as its fill,
    // as it does from the whole decode.
    const auto plane = [&](std::size_t c) -> std::optional<pixels::ByteView> {
      if (c >= h.channels) return std::nullopt;
      return pixels::ByteView(band.data() + c * plane_bytes, plane_bytes);
    };
    const std::size_t px = std::size_t{h.width} * n;
    const geom::Rect rect{0, static_cast<std::int32_t>(y0), width, static_cast<std::int32_t>(y0 + n)};
    std::vector<std::optional<pixels::ByteView>> views;
    for (std::size_t c = 0; c < colours; ++c) views.push_back(plane(c));
    views.push_back(alpha ? plane(colours) : std::nullopt);
    codecs::NonFinite seen;
    auto pixels = pixels::interleave(views, fills, px, sample, std::span<const bool>(inv, views.size()), &seen);
    if (ctx.layer_format.mode == ColorMode::Lab && sample == SampleType::U16)
      pixels::lab16_ab_rescale(pixels, colours + 1, pixels::LabDirection::ToDocument);
    // Without alpha every pixel is opaque: the bounds are the canvas, and no tile need be made.
    if (keep || (alpha && ctx.hooks.layer_content_bounds)) {
      raster::Surface made(ctx.layer_format);
      raster::Surface& into = keep ? background : made;
      into.write_interleaved(rect, pixels);
      if (alpha) remove_white_matte(into, ctx.layer_format, h.width, y0 + n, y0);
      if (!keep) {
        made.prune();
        bounds = bounds.union_with(made.content_bounds());
      }
    }
    for (std::size_t c = first_extra; c < h.channels; ++c) {
      const std::optional<pixels::ByteView> one[] = {plane(c)};
      const auto bytes = pixels::interleave(one, extra_fill, px, ctx.mask_format.sample, no_inversion, &seen);
      if (keep) extra[c - first_extra].write_interleaved(rect, bytes);
    }
    if (keep) ctx.non_finite.add(seen);
    ctx.hooks.report(0.1f + 0.8f * static_cast<float>(y0 + n) / static_cast<float>(h.height));
  }
  background.prune();
  for (raster::Surface& s : extra) s.prune();
  doc::Layer layer("Background", doc::LayerContent(std::move(background)));
  if (!alpha) layer.locks.transparency = layer.locks.position = true;
  if (!keep && ctx.hooks.layer_content_bounds)
    ctx.content_bounds.emplace_back(layer.id, alpha ? bounds : geom::Rect::from_size(h.width, h.height));
  document.layers.push_back(std::move(layer));
  add_extra_channels(ctx, document, std::move(extra));
}

}  // namespace

namespace {

// What the file keeps beside its layers: comps, slices, notes, the measurement scale and named text
// styles; then the type layers are finished.
void side_data(const psd::PsdFile& f, doc::Document& document, Ctx& ctx) {
  const auto* comps = first_resource(f, 1065);
  comps_map::Decoded decoded = comps_map::decode_comps(comps ? &comps->data : nullptr, document.layers);
  document.layer_comps = std::move(decoded.comps);
  document.last_document_state = std::move(decoded.last_document_state);
  document.last_applied_comp = decoded.last_applied;
  for (std::string& w : decoded.warnings) ctx.warn(std::move(w));
  slices_map::import(document);
  for (const auto& b : f.global_blocks) {
    if (b.key != psd::code("Anno")) continue;
    if (auto notes = annotations_map::notes_of(b.data)) document.notes = std::move(*notes);
    break;
  }
  if (const auto* scale = first_resource(f, 1074))
    if (auto read = annotations_map::scale_from_resource(scale->data)) document.measurement.scale = std::move(*read);
  for (std::string& w : text_styles_map::import(document)) ctx.warn(std::move(w));
  text_import::prepare(document);
}

// The tiles a record rectangle touches, none for one that is empty or past the side limit.
std::uint64_t tiles_of(const psd::Rect& r) {
  if (r.left >= r.right || r.top >= r.bottom) return 0;
  if (std::int64_t{r.right} - r.left > 300000 || std::int64_t{r.bottom} - r.top > 300000) return 0;
  const auto span = [](std::int64_t from, std::int64_t to) {
    return static_cast<std::uint64_t>(((to - 1) >> 8) - (from >> 8) + 1);
  };
  return span(r.left, r.right) * span(r.top, r.bottom);
}

// What the layers hold once decoded, counted before the first is: every tile their rectangles and
// their masks' touch, and beside them the planes a layer whose channels are inflated whole holds
// while it is made (the largest such layer), and the merged image's planes when a road needs them.
std::uint64_t decoded_layer_bytes(const Ctx& ctx, bool merged_needed) {
  const psd::PsdFile& f = ctx.psd;
  const std::uint64_t tile = std::uint64_t{256} * 256;
  const std::uint64_t sample = std::max<std::uint64_t>(f.header.depth / 8, 1);
  std::uint64_t held = 0, planes = 0;
  if (f.layer_info) {
    for (const psd::LayerRecord& r : f.layer_info->records) {
      std::uint64_t whole = 0;
      bool pixels = false;
      for (const auto& [id, channel] : r.channels) {
        if (!channel.compression) continue;
        const bool mask = id == -2 || id == -3;
        const psd::Rect* rect = &r.rect;
        if (const auto* m = std::get_if<psd::LayerMask>(&r.mask); mask && m)
          rect = id == -3 && m->real ? &m->real->rect : &m->rect;
        if (mask) {
          held =
              base::sat_add(held, base::sat_mul(tiles_of(*rect), tile * ctx.mask_format.bytes_per_pixel()));
        } else {
          pixels = true;
        }
        if (*channel.compression == psd::Compression::Zip ||
            *channel.compression == psd::Compression::ZipPrediction) {
          const std::uint64_t w =
              static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::int64_t{rect->right} - rect->left));
          const std::uint64_t h =
              static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::int64_t{rect->bottom} - rect->top));
          whole = base::sat_add(whole, base::sat_mul(base::sat_mul(w, h), sample));
        }
      }
      if (pixels)
        held =
            base::sat_add(held, base::sat_mul(tiles_of(r.rect), tile * ctx.layer_format.bytes_per_pixel()));
      planes = std::max(planes, whole);
    }
  }
  if (merged_needed) {
    const std::uint64_t row = f.header.depth == 1 ? (std::uint64_t{f.header.width} + 7) / 8
                                                  : std::uint64_t{f.header.width} * sample;
    planes = base::sat_add(planes, base::sat_mul(base::sat_mul(row, std::uint64_t{f.header.height}),
                                                 std::uint64_t{f.header.channels}));
  }
  return base::sat_add(held, planes);
}

// What a file of no layers holds once its merged image is read: its Background, which stores a tile
// at every position where the image has no alpha (with alpha only the tiles that hold something,
// which only its rows tell), and where the image is not read by bands its planes and their
// interleaved copy beside it.
std::uint64_t merged_image_bytes(const Ctx& ctx, bool banded) {
  const psd::Header& h = ctx.psd.header;
  const std::uint64_t pixel = ctx.layer_format.bytes_per_pixel();
  std::uint64_t held = ctx.psd.merged_has_alpha() ? 0 : weigh::canvas_tiles(h.width, h.height, pixel);
  if (!banded) {
    const std::uint64_t px = base::sat_mul(std::uint64_t{h.width}, std::uint64_t{h.height});
    const std::uint64_t sample = std::max<std::uint64_t>(h.depth / 8, 1);
    held = base::sat_add(held, base::sat_mul(px, base::sat_add(pixel, base::sat_mul(sample, std::uint64_t{h.channels}))));
  }
  return held;
}

// What the read of a flattened or multichannel file holds once it has decoded its merged image,
// which it does before the document is made: the planes, and beside them the flat picture and the
// Background of a flattened file or a channel's floats and every channel of a multichannel one.
std::uint64_t staged_merged_bytes(const psd::PsdFile& f) {
  const psd::Header& h = f.header;
  const std::uint64_t px = base::sat_mul(std::uint64_t{h.width}, std::uint64_t{h.height});
  const std::uint64_t row = h.depth == 1 ? (std::uint64_t{h.width} + 7) / 8
                                         : std::uint64_t{h.width} * std::max<std::uint64_t>(h.depth / 8, 1);
  const std::uint64_t planes = base::sat_mul(base::sat_mul(row, std::uint64_t{h.height}), std::uint64_t{h.channels});
  if (map_mode(h).road == Road::Flattened)
    return base::sat_add(planes, base::sat_add(base::sat_mul(px, std::uint64_t{4}), weigh::canvas_tiles(h.width, h.height, 4)));
  const std::uint64_t sample = std::max<std::uint64_t>(h.depth / 8, 1);
  return base::sat_add(base::sat_add(planes, base::sat_mul(px, std::uint64_t{4})),
                       base::sat_mul(weigh::canvas_tiles(h.width, h.height, sample), std::uint64_t{h.channels}));
}

std::expected<ImportResult, IoError> map_document(const psd::PsdFile& f, const ExportCallbacks& hooks,
                                                  MergedState merged, psd::LayerInfo* release,
                                                  DeferredRead* deferred = nullptr) {
  const auto& h = f.header;
  std::vector<std::string> warnings;
  const ModeMap mm = map_mode(h);
  if (!mm.known)
    warnings.push_back(fmt::format("unknown color mode {}; importing as RGB", static_cast<std::uint16_t>(h.color_mode)));
  const SampleType sample = mm.road == Road::Flattened ? SampleType::U8 : sample_of(h.depth);
  doc::Document document("Untitled", h.width, h.height, mm.mode, sample);

  // Image resources.
  for (const auto& r : f.resources) {
    const bool saved_path = r.id >= 2000 && r.id <= 2997;
    switch (r.id) {
      case 1005: {
        const auto info = psd::ResolutionInfo::from_bytes(r.data);
        if (!info) break;
        const double hr = info->h_res / 65536.0, vr = info->v_res / 65536.0;
        if (auto w = unequal_resolution_warning(hr, vr)) warnings.push_back(std::move(*w));
        // Here too, as the layers' band road reads the file without the import's last step.
        document.resolution_dpi = kept_resolution(static_cast<float>(hr), warnings);
        document.resolution_given = true;
        break;
      }
      case 1032: {
        if (r.data.size() < 16) break;
        const auto count = static_cast<std::uint32_t>(be_i32(r.data.data() + 12));
        const std::size_t n = std::min<std::size_t>(count, (r.data.size() - 16) / 5);
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t* p = r.data.data() + 16 + i * 5;
          const double pos = static_cast<double>(be_i32(p)) / 32.0;
          (p[4] == 1 ? document.guides.horizontal : document.guides.vertical).push_back(pos);
        }
        break;
      }
      case 1037:
        if (r.data.size() >= 4) document.global_light.angle = static_cast<float>(be_i32(r.data.data()));
        break;
      case 1049:
        if (r.data.size() >= 4) document.global_light.altitude = static_cast<float>(be_i32(r.data.data()));
        break;
      case 1039:
        if (color::embedded_profile_fits(r.data, document.mode)) {
          document.icc_profile = doc::share_bytes(r.data);
        } else {
          warnings.emplace_back(cms::DAMAGED_PROFILE_WARNING);
        }
        break;
      case doc::IPTC_RESOURCE:
        if (r.data.empty() || codecs::iptc::records_sound(r.data)) {
          document.metadata.psd_resources.push_back(doc::PsdResource{r.id, text_of(r.name), doc::share_bytes(r.data)});
        } else {
          warnings.emplace_back(codecs::iptc::DAMAGED_IPTC_WARNING);
        }
        break;
      case 1058: document.metadata.exif = doc::share_bytes(r.data); break;
      case 1060: document.metadata.xmp = text_of(r.data); break;
      default:
        // The work path, the saved paths and the clipping path are read by the path mapper of a
        // later issue; until then they travel raw like every other resource.
        if (saved_path || r.id == 1025 ||
            std::find(std::begin(NOT_KEPT), std::end(NOT_KEPT), r.id) == std::end(NOT_KEPT))
          document.metadata.psd_resources.push_back(doc::PsdResource{r.id, text_of(r.name), doc::share_bytes(r.data)});
        break;
    }
  }
  for (const auto& b : f.global_blocks)
    document.metadata.psd_global_blocks.push_back(
        doc::PsdBlock{b.key, doc::share_bytes(b.data), b.signature});
  psd::patterns::PatternBudget pattern_budget;
  if (hooks.decode_budget) {
    pattern_budget.decoded = std::min(pattern_budget.decoded, *hooks.decode_budget);
    pattern_budget.padded = std::min(pattern_budget.padded, *hooks.decode_budget);
  }
  codecs::NonFinite in_patterns;
  document.patterns =
      pattern_map::from_global_blocks(document.metadata.psd_global_blocks, pattern_budget, &warnings, &in_patterns);
  if (const auto bad = f.unreadable_layer_block())
    warnings.push_back(fmt::format("the layers ({} block) could not be read ({}); only the merged image was opened. "
                                   "Saving as PSD replaces the unreadable layer data",
                                   text_of(psd::Bytes(bad->first->key.begin(), bad->first->key.end())),
                                   bad->second.message()));

  Ctx ctx{std::move(warnings), f, hooks};
  ctx.non_finite.add(in_patterns);
  ctx.release = release;
  ctx.color_channels = mm.layer_mode == ColorMode::Grayscale ? 1 : mm.layer_mode == ColorMode::Cmyk ? 4 : 3;
  ctx.record_count = record_count(f);
  ctx.resolution = document.resolution_dpi;
  ctx.layer_format = color::PixelFormat{mm.layer_mode, sample, true};
  ctx.mask_format = color::PixelFormat{ColorMode::Grayscale, sample, false};
  ctx.cmyk = mm.layer_mode == ColorMode::Cmyk;

  ctx.global_blocks = document.metadata.psd_global_blocks;
  for (const auto& b : f.global_blocks) {
    if (b.key != psd::Code{'F', 'X', 'i', 'd'} && b.key != psd::Code{'F', 'E', 'i', 'd'}) continue;
    if (ctx.interrupted()) return std::unexpected(IoError::cancelled());
    auto fx = psd::filter_effects::FilterEffects::parse(b.data);
    if (!fx) {
      ctx.warn(fmt::format("smart filter masks ({}) could not be read: {}", text_of(psd::Bytes(b.key.begin(), b.key.end())),
                           fx.error().message()));
      continue;
    }
    for (auto& item : fx->items) ctx.filter_effects.push_back(std::move(item));
  }
  if (ctx.interrupted()) return std::unexpected(IoError::cancelled());

  // The merged image, where a road needs it.
  Planes planes;
  const std::uint64_t row = h.depth == 1 ? (std::uint64_t{h.width} + 7) / 8 : std::uint64_t{h.width} * (h.depth / 8);
  const auto plane_len = static_cast<unsigned __int128>(row) * h.height;
  const bool plane_overflow = plane_len > std::numeric_limits<std::uint64_t>::max();
  planes.plane_len = static_cast<std::uint64_t>(plane_len);
  const bool not_needed = layered_mode(h.color_mode) || !known_mode(h.color_mode);
  const bool merged_needed =
      !(not_needed && h.depth != 1 && ctx.record_count > 0 &&
        h.channels <= header_color_channels(h.color_mode) + (f.merged_has_alpha() ? 1 : 0));
  // A file of no layers whose merged image was left where it lies reads it a band of rows at a time.
  const bool merged_banded = !merged && mm.road == Road::Layered && ctx.record_count == 0 && !plane_overflow &&
                             (f.merged_compression == psd::Compression::Raw ||
                              f.merged_compression == psd::Compression::Rle);
  // The whole file is weighed before anything is decoded: layer by layer, a file of a few
  // megabytes would take many times the memory it may have before the last layer was refused.
  if (hooks.layer_pixels && mm.road == Road::Layered) {
    auto refused = ctx.record_count == 0
                       ? weigh::refusal("the image", false, merged_image_bytes(ctx, merged_banded), hooks)
                       : weigh::refusal("the layers", true, decoded_layer_bytes(ctx, merged_needed), hooks);
    if (refused) return std::unexpected(std::move(*refused));
  }
  if (!merged_needed || merged_banded) {
    if (merged && !*merged)
      ctx.warn(fmt::format("merged image could not be decoded; opened the available layers instead: {}",
                           merged->error().message()));
    merged.reset();
  } else {
    if (!merged) {
      merged = psd::decode_planes(f.merged_compression, f.merged_bytes(),
                                  psd::PlaneLayout{h.channels, h.width, h.height, h.depth, h.psb});
    }
    if (ctx.interrupted()) return std::unexpected(IoError::cancelled());
    hooks.report(0.1f);
    // A road that needs the merged image would make a document without its pixels.
    if (!*merged && out_of_memory(merged->error()))
      return std::unexpected(IoError::out_of_memory(
          fmt::format("not enough memory to read the merged image ({})", merged->error().text())));
    if (!*merged) {
      ctx.warn(fmt::format("merged image could not be decoded: {}", merged->error().message()));
      if (layered_mode(h.color_mode) && h.depth != 1 && ctx.record_count > 0)
        ctx.warn("extra alpha/spot channels in the merged image could not be recovered");
    }
  }
  if (merged && *merged && !plane_overflow) {
    planes.data = &**merged;
    planes.usable = true;
  }

  switch (mm.road) {
    case Road::Multichannel: multichannel_road(ctx, document, planes); break;
    case Road::Flattened: flattened_road(ctx, document, merged, planes); break;
    case Road::Layered: {
      const auto nodes = f.layer_tree_max_depth(MAX_GROUP_DEPTH);
      // Colours read while the layers are built convert through the document's own CMYK profile.
      const auto space = ctx.cmyk ? color::convert::CmykSpace::for_profile(document.icc_profile) : nullptr;
      if (!hooks.layer_pixels && hooks.layer_content_bounds) ctx.find_content_bounds();
      document.layers = color::convert::with_cmyk_space(space, [&] { return ctx.build(nodes, 0); });
      if (ctx.record_count > 0 && !document.layers.empty()) {
        const auto& bottom = f.layer_info->records.front();
        const bool plain = !bottom.channels.empty() &&
                           std::none_of(bottom.channels.begin(), bottom.channels.end(),
                                        [](const auto& c) { return c.first < 0; });
        auto& layer = document.layers.front();
        if (plain && layer.content.raster() && !layer.clipped) layer.locks.transparency = layer.locks.position = true;
      }
      if (const auto* r = first_resource(f, 1026)) {
        if (auto p = r->parsed(); p && *p)
          if (const auto* g = std::get_if<psd::resource_data::LayerGroups>(&**p))
            apply_link_groups(nodes, document.layers, g->ids, 0);
      }
      if (merged_banded) {
        merged_bands(ctx, document);
      } else {
        if (document.layers.empty() && planes.usable) merged_background(ctx, document, planes);
        if (planes.usable) extra_channels(ctx, document, planes);
      }
      break;
    }
  }

  if (ctx.refusal) return std::unexpected(IoError::out_of_memory(std::move(*ctx.refusal)));
  if (ctx.interrupted()) return std::unexpected(IoError::cancelled());
  side_data(f, document, ctx);
  hooks.report(1.0f);
  const codecs::NonFinite replaced = ctx.non_finite.total();
  if (deferred) {
    deferred->records = std::move(ctx.stored_records);
    deferred->unread_masks = ctx.unread_masks;
    deferred->non_finite = replaced;
    if (replaced.any()) deferred->non_finite_warning = ctx.warnings.size();
  }
  if (replaced.any()) ctx.warn(codecs::non_finite_message(replaced, codecs::SampleType::F32));
  return ImportResult{std::move(document), std::move(ctx.warnings), false, false,
                      std::move(ctx.stored_bounds), std::move(ctx.content_bounds)};
}

}  // namespace

std::expected<ImportResult, IoError> psd_to_document_decoded(const psd::PsdFile& f,
                                                             const ExportCallbacks& hooks,
                                                             MergedState merged) {
  return map_document(f, hooks, std::move(merged), nullptr);
}

std::expected<ImportResult, IoError> psd_to_document_consuming(psd::PsdFile& f, const ExportCallbacks& hooks,
                                                               MergedState merged) {
  return map_document(f, hooks, std::move(merged), f.layer_info ? &*f.layer_info : nullptr);
}

std::expected<ImportResult, IoError> import_psd(std::string_view path, std::span<const std::uint8_t> bytes,
                                                const ExportCallbacks& callbacks) {
  // The read holds, besides the layers, what the structures keep of the file; borrowed, the layer
  // channels and a merged image left undecoded are read where they lie. A merged image the read
  // decodes itself is weighed before it is.
  std::optional<IoError> refused;
  auto read = psd::PsdFile::from_bytes_and_merged_recovering(
      bytes,
      [&](const psd::PsdFile& f) {
        if (!import_stages(f)) return false;
        if (map_mode(f.header).road != Road::Layered)
          refused = weigh::refusal("the image", false, staged_merged_bytes(f), callbacks);
        return !refused;
      },
      [](const psd::PsdFile& f) { return can_recover_layers(f); }, true);
  if (refused) return std::unexpected(std::move(*refused));
  if (!read) return std::unexpected(IoError::psd(read.error().message()));
  if (group_nesting(read->file) > MAX_GROUP_DEPTH)
    return std::unexpected(IoError::unsupported(fmt::format("layer groups nested deeper than {}", MAX_GROUP_DEPTH)));
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  // Everything the mapping needs is copied out of the input by now, but for the layer channels,
  // which are decoded from the input where they lie and let go layer by layer (input_done); pages
  // of theirs let go here are read again from the page cache.
  if (callbacks.input_read) callbacks.input_read();
  callbacks.report(0.05f);
  auto result = psd_to_document_consuming(read->file, callbacks, std::move(read->merged));
  if (!result) return std::unexpected(std::move(result.error()));
  result->document.name = std::string(path);
  return std::move(*result);
}

std::optional<DeferredRead> read_deferred(std::string_view path, std::span<const std::uint8_t> bytes,
                                         const ExportCallbacks& callbacks) {
  // A file of no layers has no layer rows to defer: the read stops before its merged image.
  bool layers = true;
  auto read = psd::PsdFile::from_bytes_and_merged_recovering(
      bytes,
      [&](const psd::PsdFile& f) {
        layers = record_count(f) > 0;
        return layers && import_stages(f);
      },
      [](const psd::PsdFile& f) { return can_recover_layers(f); }, true);
  if (!layers || !read || group_nesting(read->file) > MAX_GROUP_DEPTH || callbacks.stop()) return std::nullopt;
  DeferredRead out;
  out.file = std::make_unique<psd::PsdFile>(std::move(read->file));
  ExportCallbacks deferring = callbacks;
  deferring.layer_pixels = false;
  callbacks.report(0.05f);
  auto result = map_document(*out.file, deferring, std::move(read->merged), nullptr, &out);
  if (!result) return std::nullopt;
  result->document.name = std::string(path);
  out.result = std::move(*result);
  return out;
}

}  // namespace ostrel::io::psd_import

namespace ostrel::io::branches {

std::expected<ImportResult, IoError> import_psd(std::string_view path, std::span<const std::uint8_t> bytes,
                                                const ExportCallbacks& callbacks) {
  return psd_import::import_psd(path, bytes, callbacks);
}

}  // namespace ostrel::io::branches

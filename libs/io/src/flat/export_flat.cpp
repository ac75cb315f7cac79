// Documents saved as flat files: the document becomes one image, the image is adapted to what the
// format holds (alpha, CMYK, the colour profile, Targa alpha), every loss becomes a warning, and
// the codec hub encodes it. Duotone documents go through an RGB copy, indexed documents saved as
// PNG become palette PNGs.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "flat/pixels.hpp"
#include "flat/samples.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/codecs/content.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/io/flat.hpp"
#include "stream/bands.hpp"
#include "stream/document_road.hpp"

namespace ostrel::io::flat {
namespace {

using codecs::ChannelLayout;
using codecs::Format;
using codecs::SampleType;

bool writes_family(const codecs::FormatCaps& caps, ChannelLayout family) {
  return std::any_of(caps.layouts.begin(), caps.layouts.end(),
                     [&](ChannelLayout l) { return codecs::same_family(l, family); });
}

// ---- Duotone: the inks as a gradient map over an RGB copy ----

bool duotone_route(const doc::Document& document) {
  return document.mode == color::ColorMode::Duotone && document.duotone && !document.duotone->inks.empty();
}

std::expected<std::vector<std::string>, IoError> export_duotone_into(const doc::Document& document,
                                                                     Format format,
                                                                     const ExportOptions& options,
                                                                     const ExportCallbacks& callbacks,
                                                                     codecs::ByteSink& sink) {
  doc::Document copy = document;
  doc::adjust::GradientMap map;
  for (int i = 0; i <= 32; ++i) {
    const float t = i == 32 ? 1.0f : static_cast<float>(i) / 32.0f;
    const std::array<float, 3> rgb = document.duotone->render(t);
    map.stops.emplace_back(t, doc::adjust::Rgb{rgb[0], rgb[1], rgb[2]});
  }
  copy.layers.emplace_back("Duotone", doc::LayerContent(doc::adjust::Adjustment(std::move(map))));
  copy.mode = color::ColorMode::Rgb;
  copy.icc_profile = nullptr;
  copy.duotone.reset();
  ExportCallbacks budget;
  budget.memory_budget = callbacks.memory_budget;
  auto warnings = export_flat_into(copy, format, options, budget, sink);
  if (!warnings) return warnings;
  // The gradient layer makes every copy a layered one: its flatten warning counts the document's own
  // layers, and only a document that had layers to lose gets one.
  std::erase_if(*warnings, [](const std::string& w) { return w.find("flattened") != std::string::npos; });
  if (document.layer_count() > 1)
    warnings->insert(warnings->begin(), detail::flattened_warning(document.layer_count()));
  warnings->push_back(fmt::format("Duotone ({} inks) written as RGB", document.duotone->inks.size()));
  return warnings;
}

bool palette_route(const doc::Document& document, Format format) {
  return document.mode == color::ColorMode::Indexed && format == Format::Png && document.color_table &&
         !document.color_table->colors.empty() && document.color_table->colors.size() <= 256;
}

// ---- Indexed documents as palette PNGs ----

// Pixels of one band of a palette PNG: few enough that the band's float composite stays small.
std::int32_t palette_band_rows(std::uint32_t width) {
  return compose::band_rows(width, stream::band_pixels());
}

// The palette a file with an alpha of its own is written with: every pair of an entry and an alpha
// the pixels take, as few entries as that needs. The table's entries keep their places where the
// pairs fit beside them; otherwise only the entries in use are written, the translucent ones first
// so that the tRNS chunk stays short.
struct AlphaPalette {
  std::vector<std::array<std::uint8_t, 3>> colours;
  std::vector<std::uint8_t> alphas;  // tRNS
  std::vector<std::uint8_t> entry;   // by table index × 256 + alpha
};

std::optional<AlphaPalette> alpha_palette(const doc::ColorTable& table, const std::vector<bool>& seen) {
  const auto transparent = table.transparent;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> translucent;  // table index, alpha
  std::vector<std::uint8_t> opaque;
  bool clear = false;  // the transparent index is taken
  for (std::size_t i = 0; i < 256; ++i) {
    if (transparent && *transparent == i) {
      clear = clear ||
              std::any_of(seen.begin() + i * 256, seen.begin() + i * 256 + 256, [](bool b) { return b; });
      continue;
    }
    for (std::size_t a = 0; a < 255; ++a)
      if (seen[i * 256 + a])
        translucent.emplace_back(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(a));
    if (seen[i * 256 + 255]) opaque.push_back(static_cast<std::uint8_t>(i));
  }
  AlphaPalette out;
  out.entry.assign(256 * 256, 0);
  const auto add_translucent = [&] {
    for (const auto& [i, a] : translucent) {
      out.entry[std::size_t{i} * 256 + a] = static_cast<std::uint8_t>(out.colours.size());
      out.colours.push_back(table.colors[i]);
      out.alphas.push_back(a);
    }
  };
  const std::size_t entries = table.colors.size();
  if (entries + translucent.size() <= 256) {
    out.colours = table.colors;
    out.alphas.assign(entries, 255);
    if (transparent && *transparent < entries) out.alphas[*transparent] = 0;
    for (std::size_t i = 0; i < entries; ++i)
      for (std::size_t a = 0; a < 256; ++a) out.entry[i * 256 + a] = static_cast<std::uint8_t>(i);
    add_translucent();
  } else if (translucent.size() + opaque.size() + (clear ? 1 : 0) <= 256) {
    add_translucent();
    if (clear) {
      for (std::size_t a = 0; a < 256; ++a)
        out.entry[std::size_t{*transparent} * 256 + a] = static_cast<std::uint8_t>(out.colours.size());
      out.colours.push_back(table.colors[*transparent]);
      out.alphas.push_back(0);
    }
    for (const std::uint8_t i : opaque) {
      out.entry[std::size_t{i} * 256 + 255] = static_cast<std::uint8_t>(out.colours.size());
      out.colours.push_back(table.colors[i]);
    }
  } else {
    return std::nullopt;
  }
  while (!out.alphas.empty() && out.alphas.back() == 255) out.alphas.pop_back();
  return out;
}

std::expected<std::vector<std::string>, IoError> export_palette_into(const doc::Document& document,
                                                                     const ExportOptions& options,
                                                                     const BandHooks& hooks,
                                                                     codecs::ByteSink& sink) {
  const doc::ColorTable& table = *document.color_table;
  struct Entry {
    float r, g, b;
    std::uint8_t index;
  };
  std::vector<Entry> palette;
  for (std::size_t i = 0; i < table.colors.size(); ++i) {
    if (table.transparent && *table.transparent == i) continue;
    const auto& c = table.colors[i];
    palette.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, static_cast<std::uint8_t>(i)});
  }
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  const std::int32_t rows = palette_band_rows(canvas.width());
  std::vector<std::string> warnings;
  // The alpha a flat file opened with (a Targa's) goes back into the file, as on every other road
  // of a format that holds alpha; any other channel is said to be left out.
  const std::vector<const doc::AlphaChannel*> channels = detail::alpha_channels(document);
  const raster::Surface* alpha =
      channels.size() == 1 && channels.front()->file_alpha ? &channels.front()->surface : nullptr;
  if (!channels.empty() && !alpha) warnings.push_back(detail::channels_not_saved(channels, Format::Png));

  const compose::pattern::PreparedPatterns patterns(document);
  compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // Each band is rendered once or twice in turn, never again: maps cut to a part of it go with it.
  ctx.regions_once = true;
  compose::Buffer band;
  base::RawBytes indices;
  std::vector<float> channel_values;
  std::atomic<bool> no_opaque_entry{false};
  // The entries the pixels take, and on a first pass with the file's alpha each pair of a table
  // entry and an alpha they take.
  std::array<bool, 256> used{};
  std::vector<bool> pairs;
  std::mutex seen_lock;
  // A band's pixels as entries of the written palette: of the table, or (`map`) of the palette of
  // pairs.
  const auto index_band = [&](const geom::Rect& r, const AlphaPalette* map) -> std::expected<void, IoError> {
    if (auto entered = hooks.enter(r); !entered) return std::unexpected(entered.error());
    auto done = compose::render_parts_into(document, r, stream::COMPOSITE_TILE, ctx, band);
    if (done && alpha) alpha->read_region_into(r, channel_values);
    hooks.leave(r);
    if (!done) return std::unexpected(IoError::unsupported(done.error().message()));
    base::size_for_writing(indices, band.pixels.size());
    const bool pairing = alpha && !map;
    base::parallel_for_ranges(band.pixels.size(), 65536, [&](std::size_t begin, std::size_t end) {
      // Neighbouring pixels often repeat: the last answer is reused for the same colour.
      compose::Rgba last{-1.0f, -1.0f, -1.0f, -1.0f};
      std::uint8_t last_index = 0;
      std::array<bool, 256> seen{};
      std::vector<bool> seen_pairs(pairing ? 256 * 256 : 0, false);
      for (std::size_t i = begin; i < end; ++i) {
        const compose::Rgba& p = band.pixels[i];
        std::uint8_t index = 0;
        if (table.transparent && p[3] < 0.5f) {
          index = *table.transparent;
        } else if (palette.empty()) {
          no_opaque_entry.store(true, std::memory_order_relaxed);
          return;
        } else {
          if (std::memcmp(p.data(), last.data(), 3 * sizeof(float)) != 0) {
            float best = INFINITY;
            for (const Entry& e : palette) {
              const float dr = p[0] - e.r, dg = p[1] - e.g, db = p[2] - e.b;
              const float d = dr * dr + dg * dg + db * db;
              if (d < best) {
                best = d;
                last_index = e.index;
              }
            }
            last = p;
          }
          index = last_index;
        }
        if (alpha) {
          const bool clear = table.transparent && index == *table.transparent;
          const std::size_t a =
              clear
                  ? 0
                  : static_cast<std::size_t>(std::lround(std::clamp(channel_values[i], 0.0f, 1.0f) * 255.0f));
          if (pairing) seen_pairs[std::size_t{index} * 256 + a] = true;
          if (map) index = map->entry[std::size_t{index} * 256 + a];
        }
        indices[i] = index;
        seen[index] = true;
      }
      const std::scoped_lock hold(seen_lock);
      for (std::size_t k = 0; k < seen.size(); ++k) used[k] = used[k] || seen[k];
      // Only the entries this piece used hold pairs (pairing reads no map, so they are the entries seen).
      if (pairing)
        for (std::size_t k = 0; k < 256; ++k)
          if (seen[k])
            for (std::size_t a = k * 256; a < k * 256 + 256; ++a)
              if (seen_pairs[a]) pairs[a] = true;
    });
    if (no_opaque_entry.load())
      return std::unexpected(
          IoError::unsupported("Indexed PNG palette has no opaque entry; add an opaque colour or convert to RGB"));
    return {};
  };
  const auto each_band = [&](const AlphaPalette* map, const auto& take) -> std::expected<void, IoError> {
    used = {};
    for (std::int64_t y = canvas.y0; y < canvas.y1; y += rows) {
      const geom::Rect r{canvas.x0, static_cast<std::int32_t>(y), canvas.x1,
                         static_cast<std::int32_t>(std::min<std::int64_t>(canvas.y1, y + rows))};
      if (auto done = index_band(r, map); !done) return done;
      if (auto done = take(); !done) return done;
    }
    return {};
  };

  // With the file's alpha, a first pass finds the pairs of entry and alpha the pixels take.
  std::optional<AlphaPalette> paired;
  if (alpha) {
    pairs.assign(256 * 256, false);
    if (auto found = each_band(nullptr, [] { return std::expected<void, IoError>(); }); !found)
      return std::unexpected(found.error());
    paired = alpha_palette(table, pairs);
    if (!paired) {
      warnings.push_back(detail::channels_not_saved(channels, Format::Png));
      alpha = nullptr;
    }
  }

  // The table's colours are in the document's colour space: its profile goes with them, and the EXIF
  // and XMP the file can hold are kept as on every other route.
  const bool keep = options.encode.keep_metadata;
  codecs::png::IndexedExtras extras;
  if (keep) {
    extras.resolution = std::pair{document.resolution_dpi, document.resolution_dpi};
    if (document.metadata.exif) extras.exif = *document.metadata.exif;
    if (!options.strip_xmp_and_text) extras.xmp = document.metadata.xmp;
  }
  if (options.encode.embed_icc && document.icc_profile) extras.icc = *document.icc_profile;
  std::vector<std::uint8_t> clear;
  if (!paired && table.transparent && *table.transparent < table.colors.size()) {
    clear.assign(*table.transparent + 1u, 255);
    clear.back() = 0;
  }
  auto encoder = codecs::png::begin_encode_indexed(canvas.width(), canvas.height(),
                                                   paired ? paired->colours : table.colors,
                                                   paired ? paired->alphas : clear, extras, sink);
  if (!encoder) return std::unexpected(IoError::codec(encoder.error()));
  auto written = each_band(paired ? &*paired : nullptr, [&]() -> std::expected<void, IoError> {
    if (auto done = (*encoder)->write_rows(indices); !done)
      return std::unexpected(IoError::codec(done.error()));
    return {};
  });
  if (!written) return std::unexpected(written.error());
  if (auto done = (*encoder)->finish(); !done) return std::unexpected(IoError::codec(done.error()));
  // The entries the pixels take: the colours the file shows, which a table need not all be.
  const auto count = std::ranges::count(used, true);
  warnings.insert(warnings.begin(),
                  fmt::format("written as an 8-bit palette PNG ({} colour{})", count, count == 1 ? "" : "s"));
  if (keep && !options.strip_xmp_and_text && !document.metadata.text.empty())
    warnings.emplace_back("text metadata is not supported by the palette PNG exporter; it will be dropped");
  return warnings;
}

// ---- The colour step of the general route ----

// `own_profile`: the document holds a profile of its own, one that is not the linear profile the
// program tags 32-bit light with; only such a profile is lost where the format holds none.
// `entered`: the profile a document of 32-bit light entered 32 bits with.
std::expected<codecs::Image, IoError> into_profile(codecs::Image image, Format format, bool own_profile,
                                                   std::span<const std::uint8_t> entered,
                                                   std::vector<std::string>& warnings) {
  // A float file that can say what its samples are holds the light in the linear form of the
  // profile the document entered 32 bits with, and says so.
  if (auto form = detail::float_form(image.layout, image.sample, detail::profile_bytes(image.icc_profile),
                                     entered, format)) {
    detail::encode_light(image.pixels, image.layout, *form);
    if (format == Format::OpenExr) {
      image.metadata.chromaticities = detail::chromaticities_of(*form->profile);
      image.metadata.exr_profile = std::move(form->profile);
      image.icc_profile.reset();
    } else {
      image.icc_profile = std::move(form->profile);
    }
    return image;
  }
  const ChannelLayout family = codecs::without_alpha(image.layout);
  const codecs::FormatCaps& caps = codecs::format::caps(format);
  const std::string_view name = base::enum_name(format);
  const auto converted_to = [&](std::string_view space) {
    return fmt::format("colours converted to {}; {} can't embed the document's colour profile", space, name);
  };
  const bool float_samples = image.sample == SampleType::F32 || image.sample == SampleType::F16;
  if (detail::holds_linear_radiance(format, float_samples)) {
    std::expected<std::optional<codecs::Image>, IoError> done = std::nullopt;
    std::string_view linear;
    if (family == ChannelLayout::Rgb) {
      done = convert_rgb(image, cms::Builtin(cms::Builtin::LinearSrgb).profile(), cms::Intent::RelativeColorimetric,
                         false, SampleType::F32);
      linear = "Linear sRGB";
    } else if (family == ChannelLayout::Gray) {
      done = convert_gray(image, cms::builtin::linear_gray(), SampleType::F32);
      linear = "linear gray";
    }
    if (!done) return std::unexpected(done.error());
    codecs::Image out = *done ? std::move(**done) : std::move(image);
    // The format's own convention is the profile the colours are now in: nothing is dropped but a
    // profile the document held of its own.
    if (!own_profile && (family == ChannelLayout::Rgb || family == ChannelLayout::Gray))
      out.icc_profile.reset();
    if (*done && format == Format::Pnm) warnings.push_back(converted_to(linear));
    return out;
  }
  if (caps.icc && (family != ChannelLayout::Gray || writes_family(caps, ChannelLayout::Gray))) return image;
  if (family == ChannelLayout::Rgb) {
    auto done = convert_rgb(image, cms::Builtin(cms::Builtin::Srgb).profile(), cms::Intent::Perceptual, true, image.sample);
    if (!done) return std::unexpected(done.error());
    if (!*done) return image;
    warnings.push_back(converted_to("sRGB"));
    return std::move(**done);
  }
  if (family == ChannelLayout::Gray) {
    auto done = convert_gray(image, cms::Builtin(cms::Builtin::SGray).profile(), image.sample);
    if (!done) return std::unexpected(done.error());
    if (!*done) return image;
    warnings.push_back(converted_to("sGray"));
    return std::move(**done);
  }
  return image;
}

std::expected<ExportResult, IoError> export_general(const doc::Document& document, Format format,
                                                    const ExportOptions& options, const ExportCallbacks& callbacks) {
  const codecs::FormatCaps& caps = codecs::format::caps(format);
  const std::string_view name = base::enum_name(format);
  std::vector<std::string> warnings;
  // Weighed as the costliest content: the picture is not made yet.
  codecs::ImageHeader planned;
  planned.width = document.size.width;
  planned.height = document.size.height;
  const float composed = detail::composing_share(planned, format, options.encode);
  callbacks.phase("composing", 0.0f, composed);
  const float full_alpha = detail::full_alpha_in(detail::sample_of(document.depth),
                                                 detail::layout_of(color::layer_mode(document.mode), true), format,
                                                 options.encode.dpx_bits);
  auto image = document_to_image_for(document, warnings, writes_family(caps, ChannelLayout::Cmyk),
                                     writes_family(caps, ChannelLayout::Lab), callbacks.bands, full_alpha);
  if (!image) return std::unexpected(image.error());
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  callbacks.report(composed);
  callbacks.phase(fmt::format("writing {}", codecs::name(format)), composed, 1.0f);
  if (options.strip_xmp_and_text) {
    image->metadata.xmp.reset();
    image->metadata.text.clear();
  }
  // Linear light for a file of 8 or 16 bits is encoded first, so that a matte is laid in the light
  // the picture then has, as for the document at that depth: in the profile it entered 32 bits with,
  // else sRGB (sGray) untagged.
  auto encoding =
      detail::integer_encoding(image->layout, image->sample, detail::profile_bytes(image->icc_profile),
                               detail::profile_bytes(document.profile_before_linear), format);
  if (!encoding) return std::unexpected(encoding.error());
  if (*encoding) {
    detail::encode_light(image->pixels, image->layout, **encoding);
    image->icc_profile = std::move((*encoding)->profile);
  }
  if (codecs::has_alpha(image->layout) && !caps.alpha) {
    auto matted = matte_over_white(*image);
    if (!matted) return std::unexpected(matted.error());
    *image = std::move(*matted);
    warnings.push_back(fmt::format("transparency composited over white for {}", name));
  }
  if (codecs::without_alpha(image->layout) == ChannelLayout::Cmyk && !writes_family(caps, ChannelLayout::Cmyk)) {
    auto rgb = cmyk_image_to_srgb(*image);
    if (!rgb) return std::unexpected(rgb.error());
    *image = std::move(*rgb);
    warnings.push_back(fmt::format("CMYK converted to sRGB for {} through the document's colour profile", name));
  }
  detail::drop_default_resolution(image->metadata, document.resolution_given, format);
  const std::span<const std::uint8_t> own = detail::profile_bytes(document.icc_profile);
  const bool own_profile =
      !own.empty() && !color::light::holds_linear_light(color::layer_mode(document.mode), own);
  auto profiled = into_profile(std::move(*image), format, own_profile,
                               detail::profile_bytes(document.profile_before_linear), warnings);
  if (!profiled) return std::unexpected(profiled.error());
  auto alpha = format == Format::Tga ? tga_image(std::move(*profiled), document, options.tga_bits, warnings)
                                     : channel_alpha(std::move(*profiled), document, format, warnings);
  if (!alpha) return std::unexpected(alpha.error());
  ExportOptions writing = options;
  writing.encode = detail::strips_within(options.encode, codecs::ImageHeader::of(*alpha), format, callbacks);
  const codecs::EncodeWatch watch = callbacks.coding_watch(composed, 1.0f);
  const codecs::EncodeWatchScope watching(watch);
  // The save was admitted at its weight with the whole picture: the encoder's blocks are not refused
  // half way.
  auto encoded = [&] {
    const base::memory_account::Unrefused admitted;
    return encode_image(*alpha, format, writing, std::move(warnings));
  }();
  if (!encoded && callbacks.stop()) return std::unexpected(IoError::cancelled());
  return encoded;
}

}  // namespace

namespace {

// What the save's door counted of the picture's content, where it did (admit_save).
std::optional<codecs::ContentFacts> counted_at_door(const doc::Document& document, Format format,
                                                    const ExportCallbacks& callbacks) {
  return callbacks.counted ? callbacks.counted->take(document, format) : std::nullopt;
}

}  // namespace

std::expected<ExportResult, IoError> export_flat_with(const doc::Document& document, Format format,
                                                      const ExportOptions& options, const ExportCallbacks& callbacks) {
  if (auto refused = detail::writable(document, format, options.encode); !refused)
    return std::unexpected(refused.error());
  if (duotone_route(document) || palette_route(document, format)) {
    // Written in bands; the file is what is held.
    codecs::VectorSink sink(detail::picture_room(callbacks));
    auto warnings = export_flat_into(document, format, options, callbacks, sink);
    if (!warnings) return std::unexpected(warnings.error());
    if (!sink.ok()) return std::unexpected(IoError::unsupported("not enough memory for the file"));
    return ExportResult{std::move(sink.bytes()), std::move(*warnings)};
  }
  if (auto room = detail::admit_whole_road(document, format, options, callbacks,
                                           counted_at_door(document, format, callbacks));
      !room)
    return std::unexpected(room.error());
  return export_general(document, format, options, callbacks);
}

std::expected<std::vector<std::string>, IoError> export_flat_into(const doc::Document& document, Format format,
                                                                  const ExportOptions& options,
                                                                  const ExportCallbacks& callbacks,
                                                                  codecs::ByteSink& sink) {
  if (auto refused = detail::writable(document, format, options.encode); !refused)
    return std::unexpected(refused.error());
  if (duotone_route(document)) {
    // The copy is read, not the document: its pixels must all be there before it is made.
    const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
    if (auto entered = callbacks.bands.enter(canvas); !entered) return std::unexpected(entered.error());
    auto warnings = export_duotone_into(document, format, options, callbacks, sink);
    callbacks.bands.leave(canvas);
    return warnings;
  }
  if (palette_route(document, format)) return export_palette_into(document, options, callbacks.bands, sink);
  const std::optional<codecs::ContentFacts> counted = counted_at_door(document, format, callbacks);
  if (auto road = stream::document_road(document, format, callbacks.bands)) {
    if (!road->plan.header.content) road->plan.header.content = counted;
    stream::Outcome outcome = stream::write_bands(*road->source, road->plan, format, options, callbacks, sink);
    if (auto* warnings = std::get_if<std::vector<std::string>>(&outcome)) return std::move(*warnings);
    if (auto* failed = std::get_if<stream::Failed>(&outcome)) return std::unexpected(failed->error);
    sink.reset();
  }
  if (auto room = detail::admit_whole_road(document, format, options, callbacks, counted); !room)
    return std::unexpected(room.error());
  auto whole = export_general(document, format, options, callbacks);
  if (!whole) return std::unexpected(whole.error());
  sink.write(whole->bytes);
  return std::move(whole->warnings);
}

namespace detail {

namespace {

// A picture's bytes for this many pixels.
std::uint64_t bytes_of(std::uint64_t pixels, std::uint64_t channels, codecs::SampleType sample) {
  return base::sat_mul(pixels, channels * codecs::bytes_per_sample(sample));
}

// What a colour conversion of a whole image (convert_from) holds beside the image and the one it
// makes: a chunk of rows copied and made floats, the transform's own copy of them, then the floats
// quantised again; a chunk is as many rows as fill CHUNK_BYTES with their floats.
std::uint64_t conversion_chunk_bytes(std::uint64_t image, std::uint64_t row, codecs::SampleType in,
                                     std::uint64_t out_per_sample) {
  const std::uint64_t floats = base::sat_mul(row / codecs::bytes_per_sample(in), std::uint64_t{sizeof(float)});
  const std::uint64_t chunk = std::min(image, base::sat_mul(std::uint64_t{chunk_rows(floats)}, row));
  const std::uint64_t samples = chunk / codecs::bytes_per_sample(in);
  return base::sat_add(base::sat_mul(samples, std::uint64_t{8}),
                       std::max(chunk, base::sat_mul(samples, out_per_sample)));
}

// Whether the picture a save of the document makes may keep an alpha: a document of one layer is
// asked, as the roads ask it, before anything is made; a composite is known only from its pixels.
bool may_keep_alpha(const doc::Document& document, Format format, const ExportOptions& options) {
  // The one layer the composite is, or the background that shows whole beneath the rest: where it
  // is opaque the picture is, and the writer is handed no alpha.
  const raster::Surface* layer = compose::single_layer(document);
  if (!layer) layer = compose::plain_background(document);
  if (!layer || duotone_route(document)) return true;
  const float full = full_alpha_in(sample_of(document.depth), layout_of(color::layer_mode(document.mode), true),
                                   format, options.encode.dpx_bits);
  return !opaque_over(*layer, geom::Rect::from_size(document.size.width, document.size.height), full);
}

}  // namespace

std::uint64_t whole_road_bytes(const doc::Document& document, Format format, const ExportOptions& options,
                               std::optional<codecs::ContentFacts> content) {
  using base::sat_add;
  using base::sat_mul;
  const codecs::FormatCaps& caps = codecs::format::caps(format);
  const bool can_hold_cmyk = writes_family(caps, ChannelLayout::Cmyk);
  const bool can_hold_lab = writes_family(caps, ChannelLayout::Lab);
  const std::uint32_t width = document.size.width;
  const std::uint64_t pixels = sat_mul(std::uint64_t{width}, std::uint64_t{document.size.height});
  const color::ColorMode mode = duotone_route(document) ? color::ColorMode::Rgb : color::layer_mode(document.mode);
  const SampleType sample = sample_of(document.depth);
  // The image as document_to_image_for makes it: the layer's samples, or the composite made a band
  // of floats at a time.
  ChannelLayout layout = layout_of(mode, may_keep_alpha(document, format, options));
  // A composite's band of floats and what rendering it holds, its effects' maps among it: held
  // while the image is filled, and given back (pages of their own) before the next step.
  std::uint64_t composited = 0;
  const bool single = compose::single_layer(document) && (mode != color::ColorMode::Lab || can_hold_lab) &&
                      !duotone_route(document);
  if (!single) {
    const bool own = (mode == color::ColorMode::Cmyk && can_hold_cmyk) || (mode == color::ColorMode::Lab && can_hold_lab);
    if (!own && mode != color::ColorMode::Grayscale) layout = ChannelLayout::Rgba;
    composited = composited_band_bytes(document, own);
  }
  std::uint64_t image = bytes_of(pixels, codecs::channels(layout), sample);
  // Integers over an opaque background are composited into room for their alpha, which they are
  // written without: the picture made of them takes none.
  if (!single && sample != SampleType::F32 && !may_keep_alpha(document, format, options))
    layout = codecs::without_alpha(layout);
  // Made light of floats for the file, a composite's picture held 250 MB more than one layer's at
  // 6000² (OpenEXR of a layered document of 8 bits against its Background alone): its room is
  // weighed as held until the file is written.
  const std::uint64_t composite_room = single ? 0 : bytes_of(pixels, codecs::channels(layout), sample);
  bool made_floats = false;
  std::uint64_t peak = sat_add(image, composited);
  // Float samples are read once more as the writer's losses are found (light past white, alpha),
  // beside every later step.
  const std::uint64_t reread = sample == SampleType::F32 ? image : 0;
  // Each step that makes a new image holds it beside the one it is made from.
  const auto step = [&](ChannelLayout to, SampleType made, std::uint64_t beside) {
    const std::uint64_t next = bytes_of(pixels, codecs::channels(to), made);
    peak = std::max(peak, sat_add(sat_add(image, next), beside));
    image = next;
    layout = to;
  };
  SampleType now = sample;
  if (!caps.alpha) step(codecs::without_alpha(layout), now, 0);
  if (codecs::without_alpha(layout) == ChannelLayout::Cmyk && !can_hold_cmyk) {
    // Appended a chunk at a time to a list grown as it comes, the chunk's values and colours as
    // floats beside it.
    const SampleType made = now == SampleType::F16 ? SampleType::F32 : now;
    const ChannelLayout to = codecs::has_alpha(layout) ? ChannelLayout::Rgba : ChannelLayout::Rgb;
    const std::uint64_t out = bytes_of(pixels, codecs::channels(to), made);
    step(to, made, sat_add(sat_mul(out, std::uint64_t{3}), sat_mul(std::uint64_t{CHUNK_BYTES}, std::uint64_t{4})));
    now = made;
  }
  // The colour step: light of a float file made linear, or colours a format without a profile
  // holds converted to sRGB (sGray).
  const ChannelLayout family = codecs::without_alpha(layout);
  const bool float_samples = now == SampleType::F32 || now == SampleType::F16;
  const bool linear = holds_linear_radiance(format, float_samples);
  if ((linear || !caps.icc) && (family == ChannelLayout::Rgb || family == ChannelLayout::Gray)) {
    const bool rgb = family == ChannelLayout::Rgb;
    const cms::ProfilePtr& into =
        linear ? (rgb ? cms::Builtin(cms::Builtin::LinearSrgb).profile() : cms::builtin::linear_gray())
               : cms::Builtin(rgb ? cms::Builtin::Srgb : cms::Builtin::SGray).profile();
    if (converts_colours(document, family, into)) {
      const SampleType made = linear ? SampleType::F32 : now;
      step(layout, made,
           conversion_chunk_bytes(image, bytes_of(width, codecs::channels(layout), now), now,
                                  codecs::bytes_per_sample(made)));
      made_floats = made != now;
      now = made;
    }
  }
  // An alpha taken from an alpha channel, or a Targa's of 32 bits.
  if ((has_alpha_channels(document) || (format == Format::Tga && options.tga_bits == 32)) && caps.alpha &&
      !codecs::has_alpha(layout) && family != ChannelLayout::Gray)
    step(codecs::with_alpha(layout), now, 0);
  codecs::ImageHeader encoded;
  encoded.width = width;
  encoded.height = document.size.height;
  encoded.layout = layout;
  encoded.sample = now;
  // What the picture holds, for a writer whose working set follows it, where it was counted; else
  // the costliest.
  if (!duotone_route(document) && codecs::weighs_content(format, options.encode)) encoded.content = content;
  // The road's own beside: the tiles read for the copy, and each worker's part of the conversions,
  // which its heap keeps once let go of; and an eighth more for what the allocator keeps of the
  // buffers let go of between the steps (measured peaks of the same save differ by that much from
  // run to run).
  const std::uint64_t own = std::min(sat_mul(std::uint64_t{base::weighed_worker_count()}, std::uint64_t{2} << 20),
                                     bytes_of(pixels, 4, SampleType::U8));
  const std::uint64_t written = sat_add(image, codecs::encode_held_bytes(encoded, format, options.encode));
  const std::uint64_t held =
      sat_add(std::max(peak, sat_add(written, made_floats ? composite_room : 0)), reread);
  return sat_add(sat_add(held, held / 8), own);
}

std::expected<void, IoError> admit_whole_road(const doc::Document& document, Format format,
                                              const ExportOptions& options, const ExportCallbacks& callbacks,
                                              std::optional<codecs::ContentFacts> counted) {
  std::uint64_t held = whole_road_bytes(document, format, options, counted);
  if (!counted && !duotone_route(document) && codecs::weighs_content(format, options.encode) &&
      held > picture_room(callbacks))
    held = whole_road_bytes(document, format, options, stream::content_of(document, format, callbacks.bands));
  return admit_picture(held, callbacks);
}

std::uint64_t save_held_bytes(const doc::Document& document, Format format, const ExportOptions& options,
                              const BandHooks& hooks, std::optional<codecs::ContentFacts>* counted,
                              std::optional<std::uint64_t> room) {
  // A format that cannot hold a picture of this size says so itself, before anything is made.
  if (!writable(document, format, options.encode)) return 0;
  const std::uint32_t width = document.size.width, height = document.size.height;
  if (palette_route(document, format)) {
    // A band's float composite, its indices, the alpha channel's values, and the encoder's
    // bands deflated together on the pool.
    const std::uint64_t band = std::uint64_t{width} * static_cast<std::uint64_t>(std::min<std::int64_t>(
                                                          palette_band_rows(width), height));
    return base::sat_add(base::sat_mul(band, std::uint64_t{16 + 1 + 4}),
                         base::sat_mul(std::uint64_t{base::weighed_worker_count()}, std::uint64_t{2} << 20));
  }
  codecs::ImageHeader header;
  header.width = width;
  header.height = height;
  header.layout = layout_of(duotone_route(document) ? color::ColorMode::Rgb : color::layer_mode(document.mode),
                            may_keep_alpha(document, format, options));
  header.sample = sample_of(document.depth);
  // The duotone copy takes the composite's road.
  const bool banded = duotone_route(document) || stream::has_document_road(document, format);
  const auto weight = [&](const std::optional<codecs::ContentFacts>& content) {
    if (!banded) return whole_road_bytes(document, format, options, content);
    header.content = content;
    // Bands of the composite, of the document or of the duotone copy over it, hold what rendering
    // its effects does.
    return base::sat_add(stream::band_road_bytes(header, format, options.encode),
                         stream::composite_held_bytes(document));
  };
  // What the picture holds, counted once for either road where it decides.
  std::uint64_t held = weight(std::nullopt);
  if (!duotone_route(document) && codecs::weighs_content(format, options.encode) && !(room && held <= *room)) {
    const std::optional<codecs::ContentFacts> content = stream::content_of(document, format, hooks);
    if (counted) *counted = content;
    held = weight(content);
  }
  return held;
}

}  // namespace detail

std::expected<ExportResult, IoError> encode_image(const codecs::Image& image, Format format,
                                                  const ExportOptions& options, std::vector<std::string> warnings) {
  const std::vector<codecs::FidelityWarning> losses =
      codecs::fidelity::fidelity_warnings_with(image, format, options.encode);
  for (const codecs::FidelityWarning& loss : losses) {
    if (loss.get_if<codecs::FidelityWarning::Unwritable>() || loss.get_if<codecs::FidelityWarning::Oversize>())
      return std::unexpected(IoError::unsupported(loss.message()));
  }
  for (const codecs::FidelityWarning& loss : losses) warnings.push_back(loss.message());
  auto bytes = codecs::encode(image, format, options.encode);
  if (!bytes) return std::unexpected(IoError::codec(bytes.error()));
  return ExportResult{std::move(*bytes), std::move(warnings)};
}

std::expected<codecs::Image, IoError> matte_over_white(const codecs::Image& image) {
  const ChannelLayout layout = codecs::without_alpha(image.layout);
  const std::uint32_t colour = codecs::color_channels(image.layout);
  const auto bytes = detail::image_bytes(image.width, image.height, codecs::bytes_per_pixel(layout, image.sample));
  if (!bytes) return std::unexpected(bytes.error());
  auto out = detail::reserve(*bytes);
  if (!out) return std::unexpected(out.error());
  const float paper = layout == ChannelLayout::Cmyk ? 0.0f : 1.0f;
  const std::size_t in_bpp = codecs::bytes_per_pixel(image.layout, image.sample);
  const std::size_t out_bpp = codecs::bytes_per_pixel(layout, image.sample);
  const std::size_t bps = codecs::bytes_per_sample(image.sample);
  const bool alpha = codecs::has_alpha(image.layout);
  samples::with_type(image.sample, [&](auto type) {
    constexpr SampleType S = decltype(type)::value;
    base::parallel_for_ranges(std::size_t{image.width} * image.height, 65536, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) {
        const std::uint8_t* s = image.pixels.data() + p * in_bpp;
        std::uint8_t* d = out->data() + p * out_bpp;
        const float a = alpha ? std::clamp(samples::load<S>(s + colour * bps), 0.0f, 1.0f) : 1.0f;
        for (std::uint32_t c = 0; c < colour; ++c)
          samples::store<S>(paper * (1.0f - a) + a * samples::load<S>(s + c * bps), d + c * bps);
      }
    });
  });
  codecs::Image result;
  result.width = image.width;
  result.height = image.height;
  result.layout = layout;
  result.sample = image.sample;
  result.metadata = image.metadata;
  result.icc_profile = image.icc_profile;
  result.pixels = std::move(*out);
  return result;
}

}  // namespace ostrel::io::flat

// A layered document as the one flat image a flat export encodes. A single plain raster layer is
// copied straight from its tiles; anything else is composited band by band and each band converted
// on the worker pool into the output's samples.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define OSTREL_FLAT_CONVERT_AVX2 1
#endif

#include "flat/mode_composite.hpp"
#include "flat/pixels.hpp"
#include "flat/samples.hpp"
#include "ostrel/base/bands.hpp"
#include "ostrel/base/cpu.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/io/flat.hpp"
#include "stream/document_road.hpp"

namespace ostrel::io::flat {
namespace {

using color::ColorMode;
using codecs::SampleType;

// A stored alpha sample that the file holds as full: at least `full` of full scale (the least alpha
// the file holds as full, codecs::fidelity::full_alpha).
template <color::SampleType S>
bool opaque_sample(const std::uint8_t* at, float full) {
  if constexpr (S == color::SampleType::U8) {
    return *at >= full * 255.0f;
  } else if constexpr (S == color::SampleType::U16) {
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return v >= full * 65535.0f;
  } else {
    float v;
    std::memcpy(&v, at, 4);
    return v >= full;
  }
}

// The least code of the last byte of each of `n` pixels of `bpp` bytes: the alpha of 8-bit pixels.
// Four-byte pixels are read sixteen bytes at a time, so the test of an opaque picture goes at the
// memory's speed rather than a compare per pixel.
std::uint8_t least_alpha(const std::uint8_t* pixels, std::size_t n, std::size_t bpp) {
  std::uint8_t least = 255;
  std::size_t i = 0;
  if (bpp == 4) {
    __m128i low = _mm_set1_epi8(-1);
    for (; i + 4 <= n; i += 4)
      low = _mm_min_epu8(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i * 4)));
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
    least = std::min({lanes[3], lanes[7], lanes[11], lanes[15]});
  }
  for (; i < n; ++i) least = std::min(least, pixels[i * bpp + bpp - 1]);
  return least;
}

// The least 8-bit alpha code that reads opaque in the file: the codes at or above it are those
// opaque_sample takes as opaque.
unsigned least_opaque_u8(float full) {
  for (unsigned code = 0; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    if (opaque_sample<color::SampleType::U8>(&byte, full)) return code;
  }
  return 256;
}

template <class F>
void with_depth(color::SampleType sample, F&& f) {
  switch (sample) {
    case color::SampleType::U8:
      f(std::integral_constant<color::SampleType, color::SampleType::U8>{});
      break;
    case color::SampleType::U16:
      f(std::integral_constant<color::SampleType, color::SampleType::U16>{});
      break;
    case color::SampleType::F32:
      f(std::integral_constant<color::SampleType, color::SampleType::F32>{});
      break;
  }
}

// One row of pixels without their last sample: Bpp bytes in, Bpp − Bps out.
template <std::size_t Bpp, std::size_t Bps>
void drop_alpha_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x) std::memcpy(dst + x * (Bpp - Bps), src + x * Bpp, Bpp - Bps);
}

// 8-bit RGBA to RGB, four pixels a shuffle: each sixteen bytes in give twelve out, written as
// sixteen while the row has room for them past its twelve.
[[gnu::target("avx2")]] void drop_alpha_rgba8_avx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::size_t x = 0;
  for (; x + 6 <= pixels; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 3),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4)), pick));
  drop_alpha_row<4, 1>(src + x * 4, dst + x * 3, pixels - x);
}

using DropAlpha = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

template <std::size_t Bps>
DropAlpha drop_alpha_for_channels(std::size_t channels) {
  switch (channels) {
    case 2:
      return drop_alpha_row<2 * Bps, Bps>;
    case 4:
      if constexpr (Bps == 1) {
        if (base::has_avx2()) return drop_alpha_rgba8_avx2;
      }
      return drop_alpha_row<4 * Bps, Bps>;
    default:
      return drop_alpha_row<5 * Bps, Bps>;
  }
}

DropAlpha drop_alpha_for(const color::PixelFormat& f) {
  switch (f.sample) {
    case color::SampleType::U8:
      return drop_alpha_for_channels<1>(f.channels());
    case color::SampleType::U16:
      return drop_alpha_for_channels<2>(f.channels());
    default:
      return drop_alpha_for_channels<4>(f.channels());
  }
}

// The layer's pixels over the canvas, straight from its tiles, with or without their alpha.
void copy_layer(const raster::Surface& surface, const geom::Rect& canvas, bool keep_alpha, std::uint8_t* out) {
  const color::PixelFormat& f = surface.format();
  const std::size_t bpp = f.bytes_per_pixel(), bps = color::bytes(f.sample);
  const std::size_t out_bpp = keep_alpha ? bpp : bpp - bps;
  const std::size_t width = canvas.width();
  const DropAlpha drop = drop_alpha_for(f);
  // Rows of missing tiles read as the default pixel: one row of it serves them all.
  std::vector<std::uint8_t> default_row(raster::TILE_PIXELS / 256 * bpp);
  for (std::size_t x = 0; x < 256; ++x) std::memcpy(default_row.data() + x * bpp, surface.default_bytes().data(), bpp);
  const std::vector<geom::TileCoord> coords(canvas.tiles().begin(), canvas.tiles().end());
  base::parallel_for(coords.size(), [&](std::size_t i) {
    const geom::Rect cell = coords[i].rect().intersect(canvas);
    const auto it = surface.tiles().find(coords[i]);
    const std::uint8_t* data = it == surface.tiles().end() ? nullptr : it->second->data.data();
    for (std::int32_t y = cell.y0; y < cell.y1; ++y) {
      const std::uint8_t* src =
          data ? data + ((static_cast<std::size_t>(y & 255) << 8) | (cell.x0 & 255)) * bpp : default_row.data();
      std::uint8_t* dst = out + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(cell.x0)) * out_bpp;
      if (keep_alpha) {
        std::memcpy(dst, src, cell.width() * bpp);
      } else {
        drop(src, dst, cell.width());
      }
    }
  });
}

enum class Out { Gray, Rgb };

// Stores NaN as 0 whatever the sample type: a composite never carries one into a file.
template <SampleType S>
void store(float v, std::uint8_t* at) {
  samples::store<S>(v != v ? 0.0f : v, at);
}

std::atomic<bool> vector_conversion{true};

#if defined(OSTREL_FLAT_CONVERT_AVX2)

using base::has_avx2;

// 8-bit levels of eight straight RGBA pixels as unit_to_level makes them (NaN and below 0 to 0, 1
// and above to 255, else the truncation plus one where its remainder is at least a half).
[[gnu::target("avx2")]] inline __m256i levels_of(__m256 v) {
  const __m256 x = _mm256_mul_ps(v, _mm256_set1_ps(255.0f));
  const __m256i i = _mm256_cvttps_epi32(x);
  const __m256 rest = _mm256_sub_ps(x, _mm256_cvtepi32_ps(i));
  const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
  __m256i level = _mm256_sub_epi32(i, up);  // the mask is -1 where the level rounds up
  const __m256i full = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_GE_OQ));
  level = _mm256_blendv_epi8(level, _mm256_set1_epi32(255), full);
  const __m256i some = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ));
  return _mm256_and_si256(level, some);
}

// Pixels [begin, end) of straight RGBA as 8-bit RGB, eight at a time while the stores stay within
// the range's bytes; where it stopped, and whether one pixel is not opaque.
[[gnu::target("avx2")]] std::size_t rgb8_avx2(const compose::Rgba* in, std::size_t begin, std::size_t end,
                                               std::uint8_t* out, float full, bool& transparent) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i drop_alpha = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256 one = _mm256_set1_ps(full);  // what the file holds as one
  const __m256 alpha_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
  __m256 short_of_one = _mm256_setzero_ps();  // alpha lanes that were not full (or NaN)
  std::size_t i = begin;
  // The second store writes four bytes past the eight pixels: up to the first of the tenth.
  for (; i + 10 <= end; i += 8) {
    const float* p = in[i].data();
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16),
                 v3 = _mm256_loadu_ps(p + 24);
    short_of_one = _mm256_or_ps(short_of_one, _mm256_andnot_ps(_mm256_cmp_ps(v0, one, _CMP_GE_OQ), alpha_lanes));
    short_of_one = _mm256_or_ps(short_of_one, _mm256_andnot_ps(_mm256_cmp_ps(v1, one, _CMP_GE_OQ), alpha_lanes));
    short_of_one = _mm256_or_ps(short_of_one, _mm256_andnot_ps(_mm256_cmp_ps(v2, one, _CMP_GE_OQ), alpha_lanes));
    short_of_one = _mm256_or_ps(short_of_one, _mm256_andnot_ps(_mm256_cmp_ps(v3, one, _CMP_GE_OQ), alpha_lanes));
    const __m256i words01 = _mm256_packs_epi32(levels_of(v0), levels_of(v1));
    const __m256i words23 = _mm256_packs_epi32(levels_of(v2), levels_of(v3));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words01, words23), order);
    const __m256i rgb = _mm256_shuffle_epi8(bytes, drop_alpha);
    std::uint8_t* o = out + i * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(rgb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(rgb, 1));
  }
  if (_mm256_movemask_ps(short_of_one) != 0) transparent = true;
  return i;
}

#endif

// Pixels [begin, end) of a band of straight RGBA into the output samples, with alpha or without;
// answers whether one of them is not opaque: below `full`, the least alpha the file holds as full.
template <Out O, SampleType S, bool Alpha>
bool convert_pixels(const compose::Rgba* in, std::size_t begin, std::size_t end, std::uint8_t* out,
                    float full) {
  constexpr std::size_t bps = S == SampleType::U8 ? 1 : (S == SampleType::U16 ? 2 : 4);
  constexpr std::size_t ch = (O == Out::Gray ? 1 : 3) + (Alpha ? 1 : 0);
  bool transparent = false;
#if defined(OSTREL_FLAT_CONVERT_AVX2)
  if constexpr (O == Out::Rgb && S == SampleType::U8 && !Alpha) {
    if (has_avx2() && vector_conversion.load(std::memory_order_relaxed))
      begin = rgb8_avx2(in, begin, end, out, full, transparent);
  }
#endif
  for (std::size_t i = begin; i < end; ++i) {
    const compose::Rgba& p = in[i];
    std::uint8_t* o = out + i * ch * bps;
    if constexpr (O == Out::Gray) {
      store<S>(color::convert::rgb_to_grey(p[0], p[1], p[2]), o);
    } else {
      for (int c = 0; c < 3; ++c) store<S>(p[c], o + c * bps);
    }
    if constexpr (Alpha) store<S>(p[3], o + (ch - 1) * bps);
    transparent = transparent || !(p[3] >= full);
  }
  return transparent;
}

using Converter = bool (*)(const compose::Rgba*, std::size_t, std::size_t, std::uint8_t*, float);

template <Out O, bool Alpha>
Converter converter_for(SampleType sample) {
  switch (sample) {
    case SampleType::U8:
      return convert_pixels<O, SampleType::U8, Alpha>;
    case SampleType::U16:
      return convert_pixels<O, SampleType::U16, Alpha>;
    default:
      return convert_pixels<O, SampleType::F32, Alpha>;
  }
}

template <bool Alpha>
Converter converter_for(Out out, SampleType sample) {
  switch (out) {
    case Out::Gray:
      return converter_for<Out::Gray, Alpha>(sample);
    case Out::Rgb:
      return converter_for<Out::Rgb, Alpha>(sample);
  }
  return nullptr;
}

// Pixels [begin, end) of a band of a mode's channel values (N and alpha a pixel) into the output
// samples, with alpha or without; answers whether one of them is below `full`.
template <std::size_t N, SampleType S, bool Alpha>
bool store_values(const float* in, std::size_t begin, std::size_t end, std::uint8_t* out, float full) {
  constexpr std::size_t bps = S == SampleType::U8 ? 1 : (S == SampleType::U16 ? 2 : 4);
  constexpr std::size_t ch = N + (Alpha ? 1 : 0);
  bool transparent = false;
  for (std::size_t i = begin; i < end; ++i) {
    const float* p = in + i * (N + 1);
    std::uint8_t* o = out + i * ch * bps;
    for (std::size_t c = 0; c < N; ++c) store<S>(p[c], o + c * bps);
    if constexpr (Alpha) store<S>(p[N], o + N * bps);
    transparent = transparent || !(p[N] >= full);
  }
  return transparent;
}

using ValueConverter = bool (*)(const float*, std::size_t, std::size_t, std::uint8_t*, float);

template <std::size_t N, bool Alpha>
ValueConverter value_converter_for(SampleType sample) {
  switch (sample) {
    case SampleType::U8:
      return store_values<N, SampleType::U8, Alpha>;
    case SampleType::U16:
      return store_values<N, SampleType::U16, Alpha>;
    default:
      return store_values<N, SampleType::F32, Alpha>;
  }
}

ValueConverter value_converter_for(std::size_t colours, bool alpha, SampleType sample) {
  if (colours == 4) return alpha ? value_converter_for<4, true>(sample) : value_converter_for<4, false>(sample);
  return alpha ? value_converter_for<3, true>(sample) : value_converter_for<3, false>(sample);
}

// The first `count` pixels, written without alpha, spread in place to `with` bytes each with a
// full-scale alpha (all one bits in every integer sample type).
void widen_opaque(std::uint8_t* pixels, std::size_t count, std::size_t without, std::size_t with) {
  for (std::size_t p = count; p-- > 0;) {
    std::memmove(pixels + p * with, pixels + p * without, without);
    std::memset(pixels + p * with + without, 0xFF, with - without);
  }
}

// The profile of a CMYK composite, proved usable both ways.
std::expected<doc::SharedBytes, IoError> cmyk_composite_profile(const doc::Document& document) {
  ProfilePtr profile;
  doc::SharedBytes bytes = document.icc_profile;
  if (document.icc_profile) {
    auto parsed = cms::Profile::parse(*document.icc_profile);
    if (!parsed)
      return std::unexpected(IoError::unsupported("invalid CMYK composite profile: " + parsed.error().message()));
    profile = std::make_shared<const cms::Profile>(std::move(*parsed));
  } else {
    profile = cms::Builtin(cms::Builtin::CoatedCmyk).profile();
    bytes = profile->to_bytes();
  }
  if (profile->color_space.kind() != cms::ColorSpace::Cmyk)
    return std::unexpected(IoError::unsupported("CMYK composite requires a CMYK ICC profile"));
  const cms::Profile& srgb = *cms::Builtin(cms::Builtin::Srgb).profile();
  for (auto [from, to] : {std::pair{profile.get(), &srgb}, std::pair{&srgb, profile.get()}}) {
    if (auto t = cms::transform::cached(*from, *to, {cms::Intent::RelativeColorimetric, true, true}); !t)
      return std::unexpected(IoError::unsupported(t.error().message()));
  }
  return bytes;
}

// A composite in the document's own CMYK or Lab values where the target holds them (CMYK with a
// profile both ways usable), or none for grey or RGB; the profile the image carries is put in
// `icc`, and a CMYK or Lab document written as RGB says so.
std::expected<std::unique_ptr<ModeComposite>, IoError> own_values(const doc::Document& document, ColorMode mode,
                                                                  bool can_hold_cmyk, bool can_hold_lab,
                                                                  const BandHooks& hooks,
                                                                  std::vector<std::string>& warnings,
                                                                  doc::SharedBytes& icc) {
  const bool tiles_later = static_cast<bool>(hooks.before);
  if (mode == ColorMode::Cmyk && can_hold_cmyk) {
    auto profile = cmyk_composite_profile(document);
    if (!profile) return std::unexpected(profile.error());
    icc = std::move(*profile);
    return ModeComposite::for_document(document, tiles_later);
  }
  if (mode == ColorMode::Lab && can_hold_lab) return ModeComposite::for_document(document, tiles_later);
  if (mode == ColorMode::Lab || mode == ColorMode::Cmyk) {
    warnings.push_back(
        fmt::format("{} composite written as sRGB RGB (colour-managed conversion)", base::enum_name(mode)));
    icc = cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  }
  return nullptr;
}

codecs::ChannelLayout composite_layout(const ModeComposite* own, ColorMode mode) {
  if (own) return detail::layout_of(mode, true);
  return mode == ColorMode::Grayscale ? codecs::ChannelLayout::GrayA : codecs::ChannelLayout::Rgba;
}

struct Composite {
  std::vector<std::uint8_t> pixels;
  codecs::ChannelLayout layout;
};

std::expected<Composite, IoError> composite(const doc::Document& document, const geom::Rect& canvas, ColorMode mode,
                                            SampleType sample, bool can_hold_cmyk, bool can_hold_lab,
                                            std::vector<std::string>& warnings, doc::SharedBytes& icc,
                                            const BandHooks& hooks, float full) {
  const Out out = mode == ColorMode::Grayscale ? Out::Gray : Out::Rgb;
  auto chosen = own_values(document, mode, can_hold_cmyk, can_hold_lab, hooks, warnings, icc);
  if (!chosen) return std::unexpected(chosen.error());
  const std::unique_ptr<ModeComposite> own = std::move(*chosen);
  const std::size_t colours = own ? own->colours() : (out == Out::Gray ? 1 : 3);
  const std::size_t out_bpp = (colours + 1) * codecs::bytes_per_sample(sample);
  const auto bytes = detail::image_bytes(canvas.width(), canvas.height(), out_bpp);
  if (!bytes) return std::unexpected(bytes.error());
  auto pixels = detail::reserve(*bytes);
  if (!pixels) return std::unexpected(pixels.error());

  const compose::pattern::PreparedPatterns patterns(document);
  compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // Each band is rendered once: maps cut to a band are of no use to a later render.
  ctx.regions_once = true;
  const std::size_t bps = codecs::bytes_per_sample(sample), without = out_bpp - bps;
  // An integer image whose every pixel is opaque drops its alpha: bands are written without it
  // while all seen so far are, and the rows before the first band that is not get theirs back.
  // Floats keep the alpha they composite to (it may exceed 1), so they are written with it.
  bool alpha = sample == SampleType::F32;
  compose::Buffer band;
  std::vector<float> values;
  const auto convert_band = [&](bool with_alpha, std::uint8_t* at) {
    const std::size_t count = own ? values.size() / (colours + 1) : band.pixels.size();
    const Converter convert = with_alpha ? converter_for<true>(out, sample) : converter_for<false>(out, sample);
    const ValueConverter store = value_converter_for(colours, with_alpha, sample);
    const std::vector<bool> seen = base::par_map(base::bands(count), [&](const base::Band& b) {
      return own ? store(values.data(), b.begin, b.end, at, full)
                 : convert(band.pixels.data(), b.begin, b.end, at, full);
    });
    return std::find(seen.begin(), seen.end(), true) != seen.end();
  };
  const std::int32_t rows = compose::band_rows(canvas.width());
  bool transparent = false;
  for (std::int64_t y = canvas.y0; y < canvas.y1; y += rows) {
    const geom::Rect r{canvas.x0, static_cast<std::int32_t>(y), canvas.x1,
                       static_cast<std::int32_t>(std::min<std::int64_t>(canvas.y1, y + rows))};
    if (auto entered = hooks.enter(r); !entered) return std::unexpected(entered.error());
    std::expected<void, IoError> done;
    if (own) {
      done = own->composite(r, values);
    } else if (auto rendered = compose::render_parts_into(document, r, stream::COMPOSITE_TILE, ctx, band); !rendered) {
      done = std::unexpected(IoError::unsupported(rendered.error().message()));
    }
    hooks.leave(r);
    if (!done) return std::unexpected(done.error());
    const std::size_t first = static_cast<std::size_t>(y - canvas.y0) * canvas.width();
    if (!alpha) {
      if (!convert_band(false, pixels->data() + first * without)) continue;
      widen_opaque(pixels->data(), first, without, out_bpp);
      alpha = true;
    }
    transparent = convert_band(true, pixels->data() + first * out_bpp) || transparent;
  }

  codecs::ChannelLayout layout = composite_layout(own.get(), mode);
  if (!alpha || !transparent) {
    const std::size_t count = pixels->size() / out_bpp;
    if (alpha) {
      for (std::size_t p = 0; p < count; ++p)
        std::memmove(pixels->data() + p * without, pixels->data() + p * out_bpp, without);
    }
    pixels->resize(count * without);
    layout = codecs::without_alpha(layout);
  }
  return Composite{std::move(*pixels), layout};
}

}  // namespace

// Stops at the first pixel that does not read opaque in the file.
bool opaque_over(const raster::Surface& surface, const geom::Rect& canvas, float full) {
  const color::PixelFormat& f = surface.format();
  const std::size_t bpp = f.bytes_per_pixel(), alpha_at = (f.channels() - 1) * color::bytes(f.sample);
  const std::vector<geom::TileCoord> coords(canvas.tiles().begin(), canvas.tiles().end());
  std::atomic<bool> opaque{true};
  const unsigned least_opaque = least_opaque_u8(full);
  with_depth(f.sample, [&](auto depth) {
    constexpr color::SampleType S = decltype(depth)::value;
    if (!opaque_sample<S>(surface.default_bytes().data() + alpha_at, full)) {
      for (const geom::TileCoord& c : coords)
        if (!surface.tiles().contains(c)) opaque = false;
    }
    base::parallel_for(coords.size(), [&](std::size_t i) {
      if (!opaque.load(std::memory_order_relaxed)) return;
      const auto it = surface.tiles().find(coords[i]);
      if (it == surface.tiles().end()) return;
      const geom::Rect cell = coords[i].rect().intersect(canvas);
      const std::uint8_t* data = it->second->data.data();
      for (std::int32_t y = cell.y0; y < cell.y1; ++y) {
        const std::uint8_t* px = data + ((static_cast<std::size_t>(y & 255) << 8) | (cell.x0 & 255)) * bpp;
        bool row = true;
        if constexpr (S == color::SampleType::U8) {
          row = least_alpha(px, cell.width(), bpp) >= least_opaque;
        } else {
          px += alpha_at;
          for (std::uint32_t x = 0; x < cell.width(); ++x, px += bpp) row &= opaque_sample<S>(px, full);
        }
        if (!row) {
          opaque.store(false, std::memory_order_relaxed);
          return;
        }
      }
    });
  });
  return opaque.load();
}

void detail::set_vector_conversion_for_tests(bool on) { vector_conversion.store(on); }

std::expected<codecs::Image, IoError> document_to_image_for(const doc::Document& document,
                                                            std::vector<std::string>& warnings, bool can_hold_cmyk,
                                                            bool can_hold_lab) {
  return document_to_image_for(document, warnings, can_hold_cmyk, can_hold_lab, BandHooks{});
}

std::expected<codecs::Image, IoError> document_to_image_for(const doc::Document& document,
                                                            std::vector<std::string>& warnings, bool can_hold_cmyk,
                                                            bool can_hold_lab, const BandHooks& hooks,
                                                            float full_alpha) {
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  const ColorMode mode = color::layer_mode(document.mode);
  const SampleType sample = detail::sample_of(document.depth);
  doc::SharedBytes icc = document.icc_profile;

  std::vector<std::uint8_t> pixels;
  codecs::ChannelLayout layout;
  const raster::Surface* layer = compose::single_layer(document);
  if (layer && (mode != ColorMode::Lab || can_hold_lab)) {
    // The opacity test reads every tile before the copy does: one band of the whole canvas.
    if (auto entered = hooks.enter(canvas); !entered) return std::unexpected(entered.error());
    const bool alpha = !opaque_over(*layer, canvas, full_alpha);
    layout = detail::layout_of(mode, alpha);
    const auto bytes = detail::image_bytes(canvas.width(), canvas.height(), codecs::bytes_per_pixel(layout, sample));
    if (!bytes) {
      hooks.leave(canvas);
      return std::unexpected(bytes.error());
    }
    auto buffer = detail::reserve(*bytes);
    if (!buffer) {
      hooks.leave(canvas);
      return std::unexpected(buffer.error());
    }
    copy_layer(*layer, canvas, alpha, buffer->data());
    hooks.leave(canvas);
    pixels = std::move(*buffer);
  } else {
    // A document of no layers (a file's merged image alone) loses none.
    if (!layer && document.layer_count() > 0)
      warnings.push_back(detail::flattened_warning(document.layer_count()));
    auto made =
        composite(document, canvas, mode, sample, can_hold_cmyk, can_hold_lab, warnings, icc, hooks, full_alpha);
    if (!made) return std::unexpected(made.error());
    pixels = std::move(made->pixels);
    layout = made->layout;
  }

  auto image = codecs::Image::from_raw(canvas.width(), canvas.height(), layout, sample, std::move(pixels));
  if (!image) return std::unexpected(IoError::codec(image.error()));
  if (document.metadata.exif) image->metadata.exif = *document.metadata.exif;
  if (const doc::SharedBytes iptc = doc::iptc_records(document.metadata)) image->metadata.iptc = *iptc;
  image->metadata.xmp = document.metadata.xmp;
  image->metadata.text = document.metadata.text;
  image->metadata.resolution = std::pair{document.resolution_dpi, document.resolution_dpi};
  if (icc) image->icc_profile = *icc;
  return std::move(*image);
}

}  // namespace ostrel::io::flat

namespace ostrel::io::stream {
namespace {

using codecs::ChannelLayout;
using color::ColorMode;
using flat::Converter;
using flat::Out;

bool writes_family(const codecs::FormatCaps& caps, ChannelLayout family) {
  return std::any_of(caps.layouts.begin(), caps.layouts.end(),
                     [&](ChannelLayout l) { return codecs::same_family(l, family); });
}

// The band announced to the hooks around f.
template <class F>
auto within(const BandHooks& hooks, const geom::Rect& band, F&& f) -> decltype(f()) {
  if (auto entered = hooks.enter(band); !entered) return std::unexpected(entered.error());
  auto result = f();
  hooks.leave(band);
  return result;
}

// Rows of the canvas top to bottom, each band announced to the hooks around what reads it.
class CanvasBands : public BandSource {
 public:
  CanvasBands(const geom::Rect& canvas, const BandHooks& hooks) : canvas_(canvas), hooks_(hooks) {}

  std::uint32_t band_rows() const override {
    return static_cast<std::uint32_t>(compose::band_rows(canvas_.width(), band_pixels()));
  }
  std::expected<void, IoError> rewind() override {
    y_ = canvas_.y0;
    return {};
  }
  std::expected<Rows, IoError> next(std::uint32_t count, bool alpha, base::RawBytes& scratch) final {
    const geom::Rect band{canvas_.x0, y_, canvas_.x1, static_cast<std::int32_t>(y_ + count)};
    y_ = band.y1;
    return within(hooks_, band, [&] { return rows(band, alpha, scratch); });
  }

 protected:
  virtual std::expected<Rows, IoError> rows(const geom::Rect& band, bool alpha, base::RawBytes& scratch) = 0;

  const geom::Rect canvas_;

 private:
  const BandHooks& hooks_;
  std::int32_t y_ = canvas_.y0;
};

// The one layer's pixels, straight from its tiles.
class LayerSource final : public CanvasBands {
 public:
  // `full`: the least alpha the file holds as full.
  LayerSource(const raster::Surface& surface, const geom::Rect& canvas, const BandHooks& hooks, float full)
      : CanvasBands(canvas, hooks), surface_(surface), full_(full) {
    const color::PixelFormat& f = surface.format();
    bpp_ = f.bytes_per_pixel();
    bps_ = color::bytes(f.sample);
    drop_ = flat::drop_alpha_for(f);
    default_row_.resize(256 * bpp_);
    for (std::size_t x = 0; x < 256; ++x)
      std::memcpy(default_row_.data() + x * bpp_, surface.default_bytes().data(), bpp_);
  }

  std::expected<Rows, IoError> rows(const geom::Rect& band, bool alpha, base::RawBytes& scratch) override {
    const std::size_t out_bpp = alpha ? bpp_ : bpp_ - bps_;
    const std::size_t width = canvas_.width();
    base::size_for_writing(scratch, static_cast<std::size_t>(band.height()) * width * out_bpp);
    std::uint8_t* out = scratch.data();
    const std::vector<geom::TileCoord> coords(band.tiles().begin(), band.tiles().end());
    std::atomic<bool> transparent{false};
    base::parallel_for(coords.size(), [&](std::size_t i) {
      const geom::Rect cell = coords[i].rect().intersect(band);
      const auto it = surface_.tiles().find(coords[i]);
      const std::uint8_t* data = it == surface_.tiles().end() ? nullptr : it->second->data.data();
      bool seen = false;
      for (std::int32_t y = cell.y0; y < cell.y1; ++y) {
        const std::uint8_t* src =
            data ? data + ((static_cast<std::size_t>(y & 255) << 8) | (cell.x0 & 255)) * bpp_ : default_row_.data();
        std::uint8_t* dst = out + (static_cast<std::size_t>(y - band.y0) * width +
                                   static_cast<std::size_t>(cell.x0 - band.x0)) * out_bpp;
        if (alpha) {
          std::memcpy(dst, src, cell.width() * bpp_);
        } else {
          drop_(src, dst, cell.width());
          if (!seen && !opaque_row(src, cell.width())) seen = true;
        }
      }
      if (seen) transparent.store(true, std::memory_order_relaxed);
    });
    return Rows{scratch, transparent.load()};
  }

  // Whether every pixel of the row reads opaque.
  bool opaque_row(const std::uint8_t* px, std::size_t n) const {
    const color::PixelFormat& f = surface_.format();
    if (f.sample == color::SampleType::U8) return flat::least_alpha(px, n, bpp_) >= least_opaque_;
    const std::size_t alpha_at = (f.channels() - 1) * bps_;
    bool opaque = true;
    flat::with_depth(f.sample, [&](auto depth) {
      constexpr color::SampleType S = decltype(depth)::value;
      for (std::size_t x = 0; x < n && opaque; ++x)
        opaque = flat::opaque_sample<S>(px + x * bpp_ + alpha_at, full_);
    });
    return opaque;
  }

 private:
  const raster::Surface& surface_;
  const float full_;
  const unsigned least_opaque_ = flat::least_opaque_u8(full_);
  std::size_t bpp_ = 0, bps_ = 0;
  flat::DropAlpha drop_ = nullptr;
  std::vector<std::uint8_t> default_row_;
};

std::atomic<std::uint64_t> rows_composited{0};

// The rows of a source of 32-bit linear light, encoded for a file of 8 or 16 bits a sample.
class EncodedLight final : public BandSource {
 public:
  EncodedLight(std::unique_ptr<BandSource> inner, ChannelLayout layout, flat::detail::LightEncoding encoding)
      : inner_(std::move(inner)), layout_(layout), encoding_(std::move(encoding)) {}

  std::uint32_t band_rows() const override { return inner_->band_rows(); }
  std::expected<void, IoError> rewind() override { return inner_->rewind(); }
  std::expected<Rows, IoError> next(std::uint32_t count, bool alpha, base::RawBytes& scratch) override {
    auto rows = inner_->next(count, alpha, scratch);
    if (!rows) return rows;
    // The encoding is written into the scratch: rows in the source's own memory are copied there.
    if (rows->bytes.data() != scratch.data()) {
      const std::span<const std::uint8_t> held = rows->bytes;
      base::size_for_writing(scratch, held.size());
      std::memcpy(scratch.data(), held.data(), held.size());
    }
    const ChannelLayout layout = alpha ? layout_ : codecs::without_alpha(layout_);
    const std::span<std::uint8_t> bytes(scratch.data(), rows->bytes.size());
    flat::detail::encode_light(bytes, layout, encoding_);
    return Rows{bytes, rows->transparent};
  }

 private:
  std::unique_ptr<BandSource> inner_;
  const ChannelLayout layout_;
  const flat::detail::LightEncoding encoding_;
};

const BandHooks& no_band_hooks() {
  static const BandHooks none;
  return none;
}

// Half the pixels of a copied band: two bands are held (one encoded while the next is made), and
// every worker the encoder runs on holds its own buffers besides, so on many cores these bands are
// what the export adds to the document.
std::uint32_t composite_band_rows(std::uint32_t width) {
  return static_cast<std::uint32_t>(compose::band_rows(width, band_pixels() / 2));
}

// The composite, rendered a band at a time and converted into the output samples.
class CompositeSource final : public CanvasBands {
 public:
  // With `own`, the composite is in the document's CMYK or Lab values; else grey or RGB by `out`.
  // Hooks that supply the layers' rows part by part are called for each part, and the bands are
  // announced to no one.
  CompositeSource(const doc::Document& document, const geom::Rect& canvas, Out out, codecs::SampleType sample,
                  std::unique_ptr<flat::ModeComposite> own, const BandHooks& hooks, float full)
      : CanvasBands(canvas, hooks.part && !own ? no_band_hooks() : hooks),
        hooks_(hooks),
        document_(document),
        out_(out),
        sample_(sample),
        full_(full),
        own_(std::move(own)),
        patterns_(std::make_unique<compose::pattern::PreparedPatterns>(document)),
        ctx_(compose::Ctx::for_doc(document, *patterns_)),
        // A document whose tiles are supplied band by band holds none yet: what its layers cover
        // is known only as the bands come, so every band is composited.
        content_(hooks.empty() ? compose::document_composite_bounds(document, canvas) : std::nullopt) {
    // Each band is rendered once, top to bottom: maps cut to a band are of no use to a later render.
    ctx_.regions_once = true;
  }

  std::uint32_t band_rows() const override { return composite_band_rows(canvas_.width()); }

  std::expected<Rows, IoError> rows(const geom::Rect& band, bool alpha, base::RawBytes& scratch) override {
    const std::size_t colours = own_ ? own_->colours() : (out_ == Out::Gray ? 1 : 3);
    const std::size_t out_bpp = (colours + (alpha ? 1 : 0)) * codecs::bytes_per_sample(sample_);
    const std::size_t width = band.width();
    base::size_for_writing(scratch, static_cast<std::size_t>(band.area()) * out_bpp);
    const Converter convert = alpha ? flat::converter_for<true>(out_, sample_) : flat::converter_for<false>(out_, sample_);
    const flat::ValueConverter store = flat::value_converter_for(colours, alpha, sample_);
    // The band is composited a few rows at a time: its float pixels are four times the bytes of its
    // Outside what the layers can change the composite is transparent: the band is that one pixel
    // converted, without compositing.
    if (content_ && content_->intersect(band).is_empty()) {
      const compose::Rgba clear{0.0f, 0.0f, 0.0f, 0.0f};
      const std::array<float, 5> none{};
      std::array<std::uint8_t, 5 * 4> pixel{};
      const bool transparent =
          own_ ? store(none.data(), 0, 1, pixel.data(), full_) : convert(&clear, 0, 1, pixel.data(), full_);
      std::uint8_t* at = scratch.data();
      base::parallel_for_ranges(static_cast<std::size_t>(band.area()), 65536,
                                [&](std::size_t begin, std::size_t end) {
                                  for (std::size_t p = begin; p < end; ++p)
                                    std::memcpy(at + p * out_bpp, pixel.data(), out_bpp);
                                });
      return Rows{scratch, transparent};
    }
    // output samples, and holding them whole for a wide canvas would outweigh the layers' tiles. The
    // parts are small, as each worker compositing one of a part's tiles holds that tile's floats.
    const bool by_parts = hooks_.part && !own_;
    if (!by_parts && !own_ && tile_by_tile(document_.mode)) return tiles(band, out_bpp, convert, scratch);
    std::int32_t step = static_cast<std::int32_t>(
        std::clamp<std::uint64_t>(band_pixels() / 16 / std::max<std::size_t>(1, width), 1, band.height()));
    if (by_parts) step = std::clamp(hooks_.part_rows, 1, step);
    bool transparent = false;
    for (std::int32_t y = band.y0; y < band.y1; y += step) {
      const geom::Rect part{band.x0, y, band.x1, std::min(band.y1, y + step)};
      if (by_parts) {
        auto rows = hooks_.part(part);
        if (!rows) return std::unexpected(std::move(rows.error()));
        ctx_.rows = *rows;
      }
      if (own_) {
        if (auto done = own_->composite(part, values_); !done) return std::unexpected(done.error());
      } else if (auto done = compose::render_tiled_into(document_, part, 256, ctx_, buffer_); !done) {
        return std::unexpected(IoError::unsupported(done.error().message()));
      }
      rows_composited.fetch_add(static_cast<std::uint64_t>(part.height()), std::memory_order_relaxed);
      std::uint8_t* at = scratch.data() + static_cast<std::size_t>(y - band.y0) * width * out_bpp;
      const std::size_t count = own_ ? static_cast<std::size_t>(part.area()) : buffer_.pixels.size();
      const std::vector<bool> seen = base::par_map(base::bands(count), [&](const base::Band& b) {
        return own_ ? store(values_.data(), b.begin, b.end, at, full_)
                    : convert(buffer_.pixels.data(), b.begin, b.end, at, full_);
      });
      transparent = transparent || std::find(seen.begin(), seen.end(), true) != seen.end();
    }
    return Rows{scratch, transparent};
  }

 private:
  // The native CMYK and Lab stacks render a region whole: those documents go by parts.
  static bool tile_by_tile(color::ColorMode mode) {
    return mode != color::ColorMode::Cmyk && mode != color::ColorMode::Lab;
  }

  // The band composited a part at a time, each part's effect maps made once for it, each tile
  // converted into the rows on the worker that made it: no float copy of the band is held, only
  // each worker's tile and the maps of one part.
  std::expected<Rows, IoError> tiles(const geom::Rect& band, std::size_t out_bpp, Converter convert,
                                     base::RawBytes& scratch) {
    const std::size_t width = band.width();
    std::uint8_t* out = scratch.data();
    std::atomic<bool> transparent{false};
    const auto take = [&](const compose::Buffer& tile) {
      const std::size_t w = tile.width();
      bool seen = false;
      for (std::size_t y = 0; y < tile.height(); ++y) {
        std::uint8_t* at = out + ((static_cast<std::size_t>(tile.rect.y0 - band.y0) + y) * width +
                                  static_cast<std::size_t>(tile.rect.x0 - band.x0)) * out_bpp;
        seen = convert(tile.pixels.data() + y * w, 0, w, at, full_) || seen;
      }
      if (seen) transparent.store(true, std::memory_order_relaxed);
    };
    for (std::int32_t y = band.y0; y < band.y1; y += part_rows_) {
      const geom::Rect part{band.x0, y, band.x1, std::min(band.y1, y + part_rows_)};
      auto done = compose::render_tiles_each(document_, part, COMPOSITE_TILE, ctx_, buffer_, take);
      if (!done) return std::unexpected(IoError::unsupported(done.error().message()));
    }
    rows_composited.fetch_add(static_cast<std::uint64_t>(band.height()), std::memory_order_relaxed);
    return Rows{scratch, transparent.load()};
  }

  const BandHooks& hooks_;
  const doc::Document& document_;
  const Out out_;
  const codecs::SampleType sample_;
  const float full_;
  const std::unique_ptr<flat::ModeComposite> own_;
  std::unique_ptr<compose::pattern::PreparedPatterns> patterns_;
  compose::Ctx ctx_;
  const std::optional<geom::Rect> content_;
  const std::int32_t part_rows_ = compose::effect_part_rows(document_, COMPOSITE_TILE);
  compose::Buffer buffer_;
  std::vector<float> values_;
};

}  // namespace

std::uint64_t composited_rows() {
  return rows_composited.load(std::memory_order_relaxed);
}

namespace {

// What the road of a document to a format is decided by.
struct RoadTerms {
  RoadTerms(const doc::Document& document, codecs::Format format)
      : caps(codecs::format::caps(format)),
        can_hold_cmyk(writes_family(caps, ChannelLayout::Cmyk)),
        can_hold_lab(writes_family(caps, ChannelLayout::Lab)),
        canvas(geom::Rect::from_size(document.size.width, document.size.height)),
        mode(color::layer_mode(document.mode)),
        sample(flat::detail::sample_of(document.depth)) {}
  const codecs::FormatCaps& caps;
  const bool can_hold_cmyk, can_hold_lab;
  const geom::Rect canvas;
  const ColorMode mode;
  const codecs::SampleType sample;
};

// Whether a float file that holds linear radiance (OpenEXR) takes the light of a 32-bit RGB or grey
// document as the whole road leaves it: carried pixel by pixel into the linear form of the profile
// it entered 32 bits with, or already in the linear colours the file holds. Any other colour step
// converts the whole picture.
bool linear_light_as_it_is(const doc::Document& document, ColorMode mode, codecs::SampleType sample) {
  if (sample != codecs::SampleType::F32 || (mode != ColorMode::Rgb && mode != ColorMode::Grayscale))
    return false;
  const bool rgb = mode == ColorMode::Rgb;
  if (flat::detail::float_form(rgb ? ChannelLayout::Rgb : ChannelLayout::Gray, sample,
                               flat::detail::profile_bytes(document.icc_profile),
                               flat::detail::profile_bytes(document.profile_before_linear),
                               codecs::Format::OpenExr))
    return true;
  return !flat::detail::converts_colours(
      document, rgb ? ChannelLayout::Rgb : ChannelLayout::Gray,
      rgb ? cms::Builtin(cms::Builtin::LinearSrgb).profile() : cms::builtin::linear_gray());
}

}  // namespace

std::uint64_t composite_held_bytes(const doc::Document& document) {
  return compose::effects_render_bytes(document, COMPOSITE_TILE,
                                       static_cast<std::int32_t>(composite_band_rows(document.size.width)));
}

bool has_document_road(const doc::Document& document, codecs::Format format) {
  const RoadTerms terms(document, format);
  const auto& [caps, can_hold_cmyk, can_hold_lab, canvas, mode, sample] = terms;
  if (canvas.is_empty() || !caps.encodable) return false;
  if (sample != codecs::SampleType::U8 && sample != codecs::SampleType::U16 && sample != codecs::SampleType::F32)
    return false;
  // Targets whose colour step would convert the whole picture, and Targa's alpha rules. An integer
  // Netpbm file of an RGB or grey document without a profile takes the samples as they are: its
  // colour step is sRGB (sGray) to itself. A float one is linear: it takes the samples of a
  // document in linear light as they are.
  const bool samples_as_they_are = format == codecs::Format::Pnm && !document.icc_profile &&
                                   sample != codecs::SampleType::F32 &&
                                   (mode == ColorMode::Rgb || mode == ColorMode::Grayscale);
  const bool linear_file =
      (format == codecs::Format::OpenExr && linear_light_as_it_is(document, mode, sample)) ||
      (format == codecs::Format::Pnm && sample == codecs::SampleType::F32 &&
       (mode == ColorMode::Rgb || mode == ColorMode::Grayscale) &&
       !flat::detail::converts_colours(document, mode == ColorMode::Rgb ? ChannelLayout::Rgb : ChannelLayout::Gray,
                                       mode == ColorMode::Rgb ? cms::Builtin(cms::Builtin::LinearSrgb).profile()
                                                              : cms::builtin::linear_gray()));
  if ((format == codecs::Format::OpenExr && !linear_file) || format == codecs::Format::Hdr ||
      format == codecs::Format::Tga || (!caps.icc && !samples_as_they_are && !linear_file))
    return false;
  // An alpha channel may become the file's alpha, and one left out is said: the whole road decides.
  if (flat::has_alpha_channels(document)) return false;
  if (!flat::detail::image_bytes(canvas.width(), canvas.height(), 5 * codecs::bytes_per_sample(sample)))
    return false;
  ChannelLayout family = ChannelLayout::Rgb;
  if (compose::single_layer(document) && (mode != ColorMode::Lab || can_hold_lab)) {
    if (mode == ColorMode::Lab || (mode == ColorMode::Cmyk && !can_hold_cmyk)) return false;
    family = codecs::without_alpha(flat::detail::layout_of(mode, false));
  } else {
    // Lab is written by whole images only.
    if (mode == ColorMode::Lab && can_hold_lab) return false;
    if (mode == ColorMode::Cmyk && can_hold_cmyk) family = ChannelLayout::Cmyk;
    if (mode == ColorMode::Grayscale) family = ChannelLayout::Gray;
  }
  // The colour step must leave the image as it is: a profile the target embeds, or grey it writes.
  if (family == ChannelLayout::Cmyk && !can_hold_cmyk) return false;
  return family != ChannelLayout::Gray || writes_family(caps, ChannelLayout::Gray);
}

std::optional<codecs::ContentFacts> content_of(const doc::Document& document, codecs::Format format,
                                               const BandHooks& hooks) {
  auto road = document_road(document, format, hooks);
  // A grey picture a format writes as RGB (lossless WebP) holds in its grey rows what it holds in
  // the RGB made of them: the rows PNG's road makes are counted.
  if (!road && document.mode == ColorMode::Grayscale &&
      !writes_family(codecs::format::caps(format), ChannelLayout::Gray))
    road = document_road(document, codecs::Format::Png, hooks);
  if (!road) return std::nullopt;
  auto counted = count_content(*road->source, road->plan.header, nullptr);
  if (!counted) return std::nullopt;
  return *counted;
}

std::optional<Road> document_road(const doc::Document& document, codecs::Format format,
                                  const BandHooks& hooks) {
  if (!has_document_road(document, format)) return std::nullopt;
  const RoadTerms terms(document, format);
  const auto& [caps, can_hold_cmyk, can_hold_lab, canvas, mode, sample] = terms;

  const float full_alpha = flat::detail::full_alpha_in(sample, flat::detail::layout_of(mode, true), format);
  Road road;
  codecs::ImageHeader& header = road.plan.header;
  header.width = canvas.width();
  header.height = canvas.height();
  header.sample = sample;
  doc::SharedBytes icc = document.icc_profile;
  const raster::Surface* layer = compose::single_layer(document);
  if (layer && (mode != ColorMode::Lab || can_hold_lab)) {
    header.layout = flat::detail::layout_of(mode, true);
    // Without hooks every tile is at hand and the opacity test is cheap: the layout is known first.
    if (hooks.empty()) {
      road.plan.alpha_unknown = false;
      road.plan.transparent = !flat::opaque_over(*layer, canvas, full_alpha);
    }
    road.source = std::make_unique<LayerSource>(*layer, canvas, hooks, full_alpha);
  } else {
    const Out out = mode == ColorMode::Grayscale ? Out::Gray : Out::Rgb;
    if (!layer && document.layer_count() > 0)
      road.plan.warnings.push_back(flat::detail::flattened_warning(document.layer_count()));
    auto own = flat::own_values(document, mode, can_hold_cmyk, can_hold_lab, hooks, road.plan.warnings, icc);
    if (!own) return std::nullopt;
    header.layout = flat::composite_layout(own->get(), mode);
    road.plan.rows_held = composite_held_bytes(document);
    road.source =
        std::make_unique<CompositeSource>(document, canvas, out, sample, std::move(*own), hooks, full_alpha);
  }

  if (document.metadata.exif) header.metadata.exif = *document.metadata.exif;
  if (const doc::SharedBytes iptc = doc::iptc_records(document.metadata)) header.metadata.iptc = *iptc;
  header.metadata.xmp = document.metadata.xmp;
  header.metadata.text = document.metadata.text;
  header.metadata.resolution = std::pair{document.resolution_dpi, document.resolution_dpi};
  flat::detail::drop_default_resolution(header.metadata, document.resolution_given, format);
  auto encoding =
      flat::detail::integer_encoding(header.layout, sample, flat::detail::profile_bytes(icc),
                                     flat::detail::profile_bytes(document.profile_before_linear), format);
  // The whole road says why a profile cannot be linked.
  if (!encoding) return std::nullopt;
  if (*encoding) {
    // As the whole road writes it: encoded, and tagged as it tags it.
    header.icc_profile = (*encoding)->profile;
    road.source =
        std::make_unique<EncodedLight>(std::move(road.source), header.layout, std::move(**encoding));
  } else if (auto form = flat::detail::float_form(header.layout, sample, flat::detail::profile_bytes(icc),
                                                  flat::detail::profile_bytes(document.profile_before_linear),
                                                  format)) {
    // In the linear form of the profile it entered 32 bits with, as the whole road writes it: an
    // OpenEXR file says so by the form's chromaticities and the form beside them.
    if (format == codecs::Format::OpenExr) {
      header.metadata.chromaticities = flat::detail::chromaticities_of(*form->profile);
      header.metadata.exr_profile = *form->profile;
    } else {
      header.icc_profile = form->profile;
    }
    road.source = std::make_unique<EncodedLight>(std::move(road.source), header.layout, std::move(*form));
  } else if (icc && (!flat::detail::holds_linear_radiance(format, sample == codecs::SampleType::F32) ||
                     !color::light::holds_linear_light(mode, flat::detail::profile_bytes(icc)))) {
    // A file of linear radiance keeps only a profile the document held of its own (and says it
    // drops it), not the linear one its light is in.
    header.icc_profile = *icc;
  }
  return road;
}

}  // namespace ostrel::io::stream

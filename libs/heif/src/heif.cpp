// The HEIF and AVIF wrapper over libheif: probe, decode, colour, metadata.

#include "ostrel/heif/heif.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "libheif_api.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::heif {
namespace {

using detail::lib;

struct ContextDeleter {
  void operator()(heif_context* c) const { lib().heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { lib().heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { lib().heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Picture = std::unique_ptr<heif_image, ImageDeleter>;

PlatformError platform(const heif_error& e) { return {e.code, e.subcode, e.message ? e.message : ""}; }

struct Opened {
  Context context;
  Handle handle;
};

std::string_view family(FileType type) { return type == FileType::Avif ? "AVIF" : "HEIF"; }

std::expected<Opened, HeifError> open(std::span<const std::uint8_t> bytes, FileType type) {
  if (const auto& loaded = detail::libheif(); !loaded)
    return std::unexpected(HeifError{HeifError::Kind::Unsupported, loaded.error()});
  // The platform reads neither a low-overhead file nor a sequence's track: said here, in words,
  // rather than as the box errors it would give.
  if (has_top_level_box(bytes, "mini")) {
    return std::unexpected(HeifError{
        HeifError::Kind::Unsupported,
        fmt::format("this file is a low-overhead {} (a 'mini' box in place of the 'meta' box), which the {} "
                    "library of this build cannot read",
                    family(type), family(type))});
  }
  const HeifError sequence{HeifError::Kind::Unsupported,
                           fmt::format("this file holds an image sequence; only {} still images can be opened",
                                       family(type))};
  if (type == FileType::Avif && has_top_level_box(bytes, "moov")) return std::unexpected(sequence);
  Context ctx(lib().heif_context_alloc());
  if (!ctx) return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate a HEIF context"});
  heif_error e = lib().heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) {
    // The platform throws away a meta box it refuses to read (past one of its security limits, or
    // damaged) and then says the file has none: the cause is said instead.
    if (e.subcode == heif_suberror_No_meta_box && has_top_level_box(bytes, "meta")) {
      if (const auto items = declared_items(bytes); items && *items > DECODER_MAX_ITEMS) {
        return std::unexpected(HeifError{
            HeifError::Kind::Limit,
            fmt::format("the {} file holds {} items, more than the {} that the {} decoder reads (its security "
                        "limit on items)",
                        family(type), *items, DECODER_MAX_ITEMS, family(type))});
      }
      return std::unexpected(HeifError{
          HeifError::Kind::Malformed,
          fmt::format("the {} decoder could not read the file's 'meta' box (it is damaged or past one of the "
                      "decoder's limits)",
                      family(type))});
    }
    // An AVIF sequence has its track, found above; an AVIF without a meta box is cut short.
    if (e.subcode == heif_suberror_No_meta_box && type == FileType::Heif) return std::unexpected(sequence);
    return std::unexpected(err(platform(e), type));
  }
  heif_image_handle* h = nullptr;
  e = lib().heif_context_get_primary_image_handle(ctx.get(), &h);
  if (e.code != heif_error_Ok) return std::unexpected(err(platform(e), type));
  return Opened{std::move(ctx), Handle(h)};
}

HeifInfo info_of(const heif_image_handle* h) {
  HeifInfo info;
  info.display_width = static_cast<std::uint32_t>(std::max(lib().heif_image_handle_get_width(h), 0));
  info.display_height = static_cast<std::uint32_t>(std::max(lib().heif_image_handle_get_height(h), 0));
  info.stored_width = static_cast<std::uint32_t>(std::max(lib().heif_image_handle_get_ispe_width(h), 0));
  info.stored_height = static_cast<std::uint32_t>(std::max(lib().heif_image_handle_get_ispe_height(h), 0));
  info.has_alpha = lib().heif_image_handle_has_alpha_channel(h) != 0;
  info.high_bit_depth = lib().heif_image_handle_get_luma_bits_per_pixel(h) > 8;
  return info;
}

std::optional<std::vector<std::uint8_t>> metadata_block(const heif_image_handle* h, const char* type,
                                                        const char* content_type) {
  const int n = lib().heif_image_handle_get_number_of_metadata_blocks(h, type);
  if (n <= 0) return std::nullopt;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
  lib().heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids.data(), n);
  for (heif_item_id id : ids) {
    if (content_type) {
      const char* ct = lib().heif_image_handle_get_metadata_content_type(h, id);
      if (!ct || std::strcmp(ct, content_type) != 0) continue;
    }
    const std::size_t size = lib().heif_image_handle_get_metadata_size(h, id);
    std::vector<std::uint8_t> data(size);
    if (lib().heif_image_handle_get_metadata(h, id, data.data()).code != heif_error_Ok) return std::nullopt;
    return data;
  }
  return std::nullopt;
}

// The colour description, for a file that has no profile.
std::optional<Nclx> nclx_of(const heif_image_handle* handle) {
  heif_color_profile_nclx* raw = nullptr;
  const heif_error e = lib().heif_image_handle_get_nclx_color_profile(handle, &raw);
  // The description is handed out even with an error (a code the library does not know): it is
  // ours to free either way.
  const std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(
      raw, lib().heif_nclx_color_profile_free);
  if (e.code != heif_error_Ok || !nclx) return std::nullopt;
  return Nclx{static_cast<std::uint16_t>(nclx->color_primaries),
              static_cast<std::uint16_t>(nclx->transfer_characteristics),
              {{{nclx->color_primary_red_x, nclx->color_primary_red_y},
                {nclx->color_primary_green_x, nclx->color_primary_green_y},
                {nclx->color_primary_blue_x, nclx->color_primary_blue_y},
                {nclx->color_primary_white_x, nclx->color_primary_white_y}}}};
}

// One row of planes into interleaved samples; a missing alpha plane reads as opaque.
void interleave3(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* out,
                 std::size_t n) {
  for (std::size_t x = 0; x < n; ++x, out += 3) {
    out[0] = r[x];
    out[1] = g[x];
    out[2] = b[x];
  }
}

void interleave4(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const std::uint8_t* a,
                 std::uint8_t* out, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x, out += 4) {
    out[0] = r[x];
    out[1] = g[x];
    out[2] = b[x];
    out[3] = a ? a[x] : 0xFF;
  }
}

// A warning told by its codes, named as the platform's interface names them.
std::string told_by_codes(const heif_error& e) {
  static constexpr std::string_view KINDS[] = {"",
                                               "Input does not exist",
                                               "Invalid input",
                                               "Unsupported filetype",
                                               "Unsupported feature",
                                               "Usage error",
                                               "Memory allocation error",
                                               "Decoder plugin error",
                                               "Encoder plugin error",
                                               "Encoding error",
                                               "Color profile does not exist",
                                               "Plugin loading error"};
  const auto code = static_cast<std::size_t>(e.code);
  const std::string kind = code > 0 && code < std::size(KINDS) ? std::string(KINDS[code])
                                                               : fmt::format("Error {}", static_cast<int>(e.code));
  switch (e.subcode) {
    case heif_suberror_Unknown_NCLX_color_primaries:
      return kind + ": Unknown NCLX color primaries";
    case heif_suberror_Unknown_NCLX_transfer_characteristics:
      return kind + ": Unknown NCLX transfer characteristics";
    case heif_suberror_Unknown_NCLX_matrix_coefficients:
      return kind + ": Unknown NCLX matrix coefficients";
    default:
      return fmt::format("{} (subcode {})", kind, static_cast<int>(e.subcode));
  }
}

// What the platform noted on the picture it decoded past, each kind once, in order. The platform
// fills every entry from the first one asked for to the last it holds, whatever room it is given,
// and words each entry into the one text the picture holds, which the next entry's wording
// replaces (and may move): only the last entry's text is still its own when the call returns. So
// the last MAX_DECODE_WARNINGS are asked for into room for all of them, the last is given in the
// platform's words and the others, where they are of another kind, by their codes.
std::vector<std::string> decoding_warnings(heif_image* picture) {
  std::vector<std::string> out;
  const int noted = lib().heif_image_get_decoding_warnings(picture, 0, nullptr, 0);
  if (noted <= 0) return out;
  const int take = std::min<int>(noted, static_cast<int>(MAX_DECODE_WARNINGS));
  std::vector<heif_error> got(static_cast<std::size_t>(take));
  const int n = std::clamp(lib().heif_image_get_decoding_warnings(picture, noted - take, got.data(), take), 0, take);
  if (n == 0) return out;
  const std::string last = got[n - 1].message ? got[n - 1].message : "";
  const auto same_kind = [](const heif_error& x, const heif_error& y) {
    return x.code == y.code && x.subcode == y.subcode;
  };
  for (int i = 0; i < n; ++i) {
    // A kind that comes again later is told there, the last time it comes.
    if (std::any_of(got.begin() + i + 1, got.begin() + n, [&](const heif_error& later) { return same_kind(later, got[i]); }))
      continue;
    std::string text = i == n - 1 ? last : told_by_codes(got[i]);
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

HeifError err(const PlatformError& e, FileType type) {
  if (e.code == heif_error_Unsupported_feature) return {HeifError::Kind::Unsupported, e.message};
  if (e.subcode == heif_suberror_No_hvcC_box || e.subcode == heif_suberror_No_av1C_box) {
    return {HeifError::Kind::Unsupported, fmt::format("the image is an overlay, an identity derivation or not {}-coded",
                                                      type == FileType::Avif ? "AV1" : "HEVC")};
  }
  if (e.subcode == heif_suberror_Security_limit_exceeded || e.subcode == heif_suberror_Invalid_box_size) {
    return {HeifError::Kind::Limit, e.message};
  }
  return {HeifError::Kind::Malformed, e.message};
}

std::expected<HeifInfo, HeifError> probe_unguarded(std::span<const std::uint8_t> bytes, FileType type) {
  auto opened = open(bytes, type);
  if (!opened) return std::unexpected(opened.error());
  return info_of(opened->handle.get());
}

std::expected<HeifInfo, HeifError> probe(std::span<const std::uint8_t> bytes, FileType type) {
  return probe_unguarded(bytes, type);
}

std::expected<HeifImage, HeifError> decode(std::span<const std::uint8_t> bytes, const HeifDecodeOptions& options) {
  auto opened = open(bytes, options.type);
  if (!opened) return std::unexpected(opened.error());
  const HeifInfo info = info_of(opened->handle.get());
  // The side cap keeps the decoder from allocating past the budget the caller already tested.
  std::uint64_t side = 1;
  while (side * side < options.max_pixels && side < 0x7FFFFFFF) side *= 2;
  side = std::max<std::uint64_t>(side, std::max({info.display_width, info.display_height, info.stored_width,
                                                 info.stored_height}));
  lib().heif_context_set_maximum_image_size_limit(opened->context.get(), static_cast<int>(std::min<std::uint64_t>(side, 0x7FFFFFFF)));
  // An 8-bit picture is asked for as planes: the platform converts its colours into planes of
  // red, green and blue in any case, and would then interleave them on this one thread into a
  // second picture; interleaved here on the pool instead, into the buffer we keep, the samples are
  // the same.
  const bool planar = !info.high_bit_depth;
  const heif_chroma chroma = planar ? heif_chroma_444
                             : info.has_alpha ? heif_chroma_interleaved_RRGGBBAA_LE
                                              : heif_chroma_interleaved_RRGGBB_LE;
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> opts(lib().heif_decoding_options_alloc(),
                                                                              lib().heif_decoding_options_free);
  opts->ignore_transformations = options.apply_transforms ? 0 : 1;
  heif_image* raw = nullptr;
  const heif_error e = lib().heif_decode_image(opened->handle.get(), &raw, heif_colorspace_RGB, chroma, opts.get());
  Picture picture(raw);
  if (e.code != heif_error_Ok) return std::unexpected(err(platform(e), options.type));
  const heif_channel first = planar ? heif_channel_R : heif_channel_interleaved;
  const int w = lib().heif_image_get_width(picture.get(), first);
  const int h = lib().heif_image_get_height(picture.get(), first);
  // The planes (or the one interleaved plane) to read, and their strides.
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  const int plane_count = planar ? (info.has_alpha ? 4 : 3) : 1;
  for (int i = 0; i < plane_count; ++i) {
    static constexpr heif_channel CHANNELS[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    const heif_channel channel = planar ? CHANNELS[i] : heif_channel_interleaved;
    // A picture with alpha whose alpha plane the platform left out reads as opaque, as the
    // platform's own interleaving does.
    if (i == 3 && !lib().heif_image_has_channel(picture.get(), channel)) break;
    planes[i] = lib().heif_image_get_plane_readonly(picture.get(), channel, &strides[i]);
    if (!planes[i]) return std::unexpected(HeifError{HeifError::Kind::Malformed, "the decoder gave no pixels"});
  }
  const auto same_size = [&](heif_channel c) {
    return lib().heif_image_get_width(picture.get(), c) == w && lib().heif_image_get_height(picture.get(), c) == h;
  };
  if (w <= 0 || h <= 0 || (planar && !(same_size(heif_channel_G) && same_size(heif_channel_B) &&
                                       (!planes[3] || same_size(heif_channel_Alpha))))) {
    return std::unexpected(HeifError{HeifError::Kind::Malformed, "the decoder gave no pixels"});
  }
  HeifImage out;
  // Asked to try its best (not strict), the platform notes what it decoded past on the picture.
  out.warnings = decoding_warnings(picture.get());
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.has_alpha = info.has_alpha;
  out.high_bit_depth = info.high_bit_depth;
  const std::size_t channels = info.has_alpha ? 4 : 3, bps = info.high_bit_depth ? 2 : 1;
  const std::size_t row = std::size_t(w) * channels * bps;
  try {
    // Its pages mapped up front (on the pool, for a large picture) rather than faulted in one by
    // one by the copy below.
    out.pixels = base::zeroed_bytes(row * std::size_t(h));
  } catch (const std::bad_alloc&) {
    return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate the decoded image"});
  }
  const int bits = info.high_bit_depth ? std::max(lib().heif_image_get_bits_per_pixel_range(picture.get(), heif_channel_interleaved), 9) : 8;
  const std::uint32_t max = (1u << std::min(bits, 16)) - 1;
  // Rows copied side by side in bands of about a megabyte.
  const std::size_t band_rows = std::max<std::size_t>(1, (std::size_t{1} << 20) / std::max<std::size_t>(row, 1));
  base::parallel_for_ranges(std::size_t(h), band_rows, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      std::uint8_t* dst = out.pixels.data() + y * row;
      if (planar) {
        const auto at = [&](int i) { return planes[i] + y * static_cast<std::size_t>(strides[i]); };
        if (channels == 3) {
          interleave3(at(0), at(1), at(2), dst, std::size_t(w));
        } else {
          interleave4(at(0), at(1), at(2), planes[3] ? at(3) : nullptr, dst, std::size_t(w));
        }
        continue;
      }
      const std::uint8_t* src = planes[0] + y * static_cast<std::size_t>(strides[0]);
      // 10- and 12-bit code values widened to the full 16-bit range, rounded to nearest.
      for (std::size_t i = 0; i < row; i += 2) {
        const std::uint32_t v = std::min<std::uint32_t>(src[i] | src[i + 1] << 8, max);
        const auto wide = static_cast<std::uint16_t>((std::uint64_t(v) * 65535 * 2 + max) / (2 * max));
        std::memcpy(dst + i, &wide, 2);
      }
    }
  });
  // Metadata never fails a decode.
  const heif_image_handle* handle = opened->handle.get();
  heif_color_profile_type type = lib().heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    std::vector<std::uint8_t> icc(lib().heif_image_handle_get_raw_color_profile_size(handle));
    if (!icc.empty() && lib().heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
      out.icc_profile = std::move(icc);
    }
  }
  if (!out.icc_profile) out.icc_profile = first_tile_profile(bytes);
  if (!out.icc_profile) out.nclx = nclx_of(handle);
  if (auto exif = metadata_block(opened->handle.get(), "Exif", nullptr); exif && exif->size() >= 4) {
    // HEIF puts the offset of the TIFF header in front of it; the image keeps the TIFF structure.
    const std::uint64_t skip = 4 + (std::uint64_t((*exif)[0]) << 24 | (*exif)[1] << 16 | (*exif)[2] << 8 | (*exif)[3]);
    if (skip < exif->size()) out.exif = std::vector<std::uint8_t>(exif->begin() + static_cast<std::ptrdiff_t>(skip), exif->end());
  }
  if (auto xmp = metadata_block(opened->handle.get(), "mime", "application/rdf+xml"); xmp && base::is_utf8(std::string_view(reinterpret_cast<const char*>(xmp->data()), xmp->size()))) {
    while (!xmp->empty() && xmp->back() == 0) xmp->pop_back();
    out.xmp = std::move(*xmp);
  }
  return out;
}

}  // namespace ostrel::heif

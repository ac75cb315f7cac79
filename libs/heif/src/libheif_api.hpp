#pragma once
// libheif reached through a table of entry points filled when the first HEIF or AVIF file is read
// or written.
// Linking it would load libheif with its HEVC and AV1 encoders and decoders (x265, libde265, aom,
// dav1d) into every process and run their initialisers, which costs more than a whole `info` of a
// small PNG; loaded on demand, only a run that meets a HEIF or AVIF file pays.

#include <libheif/heif.h>

#include <expected>
#include <string>

namespace ostrel::heif::detail {

#define OSTREL_LIBHEIF_ENTRY_POINTS(X)                  \
  X(heif_context_alloc)                                 \
  X(heif_context_free)                                  \
  X(heif_context_read_from_memory_without_copy)         \
  X(heif_context_get_primary_image_handle)              \
  X(heif_context_set_maximum_image_size_limit)          \
  X(heif_image_handle_release)                          \
  X(heif_image_handle_get_width)                        \
  X(heif_image_handle_get_height)                       \
  X(heif_image_handle_get_ispe_width)                   \
  X(heif_image_handle_get_ispe_height)                  \
  X(heif_image_handle_has_alpha_channel)                \
  X(heif_image_handle_get_luma_bits_per_pixel)          \
  X(heif_image_handle_get_number_of_metadata_blocks)    \
  X(heif_image_handle_get_list_of_metadata_block_IDs)   \
  X(heif_image_handle_get_metadata_content_type)        \
  X(heif_image_handle_get_metadata_size)                \
  X(heif_image_handle_get_metadata)                     \
  X(heif_image_handle_get_color_profile_type)           \
  X(heif_image_handle_get_raw_color_profile_size)       \
  X(heif_image_handle_get_raw_color_profile)            \
  X(heif_decoding_options_alloc)                        \
  X(heif_decoding_options_free)                         \
  X(heif_decode_image)                                  \
  X(heif_image_release)                                 \
  X(heif_image_get_width)                               \
  X(heif_image_get_height)                              \
  X(heif_image_get_plane_readonly)                      \
  X(heif_image_has_channel)                             \
  X(heif_image_get_bits_per_pixel_range)                \
  X(heif_image_get_decoding_warnings)                   \
  X(heif_image_handle_get_nclx_color_profile)           \
  X(heif_nclx_color_profile_alloc)                      \
  X(heif_nclx_color_profile_free)                       \
  X(heif_have_encoder_for_format)                       \
  X(heif_context_get_encoder_for_format)                \
  X(heif_encoder_release)                               \
  X(heif_encoder_set_lossy_quality)                     \
  X(heif_encoder_set_lossless)                          \
  X(heif_encoder_set_parameter_integer)                 \
  X(heif_encoder_set_parameter_boolean)                 \
  X(heif_encoder_set_parameter_string)                  \
  X(heif_encoding_options_alloc)                        \
  X(heif_encoding_options_free)                         \
  X(heif_image_create)                                  \
  X(heif_image_add_plane)                               \
  X(heif_image_get_plane)                               \
  X(heif_image_set_raw_color_profile)                   \
  X(heif_image_set_nclx_color_profile)                  \
  X(heif_context_encode_image)                          \
  X(heif_context_add_exif_metadata)                     \
  X(heif_context_add_XMP_metadata)                      \
  X(heif_context_write)

struct LibHeif {
#define OSTREL_LIBHEIF_POINTER(name) decltype(&::name) name = nullptr;
  OSTREL_LIBHEIF_ENTRY_POINTS(OSTREL_LIBHEIF_POINTER)
#undef OSTREL_LIBHEIF_POINTER
};

// The loaded library, or why it cannot be had; loaded once per process, on the first call.
const std::expected<LibHeif, std::string>& libheif();
// The loaded library, for code that has already found libheif() holding it.
inline const LibHeif& lib() { return *libheif(); }

}  // namespace ostrel::heif::detail

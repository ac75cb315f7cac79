#pragma once
// OpenEXR's core library, opened on the first EXR file read or written: a run that touches no EXR
// file maps none of it. Calls go through core().name(…) with the library's own signatures.

#include <openexr.h>

namespace ostrel::codecs::exr {

// The entry points the codec calls, each as X(name) for exr_<name>.
#define OSTREL_EXR_CORE_ENTRY_POINTS(X) \
  X(finish)                             \
  X(get_attribute_by_name)              \
  X(get_channels)                       \
  X(get_chunk_count)                    \
  X(get_compression)                    \
  X(get_count)                          \
  X(get_data_window)                    \
  X(get_display_window)                 \
  X(get_error_code_as_string)           \
  X(get_storage)                        \
  X(get_tile_descriptor)                \
  X(get_user_data)                      \
  X(start_read)                         \
  X(get_attribute_by_index)             \
  X(get_attribute_count)                \
  X(decoding_choose_default_routines)   \
  X(decoding_destroy)                   \
  X(decoding_initialize)                \
  X(decoding_run)                       \
  X(decoding_update)                    \
  X(get_scanlines_per_chunk)            \
  X(read_scanline_chunk_info)           \
  X(read_tile_chunk_info)               \
  X(add_channel)                        \
  X(add_part)                           \
  X(encoding_choose_default_routines)   \
  X(encoding_destroy)                   \
  X(encoding_initialize)                \
  X(encoding_run)                       \
  X(encoding_update)                    \
  X(initialize_required_attr_simple)    \
  X(start_write)                        \
  X(write_header)                       \
  X(write_scanline_chunk)

struct Core {
#define OSTREL_EXR_CORE_MEMBER(name) decltype(&::exr_##name) name;
  OSTREL_EXR_CORE_ENTRY_POINTS(OSTREL_EXR_CORE_MEMBER)
#undef OSTREL_EXR_CORE_MEMBER
};

// The library, loaded on first use; panics with the loader's reason when it cannot be loaded.
const Core& core();

}  // namespace ostrel::codecs::exr

#pragma once
// The one entry point of the EXR full-reader module, shared by the module and the reader that opens
// it. Plain C types only: the two sides are built apart and share no library.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The named channels of one part of an EXR file held in memory, decoded into an interleaved buffer
// of width × height pixels of channel_count samples (half or 32-bit float), in name order.
typedef struct OstrelExrFullRequest {
  const uint8_t* bytes;
  uint64_t size;
  size_t part;
  const char* const* channel_names;
  size_t channel_count;
  int half;  // nonzero: 16-bit half samples, else 32-bit float
  uint8_t* buffer;
  uint32_t width;
  uint32_t height;
  int threads;  // the library's own pool, sized by the first call
} OstrelExrFullRequest;

// 1 on success; 0 with the library's reason in `error` (cut to error_capacity, NUL-terminated).
int ostrel_exr_full_decode(const OstrelExrFullRequest* request, char* error, size_t error_capacity);

#define OSTREL_EXR_FULL_ENTRY "ostrel_exr_full_decode"

#ifdef __cplusplus
}
#endif

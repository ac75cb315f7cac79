/* ostrel_plugin.h: the filter plug-in interface, version 1, for plug-ins written in C and built for
   wasm32 (docs/plugins.md tells the whole of it).

   Include it once, in the one C file of the plug-in, after defining QV_MANIFEST as the manifest's
   JSON text; then define the filter with QV_FILTER { ... }. The header provides the other three
   exports: the ABI version, the manifest's place in memory, and an allocator that hands the host
   the blocks it fills with a band's pixels and parameters. Every band runs in a fresh instance of
   the module, so the allocator only ever moves forward.

     #define QV_MANIFEST "{\"id\":\"me.example\",\"name\":\"Example\",\"kind\":\"filter\"}"
     #include "ostrel_plugin.h"

     QV_FILTER {
       float* p = (float*)(uintptr_t)pixels;
       ...
       return 0;
     }

   Build: clang-16 --target=wasm32 -O2 -nostdlib -Wl,--no-entry -o example.wasm example.c */
#include <stdint.h>

#define QV_EXPORT(name) __attribute__((export_name(#name)))

/* What the format word of qv_filter holds: the colour mode (QV_MODE_*), whether the surface has
   an alpha channel (its last sample), and its bits per sample (8, 16 or 32; the buffer holds
   floats whatever they are). */
#define QV_FORMAT_MODE(format) (((format) >> 16) & 0xff)
#define QV_FORMAT_ALPHA(format) (((format) >> 8) & 1)
#define QV_FORMAT_BITS(format) ((format) & 0xff)

#define QV_MODE_BITMAP 0
#define QV_MODE_GRAYSCALE 1
#define QV_MODE_INDEXED 2
#define QV_MODE_RGB 3
#define QV_MODE_CMYK 4
#define QV_MODE_MULTICHANNEL 7
#define QV_MODE_DUOTONE 8
#define QV_MODE_LAB 9

extern unsigned char __heap_base;
static uintptr_t qv_top;

QV_EXPORT(qv_abi_version) int32_t qv_abi_version(void) { return 1; }

static const char QV_MANIFEST_TEXT[] = QV_MANIFEST;

/* The manifest's length in the high 32 bits, its offset in the low 32 bits. */
QV_EXPORT(qv_manifest) int64_t qv_manifest(void) {
  return ((int64_t)(sizeof QV_MANIFEST_TEXT - 1) << 32) | (uint32_t)(uintptr_t)QV_MANIFEST_TEXT;
}

/* A block of `size` bytes, 16-byte aligned, above the module's own data; 0 when memory cannot grow
   that far. */
QV_EXPORT(qv_alloc) int32_t qv_alloc(int32_t size) {
  if (!qv_top) qv_top = (uintptr_t)&__heap_base;
  const uint64_t start = (qv_top + 15) & ~(uint64_t)15;
  const uint64_t end = start + (uint32_t)size;
  const uint64_t have = (uint64_t)__builtin_wasm_memory_size(0) * 65536;
  if (end > have && __builtin_wasm_memory_grow(0, (uintptr_t)((end - have + 65535) / 65536)) == (uintptr_t)-1)
    return 0;
  qv_top = (uintptr_t)end;
  return (int32_t)start;
}

/* The filter of one band: `pixels` and `params` are offsets in the module's memory (cast them with
   (uintptr_t) to use them as pointers), `pixels_len` and `params_len` their lengths in bytes. Return
   0 on success; any other value is reported as the plug-in's error code. */
#define QV_FILTER                                                                                      \
  QV_EXPORT(qv_filter)                                                                                 \
  int32_t qv_filter(int32_t pixels, int32_t pixels_len, int32_t width, int32_t height, int32_t channels, \
                    int32_t format, int32_t params, int32_t params_len)

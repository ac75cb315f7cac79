// JPEG XL raw tiles through libjxl, under an allocation budget kept by our own memory manager: a
// small file cannot make the decoder reserve more than the tile can need.
//
// libjxl is opened when the first JPEG XL tile is met, not linked: it brings Highway, Brotli and
// lcms2 along, and Highway measures its timer in a static initialiser, which alone cost a third of
// every start of the program, whatever the run did.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <jxl/decode.h>

#include "plane.hpp"

namespace ostrel::raw::jxl {
namespace {

#define OSTREL_LIBJXL_ENTRY_POINTS(X) \
  X(JxlDecoderCreate)                 \
  X(JxlDecoderDestroy)                \
  X(JxlDecoderSetKeepOrientation)     \
  X(JxlDecoderSubscribeEvents)        \
  X(JxlDecoderSetInput)               \
  X(JxlDecoderProcessInput)           \
  X(JxlDecoderGetBasicInfo)           \
  X(JxlDecoderImageOutBufferSize)     \
  X(JxlDecoderSetImageOutBuffer)

struct LibJxl {
#define OSTREL_LIBJXL_POINTER(name) decltype(&::name) name = nullptr;
  OSTREL_LIBJXL_ENTRY_POINTS(OSTREL_LIBJXL_POINTER)
#undef OSTREL_LIBJXL_POINTER
};

std::expected<LibJxl, std::string> open_libjxl(const char* soname) {
  // Never closed: a decoder of another thread may still be running in it.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(fmt::format("{}: {}", soname, why ? why : "unknown"));
  }
  LibJxl lib;
  const char* missing = nullptr;
#define OSTREL_LIBJXL_RESOLVE(name)                                       \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (!lib.name && !missing) missing = #name;
  OSTREL_LIBJXL_ENTRY_POINTS(OSTREL_LIBJXL_RESOLVE)
#undef OSTREL_LIBJXL_RESOLVE
  if (missing) return std::unexpected(fmt::format("{} has no {}", soname, missing));
  return lib;
}

struct Budget {
  std::uint64_t limit;
  std::atomic<std::uint64_t> used{0};
  std::atomic<bool> refused{false};
};

// Each block carries its size in front, so that freeing gives the budget back.
constexpr std::size_t HEADER = 16;

void* take(void* opaque, std::size_t size) {
  auto* b = static_cast<Budget*>(opaque);
  const std::uint64_t now = b->used.fetch_add(size) + size;
  if (now > b->limit || size > SIZE_MAX - HEADER) {
    b->used.fetch_sub(size);
    b->refused = true;
    return nullptr;
  }
  auto* p = static_cast<unsigned char*>(std::malloc(size + HEADER));
  if (!p) {
    b->used.fetch_sub(size);
    b->refused = true;
    return nullptr;
  }
  std::memcpy(p, &size, sizeof size);
  return p + HEADER;
}

void give(void* opaque, void* address) {
  if (!address) return;
  auto* p = static_cast<unsigned char*>(address) - HEADER;
  std::size_t size;
  std::memcpy(&size, p, sizeof size);
  static_cast<Budget*>(opaque)->used.fetch_sub(size);
  std::free(p);
}

struct Decoder {
  const LibJxl& lib;
  JxlDecoder* d;
  Decoder(const LibJxl& l, const JxlMemoryManager* m) : lib(l), d(lib.JxlDecoderCreate(m)) {}
  ~Decoder() {
    if (d) lib.JxlDecoderDestroy(d);
  }
};

// The library the headers we build against belong to, opened once per process on the first tile.
const std::expected<LibJxl, std::string>& libjxl() {
  static const std::expected<LibJxl, std::string> loaded = open_libjxl(OSTREL_LIBJXL_SONAME);
  return loaded;
}

}  // namespace

std::expected<void, std::string> load(const char* soname) {
  const auto loaded = soname ? open_libjxl(soname) : libjxl();
  if (!loaded)
    return std::unexpected(
        fmt::format("JPEG XL tiles need libjxl, which could not be loaded: {}", loaded.error()));
  return {};
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t budget,
                                         std::uint64_t want_width, std::uint64_t want_height) {
  const auto& loaded = libjxl();
  if (!loaded) return std::unexpected(load().error());
  const LibJxl& lib = *loaded;
  Budget b{budget};
  JxlMemoryManager manager{&b, take, give};
  Decoder dec(lib, &manager);
  auto failed = [&](const char* text) -> std::unexpected<std::string> {
    return std::unexpected(std::string(b.refused ? "the decoder needs more memory than the tile allows" : text));
  };
  if (!dec.d) return failed("the decoder could not be made");
  // The tile is rendered as stored: a turned image keeps its stored size and is refused.
  if (lib.JxlDecoderSetKeepOrientation(dec.d, JXL_TRUE) != JXL_DEC_SUCCESS ||
      lib.JxlDecoderSubscribeEvents(dec.d, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      lib.JxlDecoderSetInput(dec.d, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
    return failed("the decoder could not be set up");
  // The input stays open, so that data ending early shows as a request for more.
  Image image;
  bool have_info = false;
  JxlPixelFormat format{1, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
  while (true) {
    const JxlDecoderStatus status = lib.JxlDecoderProcessInput(dec.d);
    switch (status) {
      case JXL_DEC_ERROR:
        return failed("the data does not decode");
      case JXL_DEC_NEED_MORE_INPUT:
        return failed(have_info ? "the data ends before the image" : "reader ended before parsing image header");
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (lib.JxlDecoderGetBasicInfo(dec.d, &info) != JXL_DEC_SUCCESS)
          return failed("the data does not decode");
        have_info = true;
        image.stored_width = info.xsize;
        image.stored_height = info.ysize;
        const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
        image.width = turned ? info.ysize : info.xsize;
        image.height = turned ? info.xsize : info.ysize;
        image.channels = info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0);
        if (image.width != want_width || image.height != want_height) return image;
        format.num_channels = image.channels;
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        if (lib.JxlDecoderImageOutBufferSize(dec.d, &format, &size) != JXL_DEC_SUCCESS)
          return failed("the data does not decode");
        if (size > budget) return failed("the decoder needs more memory than the tile allows");
        image.samples.assign(size / 2, 0);
        if (lib.JxlDecoderSetImageOutBuffer(dec.d, &format, image.samples.data(), image.samples.size() * 2) !=
            JXL_DEC_SUCCESS)
          return failed("the data does not decode");
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        // The first frame only.
        return image;
      case JXL_DEC_SUCCESS:
        return failed("the data ends before the image");
      default:
        break;
    }
  }
}

}  // namespace ostrel::raw::jxl

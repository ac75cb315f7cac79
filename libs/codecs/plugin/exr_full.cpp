// OpenEXR's full reader, for the compressions its core reader cannot undo (B44, B44A, DWAA, DWAB).
// It is a module of its own, opened by the EXR reader the first time a file needs it, so that the
// five libraries behind it are loaded and relocated only by the runs that read such a file. It links
// none of the program's libraries (they are static and would be copied into it): everything crosses
// the border as plain C values, and the library's exceptions end here as an error text.

#include <Iex.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfThreading.h>
#include <ImfTiledInputPart.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

#include "exr_full.h"

namespace {

class MemoryStream final : public Imf::IStream {
 public:
  MemoryStream(const std::uint8_t* bytes, std::uint64_t size)
      : Imf::IStream("memory"), bytes_(bytes), size_(size) {}
  bool isMemoryMapped() const override { return true; }
  bool read(char c[], int n) override {
    if (n < 0 || size_ - pos_ < std::uint64_t(n) || pos_ > size_) {
      throw IEX_NAMESPACE::InputExc("reference to missing bytes");
    }
    std::memcpy(c, bytes_ + pos_, std::size_t(n));
    pos_ += std::uint64_t(n);
    return pos_ < size_;
  }
  char* readMemoryMapped(int n) override {
    if (n < 0 || pos_ > size_ || size_ - pos_ < std::uint64_t(n)) {
      throw IEX_NAMESPACE::InputExc("reference to missing bytes");
    }
    char* p = const_cast<char*>(reinterpret_cast<const char*>(bytes_ + pos_));
    pos_ += std::uint64_t(n);
    return p;
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }
  void clear() override {}

 private:
  const std::uint8_t* bytes_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

void set_error(char* error, std::size_t capacity, const char* text) {
  if (capacity == 0) return;
  const std::size_t n = std::min(std::strlen(text), capacity - 1);
  std::memcpy(error, text, n);
  error[n] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ostrel_exr_full_decode(
    const OstrelExrFullRequest* request, char* error, size_t error_capacity) {
  try {
    // The library's pool is process-wide: sized once, by the first call.
    static std::once_flag pool_sized;
    std::call_once(pool_sized, [&] { Imf::setGlobalThreadCount(request->threads); });
    MemoryStream stream(request->bytes, request->size);
    Imf::MultiPartInputFile file(stream, request->threads);
    const Imf::Header& header = file.header(static_cast<int>(request->part));
    const IMATH_NAMESPACE::Box2i dw = header.dataWindow();
    const std::size_t bps = request->half ? 2 : 4;
    const std::size_t pixel = request->channel_count * bps, line = std::size_t(request->width) * pixel;
    Imf::FrameBuffer fb;
    for (std::size_t j = 0; j < request->channel_count; ++j) {
      fb.insert(request->channel_names[j], Imf::Slice::Make(request->half ? Imf::HALF : Imf::FLOAT,
                                                            request->buffer + j * bps, dw, pixel, line));
    }
    if (header.hasTileDescription()) {
      Imf::TiledInputPart in(file, static_cast<int>(request->part));
      in.setFrameBuffer(fb);
      in.readTiles(0, in.numXTiles(0) - 1, 0, in.numYTiles(0) - 1, 0, 0);
    } else {
      Imf::InputPart in(file, static_cast<int>(request->part));
      in.setFrameBuffer(fb);
      in.readPixels(dw.min.y, dw.min.y + static_cast<int>(request->height) - 1);
    }
  } catch (const std::exception& e) {
    set_error(error, error_capacity, e.what());
    return 0;
  } catch (...) {
    set_error(error, error_capacity, "unknown failure");
    return 0;
  }
  return 1;
}

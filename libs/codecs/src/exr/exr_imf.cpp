// Parts whose compression the library's core reader cannot undo (B44, B44A, DWAA, DWAB) are read
// through the library's full reader instead, into the same interleaved buffer.

#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfThreading.h>
#include <ImfTiledInputPart.h>
#include <Iex.h>

#include <cstring>

#include "exr/exr_imf.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs::exr {
namespace {

class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool isMemoryMapped() const override { return true; }
  bool read(char c[], int n) override {
    if (n < 0 || bytes_.size() - pos_ < std::uint64_t(n) || pos_ > bytes_.size()) {
      throw IEX_NAMESPACE::InputExc("reference to missing bytes");
    }
    std::memcpy(c, bytes_.data() + pos_, std::size_t(n));
    pos_ += std::uint64_t(n);
    return pos_ < bytes_.size();
  }
  char* readMemoryMapped(int n) override {
    if (n < 0 || pos_ > bytes_.size() || bytes_.size() - pos_ < std::uint64_t(n)) {
      throw IEX_NAMESPACE::InputExc("reference to missing bytes");
    }
    char* p = const_cast<char*>(reinterpret_cast<const char*>(bytes_.data() + pos_));
    pos_ += std::uint64_t(n);
    return p;
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }
  void clear() override {}

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

int library_threads() {
  static const int threads = [] {
    const int n = static_cast<int>(std::min<std::size_t>(base::worker_count(), 64));
    Imf::setGlobalThreadCount(n);
    return n;
  }();
  return threads;
}

}  // namespace

bool needs_full_reader(int compression) { return compression >= 6 && compression <= 9; }

std::expected<void, CodecError> imf_decode(std::span<const std::uint8_t> bytes, std::size_t part,
                                           std::span<const std::string> raw_names, SampleType sample,
                                           std::uint8_t* buffer, std::uint32_t width, std::uint32_t height) {
  try {
    MemoryStream stream(bytes);
    Imf::MultiPartInputFile file(stream, library_threads());
    const Imf::Header& header = file.header(static_cast<int>(part));
    const IMATH_NAMESPACE::Box2i dw = header.dataWindow();
    const std::size_t bps = sample == SampleType::F16 ? 2 : 4;
    const std::size_t pixel = raw_names.size() * bps, line = std::size_t(width) * pixel;
    Imf::FrameBuffer fb;
    for (std::size_t j = 0; j < raw_names.size(); ++j) {
      fb.insert(raw_names[j], Imf::Slice::Make(sample == SampleType::F16 ? Imf::HALF : Imf::FLOAT,
                                               buffer + j * bps, dw, pixel, line));
    }
    if (header.hasTileDescription()) {
      Imf::TiledInputPart in(file, static_cast<int>(part));
      in.setFrameBuffer(fb);
      in.readTiles(0, in.numXTiles(0) - 1, 0, in.numYTiles(0) - 1, 0, 0);
    } else {
      Imf::InputPart in(file, static_cast<int>(part));
      in.setFrameBuffer(fb);
      in.readPixels(dw.min.y, dw.min.y + static_cast<int>(height) - 1);
    }
  } catch (const std::exception& e) {
    return std::unexpected(CodecError::malformed(Format::OpenExr, std::string("invalid: ") + e.what()));
  }
  return {};
}

}  // namespace ostrel::codecs::exr

// The OpenRaster reader on arbitrary archives, and on arbitrary stack.xml text inside an archive
// that holds two small layer images; what opens with a small canvas is saved again as OpenRaster,
// so the writer sees every tree the reader can make.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/codecs/encode.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/ora.hpp"

namespace {

std::vector<std::uint8_t> png(ostrel::codecs::SampleType sample) {
  std::vector<float> samples(3 * 2 * 4, 0.5f);
  auto image =
      ostrel::codecs::Image::from_normalized(3, 2, ostrel::codecs::ChannelLayout::Rgba, sample, samples);
  return *ostrel::codecs::encode(*image, ostrel::codecs::Format::Png, {});
}

std::span<const std::uint8_t> text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> archive;
  if (data[0] % 2 == 0) {
    archive.assign(rest.begin(), rest.end());
  } else {
    static const std::vector<std::uint8_t> a = png(ostrel::codecs::SampleType::U8);
    static const std::vector<std::uint8_t> b = png(ostrel::codecs::SampleType::U16);
    ostrel::format::zip::ZipWriter zip;
    (void)zip.add("mimetype", text("image/openraster"));
    (void)zip.add("stack.xml", rest);
    (void)zip.add("a.png", a);
    (void)zip.add("b.png", b);
    archive = *std::move(zip).finish();
  }
  auto opened = ostrel::io::import_with_svg_group_depth_and_interrupt("x.ora", archive, 100, {});
  if (!opened) return 0;
  const auto& d = opened->document;
  (void)ostrel::io::ora::losses(d);
  if (std::uint64_t{d.size.width} * d.size.height <= (1u << 16))
    (void)ostrel::io::export_with(d, "x.ora", {}, {});
  return 0;
}

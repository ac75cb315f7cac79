// The layered TIFF's layer data on arbitrary bytes: read where it lies it is the value the copying
// read gives (the same error, or the same blocks, records and warnings, with channels that check
// as the copies do), and a small TIFF page carrying it opens as a document or is refused, with and
// without its layers' pixels, under a small budget. The first byte picks the road and the form.

#include <cstdint>
#include <span>
#include <string>

#include "ostrel/base/panic.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/tiff.hpp"

using namespace ostrel;
using psd::Bytes;
using psd::ByteView;

namespace {

void same(bool equal, const char* what) {
  if (!equal) throw base::Panic(std::string("the in-place read of layer data differs: ") + what);
}

psd::LayerRecord without_data(psd::LayerRecord r) {
  for (auto& [id, ch] : r.channels) ch = psd::ChannelData{ch.compression};
  return r;
}

void read_in_place(const Bytes& tag) {
  auto copied = psd::tiff::ImageSourceData::from_bytes(tag);
  auto placed = psd::tiff::ImageSourceData::from_bytes_in_place(tag);
  same(copied.has_value() == placed.has_value(), "one read fails");
  if (!copied) {
    same(copied.error().message() == placed.error().message(), "the error");
    return;
  }
  const auto& a = copied->value;
  const auto& b = placed->value;
  same(copied->warnings == placed->warnings, "the warnings");
  same(a.blocks == b.blocks && a.tail == b.tail && a.layer_mask == b.layer_mask, "the blocks");
  same(a.layer_key == b.layer_key && a.psb == b.psb && a.little_endian == b.little_endian, "the form");
  same(a.layer_info.has_value() == b.layer_info.has_value(), "the layers");
  if (!a.layer_info) return;
  same(a.layer_info->tail == b.layer_info->tail && a.layer_info->merged_alpha == b.layer_info->merged_alpha,
       "the layers' tail");
  same(a.layer_info->records.size() == b.layer_info->records.size(), "the record count");
  const std::uint16_t depth = a.layer_key == psd::code("Lr16") ? 16 : a.layer_key == psd::code("Lr32") ? 32 : 8;
  for (std::size_t i = 0; i < a.layer_info->records.size(); ++i) {
    const psd::LayerRecord& ra = a.layer_info->records[i];
    const psd::LayerRecord& rb = b.layer_info->records[i];
    same(without_data(ra) == without_data(rb), "a record");
    const std::int64_t area = (std::int64_t{ra.rect.right} - ra.rect.left) * (std::int64_t{ra.rect.bottom} - ra.rect.top);
    if (area > (1 << 20)) continue;
    for (const auto& [id, ch] : ra.channels) {
      const auto want = ra.check_channel(id, depth, a.psb);
      const auto got = rb.check_channel(id, depth, b.psb);
      same(want.has_value() == got.has_value() && (want || want.error().message() == got.error().message()),
           "a channel");
    }
  }
}

void open_page(const Bytes& tag) {
  codecs::Image page;
  page.width = 24;
  page.height = 20;
  page.layout = codecs::ChannelLayout::Rgba;
  page.sample = codecs::SampleType::U8;
  page.pixels.assign(std::size_t{24} * 20 * 4, 0x80);
  page.metadata.image_source_data = tag;
  auto tiff = codecs::encode(page, codecs::Format::Tiff, {});
  if (!tiff) return;
  for (const bool pixels : {true, false}) {
    io::ExportCallbacks callbacks;
    callbacks.layers_budget = std::uint64_t{64} << 20;
    callbacks.decode_budget = std::uint64_t{64} << 20;
    callbacks.layer_pixels = pixels;
    callbacks.layer_content_bounds = !pixels;
    (void)io::import_with_svg_group_depth_and_interrupt("page.tif", *tiff, 100, callbacks);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* magics[] = {"Adobe Photoshop Document Data Block", "Adobe Photoshop Document Data V0002"};
  const char* magic = magics[data[0] & 1];
  Bytes tag(magic, magic + 36);
  tag.insert(tag.end(), data + 1, data + size);
  if (data[0] & 2) {
    open_page(tag);
  } else {
    read_in_place(tag);
  }
  return 0;
}

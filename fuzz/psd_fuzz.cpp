// Whole PSD and PSB files on arbitrary bytes: reading never crashes and stays within its memory
// bounds, and a file that was read writes out, reads back and writes out the same bytes again.

#include <cstdint>
#include <span>
#include <string>

#include "ostrel/base/panic.hpp"
#include "ostrel/psd/file.hpp"

using namespace ostrel;

namespace {

void exercise(const psd::PsdFile& f) {
  (void)f.layer_tree_max_depth(100);
  (void)f.unreadable_layer_block();
  (void)f.merged_has_alpha();
  (void)f.composite_rgba8();
  for (const auto& r : f.resources) (void)r.parsed();
  for (const auto& b : f.global_blocks) (void)b.parsed();
  if (!f.layer_info) return;
  for (const auto& rec : f.layer_info->records) {
    (void)rec.display_name();
    (void)rec.section_type();
    for (const auto& b : rec.blocks) (void)b.parsed();
    (void)rec.decode_channels(f.header.depth, f.header.psb);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto read = psd::PsdFile::from_bytes_and_merged_recovering(
      bytes, [](const psd::PsdFile&) { return true; }, [](const psd::PsdFile&) { return true; });
  if (!read) return 0;
  exercise(read->file);
  auto written = read->file.to_bytes();
  if (!written) return 0;
  // Read back the way it was read, so that a retained damaged merged image is retained again.
  auto again = psd::PsdFile::from_bytes_and_merged_recovering(
      *written, [](const psd::PsdFile&) { return false; }, [](const psd::PsdFile&) { return true; });
  if (!again) throw base::Panic("a written PSD does not read back: " + again.error().message());
  if (again->file.layer_info.has_value() != read->file.layer_info.has_value()) {
    throw base::Panic("a written PSD reads back with different layers");
  }
  auto twice = again->file.to_bytes();
  if (!twice || *twice != *written) throw base::Panic("a written PSD does not write back the same bytes");
  return 0;
}

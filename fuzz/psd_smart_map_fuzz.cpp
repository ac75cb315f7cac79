// The smart-object mappers on arbitrary bytes: the bytes as a smart-object block, a placed-layer
// record, a linked-file block, a filter-effects block and one filter item. Reading never crashes;
// a smart-filter stack read from a block writes a descriptor whose filters read back, stable from
// the second writing on, and every record written reads back with the placement it was written with.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/base/panic.hpp"
#include "ostrel/io/psd_linked.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/filter_effects.hpp"
#include "psd/smart_filters.hpp"
#include "psd/smart_place.hpp"

using namespace ostrel;
using namespace ostrel::io;
using psd::ByteView;

namespace {

bool finite(const geom::Affine& a) {
  for (double v : a.m)
    if (!std::isfinite(v)) return false;
  return true;
}

// A written stack reads back with its switches and every filter that had a Photoshop form; what
// the writer fills in (default colours of a gallery item) may be new the first time, so from the
// second writing on the filters must come back unchanged.
smart_map::FilterStack written_back(const smart_map::FilterStack& stack) {
  std::vector<std::string> warnings;
  const auto back = smart_map::filter_stack(smart_map::filter_fx(stack, "L", warnings));
  if (back.enabled != stack.enabled || back.mask_enabled != stack.mask_enabled ||
      back.mask_linked != stack.mask_linked)
    throw base::Panic("the filter stack's switches changed on the way back");
  if (back.filters.size() + warnings.size() != stack.filters.size())
    throw base::Panic("a smart filter was lost without a warning");
  return back;
}

void stack_round_trip(const smart_map::FilterStack& stack) {
  const auto once = written_back(stack);
  const auto twice = written_back(once);
  if (twice.filters != once.filters) {
    std::string what = "a smart filter changed on the way back:";
    for (std::size_t i = 0; i < std::min(once.filters.size(), twice.filters.size()); ++i)
      if (!(once.filters[i] == twice.filters[i]))
        what += " " + once.filters[i].command + " " + once.filters[i].params.get().dump() + " became " +
                twice.filters[i].command + " " + twice.filters[i].params.get().dump();
    throw base::Panic(what);
  }
}

void placement(ByteView data) {
  for (const char* key : {"SoLd", "SoLE"}) {
    (void)blocks::parse_smart(key, data);
    (void)blocks::parse_smart_perspective(key, data);
    (void)blocks::parse_placed_warp(key, data);
  }
  const auto rec = blocks::plld_record(data);
  const auto warp = blocks::parse_plld_warp(data);
  if (rec) (void)blocks::plld_transform(rec->quad, std::nullopt, warp.warp);
  const auto placed = smart_map::parse_sold(data);
  if (!placed) return;
  (void)smart_map::stored_size(placed->descriptor);
  if (placed->filters) stack_round_trip(*placed->filters);
  smart_map::PlacedInfo info;
  info.id = placed->id;
  info.placed = placed->placed;
  info.transform = placed->transform;
  info.size = smart_map::stored_size(placed->descriptor).value_or(std::pair{1.0, 1.0});
  info.warp = blocks::parse_placed_warp("SoLd", data);
  std::vector<std::string> warnings;
  const auto sold = smart_map::sold_bytes(&placed->descriptor, info, warnings);
  const auto again = smart_map::parse_sold(sold);
  if (!again) throw base::Panic("a written smart-object block does not read back");
  if (again->placed != info.placed) throw base::Panic("the placed-layer id changed on the way back");
  const auto plld = smart_map::plld_bytes(info, warnings);
  if (!blocks::plld_record(plld)) throw base::Panic("a written placed-layer record does not read back");
  if (finite(info.transform) && std::isfinite(info.size.first) && std::isfinite(info.size.second) &&
      info.size.first > 0 && info.size.second > 0 && !info.warp) {
    const auto fresh = smart_map::parse_sold(smart_map::sold_bytes(nullptr, info, warnings));
    if (!fresh || fresh->id != info.id) throw base::Panic("a fresh smart-object block does not read back");
  }
}

void linked_files(ByteView data) {
  (void)linked::parse_linked_files(data);
  (void)linked::split_items(data);
  const std::vector<doc::PsdBlock> blocks{
      doc::PsdBlock{psd::code("lnk2"), doc::share_bytes(psd::Bytes(data.begin(), data.end()))}};
  for (const std::string& id : linked::block_uuids(data)) {
    (void)linked::embedded_file_name(blocks, id);
    (void)linked::source_size_in_blocks(blocks, id);
  }
  const auto rebuilt = linked::rebuild_block(
      data, [](const std::string& id) { return id.size() % 2 == 0; }, nullptr);
  if (rebuilt && rebuilt->size() > data.size()) throw base::Panic("a rebuilt block without new files grew");
  (void)linked::select_items(data, [](const std::string& id) { return !id.empty() && id[0] < 'm'; });
  (void)linked::source_size_probe(data);
}

void caches(ByteView data) {
  auto fx = psd::filter_effects::FilterEffects::parse(data);
  if (!fx) return;
  const color::PixelFormat rgb{color::ColorMode::Rgb, color::SampleType::U8, true};
  for (const auto& item : fx->items) {
    (void)smart_map::unfiltered_from_item(item, rgb);
    (void)smart_map::mask_from_item(item, color::SampleType::U8, {});
  }
}

void filter_item(ByteView data) {
  auto d = psd::descriptor::Descriptor::from_bytes(data);
  if (!d) return;
  smart_map::FilterStack stack;
  stack.filters.push_back(smart_map::filter_from_item(*d));
  stack_round_trip(stack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const ByteView data(bytes + 1, size - 1);
  switch (bytes[0] % 5) {
    case 0:
      placement(data);
      break;
    case 1:
      linked_files(data);
      break;
    case 2:
      caches(data);
      break;
    case 3:
      filter_item(data);
      break;
    default: {
      // A placed-layer record and a smart-object block built around the bytes.
      psd::Bytes sold{'s', 'o', 'L', 'D', 0, 0, 0, 4, 0, 0, 0, 16};
      sold.insert(sold.end(), data.begin(), data.end());
      placement(sold);
    }
  }
  return 0;
}

// The PSD layer-block mappers on arbitrary bytes: the bytes as one descriptor handed to the colour,
// gradient, pattern, fill and effect readers, and as the data of fill, layer-style and legacy
// effects blocks. Reading never crashes, and whatever was read writes a block that reads again.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "psd/blocks.hpp"
#include "psd/effects_map.hpp"
#include "psd/fill_blocks.hpp"

using namespace ostrel;
using psd::ByteView;

namespace {

// Whichever reader produced the effects, they are written through write_lfx2 and read by
// parse_lfx2, so a legacy block is checked in the newer form too. An input the reader refused
// passes without a check.
void check_effects(const std::optional<std::pair<bool, std::vector<doc::effects::Effect>>>& parsed) {
  if (!parsed) return;
  std::vector<std::string> warnings;
  const psd::Bytes written = io::effects_map::write_lfx2(parsed->first, parsed->second, warnings);
  const auto back = io::effects_map::parse_lfx2(written);
  if (!back) throw base::Panic("a written layer style does not read back");
  if (back->first != parsed->first) throw base::Panic("the style's switch changed on the way back");
  // Only growth is an error: three effects may come back as two, but not as four. The warnings
  // gathered by the writer are not looked at.
  if (back->second.size() > parsed->second.size()) throw base::Panic("effects appeared on the way back");
}

// The writer picks the block key from the fill itself, so the way back uses written_key and the
// key the fill was read under plays no part.
void check_fill(std::string_view key, const std::optional<doc::Fill>& fill) {
  if (!fill) return;
  const auto [written_key, d] = io::blocks::fill_to_desc(*fill);
  const auto back = io::blocks::parse_fill(written_key, io::blocks::fill_block_data(d));
  if (!back) throw base::Panic("a written fill does not read back");
  // Compares just which alternative the variant holds; colours, stops and placement may differ
  // unnoticed.
  if (back->variant().index() != fill->variant().index()) throw base::Panic("a fill changed its kind");
  (void)key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  if (auto d = psd::descriptor::Descriptor::from_bytes(in)) {
    const io::blocks::Items items(d->items);
    (void)io::blocks::color_from_desc(*d);
    (void)io::blocks::gradient_stops_raw(items);
    (void)io::blocks::gradient_desc_with(io::blocks::gradient_stops_raw(items).stops, {}, {});
    (void)io::blocks::pattern_ref(items);
    (void)io::blocks::pattern_placement(items);
    // The same descriptor is tried under each key, since the key, not the descriptor, tells the
    // reader which kind of fill to expect.
    for (std::string_view key : {"SoCo", "GdFl", "PtFl"}) check_fill(key, io::blocks::fill_from_desc(key, *d));
    for (std::string_view key : {"DrSh", "IrSh", "OrGl", "IrGl", "ebbl", "ChFX", "SoFi", "GrFl", "patternFill", "FrFX"})
      if (auto e = io::effects_map::parse_one(key, *d)) (void)io::effects_map::write_one(*e);
  }
  // Here the input is the whole block data, so this runs even when the bytes were no descriptor
  // above.
  for (std::string_view key : {"SoCo", "GdFl", "PtFl"}) check_fill(key, io::blocks::parse_fill(key, in));
  check_effects(io::effects_map::parse_lfx2(in));
  (void)io::effects_map::effects_enabled(in);
  check_effects(io::effects_map::parse_lrfx(in));
  return 0;
}

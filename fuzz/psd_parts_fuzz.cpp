// The PSD part readers that take bytes on their own (action descriptors, the byte-order
// transcoder of TIFF layer data and resources, TIFF layer data, metadata settings, smart-filter
// caches, slices) on arbitrary bytes: reading never crashes, a conversion keeps every size it does
// not drop, and what was read writes back stably.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/filter_effects.hpp"
#include "ostrel/psd/metadata.hpp"
#include "ostrel/psd/slices.hpp"
#include "ostrel/psd/tiff.hpp"
#include "ostrel/psd/tiff_transcode.hpp"

using namespace ostrel;
using psd::Bytes;
using psd::ByteView;

namespace {

// The first writing is compared with the second, never with the input, which may hold the same
// descriptor in other bytes.
void descriptors(ByteView in) {
  if (auto d = psd::descriptor::Descriptor::from_bytes(in)) {
    const Bytes once = d->to_bytes();
    auto back = psd::descriptor::Descriptor::from_bytes(once);
    if (!back) throw base::Panic("a written descriptor does not read back: " + back.error().message());
    if (back->to_bytes() != once) throw base::Panic("a descriptor writes differently the second time");
  }
  (void)psd::descriptor::VersionedDescriptor::parse_prefix(in);
}

// Converts to the opposite byte order, then feeds the result back the other way and runs the input
// with equal orders on both sides; those last two only have to return.
void transcode(ByteView in, bool psb, bool le_in) {
  auto t = psd::tiff::transcode::transcode_blocks(in, psb, le_in, !le_in);
  if (!t) return;
  // Data may be dropped only with a warning, so without one the sizes must match; with one the
  // result may be shorter, but never longer.
  if (t->warnings.empty() && t->bytes.size() != in.size()) throw base::Panic("a conversion changed the size");
  if (t->bytes.size() > in.size()) throw base::Panic("a conversion grew the data");
  (void)psd::tiff::transcode::transcode_blocks(t->bytes, psb, !le_in, le_in);
  (void)psd::tiff::transcode::transcode_blocks(in, psb, le_in, le_in);
}

// Unlike transcode, the size must hold here whatever the conversion reports.
void resources(ByteView in, bool le_in) {
  auto t = psd::tiff::transcode::transcode_resources(in, le_in, !le_in);
  if (t && t->bytes.size() != in.size()) throw base::Panic("a resource conversion changed the size");
  (void)psd::tiff::resources_from_bytes(in);
}

void image_source(ByteView in, bool psb) {
  static const char* magics[] = {"Adobe Photoshop Document Data Block", "Adobe Photoshop Document Data V0002"};
  // Each magic has 35 characters, so 36 copies its terminating zero as well. Changing a string's
  // length means changing this count.
  Bytes tag(magics[psb ? 1 : 0], magics[psb ? 1 : 0] + 36);
  tag.insert(tag.end(), in.begin(), in.end());
  auto d = psd::tiff::ImageSourceData::from_bytes(tag);
  if (!d) return;
  // What was read is written in both byte orders, whichever one it came in; a writing that fails
  // is skipped.
  for (bool le : {false, true}) {
    if (auto w = d->value.to_bytes(le)) (void)psd::tiff::ImageSourceData::from_bytes(w->value);
  }
}

// The same bytes go to three independent readers. Settings must come back equal, while filter
// effects and slices are compared by count alone.
void small_parts(ByteView in) {
  if (auto items = psd::metadata::parse_shmd(in)) {
    auto back = psd::metadata::parse_shmd(psd::metadata::write_shmd(*items));
    if (!back || *back != *items) throw base::Panic("metadata settings do not read back");
  }
  if (auto fx = psd::filter_effects::FilterEffects::parse(in)) {
    const Bytes once = fx->to_bytes();
    auto back = psd::filter_effects::FilterEffects::parse(once);
    if (!back || back->items.size() != fx->items.size()) throw base::Panic("filter effects do not read back");
    // Walks the items read back, so the decoders run on what the writer produced.
    for (const auto& item : back->items) {
      (void)item.decoded_mask();
      for (const auto& ch : item.channels) {
        // Sides are widened to 64 bits before subtracting: edges of -2000000000 and 2000000000
        // give 4000000000, which is refused instead of overflowing. Sides of 0 to 4096 pass, and
        // an absent channel is skipped first.
        if (ch && item.rect.right - std::int64_t{item.rect.left} <= 4096 && item.rect.bottom - std::int64_t{item.rect.top} <= 4096 &&
            item.rect.right >= item.rect.left && item.rect.bottom >= item.rect.top) {
          (void)ch->decode(item.rect.right - std::int64_t{item.rect.left}, item.rect.bottom - std::int64_t{item.rect.top}, 8);
        }
      }
    }
  }
  if (auto s = psd::slices::SlicesResource::from_bytes(in)) {
    auto back = psd::slices::SlicesResource::from_bytes(s->to_bytes());
    if (!back || back->slices.size() != s->slices.size()) throw base::Panic("slices do not read back");
  }
}

}  // namespace

// The first byte steers the run and the rest is the input: its remainder by 6 picks the reader,
// bits 8 and 16 set the flags. Mode 25 gives 25 % 6 = 1, transcode, with both psb and le_in true.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const ByteView in(data + 1, size - 1);
  switch (mode % 6) {
    case 0: descriptors(in); break;
    case 1: transcode(in, mode & 8, mode & 16); break;
    case 2: resources(in, mode & 8); break;
    case 3: image_source(in, mode & 8); break;
    case 4: small_parts(in); break;
    default: {
      // The walk over a lone block whose key the byte after the mode picks from the known layouts.
      static const char* keys[] = {"Layr", "Lr16", "shmd", "FEid", "lnk2", "Patt", "Anno", "curv",
                                   "grdm", "lrFX", "TySh", "PlLd", "levl", "vmsk", "SoLd", "zzzz"};
      // The key byte must exist before in[0] is read; a block with no data after it is fine.
      if (in.size() < 1) return 0;
      // Signature, key and length are all laid out in little-endian order, to match the le_in =
      // true passed below. The signature is 8BIM reversed, and the key Layr is stored as ryaL.
      Bytes block = {'M', 'I', 'B', '8'};
      const char* k = keys[in[0] % 16];
      for (int i = 3; i >= 0; --i) block.push_back(static_cast<std::uint8_t>(k[i]));
      // Leaves out the key byte, so the length covers exactly the data appended: 301 bytes left
      // give 300, stored as 2C 01 00 00.
      const std::uint32_t len = static_cast<std::uint32_t>(in.size() - 1);
      for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
      block.insert(block.end(), in.begin() + 1, in.end());
      transcode(block, mode & 8, true);
    }
  }
  return 0;
}

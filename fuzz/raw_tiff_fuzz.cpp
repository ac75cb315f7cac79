// The camera raw structure reader and identification on arbitrary bytes: every directory walked,
// every entry's value read as numbers and bytes, the texts and number lists of a few tags, and
// nothing read outside the bytes.
#include <cstdint>
#include <span>

#include "ostrel/raw/identify.hpp"
#include "ostrel/raw/tiff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)ostrel::raw::identify(bytes);
  const auto t = ostrel::raw::tiff::Tiff::parse(bytes);
  if (!t) return 0;
  for (const auto& ifd : t->all_ifds()) {
    for (const auto& e : ifd.entries) {
      (void)t->uint(e, 0);
      (void)t->uints(e);
      (void)t->float_at(e, e.count > 0 ? e.count - 1 : 0);
      (void)t->raw(e);
    }
    for (std::uint16_t tag : {271, 272, 282, 50706}) {
      (void)t->tag_floats(ifd, tag);
      (void)t->tag_ascii(ifd, tag);
    }
  }
  return 0;
}

// Whole-bundle loading on arbitrary bytes: a load either gives a document or an error, never a
// crash, and stays within the small budgets given here however large the sizes the bytes declare.
// The same bytes passed over band by band must agree with the whole load: loaded both ways, or
// refused both ways with the same message.

#include <cstdint>
#include <span>
#include <string>

#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/lazy_bundle.hpp"
#include "ostrel/format/store/sources.hpp"
#include "ostrel/format/zip/zip_reader.hpp"

namespace {

std::string band_pass(std::span<const std::uint8_t> bytes, const ostrel::format::LoadOptions& options) {
  using namespace ostrel::format;
  auto reader = zip::ZipReader::open(bytes);
  if (!reader) return reader.error().message();
  store::ZipSource source(*reader);
  auto lazy = store::LazyBundle::open(source, options);
  if (!lazy) return lazy.error().message();
  const auto& size = (*lazy)->document().size;
  for (std::uint32_t y = 0; y < size.height; y += 256) {
    const ostrel::geom::Rect band{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(size.width),
                                  static_cast<std::int32_t>(std::min(size.height, y + 256))};
    if (auto r = (*lazy)->supply(band); !r) return r.error().message();
    (*lazy)->release(band);
  }
  if (auto r = (*lazy)->finish(); !r) return r.error().message();
  return "loaded";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::format::LoadOptions options;
  options.max_manifest_bytes = 1 << 20;
  options.max_blob_bytes = 1 << 20;
  options.max_total_bytes = 16 << 20;
  options.max_pixels = 1 << 20;
  options.max_side = 4096;
  const std::span<const std::uint8_t> bytes(data, size);
  auto whole = ostrel::format::load_from_bytes_with(bytes, options);
  if (band_pass(bytes, options) != (whole ? std::string("loaded") : whole.error().message())) __builtin_trap();
  return 0;
}

// Native bundles described as info reads them, their tiles a batch at a time and let go: never a
// crash, the whole load's refusal where it refuses, and otherwise every layer's and the selection's
// bounds those of the surfaces the whole load makes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/doc/tree.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/raster/surface.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ostrel::format::LoadOptions options;
  // Tiles that inflate to far more than their bytes stay within the fuzzer's memory.
  options.max_total_bytes = std::uint64_t{64} << 20;
  options.max_pixels = std::uint64_t{1} << 24;
  const auto whole = ostrel::format::load_from_bytes_with(bytes, options);
  int batches = 0;
  const auto described = ostrel::format::describe_from_bytes_with(bytes, options, [&] { ++batches; });
  if (!whole) {
    if (described || described.error().message() != whole.error().message()) std::abort();
    return 0;
  }
  if (!described) std::abort();
  const ostrel::doc::Document& document = described->document;
  for (const auto& [id, bounds] : described->layer_bounds) {
    const auto path = document.path_of(id);
    if (!path) std::abort();
    const ostrel::doc::Layer* layer = ostrel::doc::layer_at(whole->layers, *path);
    if (!layer || !layer->surface() || layer->surface()->content_bounds() != bounds) std::abort();
  }
  if (whole->selection.has_value() != document.selection.has_value()) std::abort();
  if (described->selection_bounds && whole->selection->content_bounds() != *described->selection_bounds)
    std::abort();
  return 0;
}

/*
 * Works out how many bytes a picture will take once decoded and turns a total that does not fit
 * into an out-of-memory error. Callers take a count from the weighing functions and hand it to
 * refusal, which sets it against the budget. The multiplications saturate, so a huge declared size
 * weighs as enormous instead of wrapping round to something small.
 */
#include "weigh/decoded.hpp"

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::io::weigh {

// A partly covered tile counts whole: 300 × 100 pixels at 4 bytes cover 2 × 1 tiles, so 2 × 65,536
// × 4 = 524,288 bytes.
std::uint64_t canvas_tiles(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes) {
  const std::uint64_t positions = base::sat_mul((width + 255) / 256, (height + 255) / 256);
  return base::sat_mul(positions, std::uint64_t{256} * 256 * pixel_bytes);
}

std::uint64_t flat_document_bytes(const codecs::DeclaredImage& image, codecs::Format format) {
  // A Targa's alpha moves into an alpha channel, which like any stores only what it holds, and
  // leaves its layer opaque.
  if (codecs::has_alpha(image.layout) && format != codecs::Format::Tga) return 0;
  const std::uint64_t sample = image.sample == codecs::SampleType::F16 ? 4 : codecs::bytes_per_sample(image.sample);
  // The + 1 is the layer's alpha, stored even though the picture brings none.
  return canvas_tiles(image.width, image.height, (codecs::color_channels(image.layout) + 1) * sample);
}

std::uint64_t decoded_picture_bytes(const codecs::DeclaredImage& image) {
  return base::sat_mul(base::sat_mul(std::uint64_t{image.width}, std::uint64_t{image.height}),
                       std::uint64_t{codecs::bytes_per_pixel(image.layout, image.sample)});
}

std::optional<IoError> refusal(std::string_view what, bool plural, std::uint64_t needed,
                               const ExportCallbacks& callbacks) {
  const std::uint64_t room = callbacks.layers_budget.value_or(raster::allocation_limit());
  // A need exactly equal to the room still passes.
  if (needed <= room) return std::nullopt;
  std::string refused =
      fmt::format("not enough memory to read {}: decoded {} {} MB and the memory budget leaves {} MB", what,
                  plural ? "they take" : "it takes", base::whole_mb(needed), room / 1'048'576);
  if (callbacks.budget_words)
    if (std::optional<std::string> words = callbacks.budget_words(needed)) refused += "; " + *words;
  return IoError::out_of_memory(std::move(refused));
}

}  // namespace ostrel::io::weigh

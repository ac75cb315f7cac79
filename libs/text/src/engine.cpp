#include "ostrel/text/engine.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "ostrel/text/kerning.hpp"
#include "ostrel/text/warm.hpp"

namespace ostrel::text {

namespace {

// The cell outlives every thread that may still be building in it: it is never destroyed.
warm::Warm<SharedEngine>& shared_cell() {
  static auto* cell = new warm::Warm<SharedEngine>();
  return *cell;
}

std::atomic<std::uint8_t> protection_request{0};  // 0 none yet, 1 off, 2 on
std::atomic<bool> protection_worker{false};

bool system_fonts_disabled() {
  return std::getenv("OSTREL_NO_SYSTEM_FONTS") != nullptr;
}

}  // namespace

TextEngine::TextEngine() = default;

TextEngine::TextEngine(SystemFonts) {
  fonts.load_system_fonts();
}

TextEngine TextEngine::with_system_fonts() {
  return TextEngine(SystemFonts{});
}

std::expected<TextEngine::Rendered, ostrel::raster::AllocationError> TextEngine::render(
    const doc::TextLayer& layer, const color::PixelFormat& format, float resolution,
    std::uint64_t byte_limit, const std::optional<geom::Rect>& window) {
  TextLayout layout = layouter.layout(fonts, layer, resolution);
  const auto deform = render::layout_deform(layout, layer);
  const auto& m = layer.transform.m;
  const raster::Affine transform{m[0], m[1], m[2], m[3], m[4], m[5]};
  auto drawn = render::rasterize_warped(layout, transform, format, layer.antialias,
                                        deform ? &*deform : nullptr, byte_limit, window);
  if (!drawn) return std::unexpected(drawn.error());
  return Rendered{std::move(layout), drawn->rect, std::move(drawn->surface)};
}

std::optional<float> TextEngine::pair_kerning(const doc::TextLayer& layer, std::uint64_t byte,
                                              float resolution) {
  return text::pair_kerning(layouter, fonts, layer, byte, resolution);
}

std::unique_ptr<SharedEngine> new_shared() {
  if (system_fonts_disabled()) return std::make_unique<SharedEngine>([] { return TextEngine(); });
  return std::make_unique<SharedEngine>(&TextEngine::with_system_fonts);
}

SharedEngine& shared_engine() {
  return shared_cell().get(&new_shared);
}

SharedEngine* try_shared() {
  return shared_cell().try_get(&new_shared, system_fonts_disabled(), "ostrel-font-scan");
}

void apply_glyph_protection(SharedEngine& shared) {
  std::lock_guard lock(shared.mutex);
  switch (protection_request.load()) {
    case 2:
      shared.engine.fonts.missing_glyph_protection = true;
      break;
    case 1:
      shared.engine.fonts.missing_glyph_protection = false;
      break;
    default:
      break;
  }
}

void set_shared_missing_glyph_protection(bool on) {
  protection_request.store(on ? 2 : 1);
  if (SharedEngine* shared = try_shared()) {
    apply_glyph_protection(*shared);
    return;
  }
  // The scan runs. One worker waits for it and applies whatever the newest request is by then.
  if (protection_worker.exchange(true)) return;
  try {
    std::thread([] {
      // "ostrel-glyph-protection", cut to the 15 bytes Linux keeps of a thread's name.
      pthread_setname_np(pthread_self(), "ostrel-glyph-pr");
      try {
        apply_glyph_protection(shared_engine());
      } catch (...) {
        // A build that failed leaves no engine to apply to; the next request applies itself.
      }
    }).detach();
  } catch (const std::system_error&) {
    protection_worker.store(false);
    apply_glyph_protection(shared_engine());
  }
}

}  // namespace ostrel::text

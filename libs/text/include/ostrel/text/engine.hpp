#pragma once
// The one text engine of the process: the font database (and the layouter beside it), built on first
// use and kept until the process ends, behind one lock that all text work holds. With
// OSTREL_NO_SYSTEM_FONTS set (any value) it holds the built-in faces only; otherwise it also loads
// the system's fonts, which a caller that must not wait can have done on the thread
// "ostrel-font-scan". The missing-glyph protection switch of the type preferences is carried here.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/layouter.hpp"
#include "ostrel/text/render.hpp"

namespace ostrel::text {

class TextEngine {
 public:
  // Built-in faces only.
  TextEngine();
  static TextEngine with_system_fonts();

  // The layer laid out, its ink rectangle in document pixels and its raster in the format's mode
  // and sample type (alpha always added), of the ink inside `window` when one is given; the memory
  // error when the raster would pass `byte_limit` (see render::rasterize_warped).
  struct Rendered {
    TextLayout layout;
    geom::Rect rect;
    ostrel::raster::Surface surface;
  };
  std::expected<Rendered, ostrel::raster::AllocationError> render(
      const doc::TextLayer& layer, const color::PixelFormat& format, float resolution,
      std::uint64_t byte_limit = ostrel::raster::allocation_limit(),
      const std::optional<geom::Rect>& window = std::nullopt);

  // The kerning the layout puts between the character at `byte` and the next one, in thousandths
  // of an em; none at a line break, a line's end or the end of the text.
  std::optional<float> pair_kerning(const doc::TextLayer& layer, std::uint64_t byte, float resolution);

  Layouter layouter;
  FontDb fonts;

 private:
  struct SystemFonts {};
  explicit TextEngine(SystemFonts);
};

struct SharedEngine {
  // The engine is built in place by `make` (it holds caches that are never moved).
  template <class Make>
  explicit SharedEngine(Make&& make) : engine(make()) {}
  std::mutex mutex;  // held for the whole of any text work
  TextEngine engine;
};

// The builder of the shared engine: built-in faces only when OSTREL_NO_SYSTEM_FONTS is set.
std::unique_ptr<SharedEngine> new_shared();
// The shared engine, waiting for (or doing) its build. Lock its mutex for the text work.
SharedEngine& shared_engine();
// The shared engine when it exists or can be made without waiting for the system font scan; starts
// that scan on the first call and answers nothing while it runs.
SharedEngine* try_shared();
// Records the request and applies it to the shared engine now, or as soon as the scan has built it.
// The caller must not hold the engine's lock.
void set_shared_missing_glyph_protection(bool on);
// Copies the last request into the engine's database (locking the engine).
void apply_glyph_protection(SharedEngine& shared);

}  // namespace ostrel::text

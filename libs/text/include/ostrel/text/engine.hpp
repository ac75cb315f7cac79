#pragma once
// The one text engine of the process: the font database (and the layouter beside it), built on first
// use and kept until the process ends, behind one lock that all text work holds. With
// OSTREL_NO_SYSTEM_FONTS set (any value) it holds the built-in faces only; otherwise it also loads
// the system's fonts, which a caller that must not wait can have done on the thread
// "ostrel-font-scan". The missing-glyph protection switch of the type preferences is carried here.

#include <memory>
#include <mutex>

#include "ostrel/text/fonts.hpp"

namespace ostrel::text {

class TextEngine {
 public:
  // Built-in faces only.
  TextEngine();
  static TextEngine with_system_fonts();

  FontDb fonts;
};

struct SharedEngine {
  explicit SharedEngine(TextEngine e) : engine(std::move(e)) {}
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

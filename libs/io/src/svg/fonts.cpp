// The font faces the SVG library lays text out with are the system's, found through fontconfig as
// the library finds them. Counting them once per process is enough to tell a drawing with text that
// there is nothing to draw it with.

#include "library.hpp"
#include "ostrel/io/svg.hpp"

namespace ostrel::io::svg {

const Fonts& fonts() {
  // A function-local static: a second caller waits for the first, later ones read without a lock.
  static const Fonts db = [] {
    Fonts out;
    const auto& loaded = detail::library();
    if (!loaded) return out;
    const detail::Library& lib = *loaded;
    if (!lib.FcInit()) return out;
    FcPattern* pattern = lib.FcPatternCreate();
    FcObjectSet* objects = lib.FcObjectSetBuild(FC_FILE, FC_INDEX, static_cast<char*>(nullptr));
    if (pattern && objects) {
      if (FcFontSet* set = lib.FcFontList(nullptr, pattern, objects)) {
        out.faces = static_cast<std::size_t>(set->nfont);
        lib.FcFontSetDestroy(set);
      }
    }
    if (objects) lib.FcObjectSetDestroy(objects);
    if (pattern) lib.FcPatternDestroy(pattern);
    return out;
  }();
  return db;
}

}  // namespace ostrel::io::svg

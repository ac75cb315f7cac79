// The font faces the SVG library lays text out with are the system's, found through fontconfig as
// the library finds them. Counting them once per process is enough to tell a drawing with text that
// there is nothing to draw it with.

#include <fontconfig/fontconfig.h>

#include "ostrel/io/svg.hpp"

namespace ostrel::io::svg {

const Fonts& fonts() {
  // A function-local static: a second caller waits for the first, later ones read without a lock.
  static const Fonts db = [] {
    Fonts out;
    if (!FcInit()) return out;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, static_cast<char*>(nullptr));
    if (pattern && objects) {
      if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        out.faces = static_cast<std::size_t>(set->nfont);
        FcFontSetDestroy(set);
      }
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    return out;
  }();
  return db;
}

}  // namespace ostrel::io::svg

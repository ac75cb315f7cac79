#pragma once
// The faces text is laid out with: the text library's font database with its built-in faces and
// the system's fonts, built once per process on first need and shared. Glyphs are found family by
// family as the drawing lists them, then in the generic families and the database's fallbacks.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/text/font_file.hpp"
#include "render_tree.hpp"

namespace ostrel::text {
class FontDb;
}

namespace ostrel::io::svg::layout {

// The shared database; built on the first call (a second caller waits for the first).
text::FontDb& database();
// Faces in the shared database.
std::size_t face_count();

struct Font {
  std::vector<std::string> families;  // as the drawing lists them, generic names included
  float weight = 400;
  bool italic = false;
  double size = 12;
};

// One text element's glyph look-ups, holding the database's lock for as long as it lives.
class Shaper {
 public:
  explicit Shaper(text::FontDb& db);
  ~Shaper();
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  // Appends the outline of `ch` with its origin at (x, y) (y down) and gives its advance; nothing
  // when no face has the character.
  std::optional<double> glyph(const Font& font, char32_t ch, double x, double y, tree::PathData& out);

 private:
  struct Sized;
  const Sized* sized(const Font& font, char32_t ch);
  text::FontDb& db_;
  std::unique_lock<std::mutex> lock_;
  std::map<std::pair<std::string, std::size_t>, std::unique_ptr<Sized>> cache_;
};

}  // namespace ostrel::io::svg::layout

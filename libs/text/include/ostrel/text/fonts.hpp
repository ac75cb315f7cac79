#pragma once
// The font database of the text engine: every face it can draw with (the built-in faces, and the
// system's fonts when asked), the generic families, the fallback families that protect against
// missing glyphs, the family and face queries of the type commands and the layout, and the face
// behind a PostScript name. It has no lock of its own: it lives in the shared text engine and is used
// by whoever holds the engine's lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/text/cjk.hpp"
#include "ostrel/text/font_collection.hpp"
#include "ostrel/text/font_data.hpp"

namespace ostrel::text {

struct FaceAxis {
  std::string tag;  // four characters
  float min = 0, def = 0, max = 0;
  bool operator==(const FaceAxis&) const = default;
};

// One face as the database presents it.
struct FaceInfo {
  std::string family;  // the collection's spelling
  std::string style;
  std::optional<std::string> postscript_name;
  std::vector<FaceAxis> axes;
  float weight = 400;
  bool italic = false;
  bool operator==(const FaceInfo&) const = default;
};

// The answer to a PostScript name.
struct ResolvedFont {
  std::string family;
  std::uint16_t weight = 400;
  bool italic = false;
  bool exact = false;  // a face carries the name; otherwise the answer is read from the name itself
  bool operator==(const ResolvedFont&) const = default;
};

class FontDb {
 public:
  // A database holding the built-in faces. It never touches the file system.
  FontDb();
  // A database with no faces at all, for tests that must not depend on real fonts.
  static FontDb empty();

  // Registers every face of the data; the families it added to or created, once each, in byte order.
  std::vector<std::string> register_blob(const FontData& data);
  // Loads the operating system's fonts, once.
  void load_system_fonts();
  // Assigns the generic families still unassigned and rebuilds the fallback families.
  void refresh_generics();

  // Every family name not beginning with ".", sorted by its lower-case form.
  std::vector<std::string> families() const;
  // The faces of a family (letter case ignored), cached per name as passed.
  std::vector<FaceInfo> faces(std::string_view family);
  std::optional<FaceInfo> named_face(std::string_view family, std::string_view style);
  bool has_family(std::string_view family) const { return context_.family_id(family).has_value(); }

  ResolvedFont resolve_postscript(std::string_view name);
  // The exact search of resolve_postscript: families whose spaceless lower-case name begins with
  // `prefix` first; caches the PostScript name of every face it opens.
  std::optional<ResolvedFont> find_exact(std::string_view name, std::string_view prefix);

  FontCollection& context() { return context_; }
  const FontCollection& context() const { return context_; }
  const std::vector<std::string>& fallbacks() const { return fallbacks_; }
  // (family name, face index within the family) to the private family holding only that face; the
  // layout fills and reads it, the database only keeps it.
  std::map<std::pair<std::string, std::size_t>, std::string>& face_families() { return face_families_; }
  bool system_loaded() const { return system_loaded_; }
  const std::map<std::string, std::optional<ResolvedFont>, std::less<>>& postscript_cache() const {
    return postscript_cache_;
  }

  bool missing_glyph_protection = true;

 private:
  struct NoFaces {};
  explicit FontDb(NoFaces) {}
  void faces_added();

  FontCollection context_;
  std::map<std::string, std::optional<ResolvedFont>, std::less<>> postscript_cache_;
  std::vector<std::string> fallbacks_;
  std::map<std::string, std::vector<FaceInfo>, std::less<>> faces_cache_;
  std::map<std::pair<std::string, std::size_t>, std::string> face_families_;
  bool system_loaded_ = false;
};

namespace fonts {

// The stored bytes of a compressed built-in face inflated (a raw deflate stream); empty when the data
// does not inflate or would exceed 16 MiB.
std::vector<std::uint8_t> inflate_font(std::span<const std::uint8_t> stored);
// The system font folders to scan, in order.
std::vector<std::filesystem::path> system_font_dirs();
// Appends the font files (.ttf, .otf, .ttc, .otc, any letter case) found in `folder`, recursing into
// folders up to eight levels below the first.
void collect_font_files(const std::filesystem::path& folder, int depth,
                        std::vector<std::filesystem::path>& out);
// The fallback candidate families in priority order.
std::vector<std::string> fallback_candidates(const cjk::ScriptOrder& order);
// A family, weight and slant read from the structure of a PostScript name; never exact.
ResolvedFont guess_from_postscript(std::string_view name);

}  // namespace fonts
}  // namespace ostrel::text

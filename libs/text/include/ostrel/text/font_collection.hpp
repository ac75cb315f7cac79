#pragma once
// The font collection: families of faces registered from font bytes and files, looked up by name
// ignoring case, and the assignment of families to the CSS generic families. It never looks for the
// operating system's fonts itself; the font database decides what goes in.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/text/font_data.hpp"
#include "ostrel/text/font_file.hpp"

namespace ostrel::text {

enum class GenericFamily : std::uint8_t {
  serif,
  sans_serif,
  monospace,
  cursive,
  fantasy,
  system_ui,
  ui_serif,
  ui_sans_serif,
  ui_monospace,
  ui_rounded,
  emoji,
  math,
  fangsong,
};
inline constexpr int generic_family_count = 13;
// "sans-serif", "ui-monospace" ... as CSS spells them.
std::string_view generic_family_name(GenericFamily generic);

using FamilyId = std::uint32_t;

// One registered face: where its bytes are and what the collection matches it by.
struct FaceRecord {
  FontData data;
  unsigned index = 0;
  float weight = 400;
  FaceStyle style = FaceStyle::normal;
  float stretch = 1;
  std::vector<Axis> axes;
};

struct RegisteredFamily {
  FamilyId id = 0;
  std::string name;
};

class FontCollection {
 public:
  FontCollection();
  ~FontCollection();
  FontCollection(FontCollection&&) noexcept;
  FontCollection& operator=(FontCollection&&) noexcept;

  // Registers every face of the data under its typographic family name (name id 16, else 1); returns
  // the families the data added to or created, once each, in the order met. Data that holds no
  // readable face adds nothing.
  std::vector<RegisteredFamily> register_bytes(const FontData& data);
  // Reads the file and registers it; an unreadable file adds nothing.
  std::vector<RegisteredFamily> register_path(const std::filesystem::path& path);
  // A family of the caller's naming holding exactly the given faces (created or appended to).
  FamilyId register_family(std::string_view name, std::span<const FaceRecord> faces);

  // Letter case ignored (full Unicode case folding).
  std::optional<FamilyId> family_id(std::string_view name) const;
  std::string_view family_name(FamilyId id) const;
  // Every family name in registration order.
  std::vector<std::string> family_names() const;
  std::span<const FaceRecord> faces(FamilyId id) const;
  // The face CSS font matching picks in the family for weight, style and stretch; nothing for a
  // family without faces.
  std::optional<std::size_t> match(FamilyId id, float weight, FaceStyle style, float stretch = 1) const;

  std::span<const FamilyId> generic_families(GenericFamily generic) const;
  void set_generic_families(GenericFamily generic, std::vector<FamilyId> families);

  // The face behind a record, opened once and kept (the collection's cache of loaded faces).
  std::optional<Face> open(const FaceRecord& record) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::text

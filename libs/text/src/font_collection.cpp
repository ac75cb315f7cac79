#include "ostrel/text/font_collection.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <unordered_map>

#include "icu_utf8.hpp"
#include "ostrel/base/mapped_file.hpp"

namespace ostrel::text {

namespace {

constexpr std::array<std::string_view, generic_family_count> kGenericNames = {
    "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
    "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",   "math",    "fangsong"};

std::string fold(std::string_view name) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
  u.foldCase();
  return utf8_of(u);
}

// Font files larger than this are not fonts anyone meant to install (the largest CJK collections are
// well under it); reading them whole would only cost memory.
constexpr std::uintmax_t kMaxFontFile = std::uintmax_t(1) << 30;

}  // namespace

std::string_view generic_family_name(GenericFamily generic) {
  return kGenericNames[std::size_t(generic)];
}

struct CollectionFamily {
  std::string name;
  std::vector<FaceRecord> faces;
};

struct FontCollection::State {
  std::vector<CollectionFamily> families;
  std::unordered_map<std::string, FamilyId> by_name;  // folded name
  std::array<std::vector<FamilyId>, generic_family_count> generics;
  // Opened faces by data address, size and index; the data is held by the records, so an entry's
  // address cannot be reused while the collection lives.
  mutable std::map<std::tuple<const void*, std::size_t, unsigned>, Face> opened;

  FamilyId family_for(std::string_view name) {
    std::string key = fold(name);
    auto it = by_name.find(key);
    if (it != by_name.end()) return it->second;
    FamilyId id = FamilyId(families.size());
    families.push_back({std::string(name), {}});
    by_name.emplace(std::move(key), id);
    return id;
  }
};

FontCollection::FontCollection() : state_(std::make_unique<State>()) {}
FontCollection::~FontCollection() = default;
FontCollection::FontCollection(FontCollection&&) noexcept = default;
FontCollection& FontCollection::operator=(FontCollection&&) noexcept = default;

std::vector<RegisteredFamily> FontCollection::register_bytes(const FontData& data) {
  std::vector<RegisteredFamily> out;
  unsigned count = face_count(data.bytes());
  for (unsigned i = 0; i < count; ++i) {
    auto face = Face::open(data, i);
    if (!face) continue;
    auto name = face->name(NameId::typographic_family);
    if (!name || name->empty()) name = face->name(NameId::family);
    if (!name || name->empty()) continue;
    FamilyId id = state_->family_for(*name);
    state_->families[id].faces.push_back(
        FaceRecord{data, i, face->weight(), face->style(), face->stretch(), face->axes()});
    state_->opened.emplace(std::make_tuple(static_cast<const void*>(data.bytes().data()), data.size(), i),
                           *face);
    if (std::none_of(out.begin(), out.end(), [&](const RegisteredFamily& r) { return r.id == id; }))
      out.push_back({id, state_->families[id].name});
  }
  return out;
}

std::vector<RegisteredFamily> FontCollection::register_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxFontFile) return {};
  // Mapped, a font costs memory only for the pages read: its names when it is registered, and the
  // tables and glyphs of the text drawn with it. A file that shrinks while mapped reads as zeros past
  // its new end, which the font reader takes as damaged tables.
  if (auto mapped = base::MappedFile::open(path.string(), false)) {
    auto owner = std::make_shared<const base::MappedFile>(std::move(*mapped));
    auto families = register_bytes(FontData::held(owner, owner->bytes()));
    // The pages the names were read from are let go (the page cache keeps them): a run that draws
    // with a few of the system's fonts holds the pages of those, not of every font it looked at.
    owner->drop_pages();
    return families;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) return {};
  return register_bytes(FontData::take(std::move(bytes)));
}

FamilyId FontCollection::register_family(std::string_view name, std::span<const FaceRecord> faces) {
  FamilyId id = state_->family_for(name);
  auto& list = state_->families[id].faces;
  list.insert(list.end(), faces.begin(), faces.end());
  return id;
}

std::optional<FamilyId> FontCollection::family_id(std::string_view name) const {
  auto it = state_->by_name.find(fold(name));
  if (it == state_->by_name.end()) return std::nullopt;
  return it->second;
}

std::string_view FontCollection::family_name(FamilyId id) const {
  if (id >= state_->families.size()) return {};
  return state_->families[id].name;
}

std::vector<std::string> FontCollection::family_names() const {
  std::vector<std::string> out;
  out.reserve(state_->families.size());
  for (const auto& f : state_->families) out.push_back(f.name);
  return out;
}

std::span<const FaceRecord> FontCollection::faces(FamilyId id) const {
  if (id >= state_->families.size()) return {};
  return state_->families[id].faces;
}

std::span<const FamilyId> FontCollection::generic_families(GenericFamily generic) const {
  return state_->generics[std::size_t(generic)];
}

void FontCollection::set_generic_families(GenericFamily generic, std::vector<FamilyId> families) {
  state_->generics[std::size_t(generic)] = std::move(families);
}

std::optional<Face> FontCollection::open(const FaceRecord& record) const {
  auto key =
      std::make_tuple(static_cast<const void*>(record.data.bytes().data()), record.data.size(), record.index);
  auto it = state_->opened.find(key);
  if (it != state_->opened.end()) return it->second;
  auto face = Face::open(record.data, record.index);
  if (face) state_->opened.emplace(key, *face);
  return face;
}

// ---- matching -------------------------------------------------------------------------------------
// CSS font matching: narrow by width first, then by style, then by weight, each step keeping the
// faces nearest the request in the direction CSS prefers.

namespace {

// The range a face covers on an axis: its variation range when it has the axis, else its value.
std::pair<float, float> span_of(const FaceRecord& f, Tag axis, float value) {
  for (const auto& a : f.axes)
    if (a.tag == axis) return {std::min(a.min, a.max), std::max(a.min, a.max)};
  return {value, value};
}

// Distance of a face's range from the request along CSS's order of preference: 0 for a range that
// holds the request; then the preferred side by distance; then the other side after all of those.
float preference(std::pair<float, float> range, float want, bool prefer_lower, float far) {
  if (range.first <= want && want <= range.second) return 0;
  bool lower = range.second < want;
  float d = lower ? want - range.second : range.first - want;
  return lower == prefer_lower ? d : far + d;
}

int style_rank(FaceStyle have, FaceStyle want) {
  static constexpr int order[3][3] = {
      // rank of normal, italic, oblique
      {0, 2, 1},  // want normal: normal, oblique, italic
      {2, 0, 1},  // want italic: italic, oblique, normal
      {2, 1, 0},  // want oblique: oblique, italic, normal
  };
  return order[int(want)][int(have)];
}

float weight_preference(std::pair<float, float> range, float want) {
  constexpr float far = 10000;
  if (range.first <= want && want <= range.second) return 0;
  if (want >= 400 && want <= 500) {
    // Up to 500 first, then below, then above 500.
    if (range.first > want && range.first <= 500) return range.first - want;
    if (range.second < want) return far + (want - range.second);
    return 2 * far + (range.first - want);
  }
  return preference(range, want, want < 400, far);
}

}  // namespace

std::optional<std::size_t> FontCollection::match(FamilyId id, float weight, FaceStyle style,
                                                 float stretch) const {
  auto list = faces(id);
  if (list.empty()) return std::nullopt;
  constexpr Tag wdth = make_tag('w', 'd', 't', 'h'), wght = make_tag('w', 'g', 'h', 't');
  std::vector<std::size_t> cand(list.size());
  for (std::size_t i = 0; i < cand.size(); ++i) cand[i] = i;
  auto keep_best = [&](auto score) {
    float best = INFINITY;
    for (auto i : cand) best = std::min(best, float(score(list[i])));
    std::erase_if(cand, [&](std::size_t i) { return float(score(list[i])) != best; });
  };
  // Widths are percentages in CSS; stretch 1 is 100 %.
  keep_best([&](const FaceRecord& f) {
    auto r = span_of(f, wdth, f.stretch * 100);
    return preference(r, stretch * 100, stretch <= 1, 10000);
  });
  keep_best([&](const FaceRecord& f) { return style_rank(f.style, style); });
  keep_best([&](const FaceRecord& f) { return weight_preference(span_of(f, wght, f.weight), weight); });
  return cand.front();
}

}  // namespace ostrel::text

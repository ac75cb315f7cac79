// Text notes to and from the annotations block ('Anno'), and the measurement scale to and from
// resource 1074. Sound notes have no document counterpart: their bytes ride along when the block is
// rebuilt. Unchanged data is written back byte for byte.
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "psd/blocks.hpp"
#include "psd/resource_maps.hpp"

namespace ostrel::io::annotations_map {
namespace {

namespace d = psd::descriptor;
using doc::analysis::MeasurementScale;
using doc::analysis::Note;

using Raw = psd::Bytes;
using Entry = std::variant<Note, Raw>;

// The length byte and the characters together fill an even number of bytes, so an even length,
// zero included, is followed by one pad byte: length 3 takes 4 bytes, length 4 takes 6. Each byte
// is taken as a code point of its own and re-encoded as UTF-8.
std::optional<std::string> pascal(psd::Reader& r) {
  auto n = r.u8();
  if (!n) return std::nullopt;
  auto bytes = r.bytes_u64(*n);
  if (!bytes) return std::nullopt;
  std::string out;
  for (std::uint8_t b : *bytes) base::append_utf8(out, b);
  if (*n % 2 == 0 && !r.skip(1)) return std::nullopt;
  return out;
}

// Mirrors pascal(), with two losses: text stops after 255 characters because the length has to fit
// one byte, and a code point above 0xFF becomes '?'.
void put_pascal(psd::Bytes& out, std::string_view text) {
  psd::Bytes chars;
  for (std::size_t at = 0; at < text.size() && chars.size() < 255;) {
    const base::Utf8Char c = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
    at += c.length;
    chars.push_back(c.value <= 0xFF ? static_cast<std::uint8_t>(c.value) : '?');
  }
  psd::put_u8(out, static_cast<std::uint8_t>(chars.size()));
  psd::put(out, chars);
  if (chars.size() % 2 == 0) psd::put_u8(out, 0);
}

std::string line_ends_to_lf(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // Steps over the LF of a CR LF pair, so "a\r\nb" gives one line end and not two.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Spaces 1, 2 and 8 are converted to RGB; for any other code the first three values are taken as
// RGB as they are, so an unknown space is not an error.
color::Color note_color(std::uint16_t space, std::array<std::uint16_t, 4> c) {
  const auto u = [&](int i) { return static_cast<float>(c[i]) / 65535.0f; };
  std::array<float, 3> rgb;
  if (space == 1) {
    const float h = u(0) * 6, s = u(1), v = u(2);
    const float fl = std::floor(h);
    // A stored hue of 65535 gives h = 6, which the remainder wraps to sector 0, the same red as
    // hue 0.
    int i = static_cast<int>(fl) % 6;
    if (i < 0) i += 6;
    const float f = h - fl;
    const float p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    // Each row names, for one hue sector, which of v, p, q, t goes to red, green and blue. Hue
    // 21845 at full saturation and brightness gives h = 2, f = 0, row {1, 0, 3} and so (p, v, t) =
    // (0, 1, 0), pure green.
    static constexpr int PICK[6][3] = {{0, 3, 1}, {2, 0, 1}, {1, 0, 3}, {1, 2, 0}, {3, 1, 0}, {0, 1, 2}};
    const float values[4] = {v, p, q, t};
    rgb = {values[PICK[i][0]], values[PICK[i][1]], values[PICK[i][2]]};
  } else if (space == 2) {
    const float k = u(3);
    // The values are stored inverted, 65535 meaning no ink, so each channel is just its value
    // times k; a fourth value of 0 gives black.
    rgb = {u(0) * (1 - (1 - k)), u(1) * (1 - (1 - k)), u(2) * (1 - (1 - k))};
  } else if (space == 8) {
    // Here 0 is white and 10000 black: 2500 gives 0.75. Larger values are held at black.
    const float g = 1 - std::min(static_cast<float>(c[0]) / 10000.0f, 1.0f);
    rgb = {g, g, g};
  } else {
    rgb = {u(0), u(1), u(2)};
  }
  return color::Color{color::ColorMode::Rgb, {rgb[0], rgb[1], rgb[2], 0}, 1};
}

// Expects the reader just past the entry's type code and takes the fields strictly in stored
// order. Any field that runs out of bytes gives up the whole note.
std::optional<Note> read_note(psd::Reader& r) {
  Note n;
  auto at = [&](std::uint64_t skip) { return r.skip(skip).has_value(); };
  auto i32 = [&]() -> std::optional<std::int32_t> {
    auto v = r.i32();
    return v ? std::optional(*v) : std::nullopt;
  };
  auto open = r.u8();
  if (!open || !at(3)) return std::nullopt;
  n.open = *open != 0;
  // Each declarator is initialised before the next one, so the order of the names is the order in
  // the file: top, left, bottom, right. Reordering them would swap coordinates.
  const auto top = i32(), left = i32(), bottom = i32(), right = i32();
  const auto ptop = i32(), pleft = i32(), pbottom = i32(), pright = i32();
  if (!top || !left || !bottom || !right || !ptop || !pleft || !pbottom || !pright) return std::nullopt;
  n.position = geom::Point{static_cast<double>(*left), static_cast<double>(*top)};
  n.popup = {static_cast<double>(*pleft), static_cast<double>(*ptop), static_cast<double>(*pright),
             static_cast<double>(*pbottom)};
  auto space = r.u16();
  if (!space) return std::nullopt;
  std::array<std::uint16_t, 4> c{};
  for (auto& v : c) {
    auto x = r.u16();
    if (!x) return std::nullopt;
    v = *x;
  }
  n.color = note_color(*space, c);
  // The middle string has no place in Note. It is read only to move the reader on, and write_note
  // puts an empty one there.
  auto author = pascal(r), name = pascal(r), modified = pascal(r);
  if (!author || !name || !modified) return std::nullopt;
  n.author = std::move(*author);
  n.modified = std::move(*modified);
  // Passes over the size and the "txtC" code that write_note puts before the text length.
  if (!at(8)) return std::nullopt;
  auto length = r.u32();
  if (!length) return std::nullopt;
  auto data = r.bytes_u64(*length);
  if (!data) return std::nullopt;
  std::string text;
  // A leading FE FF marks big-endian UTF-16; without it each byte is one code point. An odd byte
  // left at the end of UTF-16 text is ignored.
  if (data->size() >= 2 && (*data)[0] == 0xFE && (*data)[1] == 0xFF) {
    std::vector<std::uint16_t> units((data->size() - 2) / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<std::uint16_t>(((*data)[2 + 2 * i] << 8) | (*data)[3 + 2 * i]);
    text = psd::utf16_to_utf8(units);
  } else {
    for (std::uint8_t b : *data) base::append_utf8(text, b);
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  n.text = line_ends_to_lf(std::move(text));
  return n;
}

// All or nothing: one malformed entry, or a count larger than the entries present, yields nullopt,
// so callers never see a partial list.
std::optional<std::vector<Entry>> parse_entries(std::span<const std::uint8_t> block) {
  if (block.size() < 8) return std::nullopt;
  psd::Reader head(block);
  (void)head.skip(4);
  const std::uint32_t count = *head.u32();
  std::vector<Entry> out;
  // The count comes from the file, so it is capped here before it decides an allocation; the
  // vector still grows past 4096 if the entries are there.
  out.reserve(std::min<std::uint32_t>(count, 4096));
  std::uint64_t at = 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    psd::Reader r(block);
    if (!r.skip(at)) return std::nullopt;
    auto length = r.u32();
    // An entry's length includes its own four bytes and the four of the type, hence the minimum of
    // 8. The subtraction cannot wrap, since the skip to `at` has succeeded.
    if (!length || *length < 8 || *length > block.size() - at) return std::nullopt;
    auto type = r.array();
    if (!type) return std::nullopt;
    if (*type != psd::code("txtA")) {
      // The copy starts at the length field, so write_anno can append it as a complete entry.
      out.emplace_back(Raw(block.begin() + static_cast<std::ptrdiff_t>(at),
                           block.begin() + static_cast<std::ptrdiff_t>(at + *length)));
    } else {
      auto note = read_note(r);
      if (!note) return std::nullopt;
      out.emplace_back(std::move(*note));
    }
    // The next entry is found from the stated length, wherever read_note stopped.
    at += *length;
  }
  return out;
}

std::vector<Note> notes_in(const std::vector<Entry>& entries) {
  std::vector<Note> out;
  for (const Entry& e : entries)
    if (const Note* n = std::get_if<Note>(&e)) out.push_back(*n);
  return out;
}

std::int32_t rounded(double v) { return base::saturating_cast<std::int32_t>(std::round(v)); }

// Adds in 64 bits and clamps, because a rounded position may already sit at the int32 limit:
// 2147483640 plus 20 gives 2147483647.
std::int32_t plus(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, INT32_MIN, INT32_MAX));
}

// The header is 2 + 2 + 4 bytes, which is why parse_entries starts at offset 8. Notes come first
// and the raw entries after them, so a rebuild may change their relative order.
psd::Bytes write_anno(std::span<const Note> notes, std::span<const Raw> raw) {
  psd::Bytes out;
  psd::put_u16(out, 2);
  psd::put_u16(out, 1);
  psd::put_u32(out, static_cast<std::uint32_t>(notes.size() + raw.size()));
  for (const Note& n : notes) psd::put(out, write_note(n));
  for (const Raw& r : raw) psd::put(out, r);
  return out;
}

// Order matters: the same notes in another sequence count as different.
bool same_notes(const std::vector<Note>& a, const std::vector<Note>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Note& x = a[i];
    const Note& y = b[i];
    if (x.author != y.author || x.text != y.text || x.modified != y.modified || x.open != y.open ||
        x.position != y.position || x.popup != y.popup)
      return false;
    // Colours are compared as RGB with a tolerance, since stored ones may come from another space.
    // The negated test makes a NaN channel count as a difference.
    const auto p = x.color.to_rgb(), q = y.color.to_rgb();
    for (int c = 0; c < 3; ++c)
      if (!(std::abs(p[c] - q[c]) < 1.0f / 512)) return false;
  }
  return true;
}

// Tries the long key before the four-character one, first in the root and then one level down in
// each nested object. The result points into `root` and must not outlive it.
const d::Value* scale_value(const d::Descriptor& root, std::string_view long_key, std::string_view code) {
  if (const d::Value* v = root.get(long_key)) return v;
  if (const d::Value* v = root.get(code)) return v;
  for (const d::Item& item : root.items)
    if (const auto* o = item.value.as<d::val::Object>()) {
      if (const d::Value* v = o->d.get(long_key)) return v;
      if (const d::Value* v = o->d.get(code)) return v;
    }
  return nullptr;
}

// Returns the first resource 1074 that has data, as a pointer the document still owns.
const std::vector<std::uint8_t>* kept_scale(const doc::Document& document) {
  for (const doc::PsdResource& r : document.metadata.psd_resources)
    if (r.id == 1074 && r.data) return r.data.get();
  return nullptr;
}

}  // namespace

std::optional<std::vector<Note>> notes_of(std::span<const std::uint8_t> block) {
  auto entries = parse_entries(block);
  if (!entries) return std::nullopt;
  return notes_in(*entries);
}

// Builds the body first, because the entry starts with a length that is known only at the end.
psd::Bytes write_note(const Note& note) {
  psd::Bytes a;
  psd::put(a, psd::code("txtA"));
  psd::put_u8(a, note.open ? 1 : 0);
  psd::put_u8(a, 28);
  psd::put_u16(a, 1);
  const std::int32_t x = rounded(note.position.x), y = rounded(note.position.y);
  // The icon box is 16 wide and 20 high: position (100, 50) is written as 50, 100, 70, 116. Only
  // the top left corner is read back.
  for (std::int32_t v : {y, x, plus(y, 20), plus(x, 16)}) psd::put_i32(a, v);
  // An all-zero popup stands for "none" and gets a 240 by 140 window set off by 20 from the note:
  // position (100, 50) gives left 120, top 70, right 360, bottom 190.
  const bool no_popup = std::ranges::all_of(note.popup, [](double v) { return v == 0.0; });
  const std::array<double, 4> popup =
      no_popup ? std::array<double, 4>{note.position.x + 20, note.position.y + 20, note.position.x + 260,
                                       note.position.y + 160}
               : note.popup;
  // Note keeps the popup as left, top, right, bottom, while the file wants top, left, bottom,
  // right.
  for (double v : {popup[1], popup[0], popup[3], popup[2]}) psd::put_i32(a, rounded(v));
  psd::put_u16(a, 0);
  const auto rgb = note.color.to_rgb();
  for (float c : rgb)
    psd::put_u16(
        a, static_cast<std::uint16_t>(std::min(std::round(std::clamp(c, 0.0f, 1.0f) * 65535.0f), 65535.0f)));
  psd::put_u16(a, 0);
  put_pascal(a, note.author);
  put_pascal(a, "");
  put_pascal(a, note.modified);
  // Normalising to LF first keeps a CR LF in the note from turning into two CRs.
  std::string text = line_ends_to_lf(note.text);
  std::replace(text.begin(), text.end(), '\n', '\r');
  psd::Bytes data = {0xFE, 0xFF};
  for (std::uint16_t u : psd::utf8_to_utf16(text)) psd::put_u16(data, u);
  // This size covers itself, the "txtC" code, the text length and the text, hence the 12: "ab"
  // makes 6 bytes of data and a size of 18.
  psd::put_u32(a, static_cast<std::uint32_t>(data.size() + 12));
  psd::put(a, psd::code("txtC"));
  psd::put_u32(a, static_cast<std::uint32_t>(data.size()));
  psd::put(a, data);
  psd::Bytes out;
  // The length counts its own four bytes, as parse_entries expects when it steps from entry to
  // entry.
  psd::put_u32(out, static_cast<std::uint32_t>(a.size() + 4));
  psd::put(out, a);
  return out;
}

std::vector<doc::PsdBlock> export_blocks(const doc::Document& document, std::vector<doc::PsdBlock> blocks) {
  auto anno = std::find_if(blocks.begin(), blocks.end(),
                           [](const doc::PsdBlock& b) { return b.key == psd::code("Anno"); });
  std::optional<std::vector<Entry>> old;
  if (anno != blocks.end() && anno->data) old = parse_entries(*anno->data);
  const psd::Bytes fresh = write_anno(document.notes, {});
  // Parsing the fresh block puts the document's notes through the same rounding and text limits as
  // the stored ones, so a position of 10.4 matches a stored 10 and the old bytes can stay.
  const auto again = parse_entries(fresh);
  if (old && again && same_notes(notes_in(*old), notes_in(*again))) return blocks;
  std::vector<Raw> raw;
  if (old)
    for (const Entry& e : *old)
      if (const Raw* r = std::get_if<Raw>(&e)) raw.push_back(*r);
  if (document.notes.empty() && raw.empty()) {
    // A block that could not be parsed is left in place when there are no notes to write.
    if (anno != blocks.end() && old) blocks.erase(anno);
    return blocks;
  }
  doc::SharedBytes data = doc::share_bytes(write_anno(document.notes, raw));
  if (anno != blocks.end())
    anno->data = std::move(data);
  else
    blocks.push_back(doc::PsdBlock{psd::code("Anno"), std::move(data)});
  return blocks;
}

// Needs both lengths as numbers; units that are missing or not text fall back to "pixels".
std::optional<MeasurementScale> scale_from_resource(std::span<const std::uint8_t> data) {
  psd::Reader r(data);
  auto root = d::VersionedDescriptor::read(r);
  if (!root) return std::nullopt;
  const auto pixel = d::to_number(scale_value(root->descriptor, "pixelLength", "PxlL"));
  const auto logical = d::to_number(scale_value(root->descriptor, "logicalLength", "LglL"));
  if (!pixel || !logical) return std::nullopt;
  MeasurementScale s;
  s.pixel_length = *pixel;
  s.logical_length = *logical;
  const d::Value* units = scale_value(root->descriptor, "logicalUnits", "LglU");
  const auto* text = units ? units->as<d::val::Text>() : nullptr;
  s.units = text ? text->s.to_string_lossy() : std::string("pixels");
  return s;
}

// The comparison is exact, so any edit to the scale shows. With no resource 1074, or one that
// cannot be read, the answer is whether the scale is still the default.
bool keep_raw_scale(const doc::Document& document) {
  const MeasurementScale& now = document.measurement.scale;
  if (const auto* kept = kept_scale(document))
    if (const auto read = scale_from_resource(*kept))
      return read->units == now.units && read->pixel_length == now.pixel_length &&
             read->logical_length == now.logical_length;
  return now == MeasurementScale{};
}

psd::Bytes write_scale_resource(const MeasurementScale& scale) {
  d::Descriptor root = blocks::make_desc("null");
  root = std::move(root)
             .with("pixelLength", blocks::dbl(scale.pixel_length))
             .with("logicalLength", blocks::dbl(scale.logical_length))
             .with("logicalUnits", d::val::Text{d::UnicodeString{psd::utf8_to_utf16(scale.units)}});
  psd::Bytes out = d::VersionedDescriptor{16, std::move(root)}.to_bytes();
  // Pads the resource data to an even length.
  if (out.size() % 2) out.push_back(0);
  return out;
}

}  // namespace ostrel::io::annotations_map

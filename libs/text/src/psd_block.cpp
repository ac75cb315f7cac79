// The 'TySh' block: transform, text descriptor, warp descriptor and bounds.

#include <bit>
#include <cstring>

#include "ostrel/text/psd.hpp"

namespace ostrel::text::psd {
namespace {

// Reads and writes the 'TySh' block as big-endian fields and answers a few questions about it.
// parse_tysh decodes the bytes into a TySh record, and write_tysh serialises a record again with
// fixed version words instead of the ones read. engine_data goes one level deeper, from the text
// descriptor to the parsed engine data tree. The functions that take a whole block start with
// parse_tysh, so a block it rejects gives them an empty result, or false from the blank test.
std::uint64_t be64_at(ByteSpan b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = v << 8 | b[at + i];
  return v;
}

std::uint32_t be32_at(ByteSpan b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_be64(Bytes& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_versioned(Bytes& out, const pd::Descriptor& d) {
  put_be32(out, 16);
  d.write(out);
}

}  // namespace

// Its style is warpNone, which text_layer_from_tysh reads as no warp at all.
pd::Descriptor default_warp() {
  pd::Descriptor d;
  d.class_id = pd::Id::string("warp");
  return std::move(d)
      .with("warpStyle", pd::val::Enumerated{pd::Id::string("warpStyle"), pd::Id::string("warpNone")})
      .with("warpValue", pd::val::Double{0.0})
      .with("warpPerspective", pd::val::Double{0.0})
      .with("warpPerspectiveOther", pd::val::Double{0.0})
      .with("warpRotate", pd::val::Enumerated{pd::Id::code("Ornt"), pd::Id::code("Hrzn")});
}

std::optional<TySh> parse_tysh(ByteSpan block) {
  // The fixed head is a 2-byte word, six 8-byte doubles from offset 2 to 50, and another 2-byte
  // word, 52 bytes in all. Neither word is examined.
  if (block.size() < 52) return std::nullopt;
  TySh out;
  for (std::size_t i = 0; i < 6; ++i) out.transform[i] = std::bit_cast<double>(be64_at(block, 2 + 8 * i));
  auto text = pd::VersionedDescriptor::parse_prefix(block.subspan(52));
  if (!text) return std::nullopt;
  out.text = std::move(text->first);
  std::size_t at = 52 + text->second;
  // The warp is optional: if it is absent or does not parse, the record still succeeds with warp
  // empty. The 2 bytes skipped are the word that write_tysh puts before the warp.
  if (block.size() - at >= 2) {
    if (auto warp = pd::VersionedDescriptor::parse_prefix(block.subspan(at + 2))) {
      out.warp = std::move(warp->first);
      at += 2 + warp->second;
    }
  }
  // Takes as many of the four floats as fit. With 10 bytes left, two are read and the others keep
  // their initial value.
  for (std::size_t i = 0; i < 4 && block.size() - at >= 4 * (i + 1); ++i)
    out.bounds[i] = std::bit_cast<float>(be32_at(block, at + 4 * i));
  return out;
}

Bytes write_tysh(const TySh& record) {
  Bytes out;
  put_be16(out, 1);
  for (const double v : record.transform) put_be64(out, std::bit_cast<std::uint64_t>(v));
  put_be16(out, 50);
  put_versioned(out, record.text.descriptor);
  put_be16(out, 1);
  if (record.warp) {
    put_versioned(out, record.warp->descriptor);
  } else {
    put_versioned(out, default_warp());
  }
  for (const float v : record.bounds) put_be32(out, std::bit_cast<std::uint32_t>(v));
  return out;
}

std::optional<engine_data::Value> engine_data(const pd::Descriptor& text) {
  const pd::Value* v = text.get("EngineData");
  if (!v) return std::nullopt;
  const auto* raw = v->as<pd::val::RawData>();
  if (!raw) return std::nullopt;
  engine_data::Parser p(std::span<const std::uint8_t>(raw->b));
  auto parsed = p.value(0);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::int32_t> text_index(ByteSpan block) {
  const auto record = parse_tysh(block);
  if (!record) return std::nullopt;
  const pd::Value* v = record->text.descriptor.get("TextIndex");
  if (!v) return std::nullopt;
  const auto* i = v->as<pd::val::Integer>();
  if (!i || i->v < 0 || i->v > 65535) return std::nullopt;
  return i->v;
}

// The whole block is written anew, so bytes after the bounds are dropped and a missing warp
// becomes default_warp. The index is stored as given, while text_index reports only 0 to 65535.
std::optional<Bytes> set_text_index(ByteSpan block, std::int32_t index) {
  auto record = parse_tysh(block);
  if (!record) return std::nullopt;
  auto& items = record->text.descriptor.items;
  bool found = false;
  for (pd::Item& item : items)
    if (item.key.matches("TextIndex")) {
      item.value = pd::val::Integer{index};
      found = true;
      break;
    }
  if (!found) items.push_back(pd::Item{pd::Id::make("TextIndex"), pd::val::Integer{index}});
  return write_tysh(*record);
}

// True means that the text was found and holds nothing but whitespace, which includes empty text.
// Text that cannot be reached gives false.
bool engine_text_is_blank(ByteSpan block) {
  const auto record = parse_tysh(block);
  if (!record) return false;
  const auto tree = engine_data(record->text.descriptor);
  if (!tree) return false;
  const engine_data::Value* v = tree->path({"EngineDict", "Editor", "Text"});
  if (!v) return false;
  const std::string* s = v->text();
  if (!s) return false;
  // Unicode whitespace as UTF-8: ASCII spaces, NEL, NBSP and the spaces of U+1680, U+2000..U+200A,
  // U+2028, U+2029, U+202F, U+205F and U+3000.
  std::size_t i = 0;
  const std::string& t = *s;
  while (i < t.size()) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      ++i;
      continue;
    }
    if (b == 0xC2 && i + 1 < t.size() && (static_cast<unsigned char>(t[i + 1]) == 0x85 || static_cast<unsigned char>(t[i + 1]) == 0xA0)) {
      i += 2;
      continue;
    }
    if (i + 2 < t.size()) {
      const auto b1 = static_cast<unsigned char>(t[i + 1]), b2 = static_cast<unsigned char>(t[i + 2]);
      // For example, E3 80 80 gives 3 << 12, which is U+3000. The value means something only for a
      // three-byte lead, hence the 0xE0 test beside the comparisons.
      const char32_t cp = char32_t(b & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | (b2 & 0x3F);
      if ((b & 0xF0) == 0xE0 && (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                                 cp == 0x202F || cp == 0x205F || cp == 0x3000)) {
        i += 3;
        continue;
      }
    }
    return false;
  }
  return true;
}

}  // namespace ostrel::text::psd

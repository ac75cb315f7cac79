/*
 * Converts descriptors, trees of keyed and typed values, between bytes and C++ values. Reading
 * starts at Descriptor::from_bytes or at VersionedDescriptor, and both go through read_descriptor,
 * which calls read_typed_value for each item; that function calls itself for lists and goes back
 * to read_descriptor for nested objects. A depth argument passed down these calls bounds the
 * recursion, and the first failed read ends the whole parse with its error. Writing follows the
 * same layout through write_value and the write methods, appending to one output buffer. The tag
 * tables tie both directions together, so their order must match the variant alternatives and the
 * case numbers.
 */
#include "ostrel/psd/descriptor.hpp"

#include <fmt/format.h>

#include <cstring>

#include "ostrel/base/utf8.hpp"

namespace ostrel::psd::descriptor {
namespace {

constexpr const char* kTooDeep = "descriptor nesting too deep";

// The array reference accepts just four characters plus the terminator, so a tag literal of
// another length does not compile.
constexpr Code4 tag_of(const char (&s)[5]) noexcept { return code(s); }

// Type tags by the position of the value's alternative.
constexpr std::array<Code4, 18> kValueTags = {
    tag_of("obj "), tag_of("Objc"), tag_of("GlbO"), tag_of("VlLs"), tag_of("doub"), tag_of("UntF"),
    tag_of("UnFl"), tag_of("TEXT"), tag_of("enum"), tag_of("long"), tag_of("comp"), tag_of("bool"),
    tag_of("type"), tag_of("GlbC"), tag_of("alis"), tag_of("Pth "), tag_of("tdta"), tag_of("ObAr")};
// Tags by position of the ReferenceItem alternative. The writer indexes this table with
// item.index() and the reader switches on the same position, so a reordering must be made in the
// variant, here and in read_reference_item together.
constexpr std::array<Code4, 7> kRefTags = {tag_of("prop"), tag_of("Clss"), tag_of("Enmr"), tag_of("rele"),
                                           tag_of("Idnt"), tag_of("indx"), tag_of("name")};

// Tags in error messages come straight from the input and may not be valid UTF-8, hence the lossy
// conversion before quoting.
std::string tag_text(const Code4& tag) {
  return base::debug_quoted(base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(tag.data()), 4)));
}

// Fails before anything is reserved when `count` elements of at least `unit` bytes cannot fit.
Status plausible(const Reader& r, std::uint64_t count, std::uint64_t unit) {
  // Callers pass a 32-bit count and a unit of at most 10, so the product cannot overflow 64 bits.
  // With count 1000, unit 10 and 400 bytes left, need is 10000 and the error reports 9600 missing
  // bytes.
  const std::uint64_t need = count * unit;
  if (r.remaining() < need) return std::unexpected(PsdError::unexpected_end(r.pos(), need - r.remaining()));
  return {};
}

Result<UnicodeString> read_ustr(Reader& r) {
  auto units = read_unicode_units(r);
  if (!units) return std::unexpected(units.error());
  return UnicodeString{std::move(*units)};
}

// The prefix counts 16-bit units, not bytes or characters, and includes any trailing zero unit
// held in the string. Text "A" made by new_nul is written as count 2, then 0x0041 and 0x0000.
void write_ustr(const UnicodeString& s, Bytes& out) {
  put_u32(out, static_cast<std::uint32_t>(s.units.size()));
  for (std::uint16_t u : s.units) put_u16(out, u);
}

// Reads a 32-bit byte length and copies that many bytes into storage owned by the result. The
// content is kept uninterpreted, so write_sized_bytes can reproduce it exactly.
Result<Bytes> read_sized_bytes(Reader& r) {
  auto n = r.u32();
  if (!n) return std::unexpected(n.error());
  auto b = r.bytes_u64(*n);
  if (!b) return std::unexpected(b.error());
  return Bytes(b->begin(), b->end());
}

void write_sized_bytes(const Bytes& b, Bytes& out) {
  put_u32(out, static_cast<std::uint32_t>(b.size()));
  put(out, b);
}

// The caller has already consumed the tag. Its position in kRefTags selects the payload, and that
// position equals the index of the alternative returned.
Result<ReferenceItem> read_reference_item(Reader& r, const Code4& tag) {
  std::size_t kind = kRefTags.size();
  for (std::size_t i = 0; i < kRefTags.size(); ++i) {
    if (kRefTags[i] == tag) kind = i;
  }
  // An unknown item cannot be skipped, because the layout carries no length for it, so the whole
  // parse fails. Past this check kind is 0 to 6, which leaves only 6, the name form, for the
  // default case.
  if (kind == kRefTags.size()) {
    return std::unexpected(PsdError::unsupported(fmt::format("reference item type {}", tag_text(tag))));
  }
  // The class comes first in all seven forms, so it is read once before the switch.
  auto cls = Class::read(r);
  if (!cls) return std::unexpected(cls.error());
  switch (kind) {
    case 0: {
      auto key = Id::read(r);
      if (!key) return std::unexpected(key.error());
      return ref::Property{std::move(*cls), std::move(*key)};
    }
    case 1:
      return ref::ClassRef{std::move(*cls)};
    case 2: {
      auto type = Id::read(r);
      if (!type) return std::unexpected(type.error());
      auto value = Id::read(r);
      if (!value) return std::unexpected(value.error());
      return ref::Enumerated{std::move(*cls), std::move(*type), std::move(*value)};
    }
    case 3: {
      auto off = r.i32();
      if (!off) return std::unexpected(off.error());
      return ref::Offset{std::move(*cls), *off};
    }
    case 4:
    case 5: {
      auto n = r.u32();
      if (!n) return std::unexpected(n.error());
      if (kind == 4) return ref::Identifier{std::move(*cls), *n};
      return ref::Index{std::move(*cls), *n};
    }
    default: {
      auto name = read_ustr(r);
      if (!name) return std::unexpected(name.error());
      return ref::Name{std::move(*cls), std::move(*name)};
    }
  }
}

// Writes the tag, the class, then the fields in the order read_reference_item expects. ClassRef
// has no branch because its class is its entire payload. A new alternative compiles without a
// branch, so its extra fields must be added here by hand.
void write_reference_item(const ReferenceItem& item, Bytes& out) {
  put(out, kRefTags[item.index()]);
  std::visit(
      [&out](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        it.cls.write(out);
        if constexpr (std::is_same_v<T, ref::Property>) {
          it.key.write(out);
        } else if constexpr (std::is_same_v<T, ref::Enumerated>) {
          it.type.write(out);
          it.value.write(out);
        } else if constexpr (std::is_same_v<T, ref::Offset>) {
          put_i32(out, it.offset);
        } else if constexpr (std::is_same_v<T, ref::Identifier>) {
          put_u32(out, it.id);
        } else if constexpr (std::is_same_v<T, ref::Index>) {
          put_u32(out, it.index);
        } else if constexpr (std::is_same_v<T, ref::Name>) {
          write_ustr(it.name, out);
        }
      },
      item);
}

}  // namespace

// Items are compared in sequence, so the same items in a different order make two descriptors
// unequal.
bool operator==(const Descriptor& a, const Descriptor& b) {
  return a.name == b.name && a.class_id == b.class_id && a.items == b.items;
}

namespace val {
bool operator==(const List& a, const List& b) { return a.values == b.values; }
}  // namespace val

// Appends the zero unit as part of the stored text, so it is counted in the written length.
// to_string_lossy removes it again.
UnicodeString UnicodeString::new_nul(std::string_view text) {
  UnicodeString s{utf8_to_utf16(text)};
  s.units.push_back(0);
  return s;
}

std::string UnicodeString::to_string_lossy() const {
  // Drops the zero units at the end only; a zero between characters stays. An empty or all-zero
  // string gives an empty result.
  std::size_t n = units.size();
  while (n > 0 && units[n - 1] == 0) --n;
  return utf16_to_utf8(std::span(units.data(), n));
}

// Four-character keys take the compact code form, except these three words, which are stored as
// length-prefixed strings. So "null" is written as length 0 and its four bytes, but "warp" as
// length 4 and its four bytes.
Id Id::make(std::string_view text) {
  if (text.size() == 4 && text != "warp" && text != "list" && text != "time") return code(text);
  return string(text);
}

Id Id::code(std::string_view four) { return Id{Kind::Code, std::string(four)}; }
Id Id::string(std::string_view text) { return Id{Kind::String, std::string(text)}; }

// A zero length does not mean an empty key: it announces a four-byte code. Any other length is the
// size of a string key. A key stored with length 4 therefore stays a String, and the kind lets
// write give back the form that was read.
Result<Id> Id::read(Reader& r) {
  auto len = r.u32();
  if (!len) return std::unexpected(len.error());
  if (*len == 0) {
    auto c = r.array();
    if (!c) return std::unexpected(c.error());
    return Id{Kind::Code, std::string(reinterpret_cast<const char*>(c->data()), 4)};
  }
  auto b = r.bytes_u64(*len);
  if (!b) return std::unexpected(b.error());
  return Id{Kind::String, std::string(reinterpret_cast<const char*>(b->data()), b->size())};
}

void Id::write(Bytes& out) const {
  if (kind == Kind::Code) {
    put_u32(out, 0);
    std::array<std::uint8_t, 4> c{};
    // A code always takes four bytes on output: shorter text is padded with zeros and longer text
    // is cut, so "ab" becomes 'a', 'b', 0, 0.
    std::memcpy(c.data(), bytes.data(), std::min<std::size_t>(bytes.size(), 4));
    put(out, c);
    return;
  }
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  put(out, ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<Class> Class::read(Reader& r) {
  auto name = read_ustr(r);
  if (!name) return std::unexpected(name.error());
  auto id = Id::read(r);
  if (!id) return std::unexpected(id.error());
  return Class{std::move(*name), std::move(*id)};
}

void Class::write(Bytes& out) const {
  write_ustr(name, out);
  id.write(out);
}

// Reads name, class id, item count and items, in that order. Items are read one level below the
// descriptor, and an object value adds another level for its own descriptor: a root at 0 has
// values at 1 and a nested object's descriptor at 2. Each object nesting thus uses two levels of
// kMaxDepth, while a list uses one.
Result<Descriptor> read_descriptor(Reader& r, std::uint64_t depth) {
  if (depth > kMaxDepth) return std::unexpected(PsdError::limit(kTooDeep));
  Descriptor d;
  auto name = read_ustr(r);
  if (!name) return std::unexpected(name.error());
  d.name = std::move(*name);
  auto cls = Id::read(r);
  if (!cls) return std::unexpected(cls.error());
  d.class_id = std::move(*cls);
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  // Ten bytes is the smallest possible item: a one-character string key takes 4 + 1, the tag 4 and
  // a boolean 1. A code key is longer, at 8 bytes.
  if (auto ok = plausible(r, *count, 10); !ok) return std::unexpected(ok.error());
  d.items = vec_for_count<Item>(*count);
  // An empty descriptor is accepted even at kMaxDepth, since it leads no deeper.
  if (*count == 0) return d;
  // Item values would lie beyond the limit. Reading the first key before failing means that input
  // ending inside that key gives the read error instead of the limit error.
  if (depth == kMaxDepth) {
    auto key = Id::read(r);
    if (!key) return std::unexpected(key.error());
    return std::unexpected(PsdError::limit(kTooDeep));
  }
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto key = Id::read(r);
    if (!key) return std::unexpected(key.error());
    auto tag = r.array();
    if (!tag) return std::unexpected(tag.error());
    auto value = read_typed_value(r, *tag, depth + 1);
    if (!value) return std::unexpected(value.error());
    d.items.push_back(Item{std::move(*key), std::move(*value)});
  }
  return d;
}

// Expects the tag to be consumed already and depth to be that of the value itself. The tag's
// position in kValueTags picks the case; an unmatched tag leaves kind at 18, which reaches the
// default and fails, as a value of unknown type has no length to skip by.
Result<Value> read_typed_value(Reader& r, const Code4& tag, std::uint64_t depth) {
  std::size_t kind = kValueTags.size();
  for (std::size_t i = 0; i < kValueTags.size(); ++i) {
    if (kValueTags[i] == tag) kind = i;
  }
  switch (kind) {
    case 0: {  // obj
      auto count = r.u32();
      if (!count) return std::unexpected(count.error());
      // A lower bound only: the tag and the unit count of the class name already take 8 bytes,
      // before the class id.
      if (auto ok = plausible(r, *count, 8); !ok) return std::unexpected(ok.error());
      val::Reference ref;
      ref.items = vec_for_count<ReferenceItem>(*count);
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto t = r.array();
        if (!t) return std::unexpected(t.error());
        auto item = read_reference_item(r, *t);
        if (!item) return std::unexpected(item.error());
        ref.items.push_back(std::move(*item));
      }
      return ref;
    }
    case 1:
    case 2: {
      auto d = read_descriptor(r, depth + 1);
      if (!d) return std::unexpected(d.error());
      if (kind == 1) return val::Object{std::move(*d)};
      return val::GlobalObject{std::move(*d)};
    }
    case 3: {  // VlLs
      auto count = r.u32();
      if (!count) return std::unexpected(count.error());
      // Four bytes covers just the tag of each element, a loose bound that still stops huge
      // counts.
      if (auto ok = plausible(r, *count, 4); !ok) return std::unexpected(ok.error());
      val::List list;
      list.values = vec_for_count<Value>(*count);
      // Elements sit one level deeper, so only an empty list may stand at kMaxDepth. Scalars are
      // still allowed there.
      if (*count != 0 && depth >= kMaxDepth) return std::unexpected(PsdError::limit(kTooDeep));
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto t = r.array();
        if (!t) return std::unexpected(t.error());
        auto v = read_typed_value(r, *t, depth + 1);
        if (!v) return std::unexpected(v.error());
        list.values.push_back(std::move(*v));
      }
      return list;
    }
    case 4: {
      auto v = r.f64();
      if (!v) return std::unexpected(v.error());
      return val::Double{*v};
    }
    case 5: {
      auto unit = r.array();
      if (!unit) return std::unexpected(unit.error());
      auto v = r.f64();
      if (!v) return std::unexpected(v.error());
      return val::UnitFloat{*unit, *v};
    }
    case 6: {
      auto unit = r.array();
      if (!unit) return std::unexpected(unit.error());
      auto count = r.u32();
      if (!count) return std::unexpected(count.error());
      if (auto ok = plausible(r, *count, 8); !ok) return std::unexpected(ok.error());
      val::UnitFloats f{*unit, vec_for_count<double>(*count)};
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto v = r.f64();
        if (!v) return std::unexpected(v.error());
        f.v.push_back(*v);
      }
      return f;
    }
    case 7: {
      auto s = read_ustr(r);
      if (!s) return std::unexpected(s.error());
      return val::Text{std::move(*s)};
    }
    case 8: {
      auto type = Id::read(r);
      if (!type) return std::unexpected(type.error());
      auto value = Id::read(r);
      if (!value) return std::unexpected(value.error());
      return val::Enumerated{std::move(*type), std::move(*value)};
    }
    case 9: {
      auto v = r.i32();
      if (!v) return std::unexpected(v.error());
      return val::Integer{*v};
    }
    case 10: {
      auto v = r.u64();
      if (!v) return std::unexpected(v.error());
      // The bits are kept and reinterpreted as signed, so 0xFFFFFFFFFFFFFFFF becomes -1;
      // write_value casts back to the same bits.
      return val::LargeInteger{static_cast<std::int64_t>(*v)};
    }
    case 11: {
      auto v = r.u8();
      if (!v) return std::unexpected(v.error());
      // Any non-zero byte reads as true and is written back as 1, so an input byte of 2 does not
      // survive a round trip unchanged.
      return val::Boolean{*v != 0};
    }
    case 12:
    case 13: {
      auto c = Class::read(r);
      if (!c) return std::unexpected(c.error());
      if (kind == 12) return val::Type{std::move(*c)};
      return val::GlobalClass{std::move(*c)};
    }
    case 14:
    case 15:
    case 16: {
      auto b = read_sized_bytes(r);
      if (!b) return std::unexpected(b.error());
      if (kind == 14) return val::Alias{std::move(*b)};
      if (kind == 15) return val::FilePath{std::move(*b)};
      return val::RawData{std::move(*b)};
    }
    case 17: {
      // The number is stored as read and is not compared with the item count of the descriptor
      // that follows.
      auto number = r.u32();
      if (!number) return std::unexpected(number.error());
      auto d = read_descriptor(r, depth + 1);
      if (!d) return std::unexpected(d.error());
      return val::ObjectArray{*number, std::move(*d)};
    }
    default:
      return std::unexpected(PsdError::unsupported(fmt::format("descriptor OSType {}", tag_text(tag))));
  }
}

// Writes the tag found at the variant index, then the payload in the order read_typed_value reads
// it. Lists and objects recurse through here and Descriptor::write. A new alternative needs a tag
// at its index, a reader case and a branch here; without the branch only its tag would be written.
void write_value(const Value& value, Bytes& out) {
  put(out, kValueTags[value.v.index()]);
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, val::Reference>) {
          put_u32(out, static_cast<std::uint32_t>(v.items.size()));
          for (const ReferenceItem& it : v.items) write_reference_item(it, out);
        } else if constexpr (std::is_same_v<T, val::Object> || std::is_same_v<T, val::GlobalObject>) {
          v.d.write(out);
        } else if constexpr (std::is_same_v<T, val::List>) {
          put_u32(out, static_cast<std::uint32_t>(v.values.size()));
          for (const Value& e : v.values) write_value(e, out);
        } else if constexpr (std::is_same_v<T, val::Double>) {
          put_f64(out, v.v);
        } else if constexpr (std::is_same_v<T, val::UnitFloat>) {
          put(out, v.unit);
          put_f64(out, v.v);
        } else if constexpr (std::is_same_v<T, val::UnitFloats>) {
          put(out, v.unit);
          put_u32(out, static_cast<std::uint32_t>(v.v.size()));
          for (double d : v.v) put_f64(out, d);
        } else if constexpr (std::is_same_v<T, val::Text>) {
          write_ustr(v.s, out);
        } else if constexpr (std::is_same_v<T, val::Enumerated>) {
          v.type.write(out);
          v.value.write(out);
        } else if constexpr (std::is_same_v<T, val::Integer>) {
          put_i32(out, v.v);
        } else if constexpr (std::is_same_v<T, val::LargeInteger>) {
          put_u64(out, static_cast<std::uint64_t>(v.v));
        } else if constexpr (std::is_same_v<T, val::Boolean>) {
          put_u8(out, v.v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, val::Type> || std::is_same_v<T, val::GlobalClass>) {
          v.c.write(out);
        } else if constexpr (std::is_same_v<T, val::Alias> || std::is_same_v<T, val::FilePath> ||
                             std::is_same_v<T, val::RawData>) {
          write_sized_bytes(v.b, out);
        } else if constexpr (std::is_same_v<T, val::ObjectArray>) {
          put_u32(out, v.number);
          v.d.write(out);
        }
      },
      value.v);
}

// Linear search that returns the first match, or null when no key matches. The pointer refers into
// items, so adding items or destroying the descriptor can leave it dangling.
const Value* Descriptor::get(std::string_view key) const noexcept {
  for (const Item& it : items) {
    if (it.key.matches(key)) return &it.value;
  }
  return nullptr;
}

// Callable only on an rvalue, which lets calls be chained on a temporary without copying the
// items. It appends without looking for an existing key: after adding the same key twice, both
// items are written, but get returns the first.
Descriptor Descriptor::with(std::string_view key, Value value) && {
  items.push_back(Item{Id::make(key), std::move(value)});
  return std::move(*this);
}

void Descriptor::write(Bytes& out) const {
  write_ustr(name, out);
  class_id.write(out);
  put_u32(out, static_cast<std::uint32_t>(items.size()));
  for (const Item& it : items) {
    it.key.write(out);
    write_value(it.value, out);
  }
}

Bytes Descriptor::to_bytes() const {
  Bytes out;
  write(out);
  return out;
}

// The descriptor must fill the input exactly, and leftover bytes are an error. Use
// VersionedDescriptor::parse_prefix where a version comes first and other data may follow.
Result<Descriptor> Descriptor::from_bytes(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  auto d = read_descriptor(r, 0);
  if (!d) return std::unexpected(d.error());
  if (!r.at_end()) return std::unexpected(PsdError::invalid("trailing bytes after descriptor"));
  return d;
}

Result<VersionedDescriptor> VersionedDescriptor::read(Reader& r) {
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  // The version is checked before the body is parsed, so a different layout is rejected with a
  // clear message rather than misread.
  if (*version != 16) {
    return std::unexpected(PsdError::invalid(fmt::format("descriptor version {}, expected 16", *version)));
  }
  auto d = read_descriptor(r, 0);
  if (!d) return std::unexpected(d.error());
  return VersionedDescriptor{*version, std::move(*d)};
}

// Returns the position after the descriptor along with it, so the caller can continue with the
// rest of the bytes. Unlike from_bytes, it accepts trailing data.
Result<std::pair<VersionedDescriptor, std::size_t>> VersionedDescriptor::parse_prefix(
    std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  auto v = read(r);
  if (!v) return std::unexpected(v.error());
  return std::pair{std::move(*v), static_cast<std::size_t>(r.pos())};
}

// Writes the stored version unchecked; it has to be 16 for read to accept the result.
Bytes VersionedDescriptor::to_bytes() const {
  Bytes out;
  put_u32(out, version);
  descriptor.write(out);
  return out;
}

}  // namespace ostrel::psd::descriptor

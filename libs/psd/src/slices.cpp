/*
 * Converts the slices resource between its bytes and SliceRecord values. Versions 7 and 8 are read
 * wholly from a descriptor, a tree of keyed values, while version 6 is a flat list of records with
 * an optional descriptor behind it that supplies outsets. Both paths share slice_from_descriptor,
 * which replaces absent or wrongly typed entries with defaults, whereas a short read in the flat
 * part is an error. Writing produces version 6 regardless of what was read, so to_bytes has to
 * mirror read_record exactly.
 */
#include "ostrel/psd/slices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::psd::slices {
namespace {

using descriptor::Item;
using descriptor::Value;
namespace val = descriptor::val;

// The first matching key wins. The returned pointer refers into items, so it lasts only while that
// vector is left unchanged.
const Value* find(const std::vector<Item>& items, std::string_view key) {
  for (const Item& it : items) {
    if (it.key.matches(key)) return &it.value;
  }
  return nullptr;
}

// Integers as they are, floats truncated toward zero (saturating, NaN 0), anything else 0.
std::int64_t number_of(const Value* v) {
  if (v == nullptr) return 0;
  if (auto* i = v->as<val::Integer>()) return i->v;
  if (auto* l = v->as<val::LargeInteger>()) return l->v;
  if (auto* d = v->as<val::Double>()) return base::saturating_cast<std::int64_t>(d->v);
  if (auto* u = v->as<val::UnitFloat>()) return base::saturating_cast<std::int64_t>(u->v);
  return 0;
}

// A missing key and a value of another type both give an empty string, so callers cannot tell them
// apart.
std::string text_of(const std::vector<Item>& items, std::string_view key) {
  const Value* v = find(items, key);
  if (v == nullptr) return {};
  if (auto* t = v->as<val::Text>()) return t->s.to_string_lossy();
  return {};
}

// Out-of-range numbers stick to the nearest limit instead of wrapping: 3000000000 becomes
// 2147483647.
std::int32_t i32_of(const std::vector<Item>& items, std::string_view key) {
  return base::clamp_cast<std::int32_t>(number_of(find(items, key)));
}

// Drops all trailing zero units, so strings stored with and without a terminator compare equal.
// Zeros in the middle are kept.
Result<std::string> ustr(Reader& r) {
  auto units = read_unicode_units(r);
  if (!units) return std::unexpected(units.error());
  std::size_t n = units->size();
  while (n > 0 && (*units)[n - 1] == 0) --n;
  return utf16_to_utf8(std::span(units->data(), n));
}

// The prefix counts UTF-16 units, not UTF-8 bytes, so it must be taken after the conversion. No
// terminator is added.
void put_ustr(Bytes& out, std::string_view text) {
  const auto units = utf8_to_utf16(text);
  put_u32(out, static_cast<std::uint32_t>(units.size()));
  for (std::uint16_t u : units) put_u16(out, u);
}

// Reads one version 6 record. Fields have no tags or offsets, so the order of the reads is the
// format, and one wrong step shifts all that follow.
Result<SliceRecord> read_record(Reader& r) {
  SliceRecord s;
  auto id = r.u32();
  if (!id) return std::unexpected(id.error());
  auto group = r.u32();
  if (!group) return std::unexpected(group.error());
  auto origin = r.u32();
  if (!origin) return std::unexpected(origin.error());
  s.id = *id;
  s.group_id = *group;
  s.origin = *origin;
  // The layer id is present in the bytes only for origin 1. Reading it in other cases would
  // swallow the length of the name.
  if (s.origin == 1) {
    auto layer = r.u32();
    if (!layer) return std::unexpected(layer.error());
    s.layer_id = *layer;
  }
  auto name = ustr(r);
  if (!name) return std::unexpected(name.error());
  s.name = std::move(*name);
  auto type = r.u32();
  if (!type) return std::unexpected(type.error());
  s.slice_type = *type;
  for (auto& b : s.bounds) {
    auto v = r.i32();
    if (!v) return std::unexpected(v.error());
    b = *v;
  }
  // The list order is the storage order of the four strings, matching the put_ustr calls in
  // to_bytes.
  for (std::string* t : {&s.url, &s.target, &s.message, &s.alt_tag}) {
    auto v = ustr(r);
    if (!v) return std::unexpected(v.error());
    *t = std::move(*v);
  }
  auto html = r.u8();
  if (!html) return std::unexpected(html.error());
  s.cell_text_is_html = *html != 0;
  auto cell = ustr(r);
  if (!cell) return std::unexpected(cell.error());
  s.cell_text = std::move(*cell);
  auto h = r.u32();
  if (!h) return std::unexpected(h.error());
  auto v = r.u32();
  if (!v) return std::unexpected(v.error());
  s.horizontal_alignment = *h;
  s.vertical_alignment = *v;
  for (auto& c : s.color) {
    auto b = r.u8();
    if (!b) return std::unexpected(b.error());
    c = *b;
  }
  return s;
}

// Like object_items, returns a borrowed pointer, or null when the value has another type, so
// callers can skip entries that do not fit.
const std::vector<Value>* list_of(const Value* v) {
  if (v == nullptr) return nullptr;
  if (auto* l = v->as<val::List>()) return &l->values;
  return nullptr;
}

const std::vector<Item>* object_items(const Value& v) {
  if (auto* o = v.as<val::Object>()) return &o->d.items;
  return nullptr;
}

}  // namespace

std::optional<std::uint32_t> d_u32(const std::vector<Item>& items, std::string_view key) {
  const Value* v = find(items, key);
  if (v == nullptr) return std::nullopt;
  // A 32-bit integer keeps its bit pattern, so -1 reads as 4294967295. This recovers large ids
  // that to_bytes had to store as signed values.
  if (auto* i = v->as<val::Integer>()) return static_cast<std::uint32_t>(i->v);
  std::int64_t n = 0;
  if (auto* l = v->as<val::LargeInteger>()) {
    n = l->v;
  } else if (v->as<val::Double>() != nullptr || v->as<val::UnitFloat>() != nullptr) {
    n = number_of(v);
  } else {
    return std::nullopt;
  }
  // The wider types are range-checked instead of wrapped: a double of 5.9 gives 5, while -1.0 or
  // 4294967296 gives no value.
  if (n < 0 || n > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<std::string> d_enum(const std::vector<Item>& items, std::string_view key) {
  const Value* v = find(items, key);
  if (v == nullptr) return std::nullopt;
  if (auto* e = v->as<val::Enumerated>()) return base::utf8_lossy(e->value.bytes);
  return std::nullopt;
}

// Returns top, left, bottom, right. An absent edge inside the object counts as 0, and only an
// absent or wrongly typed "bounds" gives no value.
std::optional<std::array<std::int32_t, 4>> d_bounds(const std::vector<Item>& items) {
  const Value* v = find(items, "bounds");
  if (v == nullptr) return std::nullopt;
  const std::vector<Item>* b = object_items(*v);
  if (b == nullptr) return std::nullopt;
  return std::array<std::int32_t, 4>{i32_of(*b, "Top "), i32_of(*b, "Left"), i32_of(*b, "Btom"), i32_of(*b, "Rght")};
}

SliceRecord slice_from_descriptor(const std::vector<Item>& items) {
  SliceRecord s;
  s.id = d_u32(items, "sliceID").value_or(0);
  s.group_id = d_u32(items, "groupID").value_or(0);
  const auto origin = d_enum(items, "origin");
  // An empty optional equals none of these strings, so a missing or unknown origin becomes 2. The
  // slice type below falls back to 1 in the same way.
  s.origin = origin == "autoGenerated" ? 0 : (origin == "layer" || origin == "layerGenerated") ? 1 : 2;
  s.layer_id = d_u32(items, "layerID");
  s.name = text_of(items, "Nm  ");
  const auto type = d_enum(items, "Type");
  s.slice_type = type == "noImage" ? 0 : (type == "Tbl " || type == "table") ? 2 : 1;
  // Records hold left, top, right, bottom, so the edges are swapped here: {10, 20, 110, 220}
  // becomes {20, 10, 220, 110}. The bounds of the whole resource keep the order d_bounds gives.
  if (auto b = d_bounds(items)) s.bounds = {(*b)[1], (*b)[0], (*b)[3], (*b)[2]};
  s.url = text_of(items, "url");
  s.target = text_of(items, "null");
  s.message = text_of(items, "Msge");
  s.alt_tag = text_of(items, "altTag");
  if (const Value* html = find(items, "cellTextIsHTML")) {
    if (auto* b = html->as<val::Boolean>()) s.cell_text_is_html = b->v;
  }
  s.cell_text = text_of(items, "cellText");
  const auto color_type = d_enum(items, "bgColorType");
  const Value* color = find(items, "bgColor");
  const std::vector<Item>* c = color != nullptr ? object_items(*color) : nullptr;
  // The colour object counts only when the type entry says so; otherwise the record keeps its
  // default colour.
  if (color_type == "Clr " && c != nullptr) {
    // A missing alpha means opaque, a missing colour channel 0. Values are clamped before
    // narrowing, so 300 becomes 255 instead of wrapping to 44.
    auto channel = [&](std::string_view key, std::int64_t missing) {
      const Value* v = find(*c, key);
      const std::int64_t n = v == nullptr ? missing : number_of(v);
      return static_cast<std::uint8_t>(std::clamp<std::int64_t>(n, 0, 255));
    };
    s.color = {channel("alpha", 255), channel("Rd  ", 0), channel("Grn ", 0), channel("Bl  ", 0)};
  }
  s.outsets = {i32_of(items, "topOutset"), i32_of(items, "leftOutset"), i32_of(items, "bottomOutset"),
               i32_of(items, "rightOutset")};
  return s;
}

Result<SlicesResource> SlicesResource::from_bytes(ByteView bytes) {
  Reader r(bytes);
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  SlicesResource res;
  res.version = *version;
  if (*version == 7 || *version == 8) {
    auto vd = descriptor::VersionedDescriptor::read(r);
    if (!vd) return std::unexpected(vd.error());
    const std::vector<Item>& top = vd->descriptor.items;
    for (const Item& it : top) {
      // Only the first "slices" entry with a string key is used, and the search ends there even if
      // its value is not a list. List elements that are not objects are skipped.
      if (it.key.kind != descriptor::Id::Kind::String || it.key.bytes != "slices") continue;
      if (const auto* list = list_of(&it.value)) {
        for (const Value& e : *list) {
          if (const auto* items = object_items(e)) res.slices.push_back(slice_from_descriptor(*items));
        }
      }
      break;
    }
    res.bounds = d_bounds(top).value_or(std::array<std::int32_t, 4>{});
    if (const Value* name = find(top, "baseName")) {
      if (auto* t = name->as<val::Text>()) res.group_name = t->s.to_string_lossy();
    }
    return res;
  }
  if (*version != 6) {
    return std::unexpected(PsdError::invalid(fmt::format("unsupported slices resource version {}", *version)));
  }
  for (auto& b : res.bounds) {
    auto v = r.i32();
    if (!v) return std::unexpected(v.error());
    b = *v;
  }
  auto group = ustr(r);
  if (!group) return std::unexpected(group.error());
  res.group_name = std::move(*group);
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  // Rejects an absurd count before reserve() can ask for the memory: 160 remaining bytes allow at
  // most 10. A record takes more than 16 bytes even with empty strings, so no count that fits is
  // refused.
  if (*count > r.remaining() / 16) return std::unexpected(PsdError::invalid("slice count exceeds the resource size"));
  res.slices.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto s = read_record(r);
    if (!s) return std::unexpected(s.error());
    res.slices.push_back(std::move(*s));
  }
  // A broken trailing descriptor costs only the outsets it would have given.
  if (r.remaining() >= 4) {
    if (auto vd = descriptor::VersionedDescriptor::read(r)) {
      if (const auto* list = list_of(vd->descriptor.get("slices"))) {
        for (const Value& e : *list) {
          const auto* items = object_items(e);
          // An entry without an id must be skipped, because slice_from_descriptor would give it id
          // 0 and its outsets could land on the real slice 0.
          if (items == nullptr || !d_u32(*items, "sliceID")) continue;
          const SliceRecord from = slice_from_descriptor(*items);
          for (SliceRecord& s : res.slices) {
            if (s.id == from.id) {
              // Only the outsets are taken over, since the flat record already supplied the other
              // fields. If ids repeat, the first record gets them.
              s.outsets = from.outsets;
              break;
            }
          }
        }
      }
    }
  }
  res.version = 6;
  return res;
}

// Writes the flat records first and adds the descriptor only when some outset is nonzero, as the
// flat form has no place for outsets.
Bytes SlicesResource::to_bytes() const {
  Bytes out;
  put_u32(out, 6);
  for (std::int32_t b : bounds) put_i32(out, b);
  put_ustr(out, group_name);
  put_u32(out, static_cast<std::uint32_t>(slices.size()));
  bool any_outset = false;
  for (const SliceRecord& s : slices) {
    put_u32(out, s.id);
    put_u32(out, s.group_id);
    put_u32(out, s.origin);
    // Must follow the same origin test as read_record. A missing layer id is written as 0 to keep
    // the field in place.
    if (s.origin == 1) put_u32(out, s.layer_id.value_or(0));
    put_ustr(out, s.name);
    put_u32(out, s.slice_type);
    for (std::int32_t b : s.bounds) put_i32(out, b);
    put_ustr(out, s.url);
    put_ustr(out, s.target);
    put_ustr(out, s.message);
    put_ustr(out, s.alt_tag);
    put_u8(out, s.cell_text_is_html ? 1 : 0);
    put_ustr(out, s.cell_text);
    put_u32(out, s.horizontal_alignment);
    put_u32(out, s.vertical_alignment);
    put(out, s.color);
    for (std::int32_t o : s.outsets) any_outset = any_outset || o != 0;
  }
  if (!any_outset) return out;
  descriptor::val::List list;
  // Lists all slices, including those with zero outsets, and from_bytes pairs them with records by
  // id rather than by position.
  for (const SliceRecord& s : slices) {
    descriptor::Descriptor d{descriptor::UnicodeString::new_nul(""), descriptor::Id::make("slice"), {}};
    d = std::move(d)
            .with("sliceID", val::Integer{static_cast<std::int32_t>(s.id)})
            .with("topOutset", val::Integer{s.outsets[0]})
            .with("leftOutset", val::Integer{s.outsets[1]})
            .with("bottomOutset", val::Integer{s.outsets[2]})
            .with("rightOutset", val::Integer{s.outsets[3]});
    list.values.push_back(val::Object{std::move(d)});
  }
  descriptor::Descriptor top{descriptor::UnicodeString::new_nul(""), descriptor::Id::code("null"), {}};
  top = std::move(top).with("slices", std::move(list));
  put_u32(out, 16);
  top.write(out);
  return out;
}

}  // namespace ostrel::psd::slices

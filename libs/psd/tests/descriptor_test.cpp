/*
 * Checks the binary form of descriptors: exact bytes for a worked example, a round trip through
 * each kind of value, lookup by key, and the refusal of input that nests too deeply or promises
 * more than it holds. Most inputs are spelled in hex and turned into bytes by hex_bytes.
 * every_kind builds the shared large descriptor, and its item order matters to the tests that use
 * it. Errors are compared with their offset and shortfall, which follow from the smallest size an
 * element can have.
 */
#include "ostrel/psd/descriptor.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::psd::descriptor {
namespace {

// Two digits make a byte, the first held in hi until the second comes: 6 then E gives 6 * 16 + 14
// = 0x6E. Other characters are skipped, so spaces may stand anywhere, even inside a byte. A last
// digit without a partner is dropped.
Bytes hex_bytes(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

Class cls(std::string_view name, std::string_view id) { return Class{UnicodeString::new_nul(name), Id::make(id)}; }

// A descriptor holding every kind of value and of reference item, nested objects and lists.
Descriptor every_kind() {
  Descriptor inner{UnicodeString::new_nul("inner"), Id::make("Clr "), {}};
  inner = std::move(inner).with("Rd  ", val::Double{255.0}).with("warp", val::Integer{-7});
  val::Reference ref;
  ref.items = {ref::Property{cls("", "Lyr "), Id::make("Nm  ")},
               ref::ClassRef{cls("c", "Chnl")},
               ref::Enumerated{cls("", "Lyr "), Id::make("Ordn"), Id::make("Trgt")},
               ref::Offset{cls("", "Lyr "), -3},
               ref::Identifier{cls("", "Lyr "), 42},
               ref::Index{cls("", "Chnl"), 7},
               ref::Name{cls("", "Lyr "), UnicodeString::new_nul("Layer 1")}};
  val::List list;
  list.values = {val::Integer{1}, val::Text{UnicodeString::new_nul("two")}, val::Object{inner}};
  Descriptor d{UnicodeString::new_nul(""), Id::make("null"), {}};
  // with() appends and keeps duplicates, so the order here is the order of items. The copy test
  // needs an Object at index 1, and the lookup test needs the "Nm  " holding 1 before the one
  // holding 2. The emoji in the text takes two 16-bit units.
  return std::move(d)
      .with("obj ", std::move(ref))
      .with("Objc", val::Object{inner})
      .with("GlbO", val::GlobalObject{inner})
      .with("list", std::move(list))
      .with("doub", val::Double{0.25})
      .with("UntF", val::UnitFloat{code("#Pxl"), -12.5})
      .with("UnFl", val::UnitFloats{code("#Ang"), {1.0, 2.0, 3.5}})
      .with("TEXT", val::Text{UnicodeString::new_nul("h\xC3\xA9llo \xF0\x9F\x98\x80")})
      .with("enum", val::Enumerated{Id::make("BlnM"), Id::make("linearBurn")})
      .with("long", val::Integer{std::numeric_limits<std::int32_t>::min()})
      .with("comp", val::LargeInteger{-(std::int64_t{1} << 40)})
      .with("bool", val::Boolean{true})
      .with("type", val::Type{cls("Layer", "Lyr ")})
      .with("GlbC", val::GlobalClass{cls("", "Dcmn")})
      .with("alis", val::Alias{Bytes{1, 2, 3}})
      .with("Pth ", val::FilePath{Bytes{'/', 'x'}})
      .with("tdta", val::RawData{Bytes{}})
      .with("ObAr", val::ObjectArray{3, inner})
      .with("Nm  ", val::Integer{1})
      .with("Nm  ", val::Integer{2});
}

TEST(PsdDescriptor, WorkedExampleWritesTheDocumentedBytes) {
  Descriptor d{UnicodeString::new_nul(""), Id::make("null"), {}};
  d = std::move(d).with("Nm  ", val::Text{UnicodeString::new_nul("a")});
  // In order: the name as one zero unit, the class id as length 0 and "null", an item count of 1,
  // the key as length 0 and "Nm  ", the type TEXT, and the text as two units, the letter and its
  // terminator.
  const Bytes want = hex_bytes(
      "00 00 00 01 00 00  00 00 00 00 6E 75 6C 6C  00 00 00 01  00 00 00 00 4E 6D 20 20  54 45 58 54"
      "  00 00 00 02 00 61 00 00");
  EXPECT_EQ(d.to_bytes(), want);
  Bytes versioned = hex_bytes("00 00 00 10");
  versioned.insert(versioned.end(), want.begin(), want.end());
  EXPECT_EQ((VersionedDescriptor{16, d}.to_bytes()), versioned);
  auto back = Descriptor::from_bytes(want);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, d);
}

TEST(PsdDescriptor, EveryKindRoundTripsByteForByte) {
  const Descriptor d = every_kind();
  const Bytes bytes = d.to_bytes();
  auto back = Descriptor::from_bytes(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(back->to_bytes(), bytes);
  // A copy is deep: changing it leaves the original alone.
  Descriptor copy = d;
  // std::get throws if item 1 is no longer an Object.
  std::get<val::Object>(copy.items[1].value.v).d.items.clear();
  EXPECT_EQ(d, every_kind());
}

TEST(PsdDescriptor, LookupsAndIds) {
  const Descriptor d = every_kind();
  ASSERT_NE(d.get("Nm  "), nullptr);
  EXPECT_EQ(d.get("Nm  ")->as<val::Integer>()->v, 1);  // the first of two equal keys
  EXPECT_NE(d.get("list"), nullptr);                   // not stored as a code, still found
  EXPECT_EQ(d.get("nope"), nullptr);
  // A string key of four bytes matches like a code.
  Descriptor s{UnicodeString{}, Id::make("x"), {Item{Id::string("Nm  "), val::Integer{5}}}};
  EXPECT_EQ(s.get("Nm  ")->as<val::Integer>()->v, 5);

  struct Case {
    std::string_view text;
    Id::Kind kind;
    std::string_view written;
  };
  // A length of 0 announces a four-byte code; otherwise the length counts the string's bytes. Four
  // characters alone do not make a code: "warp", "list" and "time" are written as strings of
  // length 4.
  const Case cases[] = {
      {"Nm  ", Id::Kind::Code, "00000000 4E6D2020"},
      {"warp", Id::Kind::String, "00000004 77617270"},
      {"list", Id::Kind::String, "00000004 6C697374"},
      {"time", Id::Kind::String, "00000004 74696D65"},
      {"warpStyle", Id::Kind::String, "00000009 77617270 5374796C 65"},
      {"", Id::Kind::String, "00000000"},
  };
  for (const Case& c : cases) {
    const Id id = Id::make(c.text);
    EXPECT_EQ(id.kind, c.kind) << c.text;
    Bytes out;
    id.write(out);
    EXPECT_EQ(out, hex_bytes(c.written)) << c.text;
  }
}

TEST(PsdDescriptor, TextsAndBooleans) {
  EXPECT_EQ((UnicodeString{{'a', 'b', 0, 0, 0}}.to_string_lossy()), "ab");
  EXPECT_EQ(UnicodeString::new_nul("ab").units, (std::vector<std::uint16_t>{'a', 'b', 0}));
  // 0xD800 is half of a surrogate pair with no partner, so it becomes U+FFFD, three bytes in
  // UTF-8.
  EXPECT_EQ((UnicodeString{{0xD800, 'x'}}.to_string_lossy()), "\xEF\xBF\xBDx");

  // A boolean byte of 2 reads as true and is written back as 1.
  Bytes b = hex_bytes("00000001 0000  00000000 6E756C6C  00000001  00000000 6F6E2020 626F6F6C 02");
  auto d = Descriptor::from_bytes(b);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->get("on  ")->as<val::Boolean>()->v);
  b.back() = 1;
  EXPECT_EQ(d->to_bytes(), b);
}

TEST(PsdDescriptor, NestingIsCappedAt64) {
  // Depth 64 is the last one allowed, and a value sits one deeper than the descriptor or list
  // holding it. An empty descriptor therefore reads at 64, while one with an item reads at 63 and
  // fails at 64, its value being at 65.
  const Bytes empty = hex_bytes("00000000 00000000 6E756C6C 00000000");
  const Bytes one = hex_bytes("00000000 00000000 6E756C6C 00000001 00000000 4E6D2020 6C6F6E67 00000001");
  Reader r0(empty);
  EXPECT_TRUE(read_descriptor(r0, 64));
  Reader r1(one);
  ASSERT_TRUE(read_descriptor(r1, 63));
  Reader r2(one);
  auto deep = read_descriptor(r2, 64);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "limit exceeded: descriptor nesting too deep");
  Reader r3(empty);
  EXPECT_EQ(read_descriptor(r3, 65).error(), PsdError::limit("descriptor nesting too deep"));

  const Bytes empty_list = hex_bytes("00000000");
  const Bytes int_list = hex_bytes("00000001 6C6F6E67 00000009");
  Reader l0(empty_list);
  EXPECT_TRUE(read_typed_value(l0, code("VlLs"), 64));
  Reader l1(int_list);
  EXPECT_TRUE(read_typed_value(l1, code("VlLs"), 63));
  Reader l2(int_list);
  EXPECT_EQ(read_typed_value(l2, code("VlLs"), 64).error(), PsdError::limit("descriptor nesting too deep"));

  // Objects nested past the cap in real bytes: each level of object nesting takes two depths.
  Bytes nested;
  // Forty levels at two depths each make 80, well past 64.
  const int levels = 40;
  for (int i = 0; i < levels; ++i) {
    // Each head ends where its single item's object begins, so heads can simply be joined and the
    // empty descriptor closes the innermost one.
    const Bytes head = hex_bytes("00000000 00000000 6E756C6C 00000001 00000000 6F626A20 4F626A63");
    nested.insert(nested.end(), head.begin(), head.end());
  }
  nested.insert(nested.end(), empty.begin(), empty.end());
  EXPECT_EQ(Descriptor::from_bytes(nested).error(), PsdError::limit("descriptor nesting too deep"));
}

TEST(PsdDescriptor, HostileCountsAndTrailersFailCleanly) {
  Bytes b = hex_bytes("00000000 00000000 6E756C6C 000F4240");
  b.resize(100, 0);
  auto d = Descriptor::from_bytes(b);
  ASSERT_FALSE(d);
  // The count 0x000F4240 is 1,000,000 and ends at offset 16, leaving 84 of the 100 bytes. An item
  // takes at least 10 bytes, so the shortfall is known before an item is read.
  EXPECT_EQ(d.error(), PsdError::unexpected_end(16, 10'000'000 - 84));

  const Bytes list = hex_bytes("FFFFFFFF 00");
  Reader lr(list);
  // A list value needs at least 4 bytes for its type, and one byte is left. The ull keeps the
  // product from wrapping at 32 bits.
  EXPECT_EQ(read_typed_value(lr, code("VlLs"), 1).error(), PsdError::unexpected_end(4, 4ull * 0xFFFFFFFF - 1));
  const Bytes refs = hex_bytes("00000002 00000000");
  Reader rr(refs);
  // Two reference items of at least 8 bytes need 16, and 4 are there.
  EXPECT_EQ(read_typed_value(rr, code("obj "), 1).error(), PsdError::unexpected_end(4, 12));
  const Bytes floats = hex_bytes("23416E67 00000002 00000000");
  Reader fr(floats);
  // The unit and count end at offset 8; two doubles need 16 bytes, and 4 are there.
  EXPECT_EQ(read_typed_value(fr, code("UnFl"), 1).error(), PsdError::unexpected_end(8, 12));

  Reader ur(list);
  EXPECT_EQ(read_typed_value(ur, code("abc\""), 1).error().message(),
            "unsupported: descriptor OSType \"abc\\\"\"");
  // The 8 bytes after the count are just enough for one item, so the size check passes and the
  // unknown type is what fails.
  const Bytes bad_ref = hex_bytes("00000001 78787878 00000000");
  Reader br(bad_ref);
  EXPECT_EQ(read_typed_value(br, code("obj "), 1).error().message(), "unsupported: reference item type \"xxxx\"");

  Descriptor small{UnicodeString::new_nul(""), Id::make("null"), {}};
  small = std::move(small).with("Nm  ", val::Integer{3});
  Bytes trailing = small.to_bytes();
  trailing.push_back(0);
  EXPECT_EQ(Descriptor::from_bytes(trailing).error().message(), "invalid data: trailing bytes after descriptor");
  Bytes prefixed = VersionedDescriptor{16, small}.to_bytes();
  prefixed.push_back(0);
  // Unlike from_bytes, parse_prefix accepts bytes after the descriptor and returns how many it
  // used, here one less than the whole.
  auto p = VersionedDescriptor::parse_prefix(prefixed);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->second, prefixed.size() - 1);
  EXPECT_EQ(p->first.descriptor, small);
  // The version is big-endian, so its low byte is at index 3.
  prefixed[3] = 15;
  EXPECT_EQ(VersionedDescriptor::parse_prefix(prefixed).error().message(),
            "invalid data: descriptor version 15, expected 16");
}

}  // namespace
}  // namespace ostrel::psd::descriptor

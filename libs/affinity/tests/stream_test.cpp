/*
 * Checks the parser of the document stream on streams made by the fixture builder and on
 * hand-written bytes where the input must be malformed or sit right at a limit. Failures are
 * compared as display text, through error_of, so the tests fix both the kind of error and its
 * wording. A hand-written field is a type byte, whose high bit marks an array, then a four-byte
 * tag and the data; numbers are little-endian. A zero type byte ends a field list.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "ostrel/affinity/stream.hpp"

namespace ostrel::affinity {
namespace {

using fixture::Buf;
using fixture::Fields;
using stream::Stream;

// An empty string means that the parse succeeded.
std::string error_of(const Buf& b) {
  auto s = stream::parse(b);
  return s ? "" : s.error().display();
}

// Writes a header and then `tail` as the root's fields. The zero that ends the root's list is not
// added, so a caller that wants a complete stream must supply it. Version 2 has four more header
// bytes.
Buf raw(std::initializer_list<std::uint8_t> tail, std::uint16_t version = 1) {
  Buf b{0x00, 0xFF, 0x4B, 0x53};
  fixture::put16(b, version);
  fixture::put32(b, tag("Root"));
  fixture::put16(b, 0);
  if (version == 2) fixture::put32(b, 0);
  b.insert(b.end(), tail);
  return b;
}

TEST(Stream, HeaderAndEmptyRoot) {
  // Three bytes are too few to judge the signature, so this counts as truncated. The next two
  // inputs also stop short, but signature and version are checked before the rest of the header is
  // read.
  EXPECT_EQ(error_of({0x00, 0xFF, 0x4B}), "damaged Affinity file: truncated data");
  EXPECT_EQ(error_of({0x00, 0xFF, 0x4B, 0x54, 0, 0}), "damaged Affinity file: document stream signature");
  EXPECT_EQ(error_of({0x00, 0xFF, 0x4B, 0x53, 3, 0}), "unsupported Affinity file: document stream version");
  Buf v2 = raw({}, 2);
  // A version 2 header is 4 + 2 + 4 + 2 + 4 = 16 bytes; this cuts off the last one.
  v2.resize(15);
  EXPECT_EQ(error_of(v2), "damaged Affinity file: truncated data");
  auto s = stream::parse(raw({0}));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->objects.size(), 1u);
  EXPECT_EQ(s->objects[0].cls, tag("Root"));
  EXPECT_TRUE(s->objects[0].fields.empty());
  // A type byte of 0x80 ends a list too.
  EXPECT_TRUE(stream::parse(raw({0x80})));
  EXPECT_EQ(error_of(raw({})), "damaged Affinity file: truncated data");
}

TEST(Stream, ValuesAndLookups) {
  // Nine bools in two bytes, shared-word pairs and an empty array of an undefined code.
  Buf bools = fixture::stream(tag("Root"), [](Fields& f) {
    fixture::put8(f.b, 41 | 0x80);
    fixture::put32(f.b, tag("Bool"));
    fixture::put32(f.b, 9);
    // Bits are taken from the lowest up, so the two bytes 0x01 set items 0 and 8.
    fixture::put8(f.b, 0x01);
    fixture::put8(f.b, 0x01);
    fixture::put8(f.b, 42 | 0x80);
    fixture::put32(f.b, tag("Prs "));
    fixture::put32(f.b, 2);
    // The shared word comes once, ahead of the items, and ends up second in each pair: 1, 7 and 2,
    // 7.
    fixture::put16(f.b, 7);
    fixture::put16(f.b, 1);
    fixture::put16(f.b, 2);
    // The undefined code passes because no element has to be read. MalformedFields shows the same
    // code failing with a count of 1.
    fixture::put8(f.b, 120 | 0x80);
    fixture::put32(f.b, tag("None"));
    fixture::put32(f.b, 0);
  });
  auto s = stream::parse(fixture::stream(tag("Root"), [&](Fields& f) {
    f.f32(tag("NaNf"), std::nanf(""));
    f.f64(tag("Good"), 2.5);
    f.i32(tag("Twic"), -3);
    f.f64(tag("Twic"), 1.5);
    f.pair(tag("Pair"), 3, 4);
    f.str(tag("Text"), "caf\xC3\xA9\xFF");
  }));
  ASSERT_TRUE(s);
  const Stream& st = *s;
  ASSERT_NE(st.field(0, tag("NaNf")), nullptr);
  EXPECT_TRUE(std::isnan(*st.field(0, tag("NaNf"))->as<double>()));
  // The raw value keeps the NaN, while the f64 lookup treats it as missing, so its callers get
  // finite or no input in this case.
  EXPECT_FALSE(st.f64(0, tag("NaNf")));
  EXPECT_EQ(st.f64(0, tag("Good")), 2.5);
  EXPECT_FALSE(st.f64(0, tag("Twic")));  // the first field with the tag is an Int
  EXPECT_EQ(st.integer(0, tag("Twic")), -3);
  EXPECT_EQ(*st.field(0, tag("Pair"))->as<stream::Pair>(), (stream::Pair{3, 4}));
  // The stray 0xFF is replaced by U+FFFD, three bytes in UTF-8, and the text before it is kept.
  EXPECT_EQ(st.str(0, tag("Text")), "caf\xC3\xA9\xEF\xBF\xBD");
  // An object index out of range gives no value and no failure.
  EXPECT_FALSE(st.f64(5, tag("Good")));

  auto b = stream::parse(bools);
  ASSERT_TRUE(b) << b.error().display();
  const auto* bits = b->field(0, tag("Bool"))->as<stream::Array>();
  ASSERT_EQ(bits->items.size(), 9u);
  EXPECT_TRUE(*bits->items[0].as<bool>());
  EXPECT_FALSE(*bits->items[1].as<bool>());
  EXPECT_TRUE(*bits->items[8].as<bool>());
  const auto* pairs = b->field(0, tag("Prs "))->as<stream::Array>();
  EXPECT_EQ(*pairs->items[0].as<stream::Pair>(), (stream::Pair{1, 7}));
  EXPECT_EQ(*pairs->items[1].as<stream::Pair>(), (stream::Pair{2, 7}));
  EXPECT_TRUE(b->field(0, tag("None"))->as<stream::Array>()->items.empty());
}

TEST(Stream, ObjectsDefinedReferencedAndInline) {
  auto s = stream::parse(fixture::stream(tag("Root"), [](Fields& f) {
    f.def(tag("Self"), 7, tag("Node"), [](Fields& n) {
      // Refers to object 7 from inside its own definition. This parses because an id is known
      // before the object's fields are read.
      n.ref(tag("Back"), 7);
      n.u32(tag("Num "), 5);
    });
    f.ref(tag("Agai"), 7);
    f.null(tag("Null"));
    // The list mixes a new definition with a bare reference to an object defined earlier, and both
    // count as entries.
    f.objs(tag("List"), {{8, tag("Item"), {}}, {7}});
  }));
  ASSERT_TRUE(s) << s.error().display();
  const auto self = s->obj(0, tag("Self"));
  ASSERT_TRUE(self);
  EXPECT_EQ(s->obj(*self, tag("Back")), self);
  EXPECT_EQ(s->obj(0, tag("Agai")), self);
  EXPECT_FALSE(s->obj(0, tag("Null")));
  EXPECT_EQ(s->objs(0, tag("List")).size(), 2u);
  EXPECT_EQ(s->at(*self)->origin, stream::Origin::Defined);
  EXPECT_EQ(s->at(*self)->cls, tag("Node"));

  EXPECT_EQ(error_of(fixture::stream(tag("Root"), [](Fields& f) { f.ref(tag("Fwd "), 9); })),
            "damaged Affinity file: reference to an undefined object");
  EXPECT_EQ(error_of(fixture::stream(tag("Root"), [](Fields& f) {
              f.def(tag("A   "), 1, tag("X   "), {});
              f.def(tag("B   "), 1, tag("X   "), {});
            })),
            "damaged Affinity file: object defined twice");
}

// A definition whose class chain has `segments` class segments before its last one.
Buf chain(int segments) {
  return fixture::stream(tag("Root"), [&](Fields& f) {
    // Written byte by byte to control the chain. After the id comes a marker: 0 leads to a further
    // class segment and 2 to the last one, while MalformedFields shows 7 being refused.
    fixture::put8(f.b, 49);
    fixture::put32(f.b, tag("Obj "));
    fixture::put8(f.b, 1);
    fixture::put32(f.b, 1);
    for (int i = 0; i < segments; ++i) {
      fixture::put8(f.b, 0);
      fixture::put32(f.b, tag("Cls "));
      fixture::put16(f.b, 0);
      fixture::put8(f.b, 0);
    }
    fixture::put8(f.b, 2);
    fixture::put8(f.b, 0);
  });
}

// Inline untagged objects nested `depth` lists deep, counting the root's.
Buf nested(int depth) {
  Buf b = raw({});
  for (int i = 1; i < depth; ++i) {
    fixture::put8(b, 48);
    if (i == 1) fixture::put32(b, tag("Deep"));  // only the root's list is tagged
  }
  // One more end byte than there are openings, since the root's own list needs one too.
  for (int i = 0; i < depth; ++i) fixture::put8(b, 0);
  return b;
}

TEST(Stream, BoundsOfChainsNestingAndValues) {
  EXPECT_EQ(error_of(chain(64)), "");
  // The limit is 64 segments before the last one, so both sides of it are tried; the nesting limit
  // below is 384.
  EXPECT_EQ(error_of(chain(65)), "Affinity file exceeds a safety limit: object class chain too long");
  EXPECT_EQ(error_of(nested(384)), "");
  EXPECT_EQ(error_of(nested(385)), "Affinity file exceeds a safety limit: objects nested too deeply");
  // 16,777,217 bools in 2 MiB: too many values, refused before anything is reserved.
  Buf many = raw({41 | 0x80});
  fixture::put32(many, tag("Many"));
  fixture::put32(many, 16'777'217);
  // Nine bits need two bytes, and 16,777,217 bits need 2,097,153. The data is all there so that
  // the array cannot be refused as longer than its data, which would hide the limit.
  many.resize(many.size() + 2'097'153, 0);
  many.push_back(0);
  EXPECT_EQ(error_of(many), "Affinity file exceeds a safety limit: too many values in the document stream");
}

TEST(Stream, MalformedFields) {
  // Most of these fields lack the root's closing zero. That does not matter as long as the
  // expected error comes up before the end of the list is reached.
  const auto one = [](std::initializer_list<std::uint8_t> field) {
    Buf b = raw({});
    b.insert(b.end(), field);
    return error_of(b);
  };
  EXPECT_EQ(one({11, 'a', 'b', 'c', 'd', 0}), "unsupported Affinity file: unknown field type in document stream");
  EXPECT_EQ(one({49, 'a', 'b', 'c', 'd', 3}), "damaged Affinity file: object marker");
  EXPECT_EQ(one({50, 'a', 'b', 'c', 'd', 2}), "damaged Affinity file: object marker");
  EXPECT_EQ(one({45 | 0x80, 'a', 'b', 'c', 'd', 0, 0, 0, 0}), "damaged Affinity file: array of an unarrayable type");
  EXPECT_EQ(one({3 | 0x80, 'a', 'b', 'c', 'd', 9, 0, 0, 0, 1, 2, 3}), "damaged Affinity file: array longer than its data");
  EXPECT_EQ(one({117, 'a', 'b', 'c', 'd', 0, 0, 9}), "damaged Affinity file: flags wider than 64 bits");
  // A million empty byte strings stand for no data at all.
  EXPECT_EQ(one({44 | 0x80, 'a', 'b', 'c', 'd', 0x40, 0x42, 0x0F, 0, 0, 0, 0}),
            "damaged Affinity file: array longer than its data");
  EXPECT_EQ(one({48, 'a', 'b', 'c', 'd', 49, 0}), "damaged Affinity file: object without a field tag");
  EXPECT_EQ(one({10, 'a', 'b', 'c', 'd', 1, 2}), "damaged Affinity file: truncated data");
  EXPECT_EQ(one({49, 'a', 'b', 'c', 'd', 1, 1, 0, 0, 0, 7}), "damaged Affinity file: object class chain");
  EXPECT_EQ(one({120 | 0x80, 'a', 'b', 'c', 'd', 1, 0, 0, 0, 0}),
            "unsupported Affinity file: unknown field type in document stream");
}

}  // namespace
}  // namespace ostrel::affinity

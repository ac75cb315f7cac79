/*
 * Builds a list of named colour profiles as raw bytes, each with the colour space it should be
 * accepted for, or none. One sound RGB profile is assembled first, and cases are made by editing a
 * copy of it, swapping one tag's data or adding a tag; others come from a fresh Assembler or a
 * built-in profile. Each case goes through one lambda that stamps the D50 illuminant and appends
 * it, so the order of the calls is the order of the list.
 */
#pragma once
// Embedded colour profiles for the readers' tests, one table for every file kind: bytes that pass
// a glance at the header yet are damaged inside, good profiles of another colour space than the
// picture's, and odd but whole profiles that must be kept byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/testing/icc_bytes.hpp"

namespace ostrel::cms::testing {

struct CraftedProfile {
  std::string name;
  Bytes bytes;
  // The pixels a reader keeps it for; none when it is kept for none.
  std::optional<ColorSpace::Kind> space;
};

inline Bytes builtin_bytes(Builtin::Id id) {
  return *Builtin(id).profile()->to_bytes();
}

inline Bytes desc(std::string_view text) {
  Bytes body;
  // The count includes the closing zero: "crafted" has 7 characters, so it says 8 and the whole
  // element takes 20 bytes.
  put32(body, static_cast<std::uint32_t>(text.size() + 1));
  body.insert(body.end(), text.begin(), text.end());
  body.push_back(0);
  return element("desc", body);
}

// A lut8 ('mft1') of `in` inputs and `out` outputs on a grid of 2: identity matrix, ramps.
inline Bytes lut8(std::uint8_t in, std::uint8_t out) {
  Bytes b;
  put_sig(b, "mft1");
  put32(b, 0);
  // These four land at bytes 8 to 11 of the tag, so byte 10 is the grid size that some cases below
  // raise to 255.
  b.insert(b.end(), {in, out, 2, 0});
  for (int k = 0; k < 9; ++k) put_s15(b, k % 4 == 0 ? 1.0 : 0.0);
  for (int c = 0; c < in; ++c)
    for (int v = 0; v < 256; ++v) b.push_back(static_cast<std::uint8_t>(v));
  // A grid of 2 has 2^in nodes. For lut8(3, 3) that is 8 nodes of 3 bytes, and the whole tag takes
  // 48 + 768 + 24 + 768 = 1608 bytes.
  std::size_t nodes = 1;
  for (int c = 0; c < in; ++c) nodes *= 2;
  for (std::size_t n = 0; n < nodes * out; ++n) b.push_back(static_cast<std::uint8_t>(n * 37));
  for (int c = 0; c < out; ++c)
    for (int v = 0; v < 256; ++v) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// A matrix-and-curves RGB profile with a white point and a description; `tags` come after them.
inline Assembler rgb_assembler(std::vector<Tag> extra = {}) {
  Assembler a;
  a.tags = {{"desc", desc("crafted")},
            {"wtpt", xyz(0.9642, 1.0, 0.8249)},
            {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
            {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
            {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
            {"rTRC", curv({0, 0x4000, 0xFFFF})},
            {"gTRC", curv({0, 0x4000, 0xFFFF})},
            {"bTRC", curv({0, 0x4000, 0xFFFF})}};
  // Appending keeps the sound tags in front, so an extra tag that repeats a signature comes
  // second, and tag_index() still finds the first.
  a.tags.insert(a.tags.end(), extra.begin(), extra.end());
  return a;
}

// The RGB profile with the tag `sig` holding `data`.
inline Bytes rgb_with(std::string_view sig, Bytes data) {
  // The swap comes before build(), which then writes offsets and sizes that fit the new data, so
  // the damage stays inside the tag. A signature that rgb_assembler() does not use leaves the
  // profile sound.
  Assembler a = rgb_assembler();
  for (Tag& t : a.tags)
    if (t.sig == sig) t.data = std::move(data);
  return a.build();
}

// Walks the 12-byte entries from byte 132 on, entry 3 being at 168, and returns the first match.
// An absent signature gives the tag count, which is no valid index for point_tag().
inline std::size_t tag_index(const Bytes& profile, std::string_view sig) {
  const std::uint32_t count = get_be32(profile, 128);
  for (std::size_t i = 0; i < count; ++i)
    if (get_be32(profile, 132 + 12 * i) == sig_of(sig)) return i;
  return count;
}

// The header's PCS illuminant, D50, which other programs' readers insist on.
inline Bytes with_d50(Bytes b) {
  // The last of the three numbers ends at byte 80, so the 7 random bytes pass unchanged. As
  // s15Fixed16, 0xF6D6 is 63190 / 65536 = 0.9642 and 0xD32D is 54061 / 65536 = 0.8249.
  if (b.size() >= 80) {
    set_be32(b, 68, 0x0000F6D6u);
    set_be32(b, 72, 0x00010000u);
    set_be32(b, 76, 0x0000D32Du);
  }
  return b;
}

// The profiles, in the order a table of results lists them.
inline std::vector<CraftedProfile> crafted_profiles() {
  using K = ColorSpace::Kind;
  std::vector<CraftedProfile> out;
  const auto add = [&](std::string name, Bytes bytes, std::optional<K> space) {
    out.push_back({std::move(name), with_d50(std::move(bytes)), space});
  };
  // The base of the edited cases: 132 + 8 * 12 = 228 bytes of header and tag table, then 8 tags of
  // 20 bytes with their padding, 388 in all.
  const Bytes rgb = rgb_assembler().build();
  const auto edited = [&](auto&& change) {
    Bytes b = rgb;
    change(b);
    return b;
  };
  // Needed after a change of length when the size field is not what the case is about; a wrong
  // size would hide the intended damage.
  const auto declare = [](Bytes& b) { set_be32(b, 0, static_cast<std::uint32_t>(b.size())); };

  // What a glance at the header already refuses.
  add("7 random bytes", {0x13, 0x37, 0xde, 0xad, 0xbe, 0xef, 0x42}, std::nullopt);
  add("a bare 128-byte header", edited([&](Bytes& b) {
        b.resize(128);
        declare(b);
      }),
      std::nullopt);
  add("no acsp signature", edited([](Bytes& b) { b[36] = 'x'; }), std::nullopt);
  add("a header claiming 4 GB", edited([](Bytes& b) { set_be32(b, 0, 0xFFFFFFFFu); }), std::nullopt);
  add("data short of its declared size", edited([](Bytes& b) { b.pop_back(); }), std::nullopt);
  add("data past its declared size", edited([](Bytes& b) { b.insert(b.end(), 4, 0); }), std::nullopt);

  // The tag table.
  {
    Bytes b(140, 0);  // the hostile JPEG's: a header, a count of 2^32 - 1, and 8 bytes
    std::copy_n(rgb.begin(), 128, b.begin());
    declare(b);
    // In 32-bit arithmetic 132 + 12 * (2^32 - 1) wraps to 120, which would seem to fit in these
    // 140 bytes.
    set_be32(b, 128, 0xFFFFFFFFu);
    add("2^32 - 1 tags", b, std::nullopt);
  }
  {
    Assembler a = rgb_assembler();
    // Adds 1,017 empty tags to the 8 real ones. Their names run from zz10 to zz99 and start over,
    // so they keep the four characters a table entry needs.
    for (int i = 0; a.tags.size() < 1025; ++i) a.tags.push_back({"zz" + std::to_string(10 + i % 90), {}});
    a.tags.back().sig = "zzzz";
    add("1,025 tags", a.build(), std::nullopt);
  }
  add("a tag table past the data", edited([](Bytes& b) { set_be32(b, 128, 200); }), std::nullopt);
  add("a used tag past the data", edited([&](Bytes& b) {
        point_tag(b, tag_index(b, "rTRC"), static_cast<std::uint32_t>(b.size()) - 8, 20);
      }),
      std::nullopt);
  add(
      "an unused tag past the data",
      [&] {
        Bytes b = rgb_assembler({{"gamt", element("abcd", Bytes(8, 0))}}).build();
        point_tag(b, tag_index(b, "gamt"), static_cast<std::uint32_t>(b.size()) - 4, 16);
        return b;
      }(),
      std::nullopt);
  // 0xFFFFFF00 + 0x200 is 0x100 in 32 bits, so a wrapped sum would end at byte 256, inside the
  // profile.
  add("a tag whose offset and size wrap 32 bits",
      edited([&](Bytes& b) { point_tag(b, tag_index(b, "bTRC"), 0xFFFFFF00u, 0x200u); }), std::nullopt);

  // Counts and sizes inside the tags.
  {
    // The tag's 12 bytes hold no entry at all. In 32 bits 12 + 2 * (2^31 - 1) wraps to 10, which
    // would seem to fit; the 2^20 entries of the next case are too many without any wrap.
    Bytes huge = element("curv");
    put32(huge, 0x7FFFFFFFu);
    add("a curv of 2^31 - 1 entries", rgb_with("gTRC", huge), std::nullopt);
    Bytes missing = element("curv");
    put32(missing, 1u << 20);
    add("a curv of 2^20 entries in 12 bytes", rgb_with("gTRC", missing), std::nullopt);
    // The full tag would take 2012 bytes; the cut to 40 leaves 14 of the entries.
    Bytes short_table = curv(std::vector<std::uint16_t>(1000, 0x8000));
    short_table.resize(40);
    add("a curv of 1,000 entries in 40 bytes", rgb_with("rTRC", short_table), std::nullopt);
  }
  add("a para of type 5", rgb_with("bTRC", para(5, {2.2})), std::nullopt);
  add("a type-3 para in 28 bytes", rgb_with("bTRC", para(3, {2.4, 1.0, 0.0, 1.0})), std::nullopt);
  add("a curve of an unknown type", rgb_with("rTRC", element("abcd", Bytes(8, 0))), std::nullopt);
  add("a white point of another type", rgb_with("wtpt", element("sf32", Bytes(12, 0))), std::nullopt);
  add("a colorant of 12 bytes", rgb_with("gXYZ", element("XYZ ", Bytes(4, 0))), std::nullopt);
  add("an AToB of 4 inputs in an RGB profile", rgb_assembler({{"A2B0", lut8(4, 3)}}).build(), std::nullopt);
  {
    Bytes grid = lut8(3, 3);
    grid[10] = 255;  // 255^3 nodes the tag does not hold
    add("a lut grid past its tag", rgb_assembler({{"A2B0", grid}}).build(), std::nullopt);
  }
  {
    Assembler a;
    a.tags = {{"desc", desc("white only")}, {"wtpt", xyz(0.9642, 1.0, 0.8249)}};
    add("an RGB profile with nothing to read pixels through", a.build(), std::nullopt);
    a.space = "CMYK";
    a.cls = "prtr";
    a.pcs = "Lab ";
    add("a CMYK profile without AToB", a.build(), std::nullopt);
  }

  // Counts that other programs' readers trust, in tags our reader reads leniently or not at all.
  {
    Bytes long_text = element("desc");
    put32(long_text, 0xFFFFFFF0u);
    add("a description longer than its tag", rgb_with("desc", long_text), std::nullopt);
    Bytes long_unicode = element("desc");
    put32(long_unicode, 4);
    put_sig(long_unicode, "abc");
    long_unicode.push_back(0);
    put32(long_unicode, 0);
    // At 2 bytes a character, 2^31 characters come to 0 bytes in 32 bits.
    put32(long_unicode, 0x80000000u);
    add("a description whose Unicode part claims 2^31 characters", rgb_with("desc", long_unicode),
        std::nullopt);
    Bytes records = element("mluc");
    // 2^31 records of 12 bytes also come to 0 in 32 bits. The one record present is whole: its 2
    // bytes of text are at offset 28, right behind it.
    put32(records, 0x80000000u);
    put32(records, 12);
    records.insert(records.end(), {'e', 'n', 'U', 'S'});
    put32(records, 2);
    put32(records, 28);
    put16(records, 'a');
    add("an mluc of 2^31 records", rgb_with("desc", records), std::nullopt);
    Bytes past = element("mluc");
    put32(past, 1);
    put32(past, 12);
    past.insert(past.end(), {'e', 'n', 'U', 'S'});
    put32(past, 0x7FFFFFF0u);
    put32(past, 28);
    put16(past, 'a');
    add("an mluc string past its tag", rgb_assembler({{"cprt", past}}).build(), std::nullopt);
    Bytes elements = element("mpet");
    put16(elements, 3);
    put16(elements, 3);
    put32(elements, 0x7FFFFFFFu);
    put32(elements, 24);
    put32(elements, 12);
    add("an mpet of 2^31 - 1 elements", rgb_assembler({{"D2B0", elements}}).build(), std::nullopt);
    Bytes matrix = element("mpet");
    put16(matrix, 3);
    put16(matrix, 3);
    put32(matrix, 1);
    put32(matrix, 24);
    put32(matrix, 24);
    const Bytes matf = element("matf", {0, 3, 0, 3});
    matrix.insert(matrix.end(), matf.begin(), matf.end());
    // A matf of 3 by 3 needs 12 floats, 48 bytes. Ending the tag at 48 gives the element at 24 its
    // declared 24 bytes, of which 12 are left for the numbers, so only the matrix itself is short.
    matrix.resize(48, 0);
    add("an mpet matrix of 12 numbers in 12 bytes", rgb_assembler({{"D2B0", matrix}}).build(), std::nullopt);
    Bytes grid = lut8(3, 3);
    grid[10] = 255;
    add("an unused lut grid past its tag", rgb_assembler({{"gamt", grid}}).build(), std::nullopt);
  }

  // What describes no picture's colours, or describes them twice.
  {
    Assembler a = rgb_assembler();
    a.pcs = "Lab ";
    add("colorants and curves under a Lab connection space", a.build(), std::nullopt);
    Assembler link;
    link.cls = "link";
    link.pcs = "RGB ";
    link.tags = {{"desc", desc("an RGB device link")}, {"A2B0", lut8(3, 3)}};
    add("a device link", link.build(), std::nullopt);
    Assembler effect;
    effect.cls = "abst";
    effect.space = "Lab ";
    effect.pcs = "Lab ";
    effect.tags = {
        {"desc", desc("an abstract effect")}, {"wtpt", xyz(0.9642, 1.0, 0.8249)}, {"A2B0", lut8(3, 3)}};
    add("an abstract profile", effect.build(), std::nullopt);
    Assembler named = rgb_assembler();
    named.cls = "nmcl";
    add("a named-colour profile", named.build(), std::nullopt);
  }

  // Whole profiles of other colours.
  add("the built-in coated CMYK profile", builtin_bytes(Builtin::CoatedCmyk), K::Cmyk);
  add("the built-in sGray profile", builtin_bytes(Builtin::SGray), K::Gray);
  add("the built-in Lab profile", builtin_bytes(Builtin::LabD50), K::Lab);
  {
    Assembler gray;
    gray.space = "GRAY";
    // A curv of one entry holds a gamma in u8Fixed8: 0x0233 is 2 + 51 / 256, about 2.2.
    gray.tags = {{"desc", desc("a gray of gamma 2.2, the smallest profile a PNG reader takes")},
                 {"wtpt", xyz(0.9642, 1.0, 0.8249)},
                 {"kTRC", curv({0x0233})}};
    add("a gray profile of one gamma", gray.build(), K::Gray);
    gray.pcs = "Lab ";
    add("a gray profile of one lightness curve", gray.build(), K::Gray);
    Assembler lab;
    lab.space = "Lab ";
    lab.cls = "spac";
    lab.pcs = "Lab ";
    add("a Lab profile of no tags", lab.build(), K::Lab);
  }

  // Odd but whole: kept as they are.
  add("the built-in sRGB profile", builtin_bytes(Builtin::Srgb), K::Rgb);
  add("the crafted RGB profile", rgb, K::Rgb);
  add("three curves sharing one tag's data", edited([&](Bytes& b) {
        const std::size_t r = 132 + 12 * tag_index(b, "rTRC");
        for (std::string_view s : {"gTRC", "bTRC"})
          point_tag(b, tag_index(b, s), get_be32(b, r + 4), get_be32(b, r + 8));
      }),
      K::Rgb);
  add(
      "an unknown tag over every other tag's data",
      [&] {
        Bytes b = rgb_assembler({{"zzzz", {}}}).build();
        // The table has 9 entries, so the tag data starts at 240 and zzzz spans all 160 bytes from
        // there to the end.
        const std::uint32_t first = 132 + 12 * get_be32(b, 128);
        point_tag(b, tag_index(b, "zzzz"), first, static_cast<std::uint32_t>(b.size()) - first);
        return b;
      }(),
      K::Rgb);
  add(
      "a tag at an odd offset",
      [&] {
        Bytes b = rgb;
        // One byte after the 388 puts the copied white point at 389. With its 20 bytes and 3 of
        // padding the profile ends at 412, and 412 - 23 is 389 again.
        b.insert(b.end(), 1, 0);
        const std::size_t w = 132 + 12 * tag_index(b, "wtpt");
        // Copied out first, because a vector may not insert a range of its own elements into
        // itself.
        const Bytes white(b.begin() + get_be32(b, w + 4), b.begin() + get_be32(b, w + 4) + 20);
        b.insert(b.end(), white.begin(), white.end());
        b.insert(b.end(), 3, 0);
        declare(b);
        point_tag(b, tag_index(b, "wtpt"), static_cast<std::uint32_t>(b.size()) - 23, 20);
        return b;
      }(),
      K::Rgb);
  add("a black point of another type", rgb_assembler({{"bkpt", element("sf32", Bytes(12, 0))}}).build(),
      K::Rgb);
  add("a chad of 20 bytes", rgb_assembler({{"chad", element("sf32", Bytes(12, 0))}}).build(), K::Rgb);
  // The same element as the only white point is refused above; here it stands behind a sound one,
  // and the profile is kept.
  add("a second white point of another type",
      rgb_assembler({{"wtpt", element("sf32", Bytes(12, 0))}}).build(), K::Rgb);
  return out;
}

}  // namespace ostrel::cms::testing

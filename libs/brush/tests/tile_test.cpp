// Grey tiles, stored tiles and tip shapes: base64, the JSON forms, previews and pyramids.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/brush/tile.hpp"

namespace ostrel::brush {
namespace {

using base::json::parse;
using base::json::Value;

// Checks grey tiles from their bytes up: the base64 codec, the JSON forms that hold samples, the
// sharing and comparing of tiles, previews and mip pyramids, then tip shapes and store keys built
// on them. Small helpers turn text into bytes, tiles or sample lists so that cases fit in tables.
// The JSON helpers dereference the parse, so their texts must be valid JSON and an error comes
// from the typed reader. Expected values are exact, rounding and byte order included.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Maps a failed decode to a marker text, so one table can hold both successes and failures.
std::string decoded(std::string_view text) {
  auto b = tile::b64_decode(text);
  return b ? std::string(b->begin(), b->end()) : std::string("(fails)");
}

base::json::Result<GrayTile> tile_of(const char* text) { return base::json::read<GrayTile>(*parse(text)); }
std::vector<std::uint16_t> samples_of(const GrayTile& t) { return {t.samples().begin(), t.samples().end()}; }

TEST(Base64, EncodesAndDecodes) {
  // Three, two and one bytes cover the possible group endings: no padding, one `=` and two.
  EXPECT_EQ(tile::b64_encode(bytes("abc")), "YWJj");
  EXPECT_EQ(tile::b64_encode(bytes("ab")), "YWI=");
  EXPECT_EQ(tile::b64_encode(bytes("a")), "YQ==");
  EXPECT_EQ(tile::b64_encode({}), "");
  // White space is skipped even inside a group: `AA AA\nAA==` is AAAA and AA==, 3 + 1 zero bytes.
  // A character after padding within the same group fails, and so does a group short of four
  // characters. The zero bytes are built with an explicit length, since a plain literal would end
  // at the first zero.
  const struct {
    std::string_view text;
    std::string bytes;
  } cases[] = {
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"", ""},
      {" \t\r\n\f", ""},
      {"AA AA\nAA==", std::string("\0\0\0\0", 4)},
      {"AA==AAAA", std::string("\0\0\0\0", 4)},  // padding ends a group, not the text
      {"AB=C", "(fails)"},
      {"AAA", "(fails)"},
      {"AA\vA", "(fails)"},  // a vertical tab is no white space here
      {"A*==", "(fails)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
  std::vector<std::uint8_t> all(256);
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never reach 256. The
  // 256 bytes make 85 full groups and one left-over byte, so the round trip covers padding too.
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(*tile::b64_decode(tile::b64_encode(all)), all);
}

TEST(GrayTileJson, ReadsBothDataForms) {
  // `AAE=` holds the bytes 0 and 1. The low byte comes first, so the sample is 0 + 1 × 256 = 256.
  EXPECT_EQ(samples_of(*tile_of(R"({"width": 1, "height": 1, "data": "AAE="})")), std::vector<std::uint16_t>{256});
  // `AAEC` holds a third byte, 2, which makes no whole sample and is dropped.
  EXPECT_EQ(samples_of(*tile_of(R"({"width": 1, "height": 1, "data": "AAEC"})")), std::vector<std::uint16_t>{256});
  // Numbers are fractions of full scale, limited to 0..1 before scaling, so 2 gives 65535 just as
  // 1 does.
  EXPECT_EQ(samples_of(*tile_of(R"({"width": 2, "height": 2, "data": [0, 0.5, 1, 2]})")),
            (std::vector<std::uint16_t>{0, 32768, 65535, 65535}));
  // Even 1e300, far beyond the range of a float, is limited and not refused.
  EXPECT_EQ(samples_of(*tile_of(R"([2, 1, [-3, 1e300]])")), (std::vector<std::uint16_t>{0, 65535}));
  EXPECT_EQ(*tile_of(R"([1, 1, "AAE="])"), *tile_of(R"({"width": 1, "height": 1, "data": "AAE=", "x": 5})"));
}

TEST(GrayTileJson, Refusals) {
  // A tile without pixels is refused even though its 0 samples match 0×0. `AAAAAA==` is four
  // bytes, thus two samples where 3×1 needs three. Data that is neither a string nor a list of
  // numbers gets the one general message about the untagged enum, while a string that is not
  // base64 has its own.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"width": 0, "height": 0, "data": ""})", "tile data has 0 samples, expected 0×0"},
      {R"({"width": 3, "height": 1, "data": "AAAAAA=="})", "tile data has 2 samples, expected 3×1"},
      {R"({"width": 1, "height": 1, "data": "AB=C"})", "invalid base64 in tile data"},
      {R"({"width": 1, "height": 1, "data": null})", "data did not match any variant of untagged enum DataIn"},
      {R"({"width": 1, "height": 1, "data": {}})", "data did not match any variant of untagged enum DataIn"},
      {R"({"width": 1, "height": 1, "data": [true]})", "data did not match any variant of untagged enum DataIn"},
      {R"({"height": 1, "data": "AAE="})", "missing field `width`"},
      {R"({"width": 1, "data": "AAE="})", "missing field `height`"},
      {R"({"width": 1, "height": 1})", "missing field `data`"},
      {R"({"width": 1.5, "height": 1, "data": "AAE="})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"width": -1, "height": 1, "data": "AAE="})", "invalid value: integer `-1`, expected u32"},
      {R"([1, 1])", "invalid length 2, expected struct GrayTileIn with 3 elements"},
      {R"([])", "invalid length 0, expected struct GrayTileIn with 3 elements"},
      {R"([1, 1, "AAE=", 4])", "invalid length 4, expected fewer elements in array"},
      {R"(null)", "invalid type: unit value, expected struct GrayTileIn"},
      {R"("AAE=")", "invalid type: string \"AAE=\", expected struct GrayTileIn"},
  };
  for (const auto& c : cases) {
    auto r = tile_of(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.error) << c.json;
  }
}

TEST(GrayTileJson, WritesLittleEndianBase64) {
  // The fractions 0 and 1 become 0 and 65535, the bytes 00 00 FF FF; whichever form was read, the
  // writer puts out base64.
  EXPECT_EQ(base::json::text_of(*tile_of(R"([2, 1, [0, 1]])")), R"({"width":2,"height":1,"data":"AAD//w=="})");
  EXPECT_EQ(base::json::text_of(GrayTile(2, 1, {1, 65535})), R"({"width":2,"height":1,"data":"AQD//w=="})");
  const GrayTile t(3, 2, {0, 1, 2, 65535, 32768, 77});
  EXPECT_EQ(*base::json::read_text<GrayTile>(base::json::text_of(t)), t);
  EXPECT_EQ(*base::json::read<GrayTile>(base::json::value_of(t)), t);
}

TEST(GrayTile, SharesItsSamplesAndComparesThem) {
  const GrayTile a(2, 1, {5, 6});
  const GrayTile b = a;
  // Copying a tile shares the samples instead of duplicating them. Equality below goes by size and
  // content, so a separately built tile is equal too, while 2×1 and 1×2 with the same samples are
  // not.
  EXPECT_TRUE(a.shares_samples(b));
  EXPECT_EQ(a, GrayTile(2, 1, {5, 6}));
  EXPECT_NE(a, GrayTile(2, 1, {5, 7}));
  EXPECT_NE(a, GrayTile(1, 2, {5, 6}));
  EXPECT_THROW(GrayTile(2, 2, {1, 2, 3}), base::Panic);
}

TEST(GrayTile, Previews) {
  const GrayTile wide(200, 100, std::vector<std::uint16_t>(200 * 100, 1000));
  const GrayTile p = wide.preview(PREVIEW_SIZE);
  // Both sides are divided by one whole step and rounded up: a step of 3 gives 200 / 3 → 67 and
  // 100 / 3 → 34.
  EXPECT_EQ(p.width(), 67u);
  EXPECT_EQ(p.height(), 34u);
  EXPECT_EQ(p.samples()[0], 1028);  // (1000 + 128) div 257 × 257
  std::vector<std::uint16_t> ramp(96 * 96);
  // The largest value is 9215 × 7 = 64505, so the ramp fits 16 bits without wrapping.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i * 7);
  const GrayTile square = GrayTile(96, 96, ramp).preview(96);
  EXPECT_EQ(square.width(), 96u);
  // A tile that already fits keeps its size but is still cut to 256 levels. Level v is stored as v
  // × 257, so that 255 gives exactly 65535.
  for (std::uint16_t s : square.samples()) EXPECT_EQ(s % 257, 0);
  // A limit of 0 acts as 1 and leaves a single sample.
  EXPECT_EQ(GrayTile(5, 5, std::vector<std::uint16_t>(25, 65535)).preview(0), GrayTile(1, 1, {65535}));
  // The cell at the edge averages only the samples it holds.
  EXPECT_EQ(GrayTile(3, 1, {0, 0, 65535}).preview(2), GrayTile(2, 1, {0, 65535}));
  // The empty tile gives one zero sample, so a preview has a pixel even then.
  EXPECT_EQ(GrayTile().preview(96), GrayTile(1, 1, {0}));
}

TEST(Mips, HalveDownToOnePixel) {
  const auto sizes = [](const Mips& m) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& l : m.levels) out.emplace_back(l.width, l.height);
    return out;
  };
  using S = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(sizes(Mips::build(GrayTile(1, 1, {9}))), (S{{1, 1}}));
  // Halving rounds up, so 7 goes to 4, then 2, then 1; a side that has reached 1 stays there.
  EXPECT_EQ(sizes(Mips::build(GrayTile(7, 1, std::vector<std::uint16_t>(7)))), (S{{7, 1}, {4, 1}, {2, 1}, {1, 1}}));
  // Level 1 averages 2×2 blocks of this 5×3 tile, as fractions of 65535. Block 0 holds one full
  // sample of four. Edge blocks divide by the samples they really hold; dividing by four would
  // darken the right and bottom edges.
  const Mips m = Mips::build(GrayTile(5, 3, {65535, 0, 65535, 0, 65535, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65535}));
  EXPECT_EQ(sizes(m), (S{{5, 3}, {3, 2}, {2, 1}, {1, 1}}));
  EXPECT_EQ(m.levels[1].samples[0], 0.25f);  // four samples
  EXPECT_EQ(m.levels[1].samples[2], 0.5f);   // the right edge: two samples
  EXPECT_EQ(m.levels[1].samples[5], 1.0f);   // the corner: one sample
  // Unlike preview, the pyramid takes no empty tile: it panics.
  EXPECT_THROW(Mips::build(GrayTile()), base::Panic);
}

TEST(TipShape, ReadsAndRefuses) {
  const auto tip = [](const char* text) { return base::json::read<TipShape>(*parse(text)); };
  EXPECT_TRUE(std::holds_alternative<RoundTip>(*tip(R"("round")")));
  EXPECT_TRUE(std::holds_alternative<RoundTip>(*tip(R"({"round": null})")));
  EXPECT_EQ(std::get<GrayTile>(*tip(R"({"sampled": {"width": 1, "height": 1, "data": [1]}})")), GrayTile(1, 1, {65535}));
  // Reading accepts the short key `k`, so the form of a key is not checked here. The 1×1 preview
  // need not match the 8×4 size either.
  const auto stored = tip(R"({"stored": {"key": "k", "width": 8, "height": 4, "preview": [1, 1, "AAE="], "x": 1}})");
  EXPECT_EQ(std::get<StoredTile>(*stored).key, "k");
  EXPECT_FALSE(std::get<StoredTile>(*stored).resolved);
  // A stored tile has four fields in JSON: key, width, height and preview. The resolved pixels are
  // not among them, which is why an array of five is too long.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"("sampled")", "invalid type: unit variant, expected newtype variant"},
      {R"("stored")", "invalid type: unit variant, expected newtype variant"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"round": 1})", "invalid type: integer `1`, expected unit variant"},
      {R"("square")", "unknown variant `square`, expected one of `round`, `sampled`, `stored`"},
      {R"(7)", "invalid type: integer `7`, expected string or map"},
      {R"({"stored": {"key": "k", "width": 8, "height": 4}})", "missing field `preview`"},
      {R"({"stored": {"key": 1, "width": 8, "height": 4, "preview": [1, 1, "AAE="]}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"stored": ["k", 8, 4]})", "invalid length 3, expected struct StoredTile with 4 elements"},
      {R"({"stored": ["k", 8, 4, [1, 1, "AAE="], 0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"stored": null})", "invalid type: unit value, expected struct StoredTile"},
  };
  for (const auto& c : cases) {
    auto r = tip(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.error) << c.json;
  }
}

TEST(TipShape, StoredTilesCompareByKeyAndSizeAndWriteTheirLoadedPixels) {
  const StoredTile a{"k", 2, 1, GrayTile(1, 1, {0}), std::nullopt};
  StoredTile b{"k", 2, 1, GrayTile(1, 1, {65535}), std::nullopt};
  EXPECT_EQ(TipShape(a), TipShape(b));
  EXPECT_NE(TipShape(a), TipShape(StoredTile{"k", 2, 2, GrayTile(1, 1, {0}), std::nullopt}));
  EXPECT_EQ(base::json::text_of(TipShape(a)),
            R"({"stored":{"key":"k","width":2,"height":1,"preview":{"width":1,"height":1,"data":"AAA="}}})");
  // Loading the pixels changes what is written: `sampled` with the full tile in place of `stored`
  // with key and preview.
  b.resolved = GrayTile(2, 1, {1, 65535});
  const std::string text = base::json::text_of(TipShape(b));
  EXPECT_EQ(text, R"({"sampled":{"width":2,"height":1,"data":"AQD//w=="}})");
  const TipShape back = *base::json::read_text<TipShape>(text);
  EXPECT_EQ(back, TipShape(*b.resolved));
  // The tile read back no longer knows its key, so it equals the loaded pixels but not the stored
  // tip they came from.
  EXPECT_NE(back, TipShape(b));
  EXPECT_EQ(base::json::text_of(TipShape(RoundTip{})), R"("round")");
}

TEST(StoreKey, OnlyTheStoresOwnIdForm) {
  EXPECT_TRUE(is_store_key("0123456789abcdef0123456789abcdef"));
  // A key is exactly 32 lower-case hex digits. The list tries lengths 0, 31 and 33, capitals, and
  // a path; the last entry has the right length and fails for its slash alone.
  for (std::string_view bad : {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
                               "0123456789abcdef0123456789abcdef0", "../../../../etc/passwd/0123456789ab",
                               "0123456789abcdef/123456789abcdef"}) {
    EXPECT_FALSE(is_store_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace ostrel::brush

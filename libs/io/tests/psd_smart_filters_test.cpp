// Smart filters both ways: the stack descriptor, the table of filters with a Photoshop form, Levels
// and Curves lists, the Filter Gallery's Chrome, Displace with its embedded map, Camera Raw with
// its kept template, and the items nothing here understands, which travel as their bytes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "psd/blocks.hpp"
#include "psd/effects_map.hpp"
#include "psd/smart_filters.hpp"
#include "psd/smart_map_values.hpp"

namespace ostrel::io {
namespace {

namespace d = psd::descriptor;
using Json = nlohmann::json;
using smart_map::filter_from_item;
using smart_map::item_for_filter;

// Sets the command and parameters alone; blend, opacity and visible keep the defaults of
// `doc::SmartFilter`, so a test that needs other values assigns them afterwards.
doc::SmartFilter filter(std::string command, Json params) {
  doc::SmartFilter f;
  f.command = std::move(command);
  f.params = doc::text_styles::JsonBox(std::move(params));
  return f;
}

// Dereferences without a check, so the item must hold an object under `Fltr`. The default
// Shadows/Highlights item has none and must not be passed here. The result refers into the item,
// which therefore has to outlive it; that is why the tests keep items in named variables.
const d::Descriptor& settings(const d::Descriptor& item) {
  return *blocks::object_of(item.get("Fltr"));
}

TEST(PsdSmartFilters, DescriptorValueHelpers) {
  EXPECT_EQ(smart_map::to_hex(psd::Bytes{0x0A, 0xFF}), "0aff");
  // Reading takes upper and lower case digits, while writing gives lower case. An odd number of
  // digits or a character outside the hex digits is a failure, not a partial result.
  EXPECT_EQ(smart_map::from_hex("0AfF"), (psd::Bytes{0x0A, 0xFF}));
  EXPECT_FALSE(smart_map::from_hex("abc"));
  EXPECT_FALSE(smart_map::from_hex("zz"));
  EXPECT_EQ(smart_map::from_hex(""), psd::Bytes{});
  // The id is derived from the bytes, not drawn at random, so equal input gives an equal id and a
  // repeated save can name the same thing the same way. The hyphens at 8, 13, 18 and 23 split it
  // into groups of 8, 4, 4, 4 and 12 characters.
  const std::string id = smart_map::uuid_from(psd::Bytes{1, 2, 3});
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t at : {8, 13, 18, 23}) EXPECT_EQ(id[at], '-');
  EXPECT_EQ(id, smart_map::uuid_from(psd::Bytes{1, 2, 3}));

  // `with` appends even when the key is already there, so this descriptor holds `Md  ` twice, with
  // the values 1 and 2.
  d::Descriptor twice = blocks::make_desc("x").with("Md  ", blocks::lng(1)).with("Md  ", blocks::lng(2));
  // The first key is turned into its string form while the second stays as it was. `set` must
  // match keys by their bytes whatever the form: had it compared the form too, it would have
  // skipped this item and changed the second one.
  twice.items[0].key = d::Id::string("Md  ");
  smart_map::set(twice, "Md  ", blocks::lng(9));
  EXPECT_EQ(twice.items[0].value, blocks::lng(9));
  EXPECT_EQ(twice.items[1].value, blocks::lng(2));
  // A key that is not found is appended at the end. With more than four characters it is stored as
  // a string id.
  smart_map::set(twice, "newKey", blocks::lng(3));
  EXPECT_EQ(twice.items.back().key, d::Id::string("newKey"));
}

TEST(PsdSmartFilters, TableFiltersToItems) {
  struct Case {
    const char* command;
    Json params;
    const char* item;  // key checked in the settings
    d::Value value;
  };
  // These rows pin how loose values are turned into typed ones. Halves round away from zero, so
  // 44.5 gives 45 and -44.5 gives -45. 1e12 stops at the largest 32-bit integer. Text where a
  // number belongs gives 0, and a number where a boolean belongs gives false. Choices match by
  // exact spelling: `Gaussian` is not `gaussian` and falls back to `Unfr`. An empty object shows
  // the default, such as a radius of 1 pixel. `squareness` is accepted for Maximum and does not
  // disturb its radius.
  const Case cases[] = {
      {"filter.blur.gaussianBlur", Json::object(), "Rds ", blocks::unit("#Pxl", 1.0)},
      {"filter.blur.motionBlur", {{"angle", 44.5}}, "Angl", blocks::lng(45)},
      {"filter.blur.motionBlur", {{"angle", -44.5}}, "Angl", blocks::lng(-45)},
      {"filter.blur.motionBlur", {{"angle", "45"}}, "Angl", blocks::lng(0)},
      {"filter.stylize.emboss", {{"angle", 1e12}}, "Angl", blocks::lng(2147483647)},
      {"filter.noise.addNoise", {{"distribution", "Gaussian"}}, "Dstr", blocks::enumerated("Dstr", "Unfr")},
      {"filter.noise.addNoise", {{"distribution", "gaussian"}}, "Dstr", blocks::enumerated("Dstr", "Gsn ")},
      {"filter.noise.addNoise", {{"monochromatic", 1}}, "Mnch", blocks::boolean(false)},
      {"filter.other.maximum",
       {{"preserve", "squareness"}, {"radius", 3}},
       "Rds ",
       blocks::unit("#Pxl", 3.0)},
      {"filter.pixelate.mosaic", Json::object(), "ClSz", blocks::unit("#Pxl", 10.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.params.dump());
    const auto item = item_for_filter(filter(c.command, c.params));
    ASSERT_TRUE(item) << item.error();
    // The key is asserted before the next line dereferences it, so a missing setting fails this
    // case instead of crashing the run.
    ASSERT_TRUE(settings(*item).get(c.item));
    EXPECT_EQ(*settings(*item).get(c.item), c.value);
  }
  // From here the envelope around the settings is checked. The class id of the settings may be a
  // four-character code, as for Gaussian Blur, or a string, as for Box Blur, and the two compare
  // as different ids.
  const auto gauss = *item_for_filter(filter("filter.blur.gaussianBlur", Json::object()));
  EXPECT_EQ(gauss.class_id, d::Id::string("filterFX"));
  EXPECT_EQ(settings(gauss).class_id, d::Id::code("GsnB"));
  EXPECT_EQ(blocks::text_of(gauss.get("Nm  ")), "Gaussian Blur...");
  EXPECT_EQ(*gauss.get("hasoptions"), blocks::boolean(true));
  EXPECT_EQ(*gauss.get("filterID"), blocks::lng(1198747202));
  const auto box = *item_for_filter(filter("filter.blur.boxBlur", Json::object()));
  EXPECT_EQ(settings(box).class_id, d::Id::string("boxblur"));
  EXPECT_EQ(*box.get("filterID"), blocks::lng(840));
  // The order of the items is part of the result, not just their presence.
  // `UnreadableItemsAreKeptWhole` also relies on it, as it reaches `Fltr` by its index, 6.
  std::vector<std::string> keys;
  for (const auto& it : gauss.items) keys.push_back(it.key.bytes);
  EXPECT_EQ(keys, (std::vector<std::string>{"Nm  ", "blendOptions", "enab", "hasoptions", "FrgC", "BckC",
                                            "Fltr", "filterID"}));
}

TEST(PsdSmartFilters, FiltersWithoutAPhotoshopForm) {
  struct Case {
    const char* command;
    Json params;
    const char* reason;
  };
  // A setting that cannot be expressed refuses the filter instead of being dropped silently. In
  // the gallery one unknown effect refuses the whole list, even though `chrome` beside it can be
  // written. The last two rows part two failures: `abc` has an odd number of digits and does not
  // decode, so the data counts as missing, while `00` decodes to a byte that is not a readable
  // item.
  const Case cases[] = {
      {"filter.blur.lensBlur", Json::object(), "this filter has no PSD equivalent"},
      {"filter.other.maximum",
       {{"preserve", "roundness"}},
       "\u201cpreserve roundness\u201d has no PSD equivalent"},
      {"image.adjustments.shadowsHighlights",
       {{"amount", 50}},
       "only default Shadows/Highlights settings are written to PSD"},
      {"image.adjustments.levels", {{"points", Json::array()}}, "setting `points` has no PSD equivalent"},
      {"image.adjustments.curves", {{"gamma", 1}}, "setting `gamma` has no PSD equivalent"},
      {"filter.filterGallery", Json::array(), "it has no effects"},
      {"filter.filterGallery",
       {{"effects", {{{"filter", "chrome"}}, {{"filter", "cutout"}}}}},
       "gallery effect `cutout` has no PSD equivalent"},
      {"filter.filterGallery",
       {{"effects", {{{"filter", "chrome"}, {"shine", 1}}}}},
       "gallery setting `chrome.shine` has no PSD equivalent"},
      {"filter.distort.displace", Json::object(),
       "a Displace map from a file or document is not written to PSD"},
      {"filter.distort.displace",
       {{"scale", 1}},
       "Displace setting `scale` has no PSD equivalent next to its embedded map"},
      {"psd.unsupportedFilter", {{"psd", "abc"}}, "its filter data is missing"},
      {"psd.unsupportedFilter", {{"psd", "00"}}, "its filter data is unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto item = item_for_filter(filter(c.command, c.params));
    ASSERT_FALSE(item);
    // The reason is compared as a prefix, so a message may go on after the text listed in the
    // case.
    EXPECT_TRUE(item.error().starts_with(c.reason)) << item.error();
  }
  // `layer` and the key starting with two underscores do not count as changed settings, so this
  // still passes as the default filter. Its item has no `Fltr` and says it has no options, the
  // form that `ItemsBackToFilters` reads back as an empty object.
  const auto sh = item_for_filter(filter("image.adjustments.shadowsHighlights", {{"layer", 3}, {"__x", 1}}));
  ASSERT_TRUE(sh);
  EXPECT_FALSE(sh->get("Fltr"));
  EXPECT_EQ(*sh->get("hasoptions"), blocks::boolean(false));
}

TEST(PsdSmartFilters, ItemsBackToFilters) {
  struct Case {
    const char* what;
    doc::SmartFilter f;
  };
  // Parameters are compared whole after the round trip, so each row spells out everything the
  // reader returns, defaults included: `seed` 0 for noise, and for the red channel of Levels a
  // gamma of 1.0 and an `inWhite` of 255 beside the one changed value. Leaving out such a key here
  // makes the case fail.
  const Case cases[] = {
      {"gaussian", filter("filter.blur.gaussianBlur", {{"radius", 2.5}})},
      {"motion", filter("filter.blur.motionBlur", {{"angle", 45}, {"distance", 12.0}})},
      {"unsharp",
       filter("filter.sharpen.unsharpMask", {{"amount", 80.0}, {"radius", 1.5}, {"threshold", 2}})},
      {"noise",
       filter("filter.noise.addNoise",
              {{"amount", 12.5}, {"distribution", "gaussian"}, {"monochromatic", true}, {"seed", 0}})},
      {"emboss", filter("filter.stylize.emboss", {{"angle", 135}, {"height", 3}, {"amount", 100}})},
      {"levels",
       filter("image.adjustments.levels", {{"gamma", 1.2},
                                           {"inBlack", 0},
                                           {"inWhite", 255},
                                           {"red", {{"gamma", 1.0}, {"inBlack", 5}, {"inWhite", 255}}}})},
      {"curves",
       filter("image.adjustments.curves", {{"points", {{0.0, 0.0}, {128.0, 150.5}, {255.0, 255.0}}}})},
      {"shadows", filter("image.adjustments.shadowsHighlights", Json::object())},
      {"gallery",
       filter("filter.filterGallery",
              {{"effects",
                {{{"filter", "chrome"}, {"params", {{"detail", 4}, {"smoothness", 7}}}, {"visible", true}}}},
               {"foreground", {1.0, 0.0, 0.0, 1.0}},
               {"background", {1.0, 1.0, 1.0, 1.0}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::SmartFilter f = c.f;
    // The three common properties are moved off their defaults, so a reader that ignored them and
    // fell back would be caught. An opacity of 0.5 is exact in binary, which allows the plain
    // equality below.
    f.blend = color::blend::BlendMode::Multiply;
    f.opacity = 0.5f;
    f.visible = false;
    const auto item = item_for_filter(f);
    ASSERT_TRUE(item) << item.error();
    const doc::SmartFilter back = filter_from_item(*item);
    EXPECT_EQ(back.command, f.command);
    EXPECT_EQ(back.params.get(), f.params.get()) << back.params.get().dump();
    EXPECT_EQ(back.blend, f.blend);
    EXPECT_EQ(back.opacity, 0.5f);
    EXPECT_FALSE(back.visible);
  }
}

TEST(PsdSmartFilters, UnreadableItemsAreKeptWhole) {
  d::Descriptor gauss = *item_for_filter(filter("filter.blur.gaussianBlur", Json::object()));
  // Index 6 is `Fltr` in the order the writer uses. `std::get` throws if the value there is not an
  // object. The reference points into `gauss`, so clearing it edits the item itself.
  auto& s = std::get<d::val::Object>(gauss.items[6].value.v).d;
  s.items.clear();  // no radius
  const doc::SmartFilter kept = filter_from_item(gauss);
  // A known filter that lacks a required setting is not filled in with the default radius of 1. It
  // becomes the carrier command, whose parameters hold the item's bytes along with the name and
  // id.
  EXPECT_EQ(kept.command, "psd.unsupportedFilter");
  EXPECT_EQ(kept.params.get()["name"], "Gaussian Blur...");
  EXPECT_EQ(kept.params.get()["filterID"], 1198747202);
  // Blend and opacity live outside the kept bytes, so they can be edited without understanding the
  // filter. On writing, `blendOptions` is replaced in the kept item and the rest, the emptied
  // settings included, comes out as it was read.
  doc::SmartFilter changed = kept;
  changed.opacity = 0.25f;
  const auto again = item_for_filter(changed);
  ASSERT_TRUE(again);
  d::Descriptor expect = gauss;
  smart_map::set(expect, "blendOptions", smart_map::blend_options(color::blend::BlendMode::Normal, 0.25f));
  EXPECT_EQ(*again, expect);

  // Ampersands in the stored name are dropped, doubled ones too, so `Shado&&ws` reads as
  // `Shadows`.
  d::Descriptor named = blocks::make_desc("filterFX")
                            .with("Nm  ", blocks::text("Shado&&ws/Highlights..."))
                            .with("filterID", blocks::lng(1198747202));
  EXPECT_EQ(filter_from_item(named).params.get()["name"], "Shadows/Highlights...");
  // The id alone, with no `Fltr`, stands for the default settings, matching what the writer makes.
  // Once a settings object is added below, even an empty one, the item is kept whole.
  d::Descriptor sh = blocks::make_desc("filterFX").with("filterID", blocks::lng(781));
  EXPECT_EQ(filter_from_item(sh).command, "image.adjustments.shadowsHighlights");
  sh = std::move(sh).with("Fltr", blocks::object(blocks::make_desc("adaptCorrect")));
  EXPECT_EQ(filter_from_item(sh).command, "psd.unsupportedFilter");

  // Builds the smallest item that carries an opacity and reads it back. The value is a percentage
  // limited to the range 0 to 100, so 250 gives 1.0 and -5 gives 0.0. A value of another type,
  // such as text, is ignored and leaves full opacity.
  const auto opacity = [](d::Value o) {
    d::Descriptor bo = blocks::make_desc("blendOptions").with("Opct", std::move(o));
    return filter_from_item(blocks::make_desc("filterFX").with("blendOptions", blocks::object(bo))).opacity;
  };
  EXPECT_EQ(opacity(blocks::unit("#Prc", 250)), 1.0f);
  EXPECT_EQ(opacity(blocks::unit("#Prc", -5)), 0.0f);
  EXPECT_EQ(opacity(blocks::text("50")), 1.0f);
  // An integer is not taken for a boolean, so a zero under `enab` leaves the filter visible.
  EXPECT_TRUE(filter_from_item(blocks::make_desc("filterFX").with("enab", blocks::lng(0))).visible);
}

TEST(PsdSmartFilters, StackDescriptor) {
  // Missing items have defaults of their own: the stack and its mask are on, but the mask is not
  // linked.
  const smart_map::FilterStack empty = smart_map::filter_stack(blocks::make_desc("filterFXStyle"));
  EXPECT_TRUE(empty.filters.empty());
  EXPECT_TRUE(empty.enabled);
  EXPECT_TRUE(empty.mask_enabled);
  EXPECT_FALSE(empty.mask_linked);

  // Integers stand where booleans belong, each chosen to be the opposite of the default. They must
  // be ignored, so linked stays false and mask enabled stays true.
  d::Descriptor odd = blocks::make_desc("filterFXStyle")
                          .with("filterMaskLinked", blocks::lng(1))
                          .with("filterMaskEnable", blocks::lng(0))
                          .with("filterFXList", blocks::lng(0));
  // This one is a true boolean and takes effect, although its four-letter key is in string form;
  // lookup goes by the bytes of the key.
  odd.items.push_back(d::Item{d::Id::string("enab"), blocks::boolean(false)});
  d::val::List list;
  list.values.push_back(d::val::GlobalObject{blocks::make_desc("filterFX")});
  list.values.push_back(blocks::object(*item_for_filter(filter("filter.blur.gaussianBlur", Json::object()))));
  // `with` appends, so the real list comes second, behind the integer under the same key. Its
  // Gaussian Blur would be readable, which makes the empty result below prove that the first match
  // decides.
  odd = std::move(odd).with("filterFXList", std::move(list));
  const auto read = smart_map::filter_stack(odd);
  EXPECT_TRUE(read.filters.empty());  // the first list item counts, and it is no list
  EXPECT_FALSE(read.enabled);
  EXPECT_TRUE(read.mask_enabled);
  EXPECT_FALSE(read.mask_linked);

  // A filter that cannot be written must not take the others with it. Lens Blur is left out with a
  // warning that names the layer and gives the reason from `item_for_filter`, and Gaussian Blur is
  // still written and read back.
  smart_map::FilterStack stack;
  stack.filters = {filter("filter.blur.lensBlur", Json::object()),
                   filter("filter.blur.gaussianBlur", {{"radius", 2.0}})};
  stack.mask_linked = true;
  std::vector<std::string> warnings;
  const d::Descriptor fx = smart_map::filter_fx(stack, "L", warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{"layer \"L\": smart filter filter.blur.lensBlur was not "
                                               "written to PSD: this filter has no PSD equivalent"});
  std::vector<std::string> keys;
  for (const auto& it : fx.items) keys.push_back(it.key.bytes);
  EXPECT_EQ(keys, (std::vector<std::string>{"enab", "validAtPosition", "filterMaskEnable", "filterMaskLinked",
                                            "filterMaskExtendWithWhite", "filterFXList"}));
  const auto back = smart_map::filter_stack(fx);
  ASSERT_EQ(back.filters.size(), 1u);
  EXPECT_EQ(back.filters[0].params.get(), (Json{{"radius", 2.0}}));
  EXPECT_TRUE(back.mask_linked);
}

TEST(PsdSmartFilters, LevelsAndCurvesLists) {
  // In these calls kind 0 goes with Levels parameters and kind 1 with Curves.
  const auto adjs = [](Json p, int kind) { return smart_map::adjustments(p, kind); };
  EXPECT_TRUE(adjs(Json::object(), 0)->as<d::val::List>()->values.empty());
  // The list is held in a named variable because `l` below refers into it. A channel appears once
  // something in it is set, and the other end of the pair is then filled in: `outWhite` 240 alone
  // gives the output pair 0, 240.
  const auto one = *adjs({{"outWhite", 240}}, 0);
  const auto& l = one.as<d::val::List>()->values.at(0).as<d::val::Object>()->d;
  EXPECT_EQ(l.class_id, d::Id::code("LvlA"));
  EXPECT_EQ(*l.get("Otpt"), (d::Value(d::val::List{{blocks::lng(0), blocks::lng(240)}})));
  // Input levels round away from zero and are not cut off at 0, so -10.5 is written as -11.
  const auto half = *adjs({{"inBlack", -10.5}}, 0);
  EXPECT_EQ(*half.as<d::val::List>()->values[0].as<d::val::Object>()->d.get("Inpt"),
            (d::Value(d::val::List{{blocks::lng(-11), blocks::lng(255)}})));
  // A channel that is not an object is passed over without an error.
  EXPECT_TRUE(adjs({{"red", 3}}, 1)->as<d::val::List>()->values.empty());
  // Holds 255 entries, one short of the 256 a pencil curve needs, one for each input level. The
  // count is checked strictly, with no padding.
  Json levels = Json::array();
  for (int i = 0; i < 255; ++i) levels.push_back(i);
  EXPECT_EQ(adjs({{"pencil", true}, {"points", levels}}, 1).error(),
            "a pencil-drawn curve is not 256 output levels");
  // The 256th entry makes the curve valid. Its value, and the one put at the front next, lie
  // outside the levels to show that pencil values are limited: 300 becomes 255 and -4.5 becomes 0.
  levels.push_back(300);
  levels[0] = -4.5;
  const auto pencil = *adjs({{"pencil", true}, {"points", levels}}, 1);
  const auto& mpng =
      pencil.as<d::val::List>()->values[0].as<d::val::Object>()->d.get("Mpng")->as<d::val::List>()->values;
  EXPECT_EQ(mpng.front(), blocks::lng(0));
  EXPECT_EQ(mpng.back(), blocks::lng(255));
  EXPECT_EQ(adjs({{"points", {{1}}}}, 1).error(), "a curve point is not [input, output]");

  // Puts the written list back under `Adjs`, where the reader looks for it. The curve must come
  // back as a pencil curve with all 256 levels, not as a curve of control points.
  d::Descriptor item = blocks::make_desc("Crvs").with("Adjs", pencil);
  const auto read = smart_map::curves_params(item.items);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["pencil"], true);
  EXPECT_EQ((*read)["points"].size(), 256u);

  // A null pointer means that no colour was set, and the second argument then supplies the level
  // of the channel.
  EXPECT_EQ(*smart_map::colour_rgbc(nullptr, 255)->as<d::val::Object>()->d.get("Grn "), blocks::dbl(255));
  const Json hex = "#ff8000";
  const auto c = smart_map::colour_rgbc(&hex, 0)->as<d::val::Object>()->d;
  EXPECT_EQ(*c.get("Rd  "), blocks::dbl(255));
  EXPECT_EQ(*c.get("Grn "), blocks::dbl(128));
  // Fractions are scaled by 255 and not rounded, so 0.5 becomes 127.5. Components beyond 0 and 1,
  // or a fourth entry, do not make the colour invalid.
  const Json wide = {1.5, -0.2, 0.5, 1};
  EXPECT_EQ(*smart_map::colour_rgbc(&wide, 0)->as<d::val::Object>()->d.get("Bl  "), blocks::dbl(127.5));
  const Json short_hex = "#ff800";
  EXPECT_EQ(smart_map::colour_rgbc(&short_hex, 0).error(), "a colour is not [r, g, b] or #rrggbb");
}

// A Displace item as Photoshop writes it, with a map of 2 × 3 pixels whose planes may differ.
d::Descriptor displace_item(bool differ, std::size_t data_len = 22) {
  psd::Bytes map{3, 0, 0, 0, 2, 0, 0, 0, 3, 0};
  // Writes two planes of six bytes after the ten leading bytes, 22 in all, which is the default
  // length. The first plane is zero; with `differ` the second starts with 255, so the planes
  // disagree in the first pixel alone.
  for (int i = 0; i < 12; ++i)
    map.push_back(static_cast<std::uint8_t>(i < 6 ? 0 : (differ && i == 6 ? 255 : 0)));
  // At 22 this changes nothing. A smaller length cuts the planes: 16 leaves the first one and none
  // of the second.
  map.resize(data_len);
  d::Descriptor s = blocks::make_desc("Dspl")
                        .with("HrzS", blocks::lng(10))
                        .with("VrtS", blocks::lng(-999))
                        .with("DspM", blocks::enumerated("DspM", "StrF"))
                        .with("UndA", blocks::enumerated("UndA", "WrpA"))
                        .with("DspD", d::val::RawData{map});
  return blocks::make_desc("filterFX")
      .with("Nm  ", blocks::text("Displace..."))
      .with("Fltr", blocks::object(std::move(s)))
      .with("filterID", blocks::lng(0x4473706C));
}

TEST(PsdSmartFilters, DisplaceKeepsItsMap) {
  const doc::SmartFilter f = filter_from_item(displace_item(true));
  ASSERT_EQ(f.command, "filter.distort.displace");
  EXPECT_EQ(f.params.get()["vertical"], -999.0);
  EXPECT_EQ(f.params.get()["undefinedAreas"], "wrap");
  // The map is decoded from the parameters alone, so a filter carries it along without the PSD it
  // came from.
  const auto map = smart_map::displace::embedded_map(f.params.get());
  ASSERT_TRUE(map);
  // Planes that differ give three interleaved channels. For the first pixel these are 0 from the
  // first plane, 255 / 255 = 1 from the second, and a constant 0.5 for the third, which has no
  // plane behind it. Equal planes collapse to a single channel, as checked next.
  EXPECT_EQ(map->channels, 3u);
  EXPECT_EQ(map->data[0], 0.0f);
  EXPECT_EQ(map->data[1], 1.0f);
  EXPECT_EQ(map->data[2], 0.5f);
  EXPECT_EQ(smart_map::displace::embedded_map(filter_from_item(displace_item(false)).params.get())->channels,
            1u);
  // With the second plane cut off the map is incomplete, so the item is kept whole instead of
  // being read with a partial map.
  EXPECT_EQ(filter_from_item(displace_item(false, 16)).command, "psd.unsupportedFilter");

  struct Case {
    Json change;
    // Left empty for the cases that must fail; `reason` is then the whole message.
    std::optional<std::int32_t> horizontal;
    const char* reason;
  };
  // Scales are limited to 999 and halves round away from zero, so 1500 gives 999 and -0.5 gives
  // -1. With the key absent, the 10 in the kept item stays. Text for a number is an error here,
  // unlike the angle of Motion Blur, which becomes 0.
  const Case cases[] = {
      {{{"horizontal", 1500}}, 999, ""},
      {{{"horizontal", -0.5}}, -1, ""},
      {Json::object(), 10, ""},
      {{{"horizontal", "5"}}, std::nullopt, "Displace `horizontal` must be a number"},
      {{{"fit", "Stretch"}}, std::nullopt, "Displace `fit` is not one of the PSD values"},
      {{{"fit", true}}, std::nullopt, "Displace `fit` must be text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change.dump());
    Json p = f.params.get();
    // The value read from the item is removed first; otherwise the case with no change would pass
    // on the parameter's own 10 and prove nothing about the kept item.
    p.erase("horizontal");
    for (auto& [k, v] : c.change.items()) p[k] = v;
    const auto item = item_for_filter(filter("filter.distort.displace", p));
    if (!c.horizontal) {
      ASSERT_FALSE(item);
      EXPECT_EQ(item.error(), c.reason);
      continue;
    }
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(*settings(*item).get("HrzS"), blocks::lng(*c.horizontal));
  }
  EXPECT_EQ(smart_map::displace::template_item({{"__displacePsd", 12}}).error(),
            "the Displace PSD data must be hex text");
  EXPECT_EQ(smart_map::displace::template_item({{"__displacePsd", "xyz"}}).error(),
            "the Displace PSD data is not valid hex");
}

TEST(PsdSmartFilters, CameraRawSettings) {
  namespace cr = smart_map::camera_raw;
  // Builds settings with three leading items and appends the given ones after them. The two
  // version numbers can be varied, since together they decide whether the settings are read at
  // all.
  const auto settings_desc = [](std::vector<std::pair<std::string, d::Value>> items, std::int32_t pvn = 6,
                                std::int32_t pve = 0x0F040000) {
    d::Descriptor s = blocks::make_desc("Adobe Camera Raw Filter")
                          .with("CrVe", blocks::text("18.4"))
                          .with("PrVN", blocks::lng(pvn))
                          .with("PrVe", blocks::lng(pve));
    for (auto& [k, v] : items) s = std::move(s).with(k, std::move(v));
    return s;
  };
  // The same `PrVe` is refused with `PrVN` 6 and accepted with 5, so neither number can be judged
  // on its own.
  EXPECT_FALSE(cr::descriptor_params(settings_desc({}, 6, 0x0B000000)));
  EXPECT_TRUE(cr::descriptor_params(settings_desc({}, 5, 0x0B000000)));
  struct Case {
    const char* key;
    d::Value value;
    bool accepted;
  };
  // Each key has its own type and range. `Ex12` must be a double, whereas `Cr12` must be an
  // integer, and neither is converted. `Shrp` may be 150 while `Temp` stops short of 101. One
  // value out of line refuses the whole descriptor.
  const Case cases[] = {
      {"Ex12", blocks::lng(1), false},   {"Ex12", blocks::dbl(1.0), true},
      {"Cr12", blocks::dbl(1.0), false}, {"Temp", blocks::lng(101), false},
      {"Shrp", blocks::lng(150), true},  {"ShpR", blocks::dbl(0.4), false},
      {"Vign", blocks::lng(0), false},   {"CNRS", blocks::lng(50), true},
      {"CNRS", blocks::lng(40), false},  {"WBal", blocks::enumerated("WBal", "AsSh"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(cr::descriptor_params(settings_desc({{c.key, c.value}})).has_value(), c.accepted);
  }
  d::val::List curve;
  // Curves are stored as a flat run of input and output in turn, so these six numbers are three
  // points.
  for (int v : {0, 0, 128, 140, 255, 255}) curve.values.push_back(blocks::lng(v));
  EXPECT_EQ((*cr::read_curve(curve)), (Json{{0.0, 0.0}, {128.0, 140.0}, {255.0, 255.0}}));
  // The straight line from 0, 0 to 255, 255 changes nothing and is read as an empty array, not as
  // two points.
  d::val::List flat{{blocks::lng(0), blocks::lng(0), blocks::lng(255), blocks::lng(255)}};
  EXPECT_EQ(*cr::read_curve(flat), Json::array());
  // The second input repeats 0, and inputs have to rise from point to point.
  d::val::List backwards{{blocks::lng(0), blocks::lng(0), blocks::lng(0), blocks::lng(10)}};
  EXPECT_FALSE(cr::read_curve(backwards));
  EXPECT_FALSE(cr::descriptor_params(settings_desc({{"PC_1", blocks::lng(30)}, {"PC_2", blocks::lng(30)}})));

  d::Descriptor target = blocks::make_desc("x");
  // 359.6 rounds to 360, which on the hue circle is 0. Wrapping has to come after rounding, or 360
  // would be written.
  ASSERT_TRUE(cr::write_number(target, "CgMH", 359.6));
  EXPECT_EQ(*target.get("CgMH"), blocks::lng(0));
  ASSERT_TRUE(cr::write_number(target, "Cr12", -12.5));
  EXPECT_EQ(*target.get("Cr12"), blocks::lng(-13));
  // Written as a double and not rounded, while `Cr12` above becomes an integer: the key decides
  // the type, just as it does on reading.
  ASSERT_TRUE(cr::write_number(target, "ShpR", 1.25));
  EXPECT_EQ(*target.get("ShpR"), blocks::dbl(1.25));
  EXPECT_EQ(cr::write_number(target, "Cr12", "x").error(), "Camera Raw Cr12 must be finite");
  // A value outside the range is an error here and is not limited, unlike the scales of Displace.
  // Reading refuses the same 101.
  EXPECT_EQ(cr::write_number(target, "Temp", 101).error(), "Camera Raw Temp is outside the supported range");

  // A filter made here writes only what differs from the defaults the default item stands for.
  const auto plain = item_for_filter(filter("filter.cameraRaw", Json::object()));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(settings(*plain).items.size(), 3u);
  // One setting adds two items after the three leading ones: `Temp` itself, then `WBal`.
  const auto warm = item_for_filter(filter("filter.cameraRaw", {{"temperature", 20}}));
  ASSERT_TRUE(warm) << warm.error();
  EXPECT_EQ(settings(*warm).items[3].key.bytes, "Temp");
  EXPECT_EQ(settings(*warm).items[4].key.bytes, "WBal");
  EXPECT_EQ(item_for_filter(filter("filter.cameraRaw", {{"seed", 7}})).error(),
            "Camera Raw setting `seed` has no verified PSD mapping");
  // An unmapped setting is refused by its name, even when its value is 0.
  EXPECT_EQ(item_for_filter(filter("filter.cameraRaw", {{"brightness", 0}})).error(),
            "Camera Raw setting `brightness` has no verified PSD mapping");
  EXPECT_EQ(
      item_for_filter(filter("filter.cameraRaw", {{"gradeShadows", {{"hue", 10}, {"tone", 5}}}})).error(),
      "Camera Raw `gradeShadows` contains an unknown wheel setting");
  // The output 300 is refused, whereas a pencil level in `Curves` would be limited to 255.
  EXPECT_EQ(item_for_filter(filter("filter.cameraRaw", {{"pointCurve", {{0, 0}, {10, 300}}}})).error(),
            "Camera Raw curve coordinates must be levels 0\u2013255");
  EXPECT_EQ(
      item_for_filter(filter("filter.cameraRaw", {{"__cameraRawPsd", std::string(2'097'153, '0')}})).error(),
      "Camera Raw PSD template is too large");

  // Read back, the item is the template: saved unchanged, its settings stay as they were.
  const doc::SmartFilter read = filter_from_item(*warm);
  ASSERT_EQ(read.command, "filter.cameraRaw");
  EXPECT_EQ(read.params.get()["temperature"], 20.0);
  // The parameters now hold the item itself beside the readable values. Equality here covers the
  // order of the settings as well as their values, so writing must not reorder or add any.
  const auto again = item_for_filter(read);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(settings(*again), settings(*warm));
}

}  // namespace
}  // namespace ostrel::io

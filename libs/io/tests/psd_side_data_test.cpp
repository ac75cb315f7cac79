// What a PSD file keeps beside its layers, to and from the document: layer comps, artboards and
// their guides, slices, notes, the measurement scale, named text styles and the HDR toning block.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/psd/metadata.hpp"
#include "ostrel/psd/slices.hpp"
#include "ostrel/text/psd_styles.hpp"
#include "psd/blocks.hpp"
#include "psd/resource_maps.hpp"

namespace ostrel::io {
namespace {

namespace d = psd::descriptor;
using Mode = color::ColorMode;
using Sample = color::SampleType;

doc::Document saved_and_read(const doc::Document& document, std::vector<std::string>* warnings = nullptr) {
  auto saved = export_with(document, "out.psd", {}, {});
  EXPECT_TRUE(saved) << saved.error().message();
  if (warnings) *warnings = saved->warnings;
  auto back = test::open_bytes("out.psd", saved->bytes);
  EXPECT_TRUE(back) << back.error().message();
  return std::move(back->document);
}

psd::PsdFile saved_file(const doc::Document& document) {
  auto saved = export_with(document, "out.psd", {}, {});
  EXPECT_TRUE(saved) << saved.error().message();
  auto file = psd::PsdFile::from_bytes(saved->bytes);
  EXPECT_TRUE(file) << file.error().message();
  return std::move(*file);
}

const psd::ImageResource* resource(const psd::PsdFile& f, std::uint16_t id) {
  for (const auto& r : f.resources)
    if (r.id == id) return &r;
  return nullptr;
}

TEST(PsdSideData, TheHdrToningBlockGoesWithEvery32BitDocument) {
  const psd::Bytes block = psd::hdr::default_toning_data();
  ASSERT_EQ(block.size(), 110u);
  EXPECT_EQ(block, psd::hdr::default_toning_data());
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "hdrt");
  EXPECT_EQ(std::string(block.begin() + 72, block.begin() + 76), "hdra");
  for (const Sample sample : {Sample::U8, Sample::U16, Sample::F32}) {
    const doc::Document d = test::one_layer(Mode::Rgb, sample, 4, 4, {0.5f, 0.5f, 0.5f, 1});
    const psd::PsdFile f = saved_file(d);
    EXPECT_EQ(f.color_mode_data, sample == Sample::F32 ? block : psd::Bytes{}) << static_cast<int>(sample);
  }
  // Reading our own 32-bit file back raises no warning about its colour-mode data.
  auto saved =
      export_with(test::one_layer(Mode::Rgb, Sample::F32, 4, 4, {0.5f, 0.5f, 0.5f, 1}), "out.psd", {}, {});
  auto back = test::open_bytes("out.psd", saved->bytes);
  ASSERT_TRUE(back);
  for (const std::string& w : back->warnings) EXPECT_EQ(w.find("color mode data"), std::string::npos) << w;
}

TEST(PsdSideData, LayerCompsRoundTrip) {
  doc::Document d = test::one_layer(Mode::Rgb, Sample::U8, 20, 10, {1, 0, 0, 1});
  const doc::LayerId layer = d.layers[0].id;
  doc::LayerComp comp;
  comp.id = 5;
  comp.name = "Hidden";
  comp.comment = "why";
  comp.apply_visibility = true;
  comp.states = {doc::CompLayerState{layer, false, std::pair{2, 3}, std::nullopt}};
  d.layer_comps = {comp};
  d.last_applied_comp = 5;
  d.last_document_state = doc::LayerComp{0,
                                         "Last Document State",
                                         "",
                                         true,
                                         true,
                                         false,
                                         {doc::CompLayerState{layer, true, std::nullopt, std::nullopt}}};
  doc::Document back = saved_and_read(d);
  ASSERT_EQ(back.layer_comps.size(), 1u);
  const doc::LayerComp& read = back.layer_comps[0];
  EXPECT_EQ(read.id, 5u);
  EXPECT_EQ(read.name, "Hidden");
  EXPECT_EQ(read.comment, "why");
  EXPECT_TRUE(read.apply_visibility);
  EXPECT_FALSE(read.apply_position);
  ASSERT_EQ(read.states.size(), 1u);
  EXPECT_EQ(read.states[0].visible, false);
  EXPECT_EQ(read.states[0].position, (std::pair{2, 3}));
  EXPECT_EQ(back.last_applied_comp, 5u);
  ASSERT_TRUE(back.last_document_state);
  EXPECT_EQ(back.last_document_state->states.size(), 1u);

  // Saved again unchanged, the resource and the layer's 'shmd' block are the bytes read.
  EXPECT_TRUE(comps_map::comps_unchanged(back));
  const psd::PsdFile first = saved_file(back);
  back.layer_comps[0].name = "Renamed";
  EXPECT_FALSE(comps_map::comps_unchanged(back));
  const psd::PsdFile second = saved_file(back);
  ASSERT_NE(resource(first, 1065), nullptr);
  ASSERT_NE(resource(second, 1065), nullptr);
  EXPECT_NE(resource(first, 1065)->data, resource(second, 1065)->data);

  // One comp and no last document state: two settings, the second holding only the comp id 0.
  const auto cmls = comps_map::write_cmls(std::vector{comp}, std::nullopt, d.layers[0], 7);
  ASSERT_TRUE(cmls);
  psd::Reader r(*cmls);
  auto root = d::VersionedDescriptor::read(r);
  ASSERT_TRUE(root);
  const auto* settings = root->descriptor.get("layerSettings")->as<d::val::List>();
  ASSERT_EQ(settings->values.size(), 2u);
  const auto& last = settings->values[1].as<d::val::Object>()->d;
  ASSERT_EQ(last.items.size(), 1u);
  EXPECT_TRUE(last.items[0].key.matches("compList"));
  EXPECT_EQ(root->descriptor.get("LyrI")->as<d::val::Integer>()->v, 7);
  // Without a resource 1065 the layers' settings are not looked at.
  EXPECT_TRUE(comps_map::decode_comps(nullptr, back.layers).comps.empty());
}

TEST(PsdSideData, ArtboardsAndTheirGuides) {
  const doc::Guides guides{{20}, {10, 50}};
  EXPECT_EQ(comps_map::guides_in(guides, geom::Rect{0, 0, 40, 40}), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_TRUE(comps_map::guides_in(doc::Guides{{}, {40}}, geom::Rect{0, 0, 40, 40}).empty());

  doc::Artboard custom{geom::Rect{0, 0, 30, 20}, color::Color{Mode::Rgb, {0.2f, 0.4f, 0.6f, 0}, 1}, "Phone"};
  auto read = comps_map::parse_artboard(comps_map::write_artboard(custom, {}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rect, custom.rect);
  EXPECT_EQ(read->preset, "Phone");
  ASSERT_NE(read->background.custom(), nullptr);
  EXPECT_NEAR(read->background.custom()->c[2], 0.6f, 1e-3);
  // Transparent writes a white colour; a custom type without a colour reads as white.
  const doc::Artboard clear{geom::Rect{0, 0, 5, 5}, doc::ArtboardBackground::Transparent{}, ""};
  EXPECT_EQ(comps_map::parse_artboard(comps_map::write_artboard(clear, {}))->background, clear.background);
  d::Descriptor rect = blocks::make_desc("classFloatRect");
  rect = std::move(rect)
             .with("Top ", blocks::dbl(0))
             .with("Left", blocks::dbl(0))
             .with("Btom", blocks::dbl(9.5))
             .with("Rght", blocks::dbl(4));
  d::Descriptor root = blocks::make_desc("artboard");
  root = std::move(root)
             .with("artboardRect", blocks::object(rect))
             .with("artboardBackgroundType", blocks::lng(4));
  auto no_colour = comps_map::parse_artboard(d::VersionedDescriptor{16, root}.to_bytes());
  ASSERT_TRUE(no_colour);
  EXPECT_EQ(no_colour->rect.y1, 10);  // 9.5 rounds away from zero
  ASSERT_NE(no_colour->background.custom(), nullptr);
  EXPECT_EQ(no_colour->background.custom()->c[0], 1.0f);
  d::Descriptor comp_rect = blocks::make_desc("classFloatRect");
  comp_rect = std::move(comp_rect)
                  .with("Top ", d::val::LargeInteger{0})
                  .with("Left", d::val::LargeInteger{0})
                  .with("Btom", d::val::LargeInteger{1})
                  .with("Rght", d::val::LargeInteger{1});
  d::Descriptor comp_root = blocks::make_desc("artboard");
  comp_root = std::move(comp_root).with("artboardRect", blocks::object(comp_rect));
  EXPECT_FALSE(comps_map::parse_artboard(d::VersionedDescriptor{16, comp_root}.to_bytes()));

  // The shipped artboard file opens with its artboards and writes them back.
  auto opened = test::open_bytes("artboard.psd", test::read_bytes(test::testdata("psd/artboard.psd")));
  ASSERT_TRUE(opened) << opened.error().message();
  std::size_t artboards = 0;
  for (const doc::Layer& l : opened->document.layers)
    artboards += l.content.group() && l.content.group()->artboard;
  EXPECT_GT(artboards, 0u);
  for (const std::string& w : opened->warnings) EXPECT_EQ(w.find("artboard"), std::string::npos) << w;
  doc::Document again = saved_and_read(opened->document);
  std::size_t written = 0;
  for (const doc::Layer& l : again.layers) written += l.content.group() && l.content.group()->artboard;
  EXPECT_EQ(written, artboards);
}

TEST(PsdSideData, SlicesKeepUserSlicesAndMakeAutomaticOnesAgain) {
  doc::Document d = test::one_layer(Mode::Rgb, Sample::U8, 100, 50, {1, 1, 1, 1});
  d.name = "web page.psd";
  doc::slices::Slice user;
  user.id = 4294967294u;
  user.rect = geom::Rect{0, 0, 100, 25};
  user.background = std::array<std::uint8_t, 4>{255, 1, 2, 3};
  user.outsets = {1, 2, 3, 4};
  d.slices.list = {user};
  std::vector<std::string> warnings;
  const psd::PsdFile f = saved_file(d);
  const psd::ImageResource* r = resource(f, 1050);
  ASSERT_NE(r, nullptr);
  auto written = psd::slices::SlicesResource::from_bytes(r->data);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->group_name, "web_page");
  ASSERT_GE(written->slices.size(), 2u);
  EXPECT_EQ(written->slices[1].id, 4294967295u);
  EXPECT_EQ(written->slices[1].origin, 0u);
  // The canvas needs one automatic slice below the user slice, which takes the last id.
  EXPECT_EQ(written->slices.size(), 2u);
  EXPECT_FALSE(slices_map::export_resource(d, {}).warning);
  // A second automatic slice would have no id left.
  doc::Document narrow = d;
  narrow.slices.list[0].rect = geom::Rect{0, 0, 50, 25};
  EXPECT_EQ(slices_map::export_resource(narrow, {}).warning,
            "auto slices omitted because the slice id space is exhausted");
  // Reading drops the automatic slices and keeps the rest field for field.
  doc::Document back = saved_and_read(d);
  ASSERT_EQ(back.slices.list.size(), 1u);
  EXPECT_EQ(back.slices.list[0], user);
  EXPECT_TRUE(slices_map::unchanged(back));
  // Kept bytes written for another canvas are not written back: the resource is made for this one.
  doc::Document wider = back;
  wider.size.width = 200;
  EXPECT_FALSE(slices_map::unchanged(wider));
  const auto rebuilt = slices_map::export_resource(wider, {});
  ASSERT_EQ(rebuilt.kind, slices_map::Export::Kind::New);
  EXPECT_EQ(psd::slices::SlicesResource::from_bytes(rebuilt.bytes)->bounds, (std::array<std::int32_t, 4>{0, 0, 50, 200}));
  // Deleting every slice writes no slices resource.
  back.slices.list.clear();
  EXPECT_EQ(resource(saved_file(back), 1050), nullptr);
}

TEST(PsdSideData, NotesAndTheMeasurementScale) {
  doc::analysis::Note note;
  note.author = std::string(300, 'a');
  note.text = "one\r\ntwo\rthree";
  note.position = geom::Point{10.4, 20.6};
  note.modified = "D:20240101120000Z";
  const psd::Bytes one = annotations_map::write_note(note);
  psd::Bytes block;
  psd::put_u16(block, 2);
  psd::put_u16(block, 1);
  psd::put_u32(block, 1);
  psd::put(block, one);
  auto notes = annotations_map::notes_of(block);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 1u);
  const doc::analysis::Note& read = (*notes)[0];
  EXPECT_EQ(read.author, std::string(255, 'a'));
  EXPECT_EQ(read.text, "one\ntwo\nthree");
  EXPECT_EQ(read.position, (geom::Point{10, 21}));
  EXPECT_EQ(read.popup, (std::array<double, 4>{30, 41, 270, 181}));
  // A block that says it holds two notes but has one gives none.
  block[7] = 2;
  EXPECT_FALSE(annotations_map::notes_of(block));

  doc::Document d = test::one_layer(Mode::Rgb, Sample::U8, 4, 4, {1, 1, 1, 1});
  d.notes = {read};
  d.measurement.scale = doc::analysis::MeasurementScale{2.0, 1.0, "cm"};
  doc::Document back = saved_and_read(d);
  EXPECT_EQ(back.notes, d.notes);
  EXPECT_EQ(back.measurement.scale, d.measurement.scale);
  // Unchanged notes and scale are written back as read; removing the notes removes the block.
  EXPECT_EQ(annotations_map::export_blocks(back, back.metadata.psd_global_blocks),
            back.metadata.psd_global_blocks);
  EXPECT_TRUE(annotations_map::keep_raw_scale(back));
  back.notes.clear();
  for (const doc::PsdBlock& b : annotations_map::export_blocks(back, back.metadata.psd_global_blocks))
    EXPECT_NE(b.key, psd::code("Anno"));
  // A default scale writes no resource.
  EXPECT_EQ(resource(saved_file(test::one_layer(Mode::Rgb, Sample::U8, 4, 4, {1, 1, 1, 1})), 1074), nullptr);
  auto units = annotations_map::scale_from_resource(annotations_map::write_scale_resource({1, 1, "mm"}));
  ASSERT_TRUE(units);
  EXPECT_EQ(units->units, "mm");
}

TEST(PsdSideData, NamedTextStylesBecomeDocumentStyles) {
  auto opened = test::open_bytes("text_layers.psd", test::read_bytes(test::testdata("psd/text_layers.psd")));
  ASSERT_TRUE(opened) << opened.error().message();
  doc::Document d = std::move(opened->document);
  doc::Layer* layer = nullptr;
  for (doc::Layer& l : d.layers)
    if (l.content.text()) layer = &l;
  ASSERT_NE(layer, nullptr);
  doc::TextLayer& text = *layer->content.text();
  ASSERT_TRUE(text.psd_raw);
  ASSERT_FALSE(text.runs.empty());
  // Type data that carries a named character sheet, made by the writer of the type data.
  doc::text_styles::TextStyles styles;
  doc::text_styles::CharacterStyleDef bold;
  bold.id = 9;
  bold.name = "Loud";
  bold.attrs = doc::text_styles::JsonBox(base::json::Value{{"size_pt", 40}});
  styles.character.push_back(bold);
  text.runs[0].style.style_sheet = 9;
  auto written = text::psd_styles::write_style_sheets(*text.psd_raw, text, styles, d.resolution_dpi);
  ASSERT_TRUE(written);
  text.psd_raw = doc::share_bytes(std::move(*written));
  ASSERT_TRUE(text::psd_styles::has_named_sheets(*text.psd_raw));
  text.runs[0].style.style_sheet.reset();
  // An existing style of another name keeps its id; the sheet gets the next one.
  doc::text_styles::CharacterStyleDef other;
  other.id = 3;
  other.name = "Quiet";
  d.text_styles.character = {other};
  EXPECT_TRUE(text_styles_map::import(d).empty());
  ASSERT_EQ(d.text_styles.character.size(), 2u);
  EXPECT_EQ(d.text_styles.character[1].name, "Loud");
  EXPECT_EQ(d.text_styles.character[1].id, 4u);
  EXPECT_EQ(layer->content.text()->runs[0].style.style_sheet, 4u);
  // A second import finds the style by its name and adds nothing.
  EXPECT_TRUE(text_styles_map::import(d).empty());
  EXPECT_EQ(d.text_styles.character.size(), 2u);
}

}  // namespace
}  // namespace ostrel::io

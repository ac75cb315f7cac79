/*
 * Runs the layer-comp commands by name through a session, as a caller would, and checks replies,
 * error texts, document state and history labels. Each test starts from a new two-layer document,
 * makes comps, changes layers through recorded edits and then applies, updates, deletes or
 * exports. Ids count up from 1 within a test, so the literal ids in the expectations depend on the
 * order of the `layerComp.new` calls.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "comps_cmds.hpp"
#include "document_edits.hpp"
#include "session_test.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

class Comps : public test::SessionTest {
 protected:
  // "poster.psd": a painted layer "A" at (10, 10) and an empty one "B".
  void SetUp() override {
    SessionTest::SetUp();
    doc::Document d("poster.psd", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(test::painted_layer("A", {10, 10, 20, 20}));
    d.layers.push_back(test::pixel_layer("B"));
    session.add_document(std::move(d), std::nullopt);
  }
  // The lookup result is dereferenced unchecked, so the name must belong to a layer of the active
  // document.
  doc::Layer& layer_of(std::string_view name) { return *test::doc_of(session).layer_mut(test::id_of(document(), name)); }
  // A change by hand recorded as a step, as a user's edit would be.
  void edit(const std::function<void(doc::Document&)>& f) {
    // Works on a copy and commits it whole, so the change gets its own history step. The assertion
    // leaves just this helper when the commit fails; the calling test runs on.
    doc::Document d = document();
    f(d);
    ASSERT_TRUE(session.commit_edit("Edit", std::move(d), session.active_doc()->active));
  }
};

TEST_F(Comps, ApplyPutsBackWhatWasCaptured) {
  EXPECT_EQ(ok("layerComp.new"), parse(R"({"comp":1})"));
  edit([](doc::Document& d) {
    doc::Layer& a = d.layers[0];
    a.visible = false;
    a.opacity = 0.5f;
    a.content.raster()->fill_rect({40, 40, 45, 45}, std::array<float, 4>{0, 0, 1, 1});
  });
  ok("layerComp.new", R"({"name":"Moved","position":false})");
  // Sets up a state neither comp holds: visible at opacity 0.5, where comp 1 has visible at 1.0
  // and comp 2 hidden at 0.5. The restore below can therefore not be mistaken for an apply.
  edit([](doc::Document& d) { d.layers[0].visible = true; });
  EXPECT_EQ(ok("layerComp.apply", R"({"comp":"Layer Comp 1"})"), parse(R"({"comp":1,"missingLayers":0})"));
  EXPECT_TRUE(layer_of("A").visible);
  EXPECT_EQ(layer_of("A").opacity, 1.0f);
  // A comp records no pixels, so the square painted after the capture survives the apply and the
  // bounds cover both areas, (10, 10) to (45, 45).
  EXPECT_EQ(layer_of("A").content.raster()->content_bounds(), (geom::Rect{10, 10, 20, 20}).union_with({40, 40, 45, 45}));
  EXPECT_TRUE(document().last_document_state);
  // The restore brings back the state from before the first apply, position included.
  ok("layerComp.restoreLastDocumentState");
  EXPECT_TRUE(layer_of("A").visible);
  EXPECT_EQ(layer_of("A").opacity, 0.5f);
  EXPECT_EQ(document().last_applied_comp, std::nullopt);
  // With no last applied comp, next starts at the first. From comp 2 it wraps round to 1, and
  // previous wraps from 1 back to 2.
  EXPECT_EQ(ok("layerComp.next"), parse(R"({"comp":1,"missingLayers":0})"));
  EXPECT_EQ(ok("layerComp.next")["comp"], 2);
  EXPECT_EQ(ok("layerComp.next")["comp"], 1);
  EXPECT_EQ(ok("layerComp.previous")["comp"], 2);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Apply Layer Comp");
}

TEST_F(Comps, ASnapshotIsTakenOnlyWhenTheDocumentNoLongerShowsTheLastComp) {
  ok("layerComp.new");
  ok("layerComp.new");
  ok("layerComp.apply", R"({"comp":1})");
  // No layer has changed since the comps were made, so there is nothing to save and the restore
  // stays unavailable.
  EXPECT_FALSE(document().last_document_state);
  EXPECT_EQ(error("layerComp.restoreLastDocumentState"),
            "command `layerComp.restoreLastDocumentState` is not available right now: no comp has been applied over the "
            "document state");
  edit([](doc::Document& d) { d.layers[1].visible = false; });
  ok("layerComp.apply", R"({"comp":2})");
  // The second apply must leave the snapshot alone. Taken again here it would hold B visible, and
  // the restore would lose the hidden B of the edit.
  ok("layerComp.apply", R"({"comp":2})");
  ok("layerComp.restoreLastDocumentState");
  EXPECT_FALSE(layer_of("B").visible);
}

TEST_F(Comps, CompsAreFoundByIdOrNameAndGetFreshIds) {
  const std::string prefix = "invalid parameters for `layerComp.apply`: ";
  ok("layerComp.new", R"({"name":"Layer Comp 3"})");
  // Id and default name are numbered apart: the id is one above the largest (1 gives 2), while the
  // name takes number 1, which "Layer Comp 3" leaves free.
  EXPECT_EQ(ok("layerComp.new")["comp"], 2);
  EXPECT_EQ(document().layer_comps[1].name, "Layer Comp 1");
  EXPECT_EQ(error("layerComp.apply", R"({"comp":0})"), prefix + "no layer comp with id 0");
  EXPECT_EQ(error("layerComp.apply", R"({"comp":"Nope"})"), prefix + "no layer comp named \"Nope\"");
  // A null "comp" is an error, not a missing one, so it does not fall back to the last applied
  // comp.
  EXPECT_EQ(error("layerComp.apply", R"({"comp":null})"), prefix + "\"comp\" must be a comp id or name");
  EXPECT_EQ(error("layerComp.apply", R"({"comp":-1})"), prefix + "`comp` = -1 is not a valid id (0..=4294967295)");
  std::vector<doc::LayerComp> comps(2);
  // One above the largest 32-bit id would wrap to 0, which is never handed out; 1 is taken, so the
  // answer is 2.
  comps[0].id = 4294967295;
  comps[1].id = 1;
  EXPECT_EQ(cmds::comps::fresh_id(comps), 2u);
  // Gaps are not filled while there is room above: 3 and 7 give 8, not 1 or 4.
  comps[0].id = 3;
  comps[1].id = 7;
  EXPECT_EQ(cmds::comps::fresh_id(comps), 8u);
}

TEST_F(Comps, UpdatingOneAspectKeepsTheOthers) {
  ok("layerComp.new", R"({"name":"c"})");
  edit([](doc::Document& d) {
    d.layers.push_back(test::painted_layer("C", {0, 0, 4, 4}));
    d.layers[0].visible = false;
  });
  EXPECT_EQ(ok("layerComp.update", R"({"what":"position"})"), parse(R"({"updated":[1]})"));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Update Layer Comp Position");
  const doc::LayerComp& comp = document().layer_comps[0];
  ASSERT_EQ(comp.states.size(), 3u);
  // A is hidden by now, but a position update leaves the recorded visibility as captured.
  EXPECT_EQ(comp.states[0].visible, true);
  // C came after the capture, so it joins the comp as hidden, with its current position.
  EXPECT_FALSE(comp.states[2].visible);
  EXPECT_EQ(comp.states[2].position, (std::pair<std::int32_t, std::int32_t>{0, 0}));
  EXPECT_EQ(error("layerComp.update", R"({"what":"Visibility"})"),
            "invalid parameters for `layerComp.update`: unknown \"what\" `Visibility` (all|visibility|position|appearance)");
  EXPECT_EQ(error("layerComp.update", R"({"comp":"*","what":5})"),
            "invalid parameters for `layerComp.update`: `what` must be a string, not 5");
  EXPECT_EQ(ok("layerComp.update", R"({"comp":"*"})"), parse(R"({"updated":[1]})"));
}

TEST_F(Comps, ManagementWarningsAndTheList) {
  ok("layerComp.new", R"({"name":"one"})");
  ok("layerComp.new", R"({"name":"two"})");
  ok("layerComp.new", R"({"name":"three"})");
  EXPECT_EQ(ok("layerComp.duplicate", R"({"comp":"two"})"), parse(R"({"comp":4})"));
  // The copy goes right behind its source, ahead of "three", although its id 4 is the largest.
  EXPECT_EQ(document().layer_comps[2].name, "two copy");
  // The missing name is reported before the unknown comp is looked up.
  EXPECT_EQ(error("layerComp.rename", R"({"comp":"nobody"})"), "invalid parameters for `layerComp.rename`: missing \"name\"");
  EXPECT_EQ(error("layerComp.setOptions", R"({"visibility":"yes"})"),
            "invalid parameters for `layerComp.setOptions`: `visibility` must be a boolean, not \"yes\"");
  EXPECT_EQ(error("layerComp.setOptions", R"({"comp":1})"),
            "invalid parameters for `layerComp.setOptions`: give \"visibility\", \"position\", \"appearance\", \"name\" or "
            "\"comment\"");
  ok("layerComp.setOptions", R"({"comp":1,"name":""})");
  ok("layerComp.setComment", R"({"comp":1,"comment":""})");
  EXPECT_EQ(session.active_doc()->history.current_label(), "Layer Comp Options");
  // Without "comp" the last applied one is meant. That is 3, the newest made with `layerComp.new`;
  // neither the duplicate nor the changes to comp 1 took its place.
  EXPECT_EQ(ok("layerComp.delete"), parse(R"({"deleted":3})"));
  EXPECT_EQ(ok("layerComp.list")["lastApplied"], Value());
  edit([](doc::Document& d) { d.layers.pop_back(); });
  const Value warned = ok("layerComp.updateWarnings");
  // Comps 1, 2 and 4 remain, and each still names the removed layer B.
  EXPECT_EQ(warned["count"], 3);
  EXPECT_EQ(warned["warnings"][0]["missingLayers"].size(), 1u);
  ok("layerComp.updateWarnings", R"({"comp":null,"clear":true})");
  EXPECT_EQ(session.active_doc()->history.current_label(), "Clear All Layer Comp Warnings");
  const std::size_t before = steps();
  // With no warnings left, clearing must not add a history step.
  EXPECT_EQ(ok("layerComp.updateWarnings", R"({"clear":true})")["count"], 0);
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(ok("layerComp.list")["comps"][0],
            parse(R"({"appearance":true,"comment":"","id":1,"layers":1,"missingLayers":0,"name":"","position":true,"visibility":true})"));
}

TEST_F(Comps, ExportWritesOneFilePerComp) {
  ok("layerComp.new", R"({"name":"Day"})");
  ok("layerComp.new", R"({"name":"Night/Alt"})");
  ok("layerComp.new", R"({"name":"Dusk"})");
  const std::string out = at("out");
  // `rest` is spliced in behind the "dir" member, so it has to start with a comma.
  const auto exported = [&](std::string_view rest) {
    return run("file.export.layerCompsToFiles", fmt::format(R"({{"dir":"{}"{}}})", out, rest));
  };
  EXPECT_EQ(*exported(R"(,"comps":[1,2])"),
            parse(fmt::format(R"({{"files":["{0}/poster_0000_Day.png","{0}/poster_0001_Night_Alt.png"]}})", out)));
  // The file number does not restart for a selection: comp 3 exported alone still gets 0002. The
  // extension loses its dot and is lowercased.
  EXPECT_EQ(exported(R"(,"comps":[3],"format":".TIF")")->at("files")[0], out + "/poster_0002_Dusk.tif");
  // An empty list selects nothing and is refused; leaving "comps" out exports all of them, as the
  // last check does.
  EXPECT_EQ(error_of(exported(R"(,"comps":[])")), "invalid parameters for `file.export.layerCompsToFiles`: no matching layer comps");
  EXPECT_EQ(error_of(exported(R"(,"comps":[-1])")),
            "invalid parameters for `file.export.layerCompsToFiles`: `comps` = -1 is not a valid id (0..=4294967295)");
  EXPECT_EQ(error_of(exported(R"(,"format":"../png")")),
            "invalid parameters for `file.export.layerCompsToFiles`: `format` must be a file extension, not `../png`");
  EXPECT_EQ(error("file.export.layerCompsToFiles", "{}"), "invalid parameters for `file.export.layerCompsToFiles`: missing \"output\"");
  // The folder may also be given as "output", as the message asks; the save options reach the writer.
  auto tga = run("file.export.layerCompsToFiles",
                 fmt::format(R"({{"output":"{}","comps":[3],"format":"tga","tgaBits":32}})", out));
  ASSERT_TRUE(tga) << tga.error().message();
  EXPECT_EQ(tga->at("files")[0], out + "/poster_0002_Dusk.tga");
  EXPECT_EQ(error_of(exported(R"(,"comps":[3],"format":"tga","tgaBits":16)")),
            "invalid parameters for `file.export.layerCompsToFiles`: `tgaBits` must be 24 or 32, got 16");
  // A save that fails part way says how many files it wrote.
  std::filesystem::create_directories(out + "/poster_0001_Night_Alt.bmp");
  // The folder occupies the second file's name, so "Day" is written, "Night/Alt" fails and the
  // count is 1 of 3.
  EXPECT_TRUE(error_of(exported(R"(,"format":"bmp")")).ends_with("(1 of 3 files were written before this)"));
}

}  // namespace
}  // namespace ostrel::engine

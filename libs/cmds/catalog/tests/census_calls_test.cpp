// Calls that feed the census of parameters (the param_census test): every command of the table run
// without parameters on documents of each colour mode and with each kind of layer active, so that
// each handler asks for the keys of its plain road whatever the rest of the suite happens to call;
// and a table of calls written from the commands' own examples and value tables, so that the keys
// and value forms of their other roads are read too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/reveal.hpp"
#include "ostrel/engine/session.hpp"
#include "scratch_folder.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

struct Fixture {
  std::string name;
  std::vector<std::pair<std::string, std::string>> steps;
};

// The documents the calls meet: a pixel layer with a selection in each mode and depth, and each kind
// of layer that commands single out active.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = [] {
    const std::pair<std::string, std::string> rgb = {"file.new", R"({"width":64,"height":48})"};
    const std::pair<std::string, std::string> pixels = {"layer.new.layer", "{}"};
    const std::pair<std::string, std::string> paint = {"edit.fill", R"({"color":"#c04020"})"};
    return std::vector<Fixture>{
        {"rgb", {rgb, pixels, paint, {"select.rect", R"({"x":8,"y":8,"width":24,"height":20})"}}},
        {"cmyk", {{"file.new", R"({"width":64,"height":48,"mode":"cmyk"})"}, pixels, paint, {"select.all", "{}"}}},
        {"lab", {{"file.new", R"({"width":64,"height":48,"mode":"lab","depth":16})"}, pixels, paint, {"select.all", "{}"}}},
        {"gray", {{"file.new", R"({"width":64,"height":48,"mode":"gray"})"}, pixels, {"edit.fill", R"({"color":"#808080"})"}}},
        {"type", {rgb, {"type.create", R"({"x":4,"y":30,"text":"Ab c"})"}}},
        {"shape", {rgb, {"shape.create", R"({"rect":[8,8,30,20]})"}}},
        {"adjustment", {rgb, {"layer.newAdjustmentLayer.levels", "{}"}}},
        {"cmyk adjustment", {{"file.new", R"({"width":64,"height":48,"mode":"cmyk"})"}, {"layer.newAdjustmentLayer.curves", "{}"}}},
        {"smart", {rgb, pixels, {"edit.fill", R"({"color":"#20c040"})"}, {"layer.smartObjects.convertToSmartObject", "{}"}}},
        {"work path", {rgb, pixels, paint, {"select.rect", R"({"x":8,"y":8,"width":24,"height":20})"}, {"select.toWorkPath", "{}"}}},
        {"guide", {rgb, {"view.newGuide", R"({"orientation":"vertical","position":20})"}}},
        {"artboard", {rgb, {"layer.new.artboard", "{}"}, pixels, paint}},
        {"group", {rgb, pixels, paint, {"layer.groupLayers", "{}"}}},
    };
  }();
  return all;
}

const Fixture& fixture(std::string_view name) {
  for (const Fixture& f : fixtures())
    if (f.name == name) return f;
  throw std::invalid_argument(std::string(name));
}

// A session for one call, with nothing of the machine touched: no printer, no file manager, no
// preferences or presets of the user, files written into the test's own folder.
class CensusCalls : public test::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "OSTREL_NO_PRINT", "CUPS_SERVER"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("OSTREL_NO_PRINT", "1", 1);
    ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    reveal::set_launcher([](const std::string&, const std::vector<std::string>&) -> std::expected<void, std::string> {
      return {};
    });
  }
  void TearDown() override {
    reveal::set_launcher({});
    std::filesystem::current_path(previous_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    Scratch::TearDown();
  }

  // The fixture's document, made by commands as a client makes it.
  static void prepare(Session& session, const Fixture& f) {
    for (const auto& [id, params] : f.steps) {
      auto done = session.execute(id, base::json::parse(params).value());
      ASSERT_TRUE(done) << f.name << ": " << id << ": " << done.error().message();
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::filesystem::path previous_;
};

TEST_F(CensusCalls, EveryCommandRunsWithoutParamsOrFailsCleanly) {
  std::size_t ran = 0;
  for (const Fixture& f : fixtures()) {
    for (const CommandSpec& spec : commands::registry().specs) {
      Session session;
      prepare(session, f);
      if (HasFatalFailure()) return;
      auto result = session.execute(spec.id, Value::object());
      ++ran;
      if (!result) {
        const std::string message = result.error().message();
        EXPECT_EQ(message.find("internal error"), std::string::npos) << f.name << ": " << spec.id << ": " << message;
      }
    }
  }
  EXPECT_GT(ran, 10000u);
}

// "$active" in a call stands for the active layer's id.
Value with_active(Value v, const Session& session) {
  if (v.is_string() && v == "$active") {
    const DocState* state = session.active_doc();
    return state && state->active ? Value(state->active->value) : Value();
  }
  if (v.is_object() || v.is_array())
    for (Value& e : v) e = with_active(e, session);
  return v;
}

struct Call {
  const char* fixture;
  const char* id;
  const char* params;
};

// Calls as the commands' own descriptions write them: keys their prose names, the families of keys
// their notations stand for, and the value forms their readers take beside the ones the braces show.
const Call CALLS[] = {
    // Levels and Curves per channel in every mode; Color Lookup's and Selective Color's switches.
    {"cmyk", "image.adjustments.levels", R"({"cyan":{"gamma":2},"black":{"inBlack":10}})"},
    {"cmyk", "layer.newAdjustmentLayer.levels", R"({"magenta":{"gamma":1.4},"yellow":{"outWhite":240}})"},
    {"lab", "image.adjustments.levels", R"({"lightness":{"gamma":1.2},"a":{"outWhite":200},"b":{"inBlack":5}})"},
    {"gray", "image.adjustments.levels", R"({"gray":{"gamma":1.5}})"},
    {"cmyk", "image.adjustments.curves", R"({"cyan":[[0,10],[255,245]],"magenta":[[0,0],[128,140],[255,255]],"yellow":[[0,5],[255,250]],"black":[[0,0],[255,230]]})"},
    {"lab", "image.adjustments.curves", R"({"lightness":[[0,10],[255,245]],"a":[[0,0],[255,255]],"b":[[0,5],[255,250]]})"},
    {"gray", "layer.newAdjustmentLayer.curves", R"({"gray":[[0,20],[255,235]]})"},
    {"cmyk adjustment", "layer.setAdjustment", R"({"cyan":[[0,30],[255,255]]})"},
    {"adjustment", "layer.setAdjustment", R"({"layer":"$active","red":{"gamma":1.3},"gamma":1.1})"},
    {"rgb", "image.adjustments.colorLookup",
     R"({"data":"LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n","fileName":"warm.cube","tetrahedral":true})"},
    {"rgb", "image.adjustments.selectiveColor", R"({"relative":false,"reds":[10,0,0,0],"colors":"neutrals","cyan":5})"},
    {"rgb", "image.adjustments.hueSaturation", R"({"reds":{"hue":10,"range":[315,345,15,45]},"colorize":false})"},
    {"rgb", "image.adjustments.gradientMap", R"({"stops":[{"location":0,"color":"#000000"},{"location":1,"color":[1,1,1]}]})"},
    {"rgb", "image.adjustments.photoFilter", R"({"color":[1,0.5,0],"density":50})"},
    {"rgb", "image.adjustments.blackWhite", R"({"tint":true,"tintColor":[0.9,0.8,0.7]})"},
    {"rgb", "image.adjustments.channelMixer", R"({"monochrome":true,"gray":[40,40,20,0]})"},
    {"rgb", "image.adjustments.replaceColor", R"({"color":"#c04020","localized":true,"points":[[10,10]],"range":50})"},
    {"rgb", "image.adjustments.hdrToning", R"({"curve":[[0,0],[128,140],[255,255]]})"},

    // Filters: the Camera Raw wheels as objects or short lists; a motif by its number; the Gallery's
    // colours, a choice by its index and a switch as a number; the light Lighting Effects builds
    // without "lights"; the Blur Gallery's one pin or path without a list.
    {"rgb", "filter.cameraRaw", R"({"gradeShadows":[220,30,0],"gradeMidtones":[40,10],"gradeHighlights":[60],"gradeGlobal":{"hue":10,"sat":20}})"},
    {"rgb", "filter.render.pictureFrame", R"({"frame":3})"},
    {"rgb", "filter.render.tree", R"({"baseTreeType":"Oak"})"},
    {"rgb", "filter.gallery.glass", R"({"texture":1,"invert":1,"distortion":true})"},
    {"rgb", "filter.gallery.neonGlow", R"({"glowColor":"#00ff00"})"},
    {"rgb", "filter.gallery.charcoal", R"({"foreground":"#ff0000","background":[0,0,1]})"},
    {"rgb", "filter.filterGallery", R"({"effects":[{"filter":"neonGlow"}],"glowColor":"#00ff00"})"},
    {"rgb", "filter.render.lightingEffects", R"({"lightType":"point","lightZ":20,"cone":0,"radius":0,"color":"#ff8000"})"},
    {"rgb", "filter.blurGallery.irisBlur", R"({"pins":[],"radiusX":0,"feather":1})"},
    {"rgb", "filter.blurGallery.pathBlur", R"({"speed":900})"},
    {"rgb", "filter.distort.shear", R"({"amount":20})"},

    // Painting: the brush keys every stroke command reads over the current brush, the layer the
    // stroke core paints, the seed a live stroke is matched by, Stroke Path's tools.
    {"rgb", "paint.stroke", R"({"points":[[10,10],[30,30]],"layer":"$active","size":8,"hardness":0.5,"spacing":0.2,"smoothing":0.3})"},
    {"rgb", "paint.pencil", R"({"points":[[10,10],[30,30]],"hardness":0.5,"flow":0.5,"spacing":0.2,"smoothing":0.3,"layer":"$active"})"},
    {"rgb", "paint.mixerBrush", R"({"points":[[10,10],[30,30]],"hardness":0.5,"opacity":0.5,"smoothing":0.2,"erase":false,"layer":"$active"})"},
    {"rgb", "paint.colorReplacement", R"({"points":[[10,10],[30,30]],"hardness":0.5,"opacity":0.5,"flow":0.5,"spacing":0.2,"smoothing":0.2,"erase":false,"layer":"$active"})"},
    {"rgb", "paint.backgroundEraser", R"({"points":[[10,10],[30,30]],"opacity":0.5,"flow":0.5,"spacing":0.2,"smoothing":0.2,"color":"#ff0000","erase":true})"},
    {"rgb", "paint.cloneStamp", R"({"points":[[20,20],[30,30]],"source":[10,10],"seed":7})"},
    {"rgb", "paint.historyBrush", R"({"points":[[20,20],[30,30]],"state":2,"seed":7})"},
    {"rgb", "paint.blur", R"({"points":[[20,20],[30,30]],"protectDetail":true})"},
    {"work path", "path.stroke", R"({"tool":"blur","strength":40})"},
    {"work path", "path.stroke", R"({"tool":"cloneStamp","source":[5,5]})"},
    {"rgb", "tools.setBrush", R"({"size":30,"hardness":0.5,"brush":{"spacing":0.2},"shapeDynamics":{"size":{"jitter":0.1}}})"},
    // The nested brush takes any form of the brush record, its values in field order too.
    {"rgb", "tools.setBrush", R"({"brush":[30,0.5]})"},

    // Fill: the layer and the pattern's placement Fill and the Paint Bucket read, the mode the colour
    // keys pass on.
    {"rgb", "edit.fill", R"({"contents":"pattern","pattern":"Grid","phase":[2,3],"scale":50,"layer":"$active"})"},
    {"rgb", "edit.fill", R"({"layer":"Layer 1"})"},
    {"rgb", "edit.fillForeground", R"({"mode":"multiply"})"},
    {"rgb", "paint.bucket", R"({"x":10,"y":10,"source":"foreground"})"},
    {"rgb", "paint.bucket", R"({"x":10,"y":10,"contents":"pattern","pattern":"Dots","phase":[3,4]})"},
    {"rgb", "pattern.presets.apply", R"({"pattern":"Dots","link":false,"phase":[1,1]})"},
    {"rgb", "gradient.presets.apply", R"({"preset":"Black, White","group":"Basics"})"},
    {"rgb", "gradient.presets.apply", R"({"stops":[[0,"#000000"],[1,"#ffffff"]],"name":"Mine"})"},

    // Slices: the Slice Options a new slice takes, and an auto slice promoted by its number.
    {"rgb", "slice.new", R"({"rect":[0,0,20,20],"type":"table","horizontalAlign":2.5,"verticalAlign":1,"outsets":[1,2,3,4]})"},
    {"rgb", "slice.new", R"({"x":0,"y":0,"width":10,"height":10,"kind":"noImage","background":"#ff8000"})"},
    {"rgb", "slice.set", R"({"number":1,"name":"top","outsets":[1,2,3,4]})"},

    // File Info: a list of texts where the notation writes text, and text split at ";" and ",".
    {"rgb", "file.fileInfo", R"({"title":["A","B"],"author":["x","y"],"authorTitle":["Boss"],"description":["d"],"copyright":["c"]})"},
    {"rgb", "file.fileInfo", R"({"keywords":"a; b","author":"x, y"})"},

    // Type: the character and paragraph keys, at the top level of New Type Layer, the Type Mask and
    // Edit Type; the range the formatting targets read.
    {"rgb", "type.create", R"({"x":4,"y":30,"text":"Hi","size":20,"tracking":50,"underline":true,"leading":"auto","features":{"liga":false},"align":"center","spaceBefore":4,"hyphenate":true,"direction":"ltr"})"},
    {"rgb", "type.createSelection", R"({"text":"Ab","x":4,"y":30,"size":30,"tracking":20,"fauxBold":true})"},
    {"type", "type.edit", R"({"size":24,"tracking":10,"leading":30,"baselineShift":2,"horizontalScale":90,"verticalScale":110})"},
    {"type", "type.warpText", R"({"range":[0,2],"style":"arc"})"},
    {"type", "type.antiAlias.crisp", R"({"range":[0,1]})"},
    {"type", "edit.findAndReplaceText", R"({"find":"Ab","replace":"Cd","allLayers":false,"layer":"$active"})"},

    // Guides: each kind's own keys.
    {"guide", "view.deleteGuide", R"({"orientation":"vertical","index":0})"},
    {"rgb", "view.newGuide", R"({"orientation":"horizontal","position":"50%","color":"cyan"})"},

    // Layers, artboards, channels and exports.
    {"rgb", "layer.new.artboardFromLayers", R"({"background":"custom","color":"#ff0000"})"},
    {"group", "layer.new.artboardFromGroup", R"({"color":[0,0,1]})"},
    {"rgb", "layer.quickExportAsPng", R"({"path":"layer.png","scale":50})"},
    {"artboard", "file.export.artboardsToFiles", R"({"output":"boards","format":"tif","tiffLayers":true})"},
    {"rgb", "image.calculations", R"({"source1Channel":"red","source2Channel":"green","maskChannel":"blue","maskInvert":true})"},
    {"rgb", "image.applyImage", R"({"sourceChannel":"red","sourceInvert":true})"},
    // The plain call of each command that needs params to run at all, for the census to hear what its
    // handler reads once it gets past them.
    {"rgb", "paint.stroke", R"({"points":[[10,10],[30,30]]})"},
    {"rgb", "paint.pencil", R"({"points":[[10,10],[30,30]]})"},
    {"rgb", "paint.mixerBrush", R"({"points":[[10,10],[30,30]]})"},
    {"rgb", "paint.colorReplacement", R"({"points":[[10,10],[30,30]]})"},
    {"rgb", "paint.backgroundEraser", R"({"points":[[10,10],[30,30]]})"},
    {"rgb", "paint.magicEraser", R"({"x":10,"y":10})"},
    {"rgb", "paint.cloneStamp", R"({"points":[[20,20],[30,30]],"source":[10,10]})"},
    {"rgb", "paint.patternStamp", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.healingBrush", R"({"points":[[20,20],[30,30]],"source":[10,10]})"},
    {"rgb", "paint.spotHealing", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.patch", R"({"offset":[5,5]})"},
    {"rgb", "paint.remove", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.dodge", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.burn", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.sponge", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.blur", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.sharpen", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.smudge", R"({"points":[[20,20],[30,30]]})"},
    {"rgb", "paint.historyBrush", R"({"points":[[20,20],[30,30]],"state":2})"},
    {"rgb", "paint.redEye", R"({"x":10,"y":10})"},
    {"rgb", "paint.gradient", R"({"from":[0,0],"to":[60,40]})"},
    {"rgb", "paint.bucket", R"({"x":10,"y":10})"},
    {"rgb", "gradient.fill.create", R"({"from":[0,0],"to":[60,40]})"},
    {"rgb", "select.rect", R"({"x":1,"y":2,"width":20,"height":10})"},
    {"rgb", "select.lasso", R"({"points":[[1,1],[30,1],[15,30]]})"},
    {"rgb", "select.quick", R"({"points":[[10,10]]})"},
    {"rgb", "select.object", R"({"rect":[0,0,30,30]})"},
    {"rgb", "select.findLayers", R"({"name":"Layer"})"},
    {"rgb", "layer.select", R"({"name":"Layer 1"})"},
    {"rgb", "layer.moveTo", R"({"target":"$active"})"},
    {"rgb", "edit.transform", R"({"scaleX":50})"},
    {"rgb", "edit.transform.warp", R"({"style":"arc"})"},
    {"rgb", "shape.create", R"({"rect":[8,8,30,20]})"},
    {"rgb", "view.newGuide", R"({"position":20})"},
    {"guide", "view.moveGuide", R"({"orientation":"vertical","index":0,"position":30})"},
    {"guide", "view.editGuide", R"({"orientation":"vertical","index":0,"position":30})"},
    {"guide", "view.deleteGuide", R"({"orientation":"vertical","index":0})"},
    {"rgb", "view.setRulerOrigin", R"({"x":1,"y":2})"},
    {"rgb", "view.newGuideLayout", R"({"columns":3})"},
    {"rgb", "edit.assignProfile", R"({"profile":"srgb"})"},
    {"rgb", "edit.convertToProfile", R"({"profile":"display-p3"})"},
    {"rgb", "view.colorSamplers.add", R"({"x":5,"y":5})"},
    {"rgb", "slice.new", R"({"rect":[0,0,20,20]})"},
    {"rgb", "slice.set", R"({"number":1,"name":"a"})"},
    {"rgb", "slice.divide", R"({"number":1,"horizontal":2})"},
    {"work path", "path.fill", R"({})"},
    {"work path", "path.stroke", R"({})"},
    {"work path", "path.transform", R"({"matrix":[1,0,0,1,2,2]})"},
    {"work path", "path.rename", R"({"to":"Saved"})"},
    {"work path", "path.moveAnchors", R"({"anchors":[[0,0]],"move":[1,1]})"},
    {"work path", "path.moveHandle", R"({"subpath":0,"knot":0,"handle":"out","to":[3,3]})"},
    {"work path", "path.bendSegment", R"({"subpath":0,"knot":0,"move":[1,1]})"},
    {"work path", "path.convertPoint", R"({"subpath":0,"knot":0,"out":[3,3]})"},
    {"work path", "path.addAnchor", R"({"subpath":0,"knot":0})"},
    {"work path", "path.deleteAnchor", R"({"subpath":0,"knot":0})"},
    {"work path", "layer.vectorMask.fromPath", R"({})"},
    {"work path", "layer.vectorMask.currentPath", R"({})"},
    {"work path", "paint.symmetryFromPath", R"({})"},
    {"rgb", "channel.new", R"({"name":"A"})"},
    {"rgb", "channel.duplicate", R"({"channel":"red"})"},
    {"rgb", "channel.options", R"({"channel":"quickMask","opacity":40})"},
    {"rgb", "channel.setVisible", R"({"channel":"red"})"},
    {"rgb", "select.loadSelection", R"({"channel":"red"})"},
    {"rgb", "swatches.use", R"({"index":0})"},
    {"rgb", "swatches.rename", R"({"index":0,"name":"X"})"},
    {"rgb", "swatches.delete", R"({"index":0})"},
    {"rgb", "swatches.move", R"({"index":0,"position":2})"},
    {"type", "type.insertText", R"({"text":"Z"})"},
    {"type", "type.hitTest", R"({"x":5,"y":25})"},
    {"type", "type.caret", R"({"index":1})"},
    {"type", "type.navigate", R"({"index":1,"move":"end"})"},
    {"type", "type.setStyle", R"({"size":20})"},
    {"type", "type.convertToParagraphText", R"({})"},
    {"type", "type.edit", R"({"text":"New"})"},
    {"type", "type.warpText", R"({"style":"arc"})"},
    {"rgb", "layer.layerStyle.defaultFor", R"({"kind":"stroke"})"},
    {"rgb", "layer.layerStyle.makeDefault", R"({"kind":"stroke","params":{"size":3}})"},
    {"rgb", "layer.layerStyle.dropShadow", R"({"distance":3})"},
    {"rgb", "layer.layerStyle.stroke", R"({"size":3})"},
    {"rgb", "layer.layerStyle.colorOverlay", R"({"color":"#ff0000"})"},
    {"shape", "shape.edit", R"({"fill":"#ff0000"})"},
    {"rgb", "pattern.rename", R"({"pattern":"Dots","name":"D"})"},
    {"rgb", "edit.definePattern", R"({"name":"P"})"},
    {"rgb", "notes.add", R"({"x":5,"y":5,"text":"n"})"},
    {"rgb", "count.add", R"({"x":5,"y":5})"},
    {"rgb", "history.deleteState", R"({"state":1})"},
    {"rgb", "layer.new.layer", R"({"name":"N"})"},
    {"rgb", "layer.setProps", R"({"opacity":0.5})"},
    {"rgb", "layer.duplicate", R"({})"},
    {"rgb", "image.canvasSize", R"({"width":80})"},
    {"rgb", "image.imageSize", R"({"percent":50})"},
    {"rgb", "image.crop", R"({})"},
    {"rgb", "edit.stroke", R"({"width":2})"},
    {"rgb", "edit.contentAwareFill", R"({})"},
    {"rgb", "select.modify.feather", R"({"radius":2})"},
    {"rgb", "select.colorRange", R"({"color":"#c04020"})"},
    {"rgb", "select.magicWand", R"({"x":10,"y":10})"},
    {"rgb", "layer.newFillLayer.solidColor", R"({"color":"#ff0000"})"},
    {"rgb", "layer.newFillLayer.gradient", R"({})"},
    {"rgb", "layer.newFillLayer.pattern", R"({})"},
    {"rgb", "image.trim", R"({})"},
    {"rgb", "layer.new.artboard", R"({})"},
    {"rgb", "file.fileInfo", R"({"title":"T"})"},
};

TEST_F(CensusCalls, TheCommandsOwnExamplesAreTakenAsTheyAreWritten) {
  for (const Call& c : CALLS) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.id + " " + c.params);
    Session session;
    prepare(session, fixture(c.fixture));
    if (HasFatalFailure()) return;
    const Value params = with_active(base::json::parse(c.params).value(), session);
    const CommandSpec* spec = commands::find(c.id);
    ASSERT_TRUE(spec);
    // The check takes it...
    if (auto refusal = commands::params_refusal(*spec, params)) ADD_FAILURE() << refusal->message();
    // ...and the handler does what the call asks, read as the census records it even where the
    // check would refuse.
    commands::testing::Unchecked unchecked;
    auto result = session.execute(c.id, params);
    EXPECT_TRUE(result) << result.error().message();
  }
}

}  // namespace
}  // namespace ostrel::engine

/*
 * Builds ready-made sessions out of tables of command calls and records session state for
 * comparison. make() opens a two-layer document with a selection, records an empty action, then
 * replays a scene's steps; scene_for() tries the scenes in table order until one enables a
 * command, while scene_named() looks one up by its name. The parameter table names scenes by the
 * same strings, so the two tables have to agree. Sessions belong after SetUp has run, because the
 * scratch path, the input files and the redirected environment are put in place there.
 * SessionState is taken once before and once after a call and compared with ==.
 */
#pragma once
// Sessions in which every command of the table can run: an RGB document with a painted pixel layer
// and a selection, and from it, one scene each, the layers, documents and records the predicates
// of the others ask for. A command runs in the first scene that lets it, in a scratch folder that
// is also the home and configuration folder, so that nothing it writes reaches the machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document_edits.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/reveal.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::test {

// One command call of a scene. Both members point at string literals, so a step owns nothing and
// can be copied freely; the JSON stays plain text until make() expands and parses it.
struct SceneStep {
  const char* id;
  const char* params;  // "$DIR" stands for the scratch folder
};

// A scene is a difference from the base session that make() builds, not a whole document. Its
// steps run in order on that session, and an empty list, as in "rgb", means the base session
// itself.
struct Scene {
  const char* name;
  // Order counts: each step meets the state that the one before it left. "linked smart object",
  // for example, first converts the layer to a smart object and only then links it to a file.
  std::vector<SceneStep> steps;
};

// The table is built on the first call and never changed afterwards, so the pointers that
// scene_named() and scene_for() hand out stay valid for the rest of the program. The names are
// also keys: Base::scene refers to them, and renaming a scene here means renaming it there.
inline const std::vector<Scene>& scenes() {
  // Shared by the work path, type on a path and saved path scenes. The corners (1,1), (30,1) and
  // (30,30) lie inside the square from 0 to 32 that make() paints on Layer 1.
  static const char* const TRIANGLE =
      R"({"path":{"subpaths":[{"closed":true,"knots":[{"anchor":[1,1]},{"anchor":[30,1]},{"anchor":[30,30]}]}]}})";
  // The position in the list is a priority, since scene_for() stops at the first scene that
  // enables a command. A scene inserted near the top can take over commands that ran in a later
  // one, and it adds one more session to every search that goes past it; a scene added at the end
  // changes nothing for commands that already have one.
  static const std::vector<Scene> all = {
      {"rgb", {}},
      {"text", {{"type.create", R"({"text":"Hi","x":5,"y":20})"}}},
      {"shape", {{"shape.create", R"({"kind":"rect","rect":[4,4,20,20]})"}}},
      {"adjustment", {{"layer.newAdjustmentLayer.levels", "{}"}}},
      {"group", {{"layer.new.group", "{}"}}},
      {"smart object", {{"layer.smartObjects.convertToSmartObject", "{}"}}},
      {"layer mask", {{"layer.layerMask.revealAll", "{}"}}},
      {"work path", {{"path.set", TRIANGLE}}},
      {"cmyk", {{"image.mode.cmyk", "{}"}}},
      {"grayscale", {{"image.mode.grayscale", "{}"}}},
      {"lab", {{"image.mode.lab", "{}"}}},
      {"indexed", {{"layer.flattenImage", "{}"}, {"image.mode.indexedColor", "{}"}}},
      {"timeline", {{"timeline.create", "{}"}}},
      {"artboard", {{"layer.new.artboard", "{}"}}},
      {"gradient fill", {{"layer.newFillLayer.gradient", "{}"}}},
      {"clipboard", {{"edit.copy", "{}"}}},
      {"background", {{"layer.new.backgroundFromLayer", "{}"}}},
      {"copied style", {{"layer.layerStyle.dropShadow", "{}"}, {"layer.layerStyle.copyLayerStyle", "{}"}}},
      {"paragraph text", {{"type.create", R"({"text":"Hi","box":[2,2,40,30]})"}}},
      {"smart filter",
       {{"layer.smartObjects.convertToSmartObject", "{}"}, {"filter.blur.gaussianBlur", "{}"}}},
      {"channels", {{"channel.new", "{}"}, {"channel.newSpot", "{}"}}},
      {"layer comp", {{"layerComp.new", "{}"}}},
      {"ruler",
       {{"image.analysis.rulerTool", R"({"start":[1,1],"end":[20,20]})"},
        {"image.analysis.recordMeasurements", "{}"}}},
      {"note", {{"notes.add", R"({"x":3,"y":3})"}}},
      {"32-bit", {{"image.mode.bits32", "{}"}}},
      {"two layers", {{"layer.select", R"({"layer":"Background","mode":"add"})"}}},
      {"after a filter", {{"filter.blur.gaussianBlur", "{}"}}},
      {"copied shape style",
       {{"shape.create", R"({"kind":"rect","rect":[4,4,20,20],"stroke":{"width":2,"color":"#00ff00"}})"},
        {"path.style.copyFill", "{}"},
        {"path.style.copyStroke", "{}"}}},
      {"slice", {{"slice.new", R"({"rect":[0,0,10,10]})"}}},
      {"linked smart object",
       {{"layer.smartObjects.convertToSmartObject", "{}"},
        {"layer.smartObjects.convertToLinked", R"({"path":"$DIR/linked.psd"})"}}},
      {"type defaults",
       {{"type.create", R"({"text":"Hi","x":5,"y":20})"}, {"type.saveDefaultTypeStyles", "{}"}}},
      {"video layer", {{"layer.videoLayers.newBlankVideoLayer", "{}"}}},
      {"type on a path",
       {{"path.set", TRIANGLE},
        {"type.create", R"({"text":"Hi","x":5,"y":20})"},
        {"type.attachToPath", "{}"}}},
      {"grayscale documents",
       {{"file.new", R"({"width":64,"height":64,"mode":"gray"})"},
        {"file.new", R"({"width":64,"height":64,"mode":"gray"})"}}},
      {"two documents", {{"file.new", R"({"width":64,"height":64})"}}},
      {"undone", {{"edit.undo", "{}"}}},
      {"guide", {{"view.newGuide", R"({"orientation":"horizontal","position":10})"}}},
      {"count", {{"count.add", R"({"x":5,"y":5})"}}},
      {"snapshot", {{"history.newSnapshot", "{}"}}},
      {"saved path", {{"path.set", TRIANGLE}, {"path.rename", R"({"to":"Saved"})"}}},
      {"paragraph style", {{"type.paragraphStyle.new", R"({"name":"Para"})"}}},
      {"character style", {{"type.characterStyle.new", R"({"name":"Char"})"}}},
      {"deselected", {{"select.deselect", "{}"}}},
      {"symmetry", {{"paint.setSymmetry", R"({"mode":"vertical"})"}}},
      {"linked layers",
       {{"layer.select", R"({"layer":"Background","mode":"add"})"}, {"layer.linkLayers", "{}"}}},
      {"three layers",
       {{"layer.new.layer", "{}"},
        {"layer.select", R"({"layer":"Background","mode":"add"})"},
        {"layer.select", R"({"layer":"Layer 1","mode":"add"})"}}},
  };
  return all;
}

// What a refusal must leave as it was: the documents and their histories, the journal, the
// preferences, the tools, the clipboard, the actions and, when asked for (making them costs a
// session most of its start), the preset libraries.
struct SessionState {
  // The addresses of the documents, in session order. A document is held as a const object and an
  // edit puts a new one in its place, so a changed address shows an edit even where the contents
  // come out equal. The pointers are only compared, never followed, and do not keep a document
  // alive.
  std::vector<const void*> docs;
  std::optional<std::size_t> active;
  // The number of history entries of each document, at the same index as in docs. It shows a step
  // that was recorded while the document object stayed the same.
  std::vector<std::size_t> steps;
  // Only the length is kept, which is enough to show an entry added to the journal.
  std::size_t journal = 0;
  base::json::Value prefs;
  Rgba foreground{};
  Rgba background{};
  // A generation counter stands in for the brush settings, so a brush change shows through the
  // counter and not through a comparison of the settings themselves. The counter for the tool
  // presets works the same way.
  std::uint64_t brush = 0;
  std::uint64_t presets = 0;
  // Records only whether the clipboard holds something, not what it holds.
  bool clipboard = false;
  std::uint64_t actions = 0;
  bool recording = false;
  // Stays empty unless the libraries are asked for. Two states can only be equal when both were
  // taken with the same choice, since twelve numbers never equal an empty list.
  std::vector<std::size_t> libraries;

  // Copies the plain values in the initializer list and fills the lists for each document in the
  // body. By default the libraries are left out, so a caller that wants them compared has to pass
  // true for both states.
  explicit SessionState(const Session& s, bool with_libraries = false)
      : active(s.active),
        journal(s.journal.size()),
        prefs(s.prefs_view()),
        foreground(s.tools.foreground),
        background(s.tools.background),
        brush(s.tools.brush_generation),
        presets(s.tools.presets_generation),
        clipboard(s.clipboard.has_value()),
        actions(s.actions.revision),
        recording(s.actions.recording.has_value()) {
    // Walks the documents in session order, so two documents that change places give a different
    // state although neither was edited.
    for (const DocState& d : s.docs) {
      docs.push_back(d.doc.get());
      steps.push_back(d.history.entries().size());
    }
    // The return has to come before the calls below, because asking the session for its presets is
    // what makes the libraries.
    if (!with_libraries) return;
    const PresetState& p = s.presets();
    // The revision, then the size of each library. The sizes show an entry added or removed; the
    // order of the numbers matters only in that it is the same for both states.
    libraries = {p.revision,
                 p.gradients.size(),
                 p.styles.size(),
                 p.shapes.size(),
                 p.pattern_groups.size(),
                 p.tool_presets.size(),
                 p.document_presets.size(),
                 p.recent_documents.size(),
                 p.export_presets.size(),
                 p.effect_defaults.size(),
                 s.patterns().size(),
                 s.tools.brush_presets().size()};
  }
  // Compares every member, so a field added to the struct takes part without further work,
  // provided its type has an equality of its own.
  bool operator==(const SessionState&) const = default;
};

// Parameters that get a command past the keys it cannot run without, so that its reading of the
// other keys can be seen: each the first value, from a few plausible ones, past which the command
// went on ("$DIR" for the scratch folder, which holds in.png and in/ with two images, and out/).
struct Base {
  // The id of the command as the command table spells it. Like the parameters, it is a view of a
  // string literal and owns nothing.
  std::string_view id;
  std::string_view params;
  // Has to match a Scene::name letter for letter, as scene_named() gives null for anything else.
  // Left out of an entry, it is null, and the command's scene is the one that scene_for() finds.
  const char* scene = nullptr;  // the scene it needs, when not the command's own
};

// Many values lean on what the fixture prepares. "Recorded" is the name of the empty action that
// make() records, so the actions commands find it; elsewhere the same word is just a text that
// fills a required key. Likewise "Layer 1" is the painted layer, and $DIR/in.ostreldroplet is the
// file that SetUp writes.
inline const std::vector<Base>& bases() {
  // Entries whose parameters hold an index, such as subpath 0 and knot 0, name a scene that has
  // such an object. An entry whose text contains a closing parenthesis followed by a quote needs a
  // raw string with a delimiter, as "Default Style (None)" does, because a plain one would end
  // there.
  static const std::vector<Base> all = {
      {"select.rect", R"({"height":0,"width":0,"x":0,"y":0})"},
      // A printer profile is read where the program manages the printer's colour.
      {"file.print", R"({"dryRun":true,"colorHandling":"ostrelManages","printerProfile":"sRGB"})"},
      {"file.printOneCopy", R"({"dryRun":true,"colorHandling":"ostrelManages","printerProfile":"sRGB"})"},
      {"layer.select", R"({"layer":"Layer 1"})"},
      {"layer.moveTo", R"({"target":0})"},
      {"paint.stroke", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"document.move", R"({"to":0})"},
      {"layer.layerStyle.replace", R"({"effects":[{"kind":"dropShadow","params":{}}]})"},
      {"layer.layerStyle.makeDefault", R"({"kind":"dropShadow","params":{}})"},
      {"filter.distort.displace", R"({"mapPath":"$DIR/in.png"})"},
      {"filter.filterGallery", R"({"effects":[{"filter":"cutout"}]})"},
      {"gradient.fill.create", R"({"from":[5,5],"to":[5,5]})"},
      {"gradient.fill.stop", R"({"action":"add","location":0})"},
      {"shape.create", R"({"rect":[2,2,20,20]})"},
      {"path.set", R"({"path":{"subpaths":[{"knots":[[1,1],[9,1],[9,9]]}]}})"},
      {"path.transform", R"({"matrix":[1,0,0,1,2,2]})", "work path"},
      {"path.clippingPath.set", R"({"name":"Saved"})", "saved path"},
      {"path.rename", R"({"to":"Saved"})", "work path"},
      {"path.moveAnchors", R"({"anchors":[[0,0]],"move":[5,5]})", "work path"},
      {"path.moveHandle", R"({"knot":0,"subpath":0,"handle":"out","to":[5,5]})", "work path"},
      {"path.bendSegment", R"({"knot":0,"move":[5,5],"subpath":0})", "work path"},
      {"path.convertPoint", R"({"knot":0,"subpath":0})", "work path"},
      {"path.addAnchor", R"({"knot":0,"subpath":0})", "work path"},
      {"path.deleteAnchor", R"({"knot":0,"subpath":0})", "work path"},
      {"select.object", R"({"rect":[2,2,20,20]})"},
      {"view.newGuide", R"({"position":0})"},
      {"view.editGuide", R"({"orientation":"horizontal","index":0})", "guide"},
      {"view.setRulerOrigin", R"({"x":0,"y":0})"},
      {"edit.convertToProfile", R"({"profile":"srgb"})"},
      {"paint.pencil", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.mixerBrush", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.colorReplacement", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"brush.presets.save", R"({"name":"Recorded"})"},
      {"brush.presets.rename", R"({"name":"Hard Round","newName":"Recorded"})"},
      {"brush.presets.move", R"({"name":"Hard Round"})"},
      {"brush.presets.moveGroup", R"({"group":"General"})"},
      {"brush.presets.renameGroup", R"({"group":"General","newName":"Recorded"})"},
      {"brush.presets.deleteGroup", R"({"group":"General"})"},
      {"paint.magicEraser", R"({"x":0,"y":0})"},
      {"paint.backgroundEraser", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"brush.presets.importAbr", R"({"path":"$DIR/in"})"},
      {"brush.presets.importImage", R"({"path":"$DIR/in.png"})"},
      {"gradient.presets.importGrd", R"({"path":"$DIR/in"})"},
      {"actions.load", R"({"path":"$DIR/in"})"},
      {"actions.insert", R"({"action":"Recorded","id":"layer.new.layer"})"},
      {"actions.dialog", R"({"action":"Recorded"})"},
      {"actions.conditional", R"({"if":"Recorded"})"},
      {"actions.assignSet", R"({"action":"Recorded"})"},
      {"swatches.delete", R"({"swatch":"Black"})"},
      {"swatches.rename", R"({"name":"Recorded","swatch":"Black"})"},
      {"swatches.move", R"({"swatch":"Black"})"},
      {"swatches.renameGroup", R"({"group":"Grays","name":"G"})"},
      {"swatches.deleteGroup", R"({"group":"Grays"})"},
      {"swatches.use", R"({"swatch":"Black"})"},
      {"swatches.import", R"({"path":"$DIR/in"})"},
      {"paint.cloneStamp", R"({"points":[[10,10],[20,20],[10,20]],"source":[0,0]})"},
      {"paint.patternStamp", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.healingBrush", R"({"points":[[10,10],[20,20],[10,20]],"source":[0,0]})"},
      {"paint.spotHealing", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.patch", R"({"offset":[5,5]})"},
      {"paint.contentAwareMove", R"({"offset":[5,5]})"},
      {"paint.remove", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.dodge", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.burn", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.sponge", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.blur", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.sharpen", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.smudge", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"paint.historyBrush", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"image.perspectiveCrop", R"({"corners":[[10,10],[30,10],[30,30],[10,30]]})"},
      {"select.magneticLasso", R"({"points":[[10,10],[20,20],[10,20]]})"},
      {"file.saveACopy", R"({"path":"$DIR/in.png"})"},
      {"file.openAs", R"({"path":"$DIR/in.png"})"},
      {"file.placeEmbedded", R"({"path":"$DIR/in.png"})"},
      {"file.placeLinked", R"({"path":"$DIR/in.png"})"},
      {"file.automate.conditionalModeChange", R"({"to":"rgb"})"},
      {"file.automate.batch", R"({"input":"$DIR/in","output":"$DIR/in","steps":[["layer.new.layer",{}]]})"},
      {"file.scripts.imageProcessor", R"({"input":"$DIR/in","output":"$DIR/in"})"},
      {"file.scripts.loadFilesIntoStack", R"({"paths":"$DIR/in"})"},
      {"file.export.layersToFiles", R"({"output":"$DIR/in"})"},
      {"view.newGuideLayout", R"({"columns":1})"},
      {"file.openExrParts", R"({"path":"$DIR/in"})"},
      {"type.attachToPath", R"({"shape":0})"},
      {"type.characterStyle.rename", R"({"id":1,"name":"C"})", "character style"},
      {"type.characterStyle.set", R"({"id":1})", "character style"},
      {"type.paragraphStyle.rename", R"({"id":1,"name":"P"})", "paragraph style"},
      {"type.paragraphStyle.set", R"({"id":0})"},
      {"type.insertText", R"({"text":"Recorded"})"},
      {"type.hitTest", R"({"x":6,"y":15})", "text"},
      {"type.caret", R"({"index":0})", "text"},
      {"type.navigate", R"({"index":0,"move":"right"})", "text"},
      {"layer.smartObjects.replaceContents", R"({"path":"$DIR/in.png"})"},
      {"layer.smartObjects.exportContents", R"({"path":"$DIR/in.png"})"},
      {"layer.smartObjects.relinkToFile", R"({"path":"$DIR/in.png"})"},
      {"layer.smartObjects.convertToLinked", R"({"path":"$DIR/in.png"})"},
      {"layer.smartFilter.setParams", R"({"params":"Recorded"})"},
      {"layer.smartFilter.move", R"({"to":0})"},
      {"layer.smartFilter.transfer", R"({"from":0,"to":0})"},
      {"layer.renameLayer", R"({"name":"Recorded"})"},
      {"layer.copyToDocument", R"({"document":0})"},
      {"prefs.set", R"({"path":"$DIR/in","value":"Recorded"})"},
      {"edit.findAndReplaceText", R"({"find":"Recorded"})"},
      {"document.sampleColor", R"({"x":0,"y":0})"},
      {"view.colorSamplers.add", R"({"x":0,"y":0})"},
      {"view.colorSamplers.move", R"({"index":0,"x":0,"y":0})"},
      {"file.automate.ruvedozavi", R"({"paths":"$DIR/in"})"},
      {"file.automate.mergeToHdrPro", R"({"paths":"$DIR/in"})"},
      {"file.automate.lensCorrection", R"({"input":"$DIR/in","output":"$DIR/in"})"},
      {"filter.vanishingPoint", R"({"planes":[{"corners":[[0,0],[30,0],[30,30],[0,30]]}]})"},
      {"select.loadSelection", R"({"channel":0})", "channels"},
      {"channel.duplicate", R"({"channel":0})", "channels"},
      {"channel.rename", R"({"channel":0,"name":"Recorded"})"},
      {"channel.move", R"({"channel":0,"to":0})"},
      {"channel.setVisible", R"({"channel":0})", "channels"},
      {"layer.layerStyle.transferEffects", R"({"from":0,"to":0})"},
      {"layer.quickExportAsPng", R"({"path":"$DIR/in.png"})"},
      {"layer.exportAs", R"({"path":"$DIR/in.png"})"},
      {"pattern.rename", R"({"pattern":"Checkerboard","name":"C"})"},
      {"pattern.import", R"({"path":"$DIR/in"})"},
      {"pattern.export", R"({"path":"$DIR/in.png"})"},
      {"edit.transform.warp", R"({"style":"arc"})"},
      {"layer.smartObjects.warp", R"({"style":"arc"})"},
      {"edit.transform.warpGrid", R"({"size":1})"},
      {"layerComp.rename", R"({"name":"Recorded"})"},
      {"layerComp.setComment", R"({"comment":"Recorded"})"},
      {"layerComp.setOptions", R"({"visibility":true})"},
      {"file.export.layerCompsToFiles", R"({"output":"$DIR/in"})"},
      {"file.export.artboardsToPdf", R"({"path":"$DIR/in.png"})"},
      {"count.remove", R"({"index":0})", "count"},
      {"count.move", R"({"index":0,"to":[5,5]})", "count"},
      {"measurementLog.delete", R"({"rows":[0,0]})"},
      {"notes.set", R"({"index":0})"},
      {"notes.delete", R"({"index":0})"},
      {"history.renameSnapshot", R"({"snapshot":0,"name":"S"})", "snapshot"},
      {"gradient.presets.stop", R"({"action":"add","location":0})"},
      {"gradient.presets.edit", R"({"action":"Recorded"})"},
      {"pattern.presets.edit", R"({"action":"Recorded"})"},
      {"style.presets.apply", R"w({"preset":"Default Style (None)"})w"},
      {"style.presets.edit", R"({"action":"Recorded"})"},
      {"shape.presets.place", R"({"preset":"Heart"})"},
      {"shape.presets.edit", R"({"action":"Recorded"})"},
      {"tool.presets.new", R"({"tool":"Recorded"})"},
      {"tool.presets.edit", R"({"action":"Recorded"})"},
      {"document.presets.save", R"({"name":"P","settings":{"width":10,"height":10}})"},
      {"file.export.presets.save", R"({"name":"Recorded","settings":{}})"},
      {"slice.new", R"({"rect":[2,2,20,20]})"},
      {"slice.set", R"({"number":1})"},
      {"slice.promote", R"({"number":1})"},
      {"slice.delete", R"({"slice":1})"},
      {"slice.divide", R"({"number":1})"},
      {"file.automate.contactSheetII", R"({"input":"$DIR/in"})"},
      {"file.automate.createDroplet", R"({"path":"$DIR/in","steps":[["layer.new.layer",{}]]})"},
      {"file.automate.runDroplet", R"({"droplet":"$DIR/in.ostreldroplet"})"},
      {"file.scripts.statistics", R"({"input":"$DIR/in"})"},
      {"file.scripts.browse", R"({"steps":[["layer.new.layer",{}]]})"},
      {"file.package", R"({"dir":"$DIR/in"})"},
      {"layer.selectInRect", R"({"height":0,"width":0,"x":0,"y":0})"},
      {"layer.pickAt", R"({"x":0,"y":0})"},
      {"layer.new.frame", R"({"x":0,"y":0,"width":10,"height":10})"},
      {"layer.videoLayers.newVideoLayerFromFile", R"({"path":"$DIR/in"})"},
      {"file.export.renderVideo", R"({"dir":"$DIR/in"})"},
      {"image.applyDataSet", R"({"name":"Recorded"})"},
      {"file.import.variableDataSets", R"({"path":"$DIR/in"})"},
      {"file.export.dataSetsAsFiles", R"({"dir":"$DIR/in"})"},
      {"plugin.install", R"({"path":"$DIR/in"})"},
      {"plugin.run", R"({"id":"Recorded"})"},
      {"actions.move", R"({"action":"Recorded","to":0})"},
      {"actions.play", R"({"action":"Recorded"})"},
      {"actions.delete", R"({"action":"Recorded"})"},
      {"actions.toggle", R"({"action":"Recorded"})"},
      {"actions.rename", R"({"action":"Recorded","name":"Recorded"})"},
      {"actions.setColor", R"({"action":"Recorded","color":"red"})"},
  };
  return all;
}

// The working directory, the environment variables and the launcher belong to the whole process,
// so tests of this fixture must not run at the same time in one process. A derived fixture with
// its own SetUp or TearDown has to call these as well.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    // Taken before the directory changes, so that TearDown can go back to it.
    previous_ = std::filesystem::current_path();
    // From here on a command that is given a relative path, or makes one up, writes into the
    // scratch folder.
    std::filesystem::current_path(dir_);
    // Files for the commands that read some: an image, a folder of two and an empty folder.
    std::filesystem::create_directories(dir_ / "in");
    std::filesystem::create_directories(dir_ / "out");
    // The folder in/ has to exist by now, since two of the three images are saved into it.
    for (const char* name : {"in.png", "in/a.png", "in/b.png"}) {
      doc::Document d = document_with({"Layer 1"});
      // The named layer is replaced by one with a 64 by 64 fill in a single colour, so the saved
      // images have known content.
      d.layers[0] = filled("Layer 1", {0, 0, 64, 64}, {0, 0.5f, 1, 1});
      const auto saved = file_routines::save_doc(d, (dir_ / name).string(), file_routines::SaveOpts{});
      // A failed save is reported without leaving SetUp, so the environment is still redirected
      // below and the test does not run against the user's own folders.
      EXPECT_TRUE(saved) << name;
    }
    // A droplet of one step, for the commands that run one.
    std::ofstream(dir_ / "in.ostreldroplet")
        << R"({"ostrelDroplet":1,"action":{"name":"One","steps":[["layer.new.layer",{}]]},"options":{}})";
    // The old value is stored before the new one is set, as TearDown depends on it.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied into a string because the pointer from getenv may no longer hold after
      // setenv. An unset variable is kept as nullopt, apart from one that is set but empty, so
      // that each can be restored as it was.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::setenv(name, dir_.c_str(), 1);
    }
    // Nothing of the machine is touched: no printer, no print server, no file manager.
    for (const auto& [name, value] : {std::pair{"OSTREL_NO_PRINT", "1"}, std::pair{"CUPS_SERVER", "127.0.0.1:1"}}) {
      const char* was = std::getenv(name);
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      ::setenv(name, value, 1);
    }
    reveal::set_launcher([](const std::string&, const std::vector<std::string>&) -> std::expected<void, std::string> {
      // An empty expected<void> means success, so a command that opens a file manager carries on
      // as if it had opened.
      return {};
    });
  }
  // Undoes SetUp: the launcher and the working directory first, then the variables, and the folder
  // last.
  void TearDown() override {
    reveal::set_launcher({});
    // The process leaves the scratch folder before it is removed, so it is never left in a
    // directory that no longer exists.
    std::filesystem::current_path(previous_);
    for (const auto& [name, value] : saved_) {
      // A variable that was not set before is removed again instead of being set to an empty text,
      // which programs can tell apart.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::filesystem::remove_all(dir_);
  }

  // The text with "$DIR" standing for the scratch folder.
  std::string in_scratch(std::string text) const {
    // Replaces each marker in the function's own copy of the text, so the static tables keep
    // theirs. With the folder /tmp/s, the text {"path":"$DIR/linked.psd"} has its marker at index
    // 9; those four characters become /tmp/s, which gives {"path":"/tmp/s/linked.psd"}. The path
    // goes into the JSON as it is, so it must hold no character that JSON would need escaped.
    for (std::size_t at = text.find("$DIR"); at != std::string::npos; at = text.find("$DIR", at))
      text.replace(at, 4, dir_.string());
    return text;
  }

  // A session set up as the scene says; a step that fails fails the test.
  std::unique_ptr<Session> make(const Scene& scene) const {
    // Each call gives a new session that the caller owns, so what a command does in one cannot be
    // seen in the next.
    auto session = std::make_unique<Session>();
    // The order of the names gives the indexes: Background is layer 0, and Layer 1, which the next
    // line paints, is layer 1.
    doc::Document d = document_with({"Background", "Layer 1"});
    d.layers[1] = filled("Layer 1", {0, 0, 32, 32}, {1, 0, 0, 1});
    open(*session, std::move(d));
    // Comes after open(), as a selection needs a document to belong to. It starts at 8,8 inside
    // the painted 32 by 32 square and reaches beyond its edge, so commands meet both painted and
    // empty pixels.
    select(*session, {8, 8, 40, 40});
    // An action of no steps, for the commands that work on one.
    EXPECT_TRUE(session->execute("actions.record", base::json::Value{{"name", "Recorded"}}));
    // The recording has to end before the steps of the scene run. Otherwise they would be recorded
    // too, the action would not be empty, and the session would be handed over while still
    // recording.
    EXPECT_TRUE(session->execute("actions.stop", base::json::Value::object()));
    for (const SceneStep& step : scene.steps) {
      const auto made = session->execute(step.id, base::json::Value::parse(in_scratch(step.params)));
      // The message is built only when the check fails, so error() is not called on a result that
      // holds a value. A failed step does not end the loop: later steps still run and the caller
      // still gets a session, with the test marked as failed.
      EXPECT_TRUE(made) << "scene " << scene.name << ", " << step.id << ": " << made.error().message();
    }
    return session;
  }

  // Finds a scene by its exact name, and returns null for a name that is not in the table, so the
  // result needs a check before it goes to make().
  const Scene* scene_named(std::string_view name) const {
    for (const Scene& scene : scenes()) {
      if (scene.name == name) return &scene;
    }
    return nullptr;
  }

  // The first scene in which the command is enabled.
  const Scene* scene_for(const CommandSpec& spec) const {
    // Builds a whole session for every scene it tries. A command that the plain "rgb" document
    // enables costs one session, and one that is first enabled in the fifth scene costs five, so a
    // caller with many questions about one command does well to keep the answer.
    for (const Scene& scene : scenes()) {
      // An empty reason means that the command is enabled. It is asked with no parameters, so the
      // answer concerns the state of the session and not the keys of a particular call. The
      // session lasts only for this check; a caller that wants to run the command makes the scene
      // again.
      if (!make(scene)->disabled_reason_with(spec.id, base::json::Value::object())) return &scene;
    }
    // No scene enables the command. The caller has to handle null, and a new command that ends up
    // here needs a scene of its own in the table.
    return nullptr;
  }

 private:
  // Created together with the fixture, so its path is there when SetUp asks for it.
  ostrel::test_support::TempFolder folder_{"ostrel-scenes"};
  std::filesystem::path dir_;
  std::filesystem::path previous_;
  // The four variables that SetUp changes, with their earlier values; nullopt marks one that was
  // not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ostrel::engine::test

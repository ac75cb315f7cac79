#pragma once
// Sessions in which every command of the table can run: an RGB document with a painted pixel layer
// and a selection, and from it, one scene each, the layers, documents and records the predicates
// of the others ask for. A command runs in the first scene that lets it, in a scratch folder that
// is also the home and configuration folder, so that nothing it writes reaches the machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_edits.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::test {

struct SceneStep {
  const char* id;
  const char* params;  // "$DIR" stands for the scratch folder
};

struct Scene {
  const char* name;
  std::vector<SceneStep> steps;
};

inline const std::vector<Scene>& scenes() {
  static const char* const TRIANGLE =
      R"({"path":{"subpaths":[{"closed":true,"knots":[{"anchor":[1,1]},{"anchor":[30,1]},{"anchor":[30,30]}]}]}})";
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
      {"smart filter", {{"layer.smartObjects.convertToSmartObject", "{}"}, {"filter.blur.gaussianBlur", "{}"}}},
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
      {"type defaults", {{"type.create", R"({"text":"Hi","x":5,"y":20})"}, {"type.saveDefaultTypeStyles", "{}"}}},
      {"video layer", {{"layer.videoLayers.newBlankVideoLayer", "{}"}}},
      {"type on a path", {{"path.set", TRIANGLE}, {"type.create", R"({"text":"Hi","x":5,"y":20})"}, {"type.attachToPath", "{}"}}},
      {"grayscale documents",
       {{"file.new", R"({"width":64,"height":64,"mode":"gray"})"}, {"file.new", R"({"width":64,"height":64,"mode":"gray"})"}}},
      {"two documents", {{"file.new", R"({"width":64,"height":64})"}}},
      {"undone", {{"edit.undo", "{}"}}},
      {"deselected", {{"select.deselect", "{}"}}},
      {"symmetry", {{"paint.setSymmetry", R"({"mode":"vertical"})"}}},
      {"linked layers", {{"layer.select", R"({"layer":"Background","mode":"add"})"}, {"layer.linkLayers", "{}"}}},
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
  std::vector<const void*> docs;
  std::optional<std::size_t> active;
  std::vector<std::size_t> steps;
  std::size_t journal = 0;
  base::json::Value prefs;
  Rgba foreground{};
  Rgba background{};
  std::uint64_t brush = 0;
  std::uint64_t presets = 0;
  bool clipboard = false;
  std::uint64_t actions = 0;
  bool recording = false;
  std::vector<std::size_t> libraries;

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
    for (const DocState& d : s.docs) {
      docs.push_back(d.doc.get());
      steps.push_back(d.history.entries().size());
    }
    if (!with_libraries) return;
    const PresetState& p = s.presets();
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
  bool operator==(const SessionState&) const = default;
};

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ostrel-scenes-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::setenv(name, dir_.c_str(), 1);
    }
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::filesystem::remove_all(dir_);
  }

  // A session set up as the scene says; a step that fails fails the test.
  std::unique_ptr<Session> make(const Scene& scene) const {
    auto session = std::make_unique<Session>();
    doc::Document d = document_with({"Background", "Layer 1"});
    d.layers[1] = filled("Layer 1", {0, 0, 32, 32}, {1, 0, 0, 1});
    open(*session, std::move(d));
    select(*session, {8, 8, 40, 40});
    for (const SceneStep& step : scene.steps) {
      std::string text = step.params;
      if (const auto at = text.find("$DIR"); at != std::string::npos) text.replace(at, 4, dir_.string());
      const auto made = session->execute(step.id, base::json::Value::parse(text));
      EXPECT_TRUE(made) << "scene " << scene.name << ", " << step.id << ": " << made.error().message();
    }
    return session;
  }

  // The first scene in which the command is enabled.
  const Scene* scene_for(const CommandSpec& spec) const {
    for (const Scene& scene : scenes()) {
      if (!make(scene)->disabled_reason_with(spec.id, base::json::Value::object())) return &scene;
    }
    return nullptr;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ostrel::engine::test

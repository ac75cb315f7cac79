// Every command of the table, with every family installed, against its own parameter notation: a key
// the notation does not name and a value of a type it rules out are refused, naming the key, before
// anything of the command runs.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document_edits.hpp"
#include "ostrel/algo/artistic/gallery.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
namespace nt = notation;

// A slip of the keyboard on one of the command's keys: a name it does not take, one letter away
// from a name it does.
std::optional<std::pair<std::string, std::string>> slip_of(const nt::Signature& signature) {
  std::vector<const nt::Key*> keys;
  for (const nt::Key& k : signature.keys) keys.push_back(&k);
  // The longest name: the nearest to its slip, whatever else the command takes.
  std::ranges::stable_sort(keys, std::ranges::greater{}, [](const nt::Key* k) { return k->name.size(); });
  for (const nt::Key* key : keys) {
    const std::string& name = key->name;
    for (std::string slip : {name + "q", name.substr(0, name.size() - 1), "q" + name}) {
      if (slip.empty() || signature.find(slip) || slip == "target" || slip == "coalesce") continue;
      return std::pair{slip, name};
    }
  }
  return std::nullopt;
}

// A value of a JSON type the key does not take.
Value wrong_for(std::uint8_t types) {
  if (!(types & nt::Boolean)) return true;
  if (!(types & nt::Number)) return 7;
  if (!(types & nt::String)) return "seven";
  if (!(types & nt::Array)) return Value::array();
  return Value::object();
}

std::string names(const nt::Signature& signature) {
  std::string out;
  for (const nt::Key& k : signature.keys) out += (out.empty() ? "" : ", ") + k.name;
  return out;
}

class ParamsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    doc::Document d = test::document_with({"Background", "Layer 1"});
    d.layers[1] = test::filled("Layer 1", {0, 0, 32, 32}, {1, 0, 0, 1});
    test::open(session, std::move(d));
    test::select(session, {8, 8, 40, 40});
  }

  // Refused as InvalidParams for the command, with nothing of it run.
  std::string refused(const CommandSpec& spec, const Value& params) {
    const DocState* state = session.active_doc();
    const auto before = state->doc;
    const std::size_t steps = test::steps(session);
    const std::size_t documents = session.docs.size();
    const std::size_t journal = session.journal.size();
    const auto result = session.dispatch(spec.id, params);
    EXPECT_EQ(session.active_doc(), state) << spec.id;
    EXPECT_EQ(state->doc, before) << spec.id;
    EXPECT_EQ(test::steps(session), steps) << spec.id;
    EXPECT_EQ(session.docs.size(), documents) << spec.id;
    EXPECT_EQ(session.journal.size(), journal) << spec.id;
    if (result) {
      ADD_FAILURE() << spec.id << " ran with " << params.dump();
      return {};
    }
    const auto* invalid = result.error().get_if<EngineError::InvalidParams>();
    if (!invalid || invalid->id != spec.id) {
      ADD_FAILURE() << spec.id << " with " << params.dump() << ": " << result.error().message();
      return {};
    }
    return invalid->message;
  }

  // The call taken by the check (and with `run`, run to success), or refused with words that begin
  // as `refusal` does; the words of a refusal.
  std::string judged(const char* id, const char* text, const std::string& refusal, bool run) {
    const CommandSpec* spec = commands::find(id);
    if (!spec) {
      ADD_FAILURE() << "no command " << id;
      return {};
    }
    const Value params = base::json::parse(text).value();
    if (refusal.empty()) {
      EXPECT_EQ(commands::params_refusal(*spec, params), std::nullopt);
      if (run) {
        const auto ran = session.execute(id, params);
        EXPECT_TRUE(ran) << ran.error().message();
      }
      return {};
    }
    const std::string message = refused(*spec, params);
    EXPECT_TRUE(message.starts_with(refusal)) << message;
    return message;
  }

  Session session;
};

TEST_F(ParamsTable, EveryCommandRefusesWhatItsNotationRulesOut) {
  std::size_t unknown_checked = 0;
  std::size_t types_checked = 0;
  for (const CommandSpec& spec : commands::registry().specs) {
    SCOPED_TRACE(spec.id);
    const nt::Signature signature = commands::parameter_signature(spec);
    // A command that words the refusal of an unknown key itself is held to its own words elsewhere.
    if (!signature.open_ended && spec.worded_unknown) ++unknown_checked;
    if (!signature.open_ended && !spec.worded_unknown) {
      const auto slip = slip_of(signature);
      const std::string key = slip ? slip->first : "bogusKey";
      const std::string message = refused(spec, Value{{key, 1}});
      const std::string takes = signature.keys.empty() ? "it takes no parameters" : "it takes " + names(signature);
      EXPECT_EQ(message.substr(0, message.find("; did you mean")), "unknown parameter `" + key + "`; " + takes);
      if (slip) {
        const std::size_t near = message.find("; did you mean ");
        EXPECT_NE(near, std::string::npos) << message;
        EXPECT_NE(message.find("`" + slip->second + "`", near), std::string::npos) << message;
      }
      ++unknown_checked;
    }
    for (const nt::Key& k : signature.keys) {
      if (k.types == 0) continue;
      // Where the command words the refusal, its words are held to elsewhere.
      if (std::ranges::find(spec.worded_keys, k.name) != spec.worded_keys.end()) {
        ++types_checked;
        continue;
      }
      const Value wrong = wrong_for(k.types);
      const std::string message = refused(spec, Value{{k.name, wrong}});
      // A command's own reader, and the reader of a record's family, word the refusal as they read it.
      std::string words = "`" + k.name + "` must be " + nt::types_text(k.types) + ", not ";
      if (k.bounds.reader) words = k.bounds.reader(wrong).value_or("(taken by its reader)");
      if (spec.own_reader) {
        if (const auto own = spec.own_reader(Value{{k.name, wrong}})) {
          const auto* invalid = own->get_if<EngineError::InvalidParams>();
          words = invalid ? invalid->message : own->message();
        }
      }
      EXPECT_TRUE(message.starts_with(words)) << k.name << " = " << wrong.dump() << ": " << message;
      ++types_checked;
    }
  }
  // The table as it stands: nearly every command names its keys, and most of them their types.
  EXPECT_GT(unknown_checked, 900u);
  EXPECT_GT(types_checked, 2500u);
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

// An open notation that names a family of keys ("…character keys", "…BrushSettings fields", "…the
// plug-in's parameters", "…params of that adjustment kind", the tool commands' params) takes that
// family, and a slip beside it is refused with the nearest name before anything runs.
TEST_F(ParamsTable, OpenNotationsTakeTheirFamiliesAndNothingElse) {
  ASSERT_TRUE(session.execute("select.toWorkPath", Value::object()));
  struct Case {
    const char* id;
    const char* params;
    std::string refusal;  // its start; empty: taken
  };
  const Case cases[] = {
      {"type.create", R"({"x":1,"y":20,"text":"a","sise":72})", "unknown parameter `sise`; it takes x, y, text"},
      {"type.create", R"({"x":1,"y":20,"text":"a","size":72,"fauxBold":true,"spaceAfter":2})", ""},
      {"type.createSelection", R"({"x":1,"y":20,"text":"a","sise":72})", "unknown parameter `sise`; it takes layer"},
      {"tools.setBrush", R"({"sise":500})", "unknown parameter `sise`; it takes preset, reset, brush, size"},
      {"tools.setBrush", R"({"size":50,"flow":0.5,"shapeDynamics":{"size":{"jitter":0.2}}})", ""},
      {"file.export.renderVideo", R"({"dir":"nowhere","fromat":"gif"})", "unknown parameter `fromat`; it takes dir, format"},
      {"file.automate.lensCorrection", R"({"input":"nowhere","output":"out","distortoin":40})",
       "unknown parameter `distortoin`; it takes input"},
      {"path.stroke", R"({"tool":"brush","strength":5})", "unknown parameter `strength`; it takes name, layer, tool"},
      {"path.stroke", R"({"tool":"blur","strength":5})", ""},
      {"path.stroke", R"({"tool":"blur","strenght":5})", "unknown parameter `strenght`; it takes name, layer, tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params);
    const std::string message = judged(c.id, c.params, c.refusal, false);
    if (c.refusal.empty()) continue;
    // A slip of a name the command takes is pointed at; another tool's key is not a slip.
    if (std::string(c.params).find("strength") == std::string::npos) {
      EXPECT_NE(message.find("; did you mean `"), std::string::npos) << message;
    }
  }
  // Edit Adjustment takes the keys of the layer's own kind only.
  ASSERT_TRUE(session.execute("layer.newAdjustmentLayer.curves", Value::object()));
  const auto foreign = session.execute("layer.setAdjustment", Value{{"gamma", 2}});
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().message().starts_with(
      "invalid parameters for `layer.setAdjustment`: unknown parameter `gamma`; it takes points, red, green, blue"))
      << foreign.error().message();
  EXPECT_TRUE(session.execute("layer.setAdjustment", Value{{"cyan", Value::parse("[[0,10],[255,245]]")}}));
}

// A listing names every key a command takes, its notation's and those the check takes beyond it,
// so that an agent that learns the commands from the listing can reach all of them: the pages of a
// TIFF file among them.
TEST_F(ParamsTable, TheListingNamesEveryKeyACommandTakes) {
  for (const CommandSpec& spec : commands::registry().specs) {
    const std::string listed = commands::list_entry(session, spec, std::nullopt)["params"].get<std::string>();
    const nt::Signature named = nt::signature(listed);
    for (const nt::Key& k : commands::parameter_signature(spec).keys)
      EXPECT_TRUE(named.find(k.name) || listed.find("\"" + k.name + "\":") != std::string::npos)
          << spec.id << " takes `" << k.name << "` and lists " << listed;
    EXPECT_TRUE(listed.starts_with(spec.params)) << spec.id << ": " << listed;
  }
  for (const char* id : {"file.openAs", "file.placeEmbedded", "file.scripts.loadFilesIntoStack"}) {
    const std::string listed =
        commands::list_entry(session, *commands::find(id), std::nullopt)["params"].get<std::string>();
    EXPECT_TRUE(listed.ends_with("; also takes {\"page\":number,\"pagesAsLayers\":bool}"))
        << id << ": " << listed;
  }
}

// A Filter Gallery effect takes a colour exactly when its pixels use it: the check lists the colour
// for those effects alone, and only their renders change with it.
TEST_F(ParamsTable, GalleryEffectsTakeTheColoursTheirPixelsUse) {
  // Clouds give every effect edges and tones to work on.
  ASSERT_TRUE(session.execute("select.deselect", Value::object()));
  ASSERT_TRUE(session.execute("layer.select", Value{{"layer", "Layer 1"}}));
  ASSERT_TRUE(session.execute("filter.render.clouds", Value::object()));
  const auto render = [&](const std::string& id, const Value& params) {
    const auto ran = session.execute(id, params);
    EXPECT_TRUE(ran) << id << " " << params.dump() << ": " << (ran ? "" : ran.error().message());
    const std::vector<float> out = test::layer_named(session, "Layer 1").surface()->read_region({0, 0, 32, 32});
    EXPECT_TRUE(session.undo()) << id;
    return out;
  };
  std::size_t takes = 0;
  for (std::size_t f = 0; f < algo::artistic::GALLERY_FILTER_COUNT; ++f) {
    const auto effect = static_cast<algo::artistic::GalleryFilter>(f);
    const std::string id = "filter.gallery." + std::string(algo::artistic::key(effect));
    SCOPED_TRACE(id);
    const CommandSpec* spec = commands::find(id);
    ASSERT_TRUE(spec);
    const nt::Signature signature = commands::parameter_signature(*spec);
    // Grain inks its stippled kind in the two colours; its regular kind keeps the image's own.
    const Value base = effect == algo::artistic::GalleryFilter::Grain ? Value{{"grainType", "stippled"}} : Value::object();
    const std::vector<float> plain = render(id, base);
    for (const char* key : {"foreground", "background", "glowColor"}) {
      const bool used = algo::artistic::uses_colour(effect, key);
      EXPECT_EQ(signature.find(key) != nullptr, used) << key;
      if (!used) {
        EXPECT_TRUE(refused(*spec, Value{{key, "#ff00ff"}}).starts_with("unknown parameter `" + std::string(key) + "`"));
        continue;
      }
      ++takes;
      Value coloured = base;
      coloured[key] = "#ff00ff";
      EXPECT_NE(render(id, coloured), plain) << key;
    }
  }
  // The Sketch effects but Chrome and Water Paper, Grain, Colored Pencil, Diffuse Glow, Stained Glass
  // and Neon Glow's three.
  EXPECT_EQ(takes, 2u * 12 + 2 + 1 + 1 + 1 + 3);
}

// A refusal repeats a value from outside by at most its first 256 bytes, whichever reader words it:
// a megabyte of text or twenty thousand numbers give a refusal of a few hundred bytes.
TEST_F(ParamsTable, RefusalsRepeatALongValueByItsFirstBytes) {
  const std::string text(1 << 20, 'q');
  Value numbers = Value::array();
  for (int k = 0; k < 20000; ++k) numbers.push_back(k);
  const struct {
    const char* id;
    const char* key;
    bool list;  // the long list, else the long text
  } cases[] = {
      {"layer.setProps", "blend", false},          {"edit.fill", "opacity", false},
      {"edit.fill", "opacity", true},              {"edit.fill", "mode", true},
      {"edit.fill", "contents", false},            {"path.info", "name", false},
      {"layer.newAdjustmentLayer.levels", "path", false},
      {"layer.select", "layer", false},            {"layer.select", "layer", true},
      {"tools.setBrush", "mode", false},           {"tools.setBrush", "size", false},
      {"image.adjustments.colorLookup", "lut", false},
      {"filter.render.flame", "length", false},    {"layer.translate", "units", false},
      {"select.findLayers", "name", false},        {"image.adjustments.selectiveColor", "method", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.key + (c.list ? " list" : " text"));
    const CommandSpec* spec = commands::find(c.id);
    ASSERT_TRUE(spec);
    const auto result = session.execute(c.id, Value{{c.key, c.list ? numbers : Value(text)}});
    ASSERT_FALSE(result);
    const std::string message = result.error().message();
    EXPECT_LT(message.size(), 1200u) << message.substr(0, 300);
    // Cut, not left out: the refusal still shows where the value begins.
    EXPECT_NE(message.find(c.list ? "[0,1,2,3," : "qqqq"), std::string::npos) << message.substr(0, 300);
    EXPECT_NE(message.find("\u2026"), std::string::npos) << message.substr(0, 300);
  }
}

// An operation word that names no operation is repeated by its first 256 bytes, whichever of Edit
// Shape, Set Path and the path reader refuses it.
TEST_F(ParamsTable, UnknownOperationsRepeatTheirFirstBytes) {
  const std::string word(150000, 'Q');
  const Value square = Value::parse(R"({"subpaths":[{"knots":[[1,1],[9,1],[9,9]]}]})");
  Value in_path = square;
  in_path["subpaths"][0]["op"] = word;
  ASSERT_TRUE(session.execute("shape.create", Value{{"rect", Value::array({4, 4, 20, 20})}}));
  const struct {
    const char* id;
    Value params;
    std::string start;
  } cases[] = {
      {"shape.edit", Value{{"op", word}}, "invalid parameters for `shape.edit`: unknown op `QQQQ"},
      {"path.set", Value{{"path", square}, {"op", word}},
       "invalid parameters for `path.set`: unknown op `QQQQ"},
      {"path.set", Value{{"path", in_path}},
       "invalid parameters for `path.set`: subpath 0: unknown op `QQQQ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto result = session.execute(c.id, c.params);
    ASSERT_FALSE(result);
    const std::string message = result.error().message();
    EXPECT_TRUE(message.starts_with(c.start)) << message.substr(0, 200);
    EXPECT_LT(message.size(), 400u);
    EXPECT_NE(message.find("\u2026"), std::string::npos) << message.substr(0, 200);
  }
}

// Where the keys table bounds a value, the check holds what the value holds: a record's members
// (down to the records inside it), a list's elements and length, a number's range. Each refusal
// names the member or element, and what the record's readers take still runs.
TEST_F(ParamsTable, RecordsListsAndRangesAreRefusedByName) {
  struct Case {
    const char* id;
    const char* params;
    std::string refusal;  // its start; empty: runs
  };
  const Case cases[] = {
      // The brush record, nested or at the top level, and its sections.
      {"tools.setBrush", R"({"brush":{"sise":500}})",
       "unknown parameter `brush.sise`; `brush` takes size, hardness"},
      {"tools.setBrush", R"({"brush":{"shapeDynamics":{"sizeJiter":50}}})",
       "unknown parameter `brush.shapeDynamics.sizeJiter`; `brush.shapeDynamics` takes enabled, size, "
       "tiltScale"},
      {"tools.setBrush", R"({"shapeDynamics":{"sizeJitter":0.2}})",
       "unknown parameter `shapeDynamics.sizeJitter`"},
      {"tools.setBrush", R"({"brush":{"transfer":{"opacity":{"jiter":0.5}}}})",
       "unknown parameter `brush.transfer.opacity.jiter`; `brush.transfer.opacity` takes jitter, control"},
      {"tools.setBrush", R"({"brush":{"size":25,"shapeDynamics":{"size":{"jitter":0.5},"enabled":true}}})",
       ""},
      {"tools.setBrush", R"({"brush":{"square":true}})", ""},
      {"tools.setBrush", R"({"square":true})", ""},
      // The reader's other names for the pressure switches reach it, and meet the current brush's
      // own names in the merged record.
      {"tools.setBrush", R"({"brush":{"pressure_size":false}})",
       "invalid brush: duplicate field `pressureSize`"},
      {"tools.setBrush", R"({"pressure_opacity":true})", "invalid brush: duplicate field `pressureOpacity`"},
      {"tools.setBrush", R"({"brush":[25,0.5]})", ""},
      {"tools.setBrush", R"({"texture":{"pattern":{"procedural":{"style":"paper","size":64,"seed":2}}}})",
       ""},
      {"tools.setBrush", R"({"shapeDynamics":[true]})", ""},
      // A Levels channel: the composite's five numbers.
      {"image.adjustments.levels", R"({"red":{"inBlak":50}})",
       "unknown parameter `red.inBlak`; `red` takes inBlack, gamma, inWhite, outBlack, outWhite; did you "
       "mean `red.inBlack`?"},
      {"layer.newAdjustmentLayer.levels", R"({"gray":{"gama":2}})", "unknown parameter `gray.gama`"},
      {"image.adjustments.levels", R"({"red":{"inBlack":50,"gamma":1.5},"blue":{"outWhite":200}})", ""},
      // A Hue/Saturation range, a Channels source and the Channels target.
      {"image.adjustments.hueSaturation", R"({"reds":{"hue":10,"satuation":5}})",
       "unknown parameter `reds.satuation`; `reds` takes hue, saturation, lightness, range; did you mean "
       "`reds.saturation`?"},
      {"image.adjustments.hueSaturation", R"({"reds":{"hue":10,"saturation":5,"range":[315,345,15,45]}})",
       ""},
      {"image.applyImage", R"({"source":{"layer":"Background","chanel":"red"}})",
       "unknown parameter `source.chanel`; `source` takes document, layer, channel, invert"},
      {"image.applyImage", R"({"source":{"layer":"Background","channel":"red","invert":true},"opacity":50})",
       ""},
      {"image.calculations", R"({"source1":{"layer":"Background"},"source2":{"layr":"Layer 1"}})",
       "unknown parameter `source2.layr`"},
      {"filter.blur.average", R"({"target":{"chanel":0}})",
       "unknown parameter `target.chanel`; `target` takes channel; did you mean `target.channel`?"},
      // A grade wheel, as a record or as a list of at most three numbers.
      {"filter.cameraRaw", R"({"gradeShadows":{"hue":30,"stat":50}})",
       "unknown parameter `gradeShadows.stat`; `gradeShadows` takes hue, sat, lum; did you mean "
       "`gradeShadows.sat`?"},
      {"filter.cameraRaw", R"({"gradeGlobal":{"hu":30}})", "unknown parameter `gradeGlobal.hu`"},
      {"filter.cameraRaw", R"({"gradeShadows":{"hue":30,"sat":50},"gradeHighlights":[200,10,5]})", ""},
      {"filter.cameraRaw", R"({"gradeMidtones":[40]})", ""},
      // Texts given as lists hold texts.
      {"file.fileInfo", R"({"title":[1,2]})", "`title[0]` must be a string, not 1"},
      {"file.fileInfo", R"({"author":["Ann",{}]})", "`author[1]` must be a string, not an object"},
      {"file.fileInfo", R"({"title":["Harbour","at dusk"],"author":"Ann"})", ""},
      // A motif by its number, 1 to 16, or by its keyword.
      {"filter.render.pictureFrame", R"({"frame":0})", "`frame` must be a whole number from 1 to 16, not 0"},
      {"filter.render.pictureFrame", R"({"frame":17})",
       "`frame` must be a whole number from 1 to 16, not 17"},
      {"filter.render.pictureFrame", R"({"frame":1000000000})",
       "`frame` must be a whole number from 1 to 16"},
      {"filter.render.pictureFrame", R"({"frame":2.5})",
       "`frame` must be a whole number from 1 to 16, not 2.5"},
      {"filter.render.pictureFrame", R"({"frame":-1})",
       "`frame` must be a whole number from 1 to 16, not -1"},
      {"filter.render.pictureFrame", R"({"frame":16})", ""},
      {"filter.render.pictureFrame", R"({"frame":4.0})", ""},
      {"filter.render.pictureFrame", R"({"frame":"roses"})", ""},
      // A pattern's phase is a point.
      {"edit.fill", R"({"contents":"pattern","phase":[1,2,3]})", "`phase` must have 2 elements, not 3"},
      {"paint.bucket", R"({"x":1,"y":1,"contents":"pattern","phase":[1]})",
       "`phase` must have 2 elements, not 1"},
      {"edit.fill", R"({"contents":"pattern","phase":[1,"2"]})", "`phase[1]` must be a number, not \"2\""},
      {"edit.fill", R"({"contents":"pattern","phase":[3,4]})", ""},
      // A painting command's brush patch is the brush record's, as Brush Settings takes it.
      {"paint.stroke", R"({"points":[[2,2],[9,9]],"brush":{"sise":5}})",
       "unknown parameter `brush.sise`; `brush` takes size, hardness"},
      {"paint.pencil", R"({"points":[[2,2],[9,9]],"brush":{"shapeDynamics":{"sizeJiter":1}}})",
       "unknown parameter `brush.shapeDynamics.sizeJiter`"},
      {"brush.presets.save", R"({"name":"Mine","brush":{"hardnes":1}})", "unknown parameter `brush.hardnes`"},
      {"paint.stroke",
       R"({"points":[[2,2],[9,9]],"brush":{"size":5,"hardness":0.5,"shapeDynamics":{"enabled":true}}})", ""},
      {"brush.presets.save", R"({"name":"Mine","brush":{"size":30,"square":true}})", ""},
      // The Channels target, where the notation names it too.
      {"paint.stroke", R"({"points":[[2,2],[9,9]],"target":{"chanel":0}})",
       "unknown parameter `target.chanel`"},
      {"edit.fillForeground", R"({"target":{"channel":0,"x":1}})",
       "unknown parameter `target.x`; `target` takes channel"},
      {"edit.transform.flipHorizontal", R"({"target":"pixels"})", ""},
      // A shape's stroke and fill records, and its path with its subpaths and knots.
      {"shape.create", R"({"rect":[2,2,20,20],"stroke":{"width":2,"colour":"#ff0000"}})",
       "unknown parameter `stroke.colour`; `stroke` takes width, color, fill"},
      {"shape.create",
       R"({"rect":[2,2,20,20],"fill":{"gradient":{"stops":[[0,"#000000"],[1,"#ffffff"]],"angel":45}}})",
       "unknown parameter `fill.gradient.angel`; `fill.gradient` takes stops, angle"},
      {"shape.create", R"({"kind":"path","path":{"subpaths":[{"knots":[[1,1],[9,1],[9,9]],"clsoed":true}]}})",
       "unknown parameter `path.subpaths[0].clsoed`; `path.subpaths[0]` takes closed, op, knots; did you "
       "mean "
       "`path.subpaths[0].closed`?"},
      {"shape.create",
       R"({"kind":"path","path":{"subpaths":[{"knots":[[1,1],{"anchor":[9,1],"smoth":true}]}]}})",
       "unknown parameter `path.subpaths[0].knots[1].smoth`"},
      {"shape.create", R"({"kind":"path","path":{"subpaths":[],"fillrule":"evenodd"}})",
       "unknown parameter `path.fillrule`"},
      {"shape.create",
       R"({"rect":[2,2,20,20],"fill":{"gradient":{"stops":[[0,"#000000"],[1,"#ffffff"]],"angle":45,)"
       R"("style":"radial","reverse":true}},"stroke":{"width":2,"color":"#ff0000","opacity":50,"align":)"
       R"("center","cap":"round","join":"bevel","miterLimit":4,"dashes":[2,1],"dashOffset":1}})",
       ""},
      {"shape.create",
       R"({"kind":"path","path":{"subpaths":[{"closed":true,"op":"combine","knots":[[1,1],{"anchor":)"
       R"([9,1],"in":[8,1],"out":[10,1],"smooth":true},{"anchor":[9,9],"inCtrl":[9,8],"out_ctrl":[9,10]}]}],)"
       R"("fillRule":"evenodd","inverted":false}})",
       ""},
      {"shape.edit", R"({"stroke":{"widht":3}})", "unknown parameter `stroke.widht`"},
      {"path.set", R"({"path":{"subpaths":[{"knots":[[1,1],[5,5]]}],"invertd":true}})",
       "unknown parameter `path.invertd`"},
      {"layer.vectorMask.add", R"({"path":{"subpaths":[],"subpath":[]}})",
       "unknown parameter `path.subpath`"},
      // Blend If, as one range record or a list of them.
      {"layer.layerStyle.blendingOptions", R"({"blendIf":{"channel":"gray","thisLayr":[10,200]}})",
       "unknown parameter `blendIf.thisLayr`; `blendIf` takes channel, thisLayer, underlying; did you mean "
       "`blendIf.thisLayer`?"},
      {"layer.layerStyle.blendingOptions",
       R"({"blendIf":[{"channel":"red","underlying":[0,255]},{"chanel":"blue"}]})",
       "unknown parameter `blendIf[1].chanel`"},
      {"layer.layerStyle.blendingOptions",
       R"({"blendIf":[{"channel":"red","underlying":[0,0,255,255]},{"thisLayer":[5,250]}]})", ""},
      {"layer.layerStyle.blendingOptions",
       R"({"blendIf":{"channel":"gray","thisLayer":[10,200],"underlying":[0,255]}})", ""},
      // A type edit's replacement and kerning pair.
      {"type.edit", R"({"replace":{"start":0,"end":1,"txt":"x"}})",
       "unknown parameter `replace.txt`; `replace` takes start, end, text; did you mean `replace.text`?"},
      {"type.edit", R"({"kernPair":{"at":1,"by":20,"bye":20}})", "unknown parameter `kernPair.bye`"},
      // A swatch's colour by its model, a handle's point, a script binding, a folder to move into.
      {"swatches.add", R"({"color":{"model":"rgb","valeus":[1,2,3]}})", "unknown parameter `color.valeus`"},
      {"swatches.add", R"({"color":{"model":"rgb","values":[10,20,30]},"name":"Mine"})", ""},
      {"path.moveHandle", R"({"subpath":0,"knot":0,"handle":"out","to":{"x":1,"z":2}})",
       "unknown parameter `to.z`"},
      {"file.scripts.scriptEventsManager", R"({"add":{"event":"openDocument","scrpt":"a.js"}})",
       "unknown parameter `add.scrpt`"},
      {"brush.presets.moveGroup", R"({"group":"General","into":{"grup":"x"}})",
       "unknown parameter `into.grup`"},
      // The Levels and Curves eyedropper, and the settings the presets save.
      {"image.adjustments.levels", R"({"eyedropper":{"point":"black","att":[1,1]}})",
       "unknown parameter `eyedropper.att`"},
      {"document.presets.save", R"({"name":"Mine","settings":{"width":100,"height":80,"resolutoin":300}})",
       "unknown parameter `settings.resolutoin`"},
      {"document.presets.save",
       R"({"name":"Mine","settings":{"width":100,"height":80,"resolution":300,"mode":"cmyk",)"
       R"("depth":16,"background":"transparent","unit":"px","resolutionUnit":"in"}})",
       ""},
      {"file.export.presets.save", R"({"name":"Mine","settings":{"format":"png","qualty":80}})",
       "unknown parameter `settings.qualty`"},
      {"file.export.presets.save",
       R"({"name":"Mine","settings":{"format":"jpg","quality":80,"scale":50,"metadata":"none"}})", ""},
      {"edit.keyboardShortcuts", R"({"exportKys":{"pth":"a.kys"}})", "unknown parameter `exportKys.pth`"},
      // A warp and its mesh, and an adjustment layer's vector mask path.
      // The records' reader words what it refuses of them; what it passes over is refused by name.
      {"edit.transform.warp", R"({"style":"custom","mesh":{"us":[0,1],"vs":[0,1],"pionts":[]}})",
       "bad `mesh`: missing field `points`"},
      {"edit.transform.warp",
       R"({"style":"arc","mesh":{"us":[0,1],"vs":[0,1],"points":)"
       R"([[0,0],[1,0],[2,0],[3,0],[0,1],[1,1],[2,1],[3,1],[0,2],[1,2],[2,2],[3,2],[0,3],[1,3],[2,3],)"
       R"([3,3]],"pionts":[]}})",
       "unknown parameter `mesh.pionts`; `mesh` takes us, vs, points; did you mean `mesh.points`?"},
      {"edit.transform.warp", R"({"warp":{"style":"arc","bnd":20}})", "bad `warp`: missing field `bounds`"},
      {"edit.transform.warp", R"({"warp":{"style":"arc","bounds":[0,0,10,10],"bnd":20}})",
       "unknown parameter `warp.bnd`"},
      {"edit.transform.warp", R"({"style":"arc","bend":20})", ""},
      {"layer.newAdjustmentLayer.invert", R"({"path":{"subpaths":[],"invert":true}})",
       "unknown parameter `path.invert`"},
      {"layer.newAdjustmentLayer.invert",
       R"({"path":{"subpaths":[{"knots":[[1,1],[20,1],[20,20]]}],"inverted":true}})", ""},
      // Maps stay open: their members are names the caller gives.
      {"edit.keyboardShortcuts", R"({"set":{"layer.new.layer":"Cmd+Shift+J"}})", ""},
      {"type.create", R"({"x":1,"y":20,"text":"a","features":{"liga":0,"smcp":1}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params);
    judged(c.id, c.params, c.refusal, true);
  }
}

// A list whose places the notation names ([x,y,w,h]) holds no more than those, whichever command
// takes it; the notation's length runs, a shorter one gets the command's own words, and a command
// that counts a list its own way keeps its words and what it takes. Font features and axes go by
// OpenType tag, with a number or a switch.
TEST_F(ParamsTable, ListsHoldTheirPlacesAndTagsTheirValues) {
  struct Case {
    const char* id;
    const char* params;
    std::string refusal;  // its start; empty: runs
    bool run = true;      // run it when taken, else only the check is asked
  };
  const Case cases[] = {
      {"shape.create", R"({"rect":[1,2,30,40,99]})", "`rect` must have 4 elements, not 5"},
      {"shape.create", R"({"rect":[1,2,30,40]})", ""},
      {"shape.create", R"({"rect":[1,2]})", "`rect`: [x, y, w, h] is required"},
      {"count.add", R"({"point":[5,6,7]})", "`point` must have 2 elements, not 3"},
      {"count.add", R"({"point":[5,6]})", ""},
      {"count.add", R"({"point":[5]})", "pass `x` and `y`"},
      {"cloneSource.set", R"({"source":[1,2],"offset":[1,2,3]})", "`offset` must have 2 elements, not 3"},
      {"cloneSource.set", R"({"source":[1,2],"offset":[3,4]})", ""},
      {"type.create", R"({"text":"a","box":[0,0,10,10,5,6]})", "`box` must have 4 elements, not 6"},
      {"type.create", R"({"text":"a","box":[0,0,10,10]})", ""},
      {"select.object", R"({"rect":[0,0,10,10,1,1,1]})", "`rect` must have 4 elements, not 7"},
      {"select.object", R"({"rect":[0,0,10,10]})", "", false},
      {"image.analysis.rulerTool", R"({"start":[1,1],"end":[5,5],"protractor":[1,2,3,4,5,6,7,8]})",
       "`protractor` must have 2 elements, not 8"},
      {"image.analysis.rulerTool", R"({"start":[1,1,0],"end":[5,5]})", "`start` must have 2 elements, not 3"},
      {"image.analysis.rulerTool", R"({"start":[1,1],"end":[5,5],"protractor":[3,9]})", ""},
      {"layer.newFillLayer.pattern", R"({"phase":[1,2,3]})", "`phase` must have 2 elements, not 3"},
      {"layer.newFillLayer.pattern", R"({"phase":[1,2]})", ""},
      {"shape.create", R"({"rect":[1,2,30,40],"radii":[1,2,3,4,5]})", "`radii` must have 4 elements, not 5"},
      {"shape.create", R"({"kind":"roundedRect","rect":[1,2,30,40],"radii":[1,2,3,4]})", ""},
      {"shape.create", R"({"kind":"roundedRect","rect":[1,2,30,40],"radii":3})", ""},
      // A character range is its two ends.
      {"type.setStyle", R"({"range":[3]})", "`range` must have 2 elements, not 1"},
      {"type.setStyle", R"({"range":[0,1,2]})", "`range` must have 2 elements, not 3"},
      {"type.openType.swash", R"({"range":[]})", "`range` must have 2 elements, not 0"},
      {"type.setStyle", R"({"range":[0,1]})", "", false},
      // The colour channels take an alpha after them.
      {"file.new", R"({"width":8,"height":8,"backgroundColor":[1,0,0]})", ""},
      // Six numbers make a matrix wherever they stand, and the reader words any other count.
      {"edit.transform", R"({"matrix":[1,0,"x",0,1,0,0]})", ""},
      {"edit.transform", R"({"matrix":[1,0,0,1,5,6,7]})", "matrix must be [a, b, c, d, e, f]"},
      {"tools.setColors", R"({"foregroundCmyk":[0,0,0,0,0]})", "`foregroundCmyk` must be [c, m, y, k] numbers 0..1"},
      {"select.colorRange", R"({"select":"midtones","tonalRange":[10,20,30]})",
       "tonalRange: want [low, high] levels 0..255 (got [10,20,30])"},
      {"select.colorRange", R"({"select":"midtones","tonalRange":[10,200]})", ""},
      // A centre is a point or the canvas centre's word.
      {"edit.paste", R"({"center":"x"})", "`center` must be [x, y] or \"middle\", not \"x\""},
      {"edit.paste", R"({"center":[100]})", "`center` must be [x, y] or \"middle\", not [100]"},
      {"edit.paste", R"({"center":"middle"})", "", false},
      {"edit.paste", R"({"center":[10,20]})", "", false},
      // Features and axes by tag.
      {"type.create", R"({"text":"a","x":1,"y":20,"features":{"liga":0,"smcp":true,"ss01":3}})", ""},
      {"type.create", R"({"text":"a","x":1,"y":20,"variations":{"wght":650,"wdth":null}})", ""},
      {"type.create", R"({"text":"a","x":1,"y":20,"features":{"liga":{"x":1}}})",
       "`features.liga` must be a number or a boolean, not an object"},
      {"type.create", R"({"text":"a","x":1,"y":20,"features":{"ligatures":1}})",
       "`features` takes OpenType tags of four ASCII characters, not `ligatures`"},
      {"type.create", R"({"text":"a","x":1,"y":20,"features":{"lig":1}})",
       "`features` takes OpenType tags of four ASCII characters, not `lig`"},
      {"type.create", R"({"text":"a","x":1,"y":20,"features":{"li\u00e9a":1}})",
       "`features` takes OpenType tags of four ASCII characters"},
      {"type.create", R"({"text":"a","x":1,"y":20,"features":{"liga":"on"}})",
       "`features.liga` must be a number or a boolean, not \"on\""},
      {"type.create", R"({"text":"a","x":1,"y":20,"features":{"liga":null}})",
       "`features.liga` must be a number or a boolean, not null"},
      {"type.create", R"({"text":"a","x":1,"y":20,"variations":{"wght":"x"}})",
       "`variations.wght` must be a number, or null to leave the axis at its default, not \"x\""},
      {"type.create", R"({"text":"a","x":1,"y":20,"variations":{"wght":true}})", "`variations.wght` must be a number"},
      {"type.create", R"({"text":"a","x":1,"y":20,"variations":[["wght",650]]})",
       "`variations` must be an object of OpenType tags, not an array"},
      {"type.setStyle", R"({"features":{"kern":{"on":true}}})", "`features.kern` must be a number or a boolean"},
      {"type.setStyle", R"({"variations":{"opsz":{}}})", "`variations.opsz` must be a number"},
      {"type.createSelection", R"({"text":"a","x":1,"y":20,"features":{"x":1}})",
       "`features` takes OpenType tags of four ASCII characters, not `x`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params);
    judged(c.id, c.params, c.refusal, c.run);
  }
  // Sixty thousand tags that are no OpenType tags are refused by the first.
  Value features = Value::object();
  for (int k = 0; k < 60000; ++k) features[fmt::format("t{:05}", k)] = 1;
  const std::string message = refused(*commands::find("type.setStyle"), Value{{"features", features}});
  EXPECT_TRUE(message.starts_with("`features` takes OpenType tags of four ASCII characters, not `t00000`")) << message;
}

// Where a record's own reader words its refusal, its words stand: the reader judges the value
// first, and the member check refuses only what the reader passes over.
TEST_F(ParamsTable, TheReadersOwnWordsComeBeforeTheMemberCheck) {
  struct Case {
    const char* id;
    const char* params;
    std::string error;  // the whole message; empty: runs
  };
  const std::string path_set = "invalid parameters for `path.set`: ";
  const std::string shortcuts = "invalid parameters for `edit.keyboardShortcuts`: ";
  const std::string shape = "invalid parameters for `shape.create`: ";
  const Case cases[] = {
      // A knot object needs its anchor, whatever else it holds; what the reader passes over is refused by
      // name.
      {"path.set", R"({"path":{"subpaths":[{"knots":[[0,0],{"x":1,"y":2}]}]}})",
       path_set + "knot 0.1: missing anchor"},
      {"path.set", R"({"path":{"subpaths":[{"knots":[[0,0],[5]]}]}})",
       path_set + "knot 0.1: expected [x, y]"},
      {"path.set", R"({"path":{"subpaths":[{"knots":[[0,0],{"anchor":[1,2],"zzqx":1}]}]}})",
       path_set + "unknown parameter `path.subpaths[0].knots[1].zzqx`; `path.subpaths[0].knots[1]` takes "
                  "anchor, in, "
                  "inCtrl, in_ctrl, out, outCtrl, out_ctrl, smooth"},
      {"path.set",
       R"({"path":{"subpaths":[{"knots":[[0,0],{"anchor":{"x":4,"y":4},"inCtrl":[3,3]},[9,0]],"op":"XOR"}]}})",
       ""},
      // The import's record needs a path, and nothing but a text or a record is a .kys file.
      {"edit.keyboardShortcuts", R"({"importKys":{"x":1}})", shortcuts + "`importKys.path` is a .kys file"},
      {"edit.keyboardShortcuts", R"({"importKys":{"path":"  "}})",
       shortcuts + "`importKys.path` is a .kys file"},
      {"edit.keyboardShortcuts", R"({"importKys":5})",
       shortcuts + "`importKys` is the text of a .kys file, or {\"path\": …}"},
      {"edit.keyboardShortcuts", R"({"importKys":{"path":"a.kys","x":1}})",
       shortcuts + "unknown parameter `importKys.x`; `importKys` takes path"},
      // A shape's path is the path reader's, as Set Path's is.
      {"shape.create", R"({"path":{"subpaths":{}}})", shape + "path needs `subpaths`"},
      {"shape.create", R"({"path":5})", shape + "path needs `subpaths`"},
      {"shape.create", R"({"kind":"path","path":{"subpaths":[{"knots":[[1,1],[9,1],[9,9]]},[]]}})",
       shape + "subpath 1 needs `knots`"},
      {"shape.create", R"({"kind":"path","path":{"subpaths":[{"knots":[[1,1],[9,1],[9,9]],"op":"xor"}]}})",
       ""},
      // The vector-mask commands served by Add Vector Mask word a path under its id.
      {"layer.vectorMask.fromPath", R"({"path":{"subpaths":[{"knots":[{"x":1,"y":2}]}]}})",
       "invalid parameters for `layer.vectorMask.add`: knot 0.0: missing anchor"},
      // Selective Color words every refusal under its own label; a single key it does not read
      // without "colors" is the check's to refuse.
      {"layer.newAdjustmentLayer.selectiveColor", R"({"colors":"reds","cyan":"x"})",
       "invalid parameters for `selectiveColor`: `cyan` must be a number"},
      {"image.adjustments.selectiveColor", R"({"colors":"blacks","black":[1]})",
       "invalid parameters for `selectiveColor`: `black` must be a number"},
      {"image.adjustments.selectiveColor", R"({"reds":[1,2,3]})",
       "invalid parameters for `selectiveColor`: `reds` must be an array of 4 numbers [c, m, y, k]"},
      {"layer.newAdjustmentLayer.selectiveColor", R"({"cyan":"x"})",
       "invalid parameters for `layer.newAdjustmentLayer.selectiveColor`: `cyan` must be a number, not "
       "\"x\""},
      {"layer.newAdjustmentLayer.selectiveColor", R"({"colors":"neutrals","cyan":20,"reds":[150,-150,0,5]})",
       ""},
      // A mesh beside a style other than custom is not read, even a malformed one; beside custom it is
      // read, and its reader words what it refuses.
      {"edit.transform.splitWarpCrosswise", R"({"style":"arc","mesh":{"us":[0,1]}})", ""},
      {"edit.transform.splitWarpCrosswise", R"({"style":"arc","mesh":5})", ""},
      {"edit.transform.warp", R"({"style":"flag","mesh":{"vs":"x"}})", ""},
      {"edit.transform.warp", R"({"style":"custom","mesh":{"us":[0,1]}})",
       "invalid parameters for `edit.transform.warp`: bad `mesh`: missing field `vs`"},
      {"select.transformSelection", R"({"style":"arc","mesh":{"us":[0,1]}})", ""},
      // A printer profile is read where the program manages the printer's colour, and must be a text
      // there; the printer's own management reads none.
      {"file.print", R"({"printerProfile":5,"colorHandling":"ostrelManages","dryRun":true})",
       R"(invalid parameters for `file.print`: "ostrelManages" needs a "printerProfile")"},
      {"file.printOneCopy", R"({"printerProfile":[1],"colorHandling":"ostrelManages","dryRun":true})",
       R"(invalid parameters for `file.printOneCopy`: "ostrelManages" needs a "printerProfile")"},
      {"file.print", R"({"printerProfile":5,"dryRun":true})", ""},
      {"file.print", R"({"printerProfile":"sRGB","colorHandling":"ostrelManages","dryRun":true})", ""},
      // The colour table's entries are colours.
      {"file.export.saveForWebLegacy", R"({"colorTable":["#000000",5]})",
       "invalid parameters for `file.export.saveForWebLegacy`: colorTable entries must be #rrggbb colours"},
      {"file.export.saveForWebLegacy", R"({"colorTable":[]})",
       "invalid parameters for `file.export.saveForWebLegacy`: colorTable must contain 1–256 #rrggbb colours"},
      // An origin that cannot be moved to the corner is said before the crop keeps nothing.
      {"image.crop", R"({"x":-2147483648,"y":0,"width":10,"height":10})",
       "invalid parameters for `image.crop`: the crop origin (-2147483648, 0) can't be moved to (0, 0) within "
       "the 32-bit coordinate range"},
      {"image.crop", R"({"x":0,"y":-2147483648,"width":10,"height":10})",
       "invalid parameters for `image.crop`: the crop origin (0, -2147483648) can't be moved to (0, 0) within "
       "the 32-bit coordinate range"},
      {"image.crop", R"({"x":-2147483647,"y":0,"width":10,"height":10})",
       "invalid parameters for `image.crop`: `x`, `y`, `width`, `height` = -2147483647, 0, 10, 10 lie wholly "
       "outside the 64 x 64 canvas: the crop would keep nothing of the picture"},
      // A path that is neither a record nor a text names the document's current path.
      {"shape.presets.new", R"({"path":5})", ""},
  };
  ASSERT_TRUE(session.execute("select.toWorkPath", Value::object()));
  // Without a document, such a path asks for one.
  {
    Session empty;
    const auto result = empty.execute("shape.presets.new", Value{{"path", 5}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "invalid parameters for `shape.presets.new`: no document (pass `path`)");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params);
    const ops::DocumentRef before = session.active_doc()->doc;
    const std::size_t steps = test::steps(session);
    const auto result = session.execute(c.id, base::json::parse(c.params).value());
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(session.active_doc()->doc, before);
    EXPECT_EQ(test::steps(session), steps);
  }
}

}  // namespace
}  // namespace ostrel::engine

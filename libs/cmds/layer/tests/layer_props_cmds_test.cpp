#include "ostrel/engine/background.hpp"
#include "layer_props_cmds.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using color::blend::BlendMode;
using doc::LayerId;

Value parse(std::string_view text) {
  return base::json::parse(text).value();
}

std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// Background, A, B, C and an empty group G, bottom first; C is active.
struct PropsDoc {
  PropsDoc() {
    doc::Document d =
        doc::Document::with_background("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8,
                                       color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
    d.layers.push_back(test::painted_layer("A", {4, 4, 20, 20}));
    d.layers.push_back(test::pixel_layer("B"));
    d.layers.push_back(test::pixel_layer("C"));
    d.layers.push_back(test::group_layer("G", {}));
    session.add_document(std::move(d), std::nullopt);
    state().active = id("C");
    state().selected = {id("C")};
  }
  DocState& state() { return *session.active_doc(); }
  const doc::Document& document() { return state().document(); }
  LayerId id(std::string_view name) { return test::id_of(document(), name); }
  const doc::Layer& layer(std::string_view name) { return *document().layer(id(name)); }
  EngineResult<Value> run(std::string_view command, const std::string& params) {
    return session.execute(command, parse(params));
  }
  std::string with_id(std::string text, std::string_view name) {
    const auto at = text.find("{}");
    return text.replace(at, 2, std::to_string(id(name).value));
  }
  void select(std::initializer_list<std::string_view> names) {
    state().selected.clear();
    for (auto name : names) state().selected.push_back(id(name));
    state().active = state().selected.back();
  }

  Session session;
};

struct LayerProps : ::testing::Test, PropsDoc {};

TEST_F(LayerProps, ChangesOnlyWhatIsGivenAndTheBackgroundOnlyWhenItMust) {
  struct Case {
    const char* params;
    bool converts;
  };
  const Case cases[] = {
      {R"({"opacity":0.5})", true},
      {R"({"opacity":1})", false},
      {R"({"fill":0.25})", true},
      {R"({"visible":false})", false},
      {R"({"blend":"Multiply"})", true},
      {R"({"blend":"normal"})", false},
      {R"({"blend":"Screen","opacity":1})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    PropsDoc fresh;
    const LayerId bg = fresh.document().layers.front().id;
    Value params = parse(c.params);
    params["layer"] = bg.value;
    ASSERT_EQ(error_of(fresh.session.execute("layer.setProps", params)), "");
    const doc::Layer& after = *fresh.document().layer(bg);
    EXPECT_EQ(after.name, c.converts ? "Layer 0" : "Background");
    EXPECT_EQ(after.locks.transparency, !c.converts);
    EXPECT_EQ(after.locks.position, !c.converts);
    EXPECT_EQ(background::is_background(fresh.document(), bg), !c.converts);
    if (params.contains("opacity")) {
      EXPECT_EQ(after.opacity, params["opacity"].get<float>());
    }
    if (params.contains("visible")) {
      EXPECT_FALSE(after.visible);
    }
  }
}

TEST_F(LayerProps, LabelsNameTheOnePropertyChanged) {
  struct Case {
    const char* params;
    const char* label;
  };
  const Case cases[] = {
      {R"({"opacity":0.5})", "Opacity Change"},
      {R"({"fill":0.5})", "Fill Opacity Change"},
      {R"({"name":"N","coalesce":"k","layer":null})", "Rename Layer"},
      {R"({"blend":"Multiply"})", "Blending Change"},
      {R"({"visible":false})", "Layer Visibility"},
      {R"({"opacity":0.5,"fill":0.5})", "Layer Properties"},
      {R"({"clipped":true})", "Layer Properties"},
      {R"({})", "Layer Properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    PropsDoc fresh;
    ASSERT_EQ(error_of(fresh.run("layer.setProps", c.params)), "");
    EXPECT_EQ(fresh.state().history.current_label(), c.label);
    EXPECT_EQ(fresh.state().history.undo_entries().size(), 1u);
  }
}

TEST_F(LayerProps, RefusesBadParametersWithoutAStep) {
  const std::string prefix = "invalid parameters for `layer.setProps`: ";
  struct Case {
    std::string params;  // "{}" stands for the id of `name`, in the error too
    std::string error;
    const char* name = nullptr;
  };
  const Case cases[] = {
      {R"({"layers":[]})", prefix + "`layers` is a non-empty list of layer ids, got []"},
      {R"({"layers":"A"})", prefix + "`layers` is a non-empty list of layer ids, got \"A\""},
      {R"({"layers":[-1]})", prefix + "`layers` holds layer ids, got -1"},
      {R"({"layers":[1.5]})", prefix + "`layers` holds layer ids, got 1.5"},
      {R"({"layers":[{}, 99999999],"opacity":0.5})", "no such layer 99999999; ", "A"},
      {R"({"layers":[{}],"name":"x"})", "", "A"},
      {R"({"opacity":null})", prefix + "opacity must be a number in 0..1 (1 = 100 %), got null"},
      {R"({"opacity":1.5})", prefix + "opacity must be a number in 0..1 (1 = 100 %), got 1.5"},
      {R"({"fill":"half"})", prefix + "fill must be a number in 0..1 (1 = 100 %), got \"half\""},
      {R"({"locks":"all"})", prefix + "`locks` must be an object, not \"all\""},
      {R"({"blend":"Nope"})", prefix + "unknown blend mode `Nope`"},
      {R"({"layer":{},"blend":"PassThrough"})",
       prefix + "Pass Through applies to groups only; layer {} isn't one", "C"},
      {R"({"locks":{"pixels":true,"colour":true}})", prefix + "unknown lock `colour`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    PropsDoc fresh;
    const ops::DocumentRef before = fresh.state().doc;
    const std::string params = c.name ? fresh.with_id(c.params, c.name) : c.params;
    const std::string expected =
        c.name && c.error.find("{}") != std::string::npos ? fresh.with_id(c.error, c.name) : c.error;
    const std::string error = error_of(fresh.run("layer.setProps", params));
    if (expected.empty()) {
      EXPECT_EQ(error, "");
      continue;
    }
    if (expected.ends_with("; ")) {
      EXPECT_TRUE(error.starts_with(expected)) << error;
    } else {
      EXPECT_EQ(error, expected);
    }
    EXPECT_EQ(fresh.state().doc, before);
    EXPECT_TRUE(fresh.state().history.undo_entries().empty());
  }

  PropsDoc two;
  EXPECT_EQ(error_of(two.run("layer.setProps", two.with_id(R"({"layers":[{}, )", "A") +
                                                   std::to_string(two.id("B").value) + R"(],"name":"x"})")),
            prefix + "`name` renames one layer, not several");

  Session empty;
  EXPECT_EQ(error_of(empty.execute("layer.setProps", parse(R"({"opacity":0.5})"))),
            "command `layer.setProps` is not available right now: no document open");
}

TEST_F(LayerProps, AnErrorOnOneTargetChangesNone) {
  const std::string params = "{\"layers\":[" + std::to_string(id("G").value) + "," +
                             std::to_string(id("A").value) + "],\"blend\":\"Pass Through\"}";
  const ops::DocumentRef before = state().doc;
  EXPECT_EQ(
      error_of(run("layer.setProps", params)),
      with_id(
          "invalid parameters for `layer.setProps`: Pass Through applies to groups only; layer {} isn't one",
          "A"));
  EXPECT_EQ(state().doc, before);

  ASSERT_EQ(error_of(run("layer.setProps", with_id(R"({"layer":{},"blend":"Pass Through"})", "G"))), "");
  EXPECT_EQ(layer("G").blend, BlendMode::PassThrough);
}

TEST_F(LayerProps, SeveralLayersChangeInOneStep) {
  const std::string a = std::to_string(id("A").value), b = std::to_string(id("B").value);
  ASSERT_EQ(error_of(run("layer.setProps", "{\"layers\":[" + a + "," + b + "," + a + "],\"opacity\":0.25}")),
            "");
  EXPECT_EQ(layer("A").opacity, 0.25f);
  EXPECT_EQ(layer("B").opacity, 0.25f);
  EXPECT_EQ(layer("C").opacity, 1.0f);
  EXPECT_EQ(state().history.undo_entries().size(), 1u);
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(layer("A").opacity, 1.0f);
  EXPECT_EQ(layer("B").opacity, 1.0f);

  // A null list falls back to `layer`.
  ASSERT_EQ(error_of(run("layer.setProps", "{\"layers\":null,\"layer\":" + b + ",\"visible\":false}")), "");
  EXPECT_FALSE(layer("B").visible);
  EXPECT_TRUE(layer("C").visible);
}

TEST_F(LayerProps, LocksAndChannels) {
  struct Case {
    const char* params;
    doc::Locks start;
    doc::Locks end;
  };
  const Case cases[] = {
      {R"({"locks":{"pixels":true,"transparency":true}})", {}, {false, true, false, false, false}},
      {R"({"locks":{"pixels":false,"transparency":true}})",
       {false, true, false, false, false},
       {true, false, false, false, false}},
      {R"({"locks":{"transparency":false,"position":1}})", {true, false, true, false, false}, {}},
      {R"({"locks":{"all":true,"artboard":true}})", {}, {false, false, false, true, true}},
      {R"({"locked":true})", {}, {false, false, false, false, true}},
      {R"({"locked":true,"locks":{"all":false}})", {}, {}},
      {R"({"locks":{}})", {true, false, true, false, false}, {true, false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    PropsDoc fresh;
    auto d = std::make_shared<doc::Document>(fresh.document());
    d->layer_mut(fresh.id("C"))->locks = c.start;
    fresh.state().doc = d;
    ASSERT_EQ(error_of(fresh.run("layer.setProps", c.params)), "");
    EXPECT_EQ(fresh.layer("C").locks, c.end);
  }

  ASSERT_EQ(error_of(run("layer.setProps", R"({"channels":[true,false,true]})")), "");
  EXPECT_EQ(layer("C").excluded_channels, 0b010u);
  // A channel's switch is true or false: another value is refused, not read as blending.
  EXPECT_EQ(error_of(run("layer.setProps", R"({"channels":[false,1,null,false]})")),
            "invalid parameters for `layer.setProps`: `channels[1]` must be a boolean, not 1");
  ASSERT_EQ(error_of(run("layer.setProps", R"({"channels":[false,true,true,false]})")), "");
  EXPECT_EQ(layer("C").excluded_channels, 0b1001u);
  ASSERT_EQ(error_of(run("layer.setProps", R"({"channels":[]})")), "");
  EXPECT_EQ(layer("C").excluded_channels, 0u);
}

TEST_F(LayerProps, DamageCoversTheChangedLayersOnly) {
  ASSERT_EQ(error_of(run("layer.setProps", with_id(R"({"layer":{},"opacity":0.5})", "A"))), "");
  EXPECT_EQ(state().damage, (Damage{true, {4, 4, 20, 20}}));
  // Hiding an empty layer changes no pixel.
  ASSERT_EQ(error_of(run("layer.setProps", with_id(R"({"layer":{},"visible":false})", "B"))), "");
  EXPECT_TRUE(state().damage.bounded);
  EXPECT_TRUE(state().damage.rect.is_empty());
}

TEST_F(LayerProps, ClippingMasksFollowTheSelection) {
  auto ids_of = [&](std::initializer_list<std::string_view> names) {
    Value out = Value::array();
    for (auto name : names) out.push_back(id(name).value);
    return Value{{"layers", out}};
  };
  select({"A", "B", "C"});
  auto created = run("layer.createClippingMask", "{}");
  ASSERT_EQ(error_of(created), "");
  EXPECT_EQ(*created, ids_of({"B", "C"}));
  EXPECT_FALSE(layer("A").clipped);
  EXPECT_TRUE(layer("B").clipped);
  EXPECT_TRUE(layer("C").clipped);
  EXPECT_EQ(state().history.current_label(), "Create Clipping Mask");

  // The whole chain is selected: all of it is released.
  select({"A", "B", "C"});
  auto released = run("layer.releaseClippingMask", "{}");
  ASSERT_EQ(error_of(released), "");
  EXPECT_EQ(*released, ids_of({"A", "B", "C"}));
  EXPECT_FALSE(layer("B").clipped);
  EXPECT_FALSE(layer("C").clipped);
  EXPECT_EQ(state().history.current_label(), "Release Clipping Mask");
}

TEST_F(LayerProps, ReleasingTakesTheRestOfTheChainAbove) {
  for (auto name : {"B", "C"}) {
    ASSERT_EQ(error_of(run("layer.createClippingMask", with_id(R"({"layer":{}})", name))), "");
  }
  ASSERT_EQ(error_of(run("layer.createClippingMask", with_id(R"({"layer":{}})", "A"))), "");
  // A, B and C are clipped (onto the Background); releasing A releases the chain above it.
  auto released = run("layer.releaseClippingMask", with_id(R"({"layer":{}})", "A"));
  ASSERT_EQ(error_of(released), "");
  EXPECT_EQ(*released, (Value{{"layers", {id("A").value, id("B").value, id("C").value}}}));
  for (auto name : {"A", "B", "C"}) EXPECT_FALSE(layer(name).clipped) << name;

  for (auto name : {"A", "B", "C"}) {
    ASSERT_EQ(error_of(run("layer.createClippingMask", with_id(R"({"layer":{}})", name))), "");
  }
  released = run("layer.releaseClippingMask", with_id(R"({"layer":{}})", "C"));
  EXPECT_EQ(*released, (Value{{"layers", {id("C").value}}}));
  EXPECT_TRUE(layer("A").clipped);
  EXPECT_TRUE(layer("B").clipped);

  // A base layer that is not clipped brings nothing along.
  released = run("layer.releaseClippingMask", with_id(R"({"layer":{}})", "G"));
  EXPECT_EQ(*released, (Value{{"layers", {id("G").value}}}));
  EXPECT_EQ(error_of(run("layer.createClippingMask", R"({"layer":424242})")).substr(0, 21),
            "no such layer 424242;");
}

}  // namespace
}  // namespace ostrel::engine

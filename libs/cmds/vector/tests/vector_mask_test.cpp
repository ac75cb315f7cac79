/*
 * Checks the commands that add, edit, delete and rasterize a layer's vector mask by running them
 * in a real session and reading back the document, the returned JSON, the error text and the
 * history. The tests start from the same small fixture document, and the helpers look layers up by
 * name and build rectangles both as command parameters and as expected paths. Where a state is
 * easier to set directly than through commands, a test copies the document, edits the copy and
 * adds it to a session, then selects the layer again before running a command. Refused commands
 * are followed by checks that masks, settings or history stayed as they were.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "session_fixture.hpp"
#include "vector_test_docs.hpp"

namespace ostrel::engine {
namespace {

using engine::test::steps;

using namespace test;

using base::json::Value;
using test::id_of;

// Needs an active document, since the result of active_doc() is dereferenced unchecked.
const doc::Document& document(const Session& s) {
  return s.active_doc()->document();
}

// The name must exist in the document, because the lookup result is dereferenced without a check.
const doc::Layer& layer_of(const Session& s, std::string_view name) {
  return *document(s).layer(id_of(document(s), name));
}

// Builds one subpath from four bare corner points, so (0, 0, 8, 8) gives the knots [0,0], [8,0],
// [8,8], [0,8].
Value rect_json(double x0, double y0, double x1, double y1, bool inverted = false) {
  return Value{{"inverted", inverted},
               {"subpaths", Value::array({Value{{"knots", Value::array({Value::array({x0, y0}), Value::array({x1, y0}),
                                                                          Value::array({x1, y1}),
                                                                          Value::array({x0, y1})})}}})}};
}

// Goes through the same JSON reader as a `path` parameter, so an expected path can be compared for
// equality with what a command stored.
doc::vector::Path rect_path(double x0, double y0, double x1, double y1, bool inverted = false) {
  return *doc::vector::parse_path(rect_json(x0, y0, x1, y1, inverted));
}

// 64 × 64 RGB: "Layer 1" (active), a shape layer "Shape" and a group "Locked" (lock-all) holding
// "Inner"; a work path and a saved inverted path "Saved".
void open(Session& s) {
  doc::Document d = test::document_with({"Layer 1"});
  doc::vector::ShapeLayer shape;
  shape.path = rect_path(0, 0, 8, 8);
  doc::Layer shape_layer("Shape", std::move(shape));
  // The shape layer is locked as well, so the refusal that names its path, not its lock, shows
  // which check comes first.
  shape_layer.locks.all = true;
  d.layers.push_back(std::move(shape_layer));
  doc::Layer group = test::group_layer("Locked", {test::pixel_layer("Inner")});
  // The lock is set here on the group, not on "Inner"; refusing "Inner" as locked therefore shows
  // that the group's lock reaches its children.
  group.locks.all = true;
  d.layers.push_back(std::move(group));
  d.work_path = rect_path(4, 4, 20, 20);
  // Saved as inverted so that a test can tell `hide` flipping the flag from `hide` merely setting
  // it.
  d.paths.push_back({"Saved", rect_path(1, 1, 2, 2, true)});
  s.add_document(std::move(d), std::nullopt);
  // A fatal assertion returns from this helper only; the calling test would carry on.
  ASSERT_TRUE(s.select_layer(id_of(document(s), "Layer 1")));
}

TEST(VectorMasks, AddFamilyChoosesThePathAndStartsFresh) {
  Session s;
  open(s);
  // Returns a copy of the mask, so the result stays valid when a later command replaces the mask
  // on the layer.
  const auto added = [&](std::string_view id, Value params) {
    run(s, id, std::move(params));
    return *layer_of(s, "Layer 1").vector_mask;
  };
  // Contradicting the command's own meaning with `hide` false makes it fail, and the layer gets no
  // mask at all.
  EXPECT_FALSE(s.execute("layer.vectorMask.hideAll", Value{{"hide", false}}));
  EXPECT_FALSE(layer_of(s, "Layer 1").vector_mask);
  // Hiding everything is stored as an empty path with the inverted flag set, not as a rectangle
  // around the canvas.
  doc::vector::VectorMask hidden = added("layer.vectorMask.hideAll", Value::object());
  EXPECT_TRUE(hidden.path.subpaths.empty());
  EXPECT_TRUE(hidden.path.inverted);
  EXPECT_EQ(document(s).layers.front().vector_mask, hidden);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Add Vector Mask");

  // Moves four settings away from their defaults, so the equality with a default mask below proves
  // that adding over an existing mask carries none of them along.
  run(s, "layer.vectorMask.edit", Value{{"density", 50}, {"feather", 3}, {"enabled", false}, {"linked", false}});
  const doc::vector::VectorMask revealed = added("layer.vectorMask.revealAll", Value::object());
  EXPECT_EQ(revealed, doc::vector::VectorMask{});

  // Copied up front as the expected value, independent of what the commands do to the document.
  const doc::vector::Path work = *document(s).work_path;
  const doc::vector::Path saved = rect_path(1, 1, 2, 2, true);
  const doc::vector::Path given = rect_path(30, 30, 40, 40);
  struct Case {
    const char* id;
    Value params;
    doc::vector::Path want;
  };
  // `hide` flips the path's own flag: "Saved" is inverted and comes out not inverted, while the
  // work path goes the other way.
  doc::vector::Path saved_shown = saved;
  saved_shown.inverted = false;
  doc::vector::Path work_hidden = work;
  work_hidden.inverted = true;
  // The rows pin down where the path comes from: an explicit `path` wins over `name`, `add`
  // without either gives an empty path, and `fromPath` without either takes the work path. The
  // last row shows that `hideAll` with a name flips that path instead of using the empty one.
  const Case cases[] = {
      {"layer.vectorMask.add", Value::object(), doc::vector::Path{}},
      {"layer.vectorMask.add", Value{{"name", "WORK"}}, work},
      {"layer.vectorMask.add", Value{{"name", "Work Path"}}, work},
      {"layer.vectorMask.add", Value{{"name", "Saved"}, {"hide", true}}, saved_shown},
      {"layer.vectorMask.add", Value{{"name", "Saved"}, {"path", rect_json(30, 30, 40, 40)}}, given},
      {"layer.vectorMask.fromPath", Value::object(), work},
      {"layer.vectorMask.currentPath", Value{{"hide", true}}, work_hidden},
      {"layer.vectorMask.fromPath", Value{{"path", rect_json(30, 30, 40, 40)}}, given},
      {"layer.vectorMask.hideAll", Value{{"name", "Saved"}}, saved_shown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(added(c.id, c.params).path, c.want) << c.id << " " << c.params.dump();
  }
  // A name or a flag of another type is refused rather than taken as the default.
  const doc::vector::VectorMask last = *layer_of(s, "Layer 1").vector_mask;
  EXPECT_EQ(error_of(s, "layer.vectorMask.add", Value{{"name", 5}}),
            "invalid parameters for `layer.vectorMask.add`: `name` must be a string, not 5");
  EXPECT_EQ(error_of(s, "layer.vectorMask.add", Value{{"name", "Saved"}, {"hide", "yes"}}),
            "invalid parameters for `layer.vectorMask.add`: `hide` must be a boolean, not \"yes\"");
  // Neither refused command touched the mask left by the last row of the table.
  EXPECT_EQ(*layer_of(s, "Layer 1").vector_mask, last);
}

TEST(VectorMasks, AddRefusalsLeaveTheDocumentAlone) {
  Session s;
  open(s);
  // History length before the refusals; it must be the same afterwards, so a refused command
  // records no step.
  const std::size_t before = steps(s);
  const std::string shape = std::to_string(id_of(document(s), "Shape").value);
  const std::string inner = std::to_string(id_of(document(s), "Inner").value);
  const std::pair<Value, std::string> cases[] = {
      {Value{{"name", "work path"}}, "no path named \"work path\""},
      {Value::parse(R"({"layer":999999})"), "no such layer 999999"},
      // The paths' reader speaks as Add Vector Mask for every command it serves.
      {Value{{"path", 7}}, "invalid parameters for `layer.vectorMask.add`: path needs `subpaths`"},
      {Value::parse(R"({"layer":)" + shape + "}"), "a shape layer's path is already its vector mask"},
      {Value::parse(R"({"layer":)" + inner + "}"), "layer \"Inner\" is locked"},
  };
  for (const auto& [params, want] : cases) {
    // Only the start of the message is compared here; the shape and lock refusals are compared in
    // full below.
    const std::string err = error_of(s, "layer.vectorMask.hideAll", params);
    EXPECT_TRUE(err.starts_with(want)) << params.dump() << ": " << err;
  }
  EXPECT_EQ(error_of(s, "layer.vectorMask.hideAll", Value::parse(R"({"layer":)" + shape + "}")),
            "a shape layer's path is already its vector mask");
  EXPECT_EQ(error_of(s, "layer.vectorMask.add", Value::parse(R"({"layer":)" + inner + "}")),
            "layer \"Inner\" is locked");
  EXPECT_EQ(steps(s), before);

  // Same document without a work path, opened in a second session so that the first stays as it
  // was.
  doc::Document copy = document(s);
  copy.work_path.reset();
  Session t;
  t.add_document(std::move(copy), std::nullopt);
  ASSERT_TRUE(t.select_layer(id_of(document(t), "Layer 1")));
  // The default source and the explicit name "work" must fail with the same message.
  EXPECT_EQ(error_of(t, "layer.vectorMask.fromPath", Value::object()), "no work path");
  EXPECT_EQ(error_of(t, "layer.vectorMask.add", Value{{"name", "work"}}), "no work path");
  EXPECT_FALSE(layer_of(t, "Layer 1").vector_mask);
}

TEST(VectorMasks, EditTogglesAndInfo) {
  Session s;
  open(s);
  const std::string id = std::to_string(id_of(document(s), "Layer 1").value);
  // Asking about a layer without a mask succeeds and reports null, unlike the editing commands
  // below, which fail.
  EXPECT_EQ(run(s, "layer.vectorMask.info", Value::object()), Value::parse(R"({"layer":)" + id + R"(,"vectorMask":null})"));
  // The feather is judged before the layer: a layer without a mask still reports it.
  for (const Value& feather : {Value(1000.5), Value(-1), Value()}) {
    // An explicit null is refused too, so it does not count as leaving `feather` out.
    EXPECT_EQ(error_of(s, "layer.vectorMask.edit", Value{{"feather", feather}}),
              "invalid parameters for `layer.vectorMask.edit`: `feather` must be a finite number within 0..1000")
        << feather.dump();
  }
  EXPECT_EQ(error_of(s, "layer.vectorMask.edit", Value{{"feather", "10"}}),
            "invalid parameters for `layer.vectorMask.edit`: `feather` must be a finite number within 0..1000");
  EXPECT_EQ(error_of(s, "layer.vectorMask.edit", Value::object()), "layer has no vector mask");
  for (const char* cmd : {"layer.vectorMask.enabled", "layer.vectorMask.linked", "layer.vectorMask.delete",
                          "layer.rasterize.vectorMask"}) {
    EXPECT_EQ(error_of(s, cmd, Value::object()), "layer has no vector mask") << cmd;
  }

  run(s, "layer.vectorMask.add", Value{{"path", rect_json(0, 0, 10, 10)}});
  // Density is a percentage that is clamped, not refused, when out of range: 150 is reported as
  // 100 and -5 as 0. A fraction such as 12.5 is kept unrounded.
  struct Density {
    double given;
    double reported;
  };
  for (const Density d : {Density{150, 100}, Density{-5, 0}, Density{50, 50}, Density{12.5, 12.5}}) {
    EXPECT_EQ(run(s, "layer.vectorMask.edit", Value{{"density", d.given}})["density"], d.reported) << d.given;
  }
  // The upper limit is inclusive: 1000 is accepted, while 1000.5 was refused above.
  EXPECT_EQ(run(s, "layer.vectorMask.edit", Value{{"feather", 1000}})["feather"], 1000.0);
  EXPECT_EQ(error_of(s, "layer.vectorMask.edit", Value{{"density", "90"}}),
            "invalid parameters for `layer.vectorMask.edit`: `density` must be a number, not \"90\"");
  // Still the last value from the loop, so the refused string changed nothing.
  EXPECT_EQ(run(s, "layer.vectorMask.info", Value::object())["density"], 12.5);

  // Baseline for the invert checks. `invert` is a toggle and not a target state: false leaves the
  // mask as it is, and true twice brings back exactly this value.
  const Value before = run(s, "layer.vectorMask.info", Value::object());
  EXPECT_EQ(before["path"], doc::vector::path_json(rect_path(0, 0, 10, 10)));
  EXPECT_EQ(run(s, "layer.vectorMask.edit", Value{{"invert", false}}), before);
  run(s, "layer.vectorMask.edit", Value{{"invert", true}});
  EXPECT_TRUE(layer_of(s, "Layer 1").vector_mask->path.inverted);
  EXPECT_EQ(run(s, "layer.vectorMask.edit", Value{{"invert", true}}), before);
  // A replacing path is flipped relative to its own flag.
  EXPECT_FALSE(run(s, "layer.vectorMask.edit", Value{{"path", rect_json(0, 0, 5, 5, true)}, {"invert", true}})["path"]
                   .value("inverted", true));

  EXPECT_EQ(error_of(s, "layer.vectorMask.enabled", Value{{"enabled", "yes"}}),
            "invalid parameters for `layer.vectorMask.enabled`: `enabled` must be a boolean, not \"yes\"");
  // Without a parameter the command toggles, from true to false and back; an explicit value is set
  // as given, so true on an enabled mask stays true.
  const Value off = run(s, "layer.vectorMask.enabled", Value::object());
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Edit Vector Mask");
  EXPECT_EQ(run(s, "layer.vectorMask.enabled", Value::object())["enabled"], true);
  EXPECT_EQ(run(s, "layer.vectorMask.enabled", Value{{"enabled", true}})["enabled"], true);
  EXPECT_EQ(run(s, "layer.vectorMask.linked", Value::object())["linked"], false);

  EXPECT_TRUE(run(s, "layer.vectorMask.delete", Value::object()).is_null());
  EXPECT_FALSE(layer_of(s, "Layer 1").vector_mask);
  // Deleting is a single history step, and undoing it brings the mask back.
  ASSERT_TRUE(s.undo());
  EXPECT_TRUE(layer_of(s, "Layer 1").vector_mask);
}

// One component per pixel, as a grayscale mask surface has a single channel.
constexpr std::array<float, 1> WHITE{1.0f};

// The pixel mask's samples of one pixel.
float mask_at(const Session& s, std::int32_t x, std::int32_t y) {
  // Reads a region of one pixel, with right and bottom edges exclusive; the layer must already
  // have a pixel mask.
  return layer_of(s, "Layer 1").mask->surface.read_region({x, y, x + 1, y + 1})[0];
}

TEST(VectorMasks, RasterizingMultipliesIntoThePixelMask) {
  Session s;
  open(s);
  // The layer has no pixel mask yet, so rasterizing has to create one.
  run(s, "layer.vectorMask.add", Value{{"path", rect_json(0, 0, 10, 10)}});
  EXPECT_EQ(run(s, "layer.rasterize.vectorMask", Value::object())["layer"], id_of(document(s), "Layer 1").value);
  const doc::Layer& plain = layer_of(s, "Layer 1");
  EXPECT_FALSE(plain.vector_mask);
  ASSERT_TRUE(plain.mask);
  EXPECT_EQ(plain.mask->surface.format(),
            (color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false}));
  EXPECT_EQ(mask_at(s, 5, 5), 1.0f);
  EXPECT_EQ(mask_at(s, 20, 20), 0.0f);
  EXPECT_EQ(mask_at(s, 200, 200), 1.0f);  // outside the canvas nothing is hidden
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Rasterize Vector Mask");

  // Feathered: the effective mask is baked, and the mask's own softening is spent.
  run(s, "layer.vectorMask.add", Value{{"path", rect_json(0, 0, 32, 64)}});
  // The path covers the left half of the canvas, which puts the soft edge at x = 32, far from the
  // other sampled columns.
  run(s, "layer.vectorMask.edit", Value{{"feather", 4}});
  // A copy edited directly, so the pixel mask can be given exact contents and density before it
  // goes into a second session.
  doc::Document d = document(s);
  doc::Layer* layer = d.layer_mut(id_of(d, "Layer 1"));
  layer->mask = doc::LayerMask::hide_all();
  // White down to y = 48 and black below, which leaves (2, 60) inside the vector mask but in the
  // black part.
  layer->mask->surface.fill_rect({0, 0, 64, 48}, WHITE);
  layer->mask->density = 0.5f;
  Session t;
  t.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(t.select_layer(id_of(document(t), "Layer 1")));
  run(t, "layer.rasterize.vectorMask", Value::object());
  const doc::LayerMask& baked = *layer_of(t, "Layer 1").mask;
  // The density is already in the samples. Left at 0.5 it would count twice, turning a baked 0.5
  // into 1 − (1 − 0.5) × 0.5 = 0.75.
  EXPECT_EQ(baked.density, 1.0f);
  EXPECT_EQ(baked.feather, 0.0f);
  EXPECT_NEAR(mask_at(t, 2, 32), 1.0f, 0.01f);
  EXPECT_NEAR(mask_at(t, 60, 32), 0.0f, 0.01f);  // hidden by the vector mask
  EXPECT_NEAR(mask_at(t, 2, 60), 0.5f, 0.01f);   // black in the pixel mask, half shown by its density
  // The exact falloff is left open; the pixel beside the edge only has to be roughly half shown.
  const float edge = mask_at(t, 32, 32);
  EXPECT_GT(edge, 0.3f);
  EXPECT_LT(edge, 0.7f);
  EXPECT_NEAR(mask_at(t, 100, 100), 0.5f, 0.003f);  // 1 − (1 − 0) × 0.5
}

// A disabled mask of either kind keeps its own pixels through rasterizing.
TEST(VectorMasks, RasterizingKeepsADisabledMasksPixels) {
  struct Case {
    const char* what;
    bool vector_enabled;
    float vector_feather;
    bool pixel_enabled;
    float want_inside;   // pixel (5, 5): inside the vector mask and the pixel mask's white square
    float want_outside;  // pixel (40, 5): inside the white square only
  };
  // With the vector mask disabled, (40, 5) stays white because nothing is multiplied in. With it
  // enabled, the same pixel turns black even though the pixel mask is disabled.
  const Case cases[] = {
      {"disabled vector mask", false, 0, true, 1, 1},
      {"disabled feathered vector mask", false, 6, true, 1, 1},
      {"disabled pixel mask", true, 0, false, 1, 0},
      {"disabled pixel mask, feathered vector mask", true, 6, false, 1, 0},
  };
  for (const Case& c : cases) {
    Session s;
    open(s);
    doc::Document d = document(s);
    doc::Layer* layer = d.layer_mut(id_of(d, "Layer 1"));
    layer->mask = doc::LayerMask::hide_all();
    layer->mask->surface.fill_rect({0, 0, 48, 48}, WHITE);
    layer->mask->enabled = c.pixel_enabled;
    // The sampled pixels lie at least 5 pixels from the white square's edges, so this softening
    // should not disturb the expected values.
    layer->mask->feather = 2;
    // Spans the full canvas height but only 24 columns, so x = 5 is inside and x = 40 outside.
    layer->vector_mask = doc::vector::VectorMask{rect_path(0, 0, 24, 64), c.vector_enabled, true, 1, c.vector_feather};
    // The fixture document is closed first, so the edited copy takes its place; `d` is a separate
    // copy and is not affected.
    s.close(0);
    s.add_document(std::move(d), std::nullopt);
    ASSERT_TRUE(s.select_layer(id_of(document(s), "Layer 1")));
    run(s, "layer.rasterize.vectorMask", Value::object());
    const doc::LayerMask& mask = *layer_of(s, "Layer 1").mask;
    EXPECT_FALSE(layer_of(s, "Layer 1").vector_mask) << c.what;
    // Rasterizing must not switch a disabled pixel mask back on.
    EXPECT_EQ(mask.enabled, c.pixel_enabled) << c.what;
    EXPECT_NEAR(mask_at(s, 5, 5), c.want_inside, 0.01f) << c.what;
    EXPECT_NEAR(mask_at(s, 40, 5), c.want_outside, 0.01f) << c.what;
    // This pixel is inside the vector mask, so the black can come only from the pixel mask.
    EXPECT_EQ(mask_at(s, 5, 56), 0.0f) << c.what;  // the pixel mask's black stays black
    // A disabled pixel mask keeps its feather of 2, because its softening was not baked into the
    // samples.
    if (!c.pixel_enabled) { EXPECT_EQ(mask.feather, 2.0f) << c.what; }
  }
}

}  // namespace
}  // namespace ostrel::engine

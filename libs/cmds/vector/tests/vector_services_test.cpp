#include <gtest/gtest.h>

#include "result_readers.hpp"
#include "vector_test_docs.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using namespace test;

// Moving a shape layer moves its live rectangle with it, so that what the layer remembers still
// describes what it draws, and drops the Photoshop data that described the old place.
TEST(VectorServices, MovingAShapeLayerMovesItsLiveShape) {
  Session s;
  doc::Document d = document_with({"Layer 1"});
  d.layers.push_back(rect_shape_layer(d, "Box"));
  const doc::LayerId box = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  auto moved = s.execute("layer.translate", Value{{"layer", box.value}, {"dx", 5}, {"dy", 7}});
  ASSERT_TRUE(moved) << moved.error().message();
  const doc::vector::ShapeLayer& shape = *document(s).layer(box)->content.shape();
  EXPECT_EQ(shape.live, (doc::vector::LiveShape{doc::vector::LiveRect{{15, 17, 20, 10}, {0, 0, 0, 0}}}));
  EXPECT_EQ(shape.path, vector::shapes::live_path(*shape.live));
  EXPECT_FALSE(shape.psd_raw);
  EXPECT_EQ(pixel(*shape.cache, 34, 26)[3], 1.0f);
  EXPECT_EQ(pixel(*shape.cache, 12, 12)[3], 0.0f);
}

// A layer made with a mask from a path reads the same path form as the path commands.
TEST(VectorServices, NewLayerMaskPathTakesThePathForm) {
  Session s;
  s.add_document(document_with({"Layer 1"}), std::nullopt);
  const char* const square = R"({"subpaths": [{"knots": [[0,0],[10,0],{"anchor": [10,10], "in": [12, 12]}]}]})";
  ASSERT_TRUE(s.execute("layer.newAdjustmentLayer.invert", Value{{"path", parse(square)}}));
  ASSERT_TRUE(document(s).layers.back().vector_mask);
  EXPECT_EQ(document(s).layers.back().vector_mask->path, path_of(square));
  EXPECT_EQ(error_of(s.execute("layer.newAdjustmentLayer.invert",
                               Value{{"path", parse(R"({"subpaths": [{"knots": [[0]]}]})")}})),
            "invalid parameters for `layer.newAdjustmentLayer.invert`: knot 0.0: expected [x, y]");
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

using base::json::Value;
using namespace test;

// Turning the canvas a quarter turn keeps a live rectangle live, its frame turned with it; any
// other angle leaves a plain path.
TEST(VectorServices, RotatingTheCanvasCarriesOrDropsTheLiveShape) {
  const std::pair<double, std::optional<doc::vector::LiveShape>> cases[] = {
      {90, doc::vector::LiveRect{{44, 10, 10, 20}, {0, 0, 0, 0}}},
      {30, std::nullopt},
  };
  for (const auto& [angle, live] : cases) {
    Session s;
    doc::Document d = document_with({"Layer 1"});
    d.layers.push_back(rect_shape_layer(d, "Box"));
    const doc::LayerId box = d.layers.back().id;
    s.add_document(std::move(d), std::nullopt);
    ASSERT_TRUE(s.execute("image.rotation.arbitrary", Value{{"angle", angle}}));
    const doc::vector::ShapeLayer& shape = *document(s).layer(box)->content.shape();
    ASSERT_EQ(shape.live.has_value(), live.has_value()) << angle;
    if (live) {
      const auto& got = std::get<doc::vector::LiveRect>(*shape.live);
      const auto& want = std::get<doc::vector::LiveRect>(*live);
      for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got.rect[i], want.rect[i], 1e-9) << angle;
    }
    EXPECT_FALSE(shape.psd_raw) << angle;
  }
}

}  // namespace
}  // namespace ostrel::engine

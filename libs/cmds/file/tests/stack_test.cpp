#include <gtest/gtest.h>

#include <filesystem>

#include "file_test_support.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

class Stack : public test::Scratch {};

TEST_F(Stack, OneLayerPerFileOnTheWidestCanvas) {
  Session s;
  const std::string a = image("a.png", 100, 50, 1, 0, 0, color::ColorMode::Grayscale);
  const std::string b = image("b.png", 80, 120);
  const std::string c = image("c.png", 10, 10);
  auto r = s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, 1, b, c}}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"document":0,"layers":3})"));
  const doc::Document& d = s.active_doc()->document();
  EXPECT_EQ(d.size.width, 100u);
  EXPECT_EQ(d.size.height, 120u);
  EXPECT_EQ(d.mode, color::ColorMode::Grayscale);
  EXPECT_EQ(std::string(d.name), "a");
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_EQ(std::string(d.layers[2].name), "c.png");
  EXPECT_EQ(d.layers[1].content.raster()->content_bounds(), (geom::Rect{0, 0, 80, 120}));
  EXPECT_EQ(test::steps(s), 1u);
  r = s.execute("file.scripts.loadFilesIntoStack", Value{{"input", {a, b}}, {"createSmartObject", true}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["layers"], 2);
  ASSERT_EQ(s.active_doc()->document().layers.size(), 1u);
  EXPECT_TRUE(s.active_doc()->document().layers[0].content.smart());
  EXPECT_EQ(std::string(s.active_doc()->document().layers[0].name), "a");
  EXPECT_EQ(test::steps(s), 1u);
  // An alignment that fails is reported once the stack is open.
  const std::size_t before = s.docs.size();
  EXPECT_FALSE(s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", {a, b}}, {"align", true}}));
  EXPECT_EQ(s.docs.size(), before + 1);
  EXPECT_EQ(s.active_doc()->document().layers.size(), 2u);
  std::filesystem::create_directories(dir / "empty");
  EXPECT_EQ(error_of(s.execute("file.scripts.loadFilesIntoStack", Value{{"paths", at("empty")}})),
            "invalid parameters for `file.scripts.loadFilesIntoStack`: no files to load");
  EXPECT_EQ(error_of(s.execute("file.scripts.loadFilesIntoStack", Value::object())),
            "invalid parameters for `file.scripts.loadFilesIntoStack`: missing \"paths\"");
  EXPECT_EQ(s.docs.size(), 3u);
}

}  // namespace
}  // namespace ostrel::engine

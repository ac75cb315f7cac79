// Detect Faces on real photographs, with the program's own trained weights: where the faces are,
// where none are, which pixels are searched, and what the command refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// A sample photograph by its path in the sample folder ("/jpeg/…"); a missing one fails the test.
std::string sample(const std::string& name) {
  return ostrel::sample_files::sample_path(name.substr(1)).string();
}
const std::string ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The picture as a document whose one layer "Photo" is active; none when the file is not there.
std::optional<doc::Document> load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  auto image = codecs::decode(bytes);
  if (!image) {
    ADD_FAILURE() << path << ": " << image.error().message();
    return std::nullopt;
  }
  const codecs::Image rgba = image->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  doc::Document d("Photo", rgba.width, rgba.height, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = test::pixel_layer("Photo");
  const auto w = static_cast<std::int32_t>(rgba.width), h = static_cast<std::int32_t>(rgba.height);
  layer.content.raster()->write_region({0, 0, w, h}, rgba.to_normalized());
  d.layers.push_back(std::move(layer));
  return d;
}

void add(Session& s, doc::Document d) {
  const doc::LayerId id = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  s.active_doc()->active = id;
}

bool open_photo(Session& s, const std::string& path) {
  auto d = load(path);
  if (!d) return false;
  add(s, std::move(*d));
  return true;
}

Value faces_of(Session& s, const Value& params) {
  const auto r = s.execute("image.detectFaces", params);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? (*r)["faces"] : Value::array();
}

struct Expected {
  float score;
  std::array<float, 4> rect;
  std::vector<std::array<float, 2>> landmarks;  // none: not checked
  double pixels = 2.0;                          // how far a coordinate may be from the reference
};

void expect_face(const Value& face, const Expected& e, const std::string& where) {
  EXPECT_NEAR(face["score"].get<double>(), e.score, 0.01) << where;
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(face["rect"][i].get<double>(), e.rect[i], e.pixels) << where << " rect " << i;
  const char* names[5] = {"rightEye", "leftEye", "nose", "mouthRight", "mouthLeft"};
  for (std::size_t k = 0; k < e.landmarks.size(); ++k)
    for (std::size_t c = 0; c < 2; ++c)
      EXPECT_NEAR(face["landmarks"][names[k]][c].get<double>(), e.landmarks[k][c], e.pixels)
          << where << " " << names[k];
}

TEST(DetectFaces, FindsThePeopleOfRealPhotographs) {
  {
    Session s;
    if (open_photo(s, ASTRONAUT)) {
      const Value faces = faces_of(s, Value::object());
      ASSERT_EQ(faces.size(), 1u);
      expect_face(faces[0],
                  {0.932f,
                   {178.3f, 63.2f, 89.4f, 112.6f},
                   {{200, 102}, {247, 103}, {220, 125}, {199, 143}, {240, 144}}},
                  "astronaut");
      EXPECT_EQ(faces[0]["landmarks"].size(), 5u);
    } else {
      ADD_FAILURE() << ASTRONAUT << " is missing: tools/deps installs python3-skimage";
    }
  }
  if (auto small = load(ASTRONAUT)) {
    // Three times larger, each pixel repeated: searched at half size, the face found where the
    // larger picture has it (the reference was enlarged by another filter, hence a wider margin).
    const raster::Surface& px = *small->layers.back().content.raster();
    const std::vector<float> src = px.read_region({0, 0, 512, 512});
    std::vector<float> big(1536 * 1536 * 4);
    for (std::size_t y = 0; y < 1536; ++y)
      for (std::size_t x = 0; x < 1536; ++x)
        for (std::size_t c = 0; c < 4; ++c)
          big[(y * 1536 + x) * 4 + c] = src[((y / 3) * 512 + x / 3) * 4 + c];
    doc::Document d("Big", 1536, 1536, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(test::pixel_layer("Photo"));
    d.layers.back().content.raster()->write_region({0, 0, 1536, 1536}, big);
    Session s;
    add(s, std::move(d));
    const Value faces = faces_of(s, Value::object());
    ASSERT_EQ(faces.size(), 1u);
    expect_face(faces[0], {0.941f, {537.1f, 187.4f, 274.5f, 336.4f}, {}, 5.0}, "astronaut enlarged");
  }
  Session s;
  ASSERT_TRUE(open_photo(s, sample("/jpeg/rgb_components.jpg")));
  // The child scores above the default threshold; the man looking down only under it.
  const Value fewer = faces_of(s, Value::object());
  ASSERT_EQ(fewer.size(), 1u);
  expect_face(fewer[0], {0.691f, {308.0f, 180.3f, 15.7f, 19.1f}, {}}, "child");
  const Value both = faces_of(s, Value{{"minScore", 0.3}});
  ASSERT_EQ(both.size(), 2u);
  expect_face(both[0], {0.691f, {308.0f, 180.3f, 15.7f, 19.1f}, {}}, "child");
  expect_face(both[1], {0.347f, {291.7f, 77.1f, 22.3f, 27.2f}, {}}, "man");
  // Nothing in the document changed and no step was recorded.
  EXPECT_EQ(s.active_doc()->history.entries().size(), 1u);
}

TEST(DetectFaces, FindsNoneInPhotographsWithoutPeople) {
  // The landscape is 1,800 pixels wide, so it is searched at half size.
  for (const char* name : {"/jpeg/iptc.jpg", "/jpeg/orientation/Landscape_0.jpg"}) {
    Session s;
    ASSERT_TRUE(open_photo(s, sample(name)));
    EXPECT_EQ(faces_of(s, Value::object()), Value::array()) << name;
  }
}

TEST(DetectFaces, SearchesTheLayerOrTheComposite) {
  auto d = load(sample("/jpeg/rgb_components.jpg"));
  ASSERT_TRUE(d);
  // The photo's layer hidden: the composite shows nothing, the layer's own pixels still a face.
  d->layers.back().visible = false;
  Session hidden;
  add(hidden, *d);
  EXPECT_EQ(faces_of(hidden, Value::object()).size(), 0u);
  EXPECT_EQ(faces_of(hidden, Value{{"sampleAllLayers", false}}).size(), 1u);
  // A group has no pixels of its own, so the composite is searched.
  d->layers.back().visible = true;
  d->layers.push_back(test::group_layer("G", {}));
  Session group;
  add(group, std::move(*d));
  EXPECT_EQ(faces_of(group, Value{{"sampleAllLayers", false}}).size(), 1u);
}

TEST(DetectFaces, RefusesBadParametersAndAMissingDocument) {
  Session none;
  const auto no_doc = none.execute("image.detectFaces", Value::object());
  ASSERT_FALSE(no_doc);
  EXPECT_EQ(no_doc.error().message(),
            "command `image.detectFaces` is not available right now: no document open");
  Session s;
  s.add_document(doc::Document("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
  const std::pair<const char*, const char*> bad[] = {
      {R"({"minScore":1.01})", "minScore must be a number in 0..1"},
      {R"({"minScore":-0.1})", "minScore must be a number in 0..1"},
      {R"({"minScore":"0.5"})", "minScore must be a number in 0..1"},
      {R"({"sampleAllLayers":1})", "sampleAllLayers must be true or false"},
  };
  for (const auto& [params, message] : bad) {
    const auto r = s.execute("image.detectFaces", Value::parse(params));
    ASSERT_FALSE(r) << params;
    EXPECT_EQ(r.error().message(), std::string("invalid parameters for `image.detectFaces`: ") + message);
  }
  for (const char* params :
       {R"({"minScore":1})", R"({"minScore":0})", R"({"minScore":0.5,"sampleAllLayers":false})"})
    EXPECT_EQ(faces_of(s, Value::parse(params)), Value::array()) << params;
}

TEST(DetectFaces, RefusesACanvasWhoseRowsTheMachineCannotHold) {
  // One row of the widest canvas as floats, twice (the rendered band and the detector's copy).
  constexpr std::uint32_t SIDE = 2147483647;
  if (2.0 * SIDE * 16 <= static_cast<double>(raster::allocation_limit()))
    GTEST_SKIP() << "the machine holds the rows";
  Session s;
  s.add_document(doc::Document("Huge", SIDE, SIDE, color::ColorMode::Rgb, color::SampleType::U8),
                 std::nullopt);
  const auto r = s.execute("image.detectFaces", Value::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("not enough memory for this operation ("))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with("); the document was not changed")) << r.error().message();
}

}  // namespace
}  // namespace ostrel::engine

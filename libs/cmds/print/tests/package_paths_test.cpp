// Paths to Illustrator's text and Package's folder, through their command ids.

#include <gtest/gtest.h>

#include <fstream>

#include "ostrel/base/json.hpp"
#include "print_cmds.hpp"
#include "document_edits.hpp"
#include "session_test.hpp"

namespace ostrel::cmds::print_cmds {
namespace {

using base::json::Value;
namespace test = engine::test;
using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::Subpath;

// Each point becomes a corner knot. A test that needs a curve sets a control point on the returned
// knots afterwards.
Subpath corners(std::initializer_list<geom::Point> points, bool closed) {
  Subpath s;
  s.closed = closed;
  for (const auto& p : points) s.knots.push_back(Knot::corner(p));
  return s;
}

// Splits at each newline and drops it. An empty line comes back as an empty string, and the
// newline that ends the text adds no further entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(PathsToAi, PageUnitsAndOperators) {
  // 300 by 150 pixels at 300 dpi give 72 by 36 points. In the title the parentheses become
  // underscores, since they delimit a PostScript string, and CR and LF turn into one space each,
  // hence the two spaces before %%EOF.
  doc::Document d("Logo (final)\r\n%%EOF", 300, 150, color::ColorMode::Rgb, color::SampleType::U8);
  d.resolution_dpi = 300;
  Path rect;
  rect.subpaths.push_back(corners({{0, 0}, {300, 0}, {300, 150}, {0, 150}}, true));
  d.paths.push_back({"Frame\nshowpage", rect, nullptr});
  Path two;
  two.subpaths.push_back(corners({{30, 30}}, false));
  Subpath curve = corners({{0, 0}, {150, 75}}, false);
  // The handle at (75, 0) is 75 / 300 * 72 = 18 points across, and y is flipped from the top to
  // the bottom edge, so it prints as 18 36. The second knot has no handle of its own, so its
  // position 36 18 appears twice in the C line.
  curve.knots[0].out_ctrl = {75, 0};
  two.subpaths.push_back(curve);
  // A subpath without knots must leave no trace in the output: the *u group of the work path holds
  // two outlines, not three.
  two.subpaths.push_back(Subpath{});
  d.work_path = two;

  auto [text, count] = paths_to_ai(d, "all");
  // Paths are counted, not subpaths: the frame and the work path make two, although the work path
  // has three subpaths.
  EXPECT_EQ(count, 2u);
  const std::vector<std::string> expected = {
      "%!PS-Adobe-2.0 EPSF-1.2",
      "%%Creator: Zelvora Ostrel",
      // Line breaks in names become spaces: the name can never start a PostScript line.
      "%%Title: (Logo _final_  %%EOF)",
      "%%BoundingBox: 0 0 72 36",
      "%%HiResBoundingBox: 0 0 72.0000 36.0000",
      "%AI3_Cropmarks: 0 0 72.0000 36.0000",
      "%%DocumentProcessColors: Black",
      "%%EndComments",
      "%%EndProlog",
      "%%BeginSetup",
      "%%EndSetup",
      "%%Note: Frame showpage",
      "0.0000 36.0000 m",
      "72.0000 36.0000 L",
      "72.0000 0.0000 L",
      "0.0000 0.0000 L",
      "0.0000 36.0000 L",
      "n",
      "%%Note: Work Path",
      "*u",
      "7.2000 28.8000 m",
      "N",
      "0.0000 36.0000 m",
      "18.0000 36.0000 36.0000 18.0000 36.0000 18.0000 C",
      "N",
      "*U",
      "%%PageTrailer",
      "%%Trailer",
      "%%EOF",
  };
  // Comparing the whole list pins the order of the lines as well as their content, down to the
  // closing comments.
  EXPECT_EQ(lines(text), expected);
  EXPECT_EQ(paths_to_ai(d, "work").second, 1u);
  // The start of a name is not enough to select a path: the frame's full name goes on after its
  // first word.
  EXPECT_EQ(paths_to_ai(d, "frame").second, 0u);

  // A resolution of zero counts as 1 dpi instead of dividing by zero: 100 pixels become 100 * 72 =
  // 7200 points.
  d.resolution_dpi = 0;
  d.size = {100, 100};
  EXPECT_NE(paths_to_ai(d, "all").first.find("%%BoundingBox: 0 0 7200 7200\n"), std::string::npos);
}

// Gives the command tests below a suite name of their own on top of the session fixture; the test
// above calls the function directly and needs no session.
class Outputs : public test::SessionTest {};

TEST_F(Outputs, PathsToIllustratorCommand) {
  doc::Document d("Doc", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
  test::open(session, d);
  EXPECT_EQ(error("file.export.pathsToIllustrator"),
            "command `file.export.pathsToIllustrator` is not available right now: the document has no paths");
  Path p;
  p.subpaths.push_back(corners({{10, 10}}, true));
  // Two paths share one name on purpose: selecting by that name must export both, which the count
  // of 2 below checks.
  change([&](doc::Document& doc) {
    doc.paths.push_back({"Path 1", p, nullptr});
    doc.paths.push_back({"Path 1", p, nullptr});
  });
  // The command is available now that paths exist, so the refusal moves from availability to the
  // parameters: the document has no work path.
  EXPECT_EQ(error("file.export.pathsToIllustrator", R"({"paths":"work"})"),
            "invalid parameters for `file.export.pathsToIllustrator`: no paths match `work`");
  const Value text = ok("file.export.pathsToIllustrator", R"({"paths":"Path 1","path":""})");
  EXPECT_EQ(text["paths"], 2);
  // A closed subpath of one knot gets no line back to its start, unlike the rectangle above. With
  // y flipped, 10 from the top is 100 - 10 = 90.
  EXPECT_NE(text["ai"].get<std::string>().find("10.0000 90.0000 m\nn\n"), std::string::npos);
  const std::string file = at("paths.ai");
  // With a file named, the reply holds the path and the count but not the text. Leaving out the
  // selection exports the same two paths, so the file must equal the text returned before.
  EXPECT_EQ(ok("file.export.pathsToIllustrator", R"({"path":")" + file + R"("})"),
            Value::parse(R"({"path":")" + file + R"(","paths":2})"));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text["ai"].get<std::string>());
}

doc::Layer linked(std::string name, std::string path) {
  doc::SmartObject smart;
  smart.source = doc::SmartSource::Linked{std::move(path)};
  return doc::Layer(std::move(name), doc::LayerContent(std::move(smart)));
}

TEST_F(Outputs, PackageCopiesOnlyImageLinks) {
  const std::string a = image("src/a.png");
  // Same file name as the first image but another folder, so the two collide in Links and the
  // second is stored as 1-a.png.
  const std::string other_a = image("elsewhere/a.png", 4, 4, 0, 1, 0);
  // The extension alone must not get a file into the package; its content has to be an image.
  text_file("src/secret.png", "not an image at all");
  doc::Document d("My Photo", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(linked("A", a));
  // A second layer with the same link must not produce a second copy: three layers on two images
  // give two entries in the list of links.
  d.layers.push_back(linked("A again", a));
  d.layers.push_back(linked("Other A", other_a));
  d.layers.push_back(linked("Secret", at("src/secret.png")));
  d.layers.push_back(linked("Gone", at("src/gone.png")));
  d.layers.push_back(linked("Remote", "\\\\server\\share\\x.png"));
  session.add_document(std::move(d), std::filesystem::path(at("work/My Photo.ostrel")));

  EXPECT_EQ(error("file.package", "{}"),
            "invalid parameters for `file.package`: missing \"dir\" (where to create the package folder)");
  // Format names are matched with their case, so PSD is refused although psd is valid.
  EXPECT_EQ(error("file.package", R"({"dir":"out","format":"PSD"})"),
            "invalid parameters for `file.package`: unknown package format `PSD` (ostrel|qelpak|psd|psb)");
  const std::uint64_t revision = session.active_doc()->revision;
  const Value r = ok("file.package", R"({"dir":")" + at("out") + R"(","format":"psd"})");
  const std::string folder = at("out/My Photo");
  EXPECT_EQ(r["folder"], folder);
  EXPECT_EQ(r["document"], folder + "/My Photo.psd");
  EXPECT_EQ(r["links"], Value::parse(R"([")" + folder + R"(/Links/a.png",")" + folder + R"(/Links/1-a.png"])"));
  // What could not be copied is listed in layer order, whether the file is unreadable as an image,
  // absent or on a network share.
  EXPECT_EQ(r["missing"], Value::parse(R"([")" + at("src/secret.png") + R"(",")" + at("src/gone.png") +
                                       R"(","\\\\server\\share\\x.png"])"));
  ASSERT_EQ(r["warnings"].size() >= 1, true);
  EXPECT_EQ(r["warnings"][0], "the link `" + at("src/secret.png") +
                                  "` is not an image file this program reads; it was not copied");
  EXPECT_TRUE(std::filesystem::exists(folder + "/My Photo.psd"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/Links/a.png"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/Links/secret.png"));
  // The open document keeps its links and its history.
  EXPECT_EQ(session.active_doc()->revision, revision);
  // The layer still points at the original image and not at the copy in Links, so packaging
  // changes only the packaged document.
  EXPECT_EQ(session.active_doc()->document().layers[0].content.smart()->source.linked()->path, a);
}

TEST_F(Outputs, PackageWithoutLinks) {
  test::open(session, doc::Document("Plain", 8, 8, color::ColorMode::Rgb, color::SampleType::U8));
  EXPECT_EQ(error("file.package", R"({"dir":")" + at("pk") + R"(","format":5})"),
            "invalid parameters for `file.package`: `format` must be a string, not 5");
  // Parameters are checked before anything touches the disk: the bad format leaves no folder
  // behind.
  EXPECT_FALSE(std::filesystem::exists(at("pk")));
  const Value r = ok("file.package", R"({"dir":")" + at("pk") + R"("})");
  // Without a format the package holds an .ostrel document, in a folder named after it.
  EXPECT_EQ(r["document"], at("pk/Plain/Plain.ostrel"));
  EXPECT_EQ(r["links"], Value::array());
  EXPECT_EQ(r["missing"], Value::array());
  EXPECT_TRUE(std::filesystem::exists(at("pk/Plain/Plain.ostrel")));
}

}  // namespace
}  // namespace ostrel::cmds::print_cmds

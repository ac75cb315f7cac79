/*
 * Exercises the helpers that the file commands share: splitting and cleaning names, reading
 * parameters, and judging what a format can hold. Parameters become a SaveOpts, which
 * export_options combines with the document's own encoding settings. The later tests work in a
 * scratch folder, where reading, importing and saving must report failures by path and obey the
 * access policy in force.
 */
#include "ostrel/cmds/file/routines.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "file_test_support.hpp"
#include "ostrel/engine/file_access.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds::file_cmds;
using base::json::Value;
using test::error_of;
using test::parse;

TEST(FileNames, JoinStemExtensionSanitize) {
  struct Case {
    std::string_view folder, name, joined;
  };
  // A slash is added unless the folder is empty or already ends in either kind of separator.
  for (const Case& c : {Case{"", "a.png", "a.png"}, Case{"out/", "a.png", "out/a.png"},
                        Case{"out\\", "a.png", "out\\a.png"}, Case{"out", "a.png", "out/a.png"}})
    EXPECT_EQ(join(c.folder, c.name), c.joined) << c.folder;

  struct Names {
    std::string_view path, stem;
    std::optional<std::string> ext;
  };
  // The cut is at the last dot of the last path component. A leading dot starts no extension, a
  // trailing dot is dropped without giving one, and only the extension is put in lower case.
  for (const Names& c :
       {Names{"archive.tar.gz", "archive.tar", "gz"}, Names{".hidden", ".hidden", std::nullopt},
        Names{"dir\\name", "name", std::nullopt}, Names{"a/b.c.jpg", "b.c", "jpg"},
        Names{"a/", "", std::nullopt}, Names{"photo.", "photo", std::nullopt},
        Names{"X/Photo.JPG", "Photo", "jpg"}, Names{"A.TIFF", "A", "tiff"}}) {
    EXPECT_EQ(stem(c.path), c.stem) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
  }

  // Spaces and dots are trimmed from the ends and each separator or colon inside becomes an
  // underscore. If nothing is left, as with `...`, the name is `layer`.
  for (const auto& [in, out] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"  ..My:Layer/1..  ", "My_Layer_1"},
           {"///", "___"},
           {"...", "layer"},
           {"   ", "layer"},
           {"Été 2", "Été 2"},
           {"a/b", "a_b"}})
    EXPECT_EQ(sanitize(in), out) << in;
}

TEST(FileParams, BitsStringsAndQuality) {
  Session s;
  // A whole number written as a float is refused too: the value must be an integer.
  EXPECT_EQ(error_of(tga_bits_param(parse(R"({"tgaBits":24.0})"), "x")),
            "invalid parameters for `x`: `tgaBits` must be 24 or 32, got 24.0");
  EXPECT_EQ(*tga_bits_param(parse(R"({"tgaBits":null})"), "x"), std::nullopt);
  EXPECT_EQ(*tga_bits_param(parse(R"({"tgaBits":32})"), "x"), 32);
  EXPECT_EQ(error_of(dpx_bits_param(parse(R"({"dpxBits":-8})"), "x")),
            "invalid parameters for `x`: `dpxBits` must be 8, 10, 12 or 16, got -8");
  for (const char* p : {R"({})", R"({"path":""})", R"({"path":3})", "null"})
    EXPECT_EQ(error_of(str_param(parse(p), "path", "x")), "invalid parameters for `x`: missing \"path\"")
        << p;
  // The TGA bits are read before the DPX bits; a wrong quality is no error.
  auto opts = SaveOpts::from_params(s, parse(R"({"tgaBits":1,"dpxBits":1})"), "x");
  EXPECT_NE(error_of(opts).find("tgaBits"), std::string::npos);
  // Values of the wrong type are ignored here, unlike the bit depths: the quality stays unset and
  // the number 1 does not turn tiffLayers on.
  opts = SaveOpts::from_params(s, parse(R"({"quality":"high","tiffLayers":1})"), "x");
  ASSERT_TRUE(opts);
  EXPECT_FALSE(opts->quality);
  EXPECT_FALSE(opts->tiff_layers);

  struct Q {
    double q;
    std::uint8_t jpeg;
  };
  doc::Document d("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
  // Quality runs from 0 to 12 and is clamped, then scaled to 1 to 100: 8 gives 8 / 12 * 100 =
  // 66.7, so 67. The bottom is 1, not 0.
  for (const Q& c : {Q{-5, 1}, Q{0, 1}, Q{8, 67}, Q{12, 100}, Q{99, 100}}) {
    const io::ExportOptions o = export_options(d, SaveOpts::with_quality(c.q));
    EXPECT_EQ(o.encode.jpeg_quality, c.jpeg) << c.q;
    EXPECT_EQ(o.encode.webp_quality, c.jpeg) << c.q;
    EXPECT_FALSE(o.encode.webp_lossless);
  }
  // Without a quality in the options the document's own value is used, already on the scale to
  // 100, and 0 is raised to 1.
  d.file_encoding.jpeg_quality = 72;
  EXPECT_EQ(export_options(d, SaveOpts{}).encode.jpeg_quality, 72);
  d.file_encoding.jpeg_quality = 0;
  EXPECT_EQ(export_options(d, SaveOpts{}).encode.jpeg_quality, 1);
}

TEST(FileNames, TemplateNameAndSameFile) {
  Session s;
  s.add_document(doc::Document("Untitled-1", 4, 4, color::ColorMode::Rgb, color::SampleType::U8),
                 std::nullopt);
  s.add_document(doc::Document("Untitled-3", 4, 4, color::ColorMode::Rgb, color::SampleType::U8),
                 std::nullopt);
  // Untitled-1 and Untitled-3 are open, so a template takes the gap between them; an ordinary file
  // gets no such name.
  EXPECT_EQ(template_name(s, "New.psdt"), "Untitled-2");
  EXPECT_EQ(template_name(s, "New.psd"), std::nullopt);
  // holds() wants the extension in lower case, as extension() returns it: `ora` succeeds for a
  // like document in the next test. losses_at() takes a path and accepts capitals.
  EXPECT_FALSE(holds(s.active_doc()->document(), "ORA"));
  EXPECT_TRUE(holds(s.active_doc()->document(), "psd"));
  EXPECT_FALSE(same_file("/nonexistent/a", "/nonexistent/b"));
}

// OpenRaster keeps an RGB document whole, so it is written back; a CMYK one it cannot hold, and
// the refusal is what a save there would lose.
TEST(FileNames, OpenRasterHoldsWhatItsDryRunKeeps) {
  const doc::Document rgb("Untitled-1", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
  EXPECT_TRUE(holds(rgb, "ora"));
  EXPECT_TRUE(losses_at(rgb, "out/a.ora").empty());
  const doc::Document cmyk("Untitled-2", 4, 4, color::ColorMode::Cmyk, color::SampleType::U8);
  EXPECT_FALSE(holds(cmyk, "ora"));
  EXPECT_FALSE(losses_at(cmyk, "out/A.ORA").empty());
  // PNG has no CMYK colour, yet the list is empty: an empty list does not prove that nothing is
  // lost.
  EXPECT_TRUE(losses_at(cmyk, "out/a.png").empty());
}

class FileRoutines : public test::Scratch {};

TEST_F(FileRoutines, SameFileFollowsLinks) {
  text_file("a.txt", "x");
  std::filesystem::create_symlink(dir / "a.txt", dir / "b.txt");
  EXPECT_TRUE(same_file(at("a.txt"), at("b.txt")));
}

TEST_F(FileRoutines, ReadAndImportErrorsNameThePath) {
  const std::string missing = at("none.png");
  EXPECT_EQ(error_of(read_file(missing)).rfind(missing + ": ", 0), 0u) << error_of(read_file(missing));
  text_file("junk.png", "not an image");
  // Reading does not look at the content, so the junk loads and only the import refuses it.
  auto bytes = read_file(at("junk.png"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(error_of(import(Session(), "junk.png", *bytes)).rfind("junk.png: ", 0), 0u);
}

TEST_F(FileRoutines, EncodeFailureWritesNothingAndWritesFollowThePolicy) {
  doc::Document d("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8);
  EXPECT_FALSE(save_doc(d, at("out.unknownformat"), SaveOpts{}));
  EXPECT_FALSE(std::filesystem::exists(at("out.unknownformat")));
  // A confined session writes only where its policy allows, also through a link.
  const std::filesystem::path allowed = dir / "allowed";
  std::filesystem::create_directories(allowed);
  auto policy = std::make_shared<const file_access::PolicyFn>(
      [allowed](const std::filesystem::path& p, file_access::Access) -> std::expected<void, std::string> {
        if (p.string().starts_with(allowed.string())) return {};
        return std::unexpected(std::string("outside the allowed folders"));
      });
  // The link's own path passes the policy but its target does not, so the check has to follow the
  // link. The target does not exist yet, and the last line makes sure no save created it.
  std::filesystem::create_symlink(dir / "outside.png", allowed / "link.png");
  file_access::Scope scope(policy);
  EXPECT_TRUE(save_doc(d, (allowed / "in.png").string(), SaveOpts{}));
  EXPECT_NE(error_of(save_doc(d, at("out.png"), SaveOpts{})).find("is not allowed"), std::string::npos);
  EXPECT_NE(error_of(save_doc(d, (allowed / "link.png").string(), SaveOpts{})).find("is not allowed"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "outside.png"));
}

}  // namespace
}  // namespace ostrel::engine

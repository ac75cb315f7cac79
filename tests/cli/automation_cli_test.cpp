// convert, info, run and serve run as users run them: as processes, on sample files, through their
// streams, exit codes and the files they leave.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "on_cpus.hpp"
#include "ostrel/automation/bridge.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/io/output_format.hpp"

namespace {

using namespace ostrel::cli_test;

namespace fs = std::filesystem;
using ostrel::base::json::Value;

const std::string TESTDATA = OSTREL_TESTDATA;
const std::string PNG = TESTDATA + "/png/alphagamma.png";
const std::string TOKEN(64, 'c');

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-cli-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  return out;
}

std::string error(std::string_view text, std::string_view id = "null") {
  return R"({"error":")" + std::string(text) + R"(","id":)" + std::string(id) + R"(,"ok":false})";
}

TEST(Convert, MessagesAndExitCodes) {
  Folder dir;
  const std::string out = dir / "out.jpg";
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {{"convert", PNG}, "error: convert needs <in> <out>\n"},
      {{"convert", PNG, out, "--quality", "101", "--tga-bits", "16"},
       "error: bad --quality `101`: expected a whole number from 1 to 100\n"},
      {{"convert", PNG, out, "--quality", "5.0"}, "error: bad --quality `5.0`: expected a whole number from 1 to 100\n"},
      {{"convert", PNG, out, "--quality=", "--quality", "-5"},
       "warning: --quality given twice: only the last value `-5` counts\n"
       "error: bad --quality `-5`: expected a whole number from 1 to 100\n"},
      {{"convert", PNG, out, "--tga-bits", "16", "--dpx-bits", "9"}, "error: bad --tga-bits `16`: expected 24 or 32\n"},
      {{"convert", PNG, out, "--dpx-bits", "9"}, "error: bad --dpx-bits `9`: expected 8, 10, 12 or 16\n"},
      {{"convert", PNG, out, "--dpx-bits", "9", "--jpeg-subsampling", "422"},
       "error: bad --dpx-bits `9`: expected 8, 10, 12 or 16\n"},
      {{"convert", PNG, out, "--jpeg-subsampling", "4:4:4"},
       "error: bad --jpeg-subsampling `4:4:4`: expected 420 or 444\n"},
      {{"convert", PNG, out, "--jpeg-subsampling="}, "error: bad --jpeg-subsampling ``: expected 420 or 444\n"},
      {{"convert", dir / "missing.png", out}, "error: I/O: " + (dir / "missing.png") + ": No such file or directory\n"},
      // A target that takes its format from the input: the missing input is what is wrong.
      {{"convert", dir / "missing.jpg", "-"}, "error: I/O: " + (dir / "missing.jpg") + ": No such file or directory\n"},
      {{"convert", dir / "missing.jpg", dir / "notes"},
       "error: I/O: " + (dir / "missing.jpg") + ": No such file or directory\n"},
      // A name without an extension is written as its input is, which an SVG (read, never written)
      // cannot tell.
      {{"convert", sample("svg/fill_rule_evenodd.svg"), dir / "notes"},
       "error: cannot tell the format of `" + (dir / "notes") + "`; pass a format\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.words);
    EXPECT_EQ(o.code, 1) << c.words[1];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir / "notes"));
  const Outcome as_input = run({"convert", PNG, dir / "notes"});
  EXPECT_EQ(as_input.code, 0) << as_input.err;
  std::ifstream png(dir / "notes", std::ios::binary);
  EXPECT_EQ(png.get(), 0x89);
}

// A refused value is repeated by its first 256 bytes, however long the argument.
TEST(Convert, RefusedFlagValuesAreRepeatedByTheirFirstBytes) {
  Folder dir;
  const std::string long_value(120000, 'q');
  for (const char* flag : {"--quality", "--tga-bits", "--dpx-bits", "--jpeg-subsampling"}) {
    SCOPED_TRACE(flag);
    const Outcome o = run({"convert", PNG, dir / "out.jpg", flag, long_value});
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err.starts_with(std::string("error: bad ") + flag + " `" + std::string(256, 'q') + "\u2026`: expected "))
        << o.err.substr(0, 300);
    EXPECT_LT(o.err.size(), 400u);
  }
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

// An output flag the output's writer does not read, and a flag whose earlier values are not read,
// are said; the file is written all the same.
TEST(Convert, FlagsThatAreNotReadAreSaid) {
  Folder dir;
  struct Case {
    std::vector<std::string> words;  // after the input
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {{dir / "a.png", "--quality", "50", "--jpeg-subsampling", "444"},
       {"--quality does not apply to PNG output; it is ignored",
        "--jpeg-subsampling does not apply to PNG output; it is ignored"}},
      {{dir / "a.jpg", "--quality", "50", "--jpeg-subsampling", "444"}, {}},
      {{dir / "a.webp", "--quality", "50"}, {}},
      {{dir / "a.avif", "--quality", "50"}, {}},
      {{dir / "a.tga", "--tga-bits", "24", "--dpx-bits", "10", "--tiff-layers"},
       {"--dpx-bits does not apply to TGA output; it is ignored",
        "--tiff-layers does not apply to TGA output; it is ignored"}},
      {{dir / "a.dpx", "--dpx-bits", "10"}, {}},
      {{dir / "a.tif", "--tiff-layers", "--quality", "80"}, {"--quality does not apply to TIFF output; it is ignored"}},
      {{dir / "a.dat", "--format", "png", "--tga-bits", "32"}, {"--tga-bits does not apply to PNG output; it is ignored"}},
      {{dir / "b.psd", "--quality", "80"}, {"--quality does not apply to psd output; it is ignored"}},
      {{dir / "b.jpg", "--quality", "50", "--quality", "70", "--quality", "80"},
       {"--quality given 3 times: only the last value `80` counts"}},
      {{dir / "c.jpg", "--quality", "50", "--jpeg-subsampling", "420", "--quality", "70", "--jpeg-subsampling", "444"},
       {"--quality given twice: only the last value `70` counts",
        "--jpeg-subsampling given twice: only the last value `444` counts"}},
      // A switch given again changes nothing, and --link-root takes every folder it is given.
      {{dir / "c.tif", "--tiff-layers", "--tiff-layers", "--link-root", "/tmp", "--link-root", "/"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"convert", PNG};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(c.words.front());
    const Outcome o = run(words);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(fs::exists(c.words.front()));
    std::vector<std::string> said;
    for (const std::string& line : lines(o.err)) {
      if (line.find("apply") != std::string::npos || line.find("given") != std::string::npos)
        said.push_back(line.substr(std::string("warning: ").size()));
    }
    EXPECT_EQ(said, c.warnings) << o.err;
  }
  // run says the same of its --out, and that nothing is written without one.
  const Outcome with_out = run({"run", PNG, "--cmd", "layer.list", "--out", dir / "r.png", "--quality", "50"});
  ASSERT_EQ(with_out.code, 0) << with_out.err;
  EXPECT_NE(with_out.err.find("warning: --quality does not apply to PNG output; it is ignored\n"), std::string::npos)
      << with_out.err;
  const Outcome without = run({"run", PNG, "--cmd", "layer.list", "--cmd", "layer.list", "--tga-bits", "24"});
  ASSERT_EQ(without.code, 0) << without.err;
  EXPECT_EQ(without.err, "warning: --tga-bits does not apply: nothing is written without --out; it is ignored\n");
}

TEST(Convert, SampleFilesBetweenFormats) {
  Folder dir;
  const Outcome to_jpeg = run({"convert", PNG, dir / "a.jpg", "--quality", "+75"});
  EXPECT_EQ(to_jpeg.code, 0) << to_jpeg.err;
  EXPECT_EQ(to_jpeg.out, "");
  for (const std::string& line : lines(to_jpeg.err)) EXPECT_TRUE(line.starts_with("warning: ")) << line;
  std::ifstream jpeg(dir / "a.jpg", std::ios::binary);
  EXPECT_EQ(jpeg.get(), 0xFF);
  EXPECT_EQ(jpeg.get(), 0xD8);

  // --format wins over the extension; the native bundle keeps the document whole.
  EXPECT_EQ(run({"convert", PNG, dir / "a.dat", "--format", ".PNG"}).code, 0);
  std::ifstream png(dir / "a.dat", std::ios::binary);
  EXPECT_EQ(png.get(), 0x89);
  EXPECT_EQ(run({"convert", dir / "a.dat", dir / "b.ostrel"}).err, "");
  const Outcome info = run({"info", dir / "b.ostrel", "--compact"});
  ASSERT_EQ(info.code, 0) << info.err;
  const Value doc = ostrel::base::json::parse(info.out).value();
  EXPECT_EQ(doc["name"], "b.ostrel");

  // Photoshop files: the extension picks the variant (version 1 PSD, version 2 PSB).
  for (const auto& [name, version] : {std::pair{"a.psd", 1}, std::pair{"a.PSB", 2}}) {
    const Outcome to_psd = run({"convert", PNG, dir / name});
    EXPECT_EQ(to_psd.code, 0) << to_psd.err;
    std::ifstream psd(dir / name, std::ios::binary);
    char head[6] = {};
    psd.read(head, 6);
    EXPECT_EQ(std::string(head, 4), "8BPS");
    EXPECT_EQ(head[5], version);
  }

  // A hostile file is refused with its reason and leaves nothing behind.
  const Outcome bomb = run({"convert", sample("png/bad_bomb.png"), dir / "bomb.png"});
  EXPECT_EQ(bomb.code, 1);
  EXPECT_TRUE(bomb.err.starts_with("error: ")) << bomb.err;
  EXPECT_FALSE(fs::exists(dir / "bomb.png"));
}

// AVIF in and out: lossless without --quality, lossy with it (and said so), 16-bit documents kept
// deep; what cannot be read is refused naming the case, and leaves no file.
TEST(Convert, AvifInAndOut) {
  Folder dir;
  const Outcome deep = run({"convert", sample("png/monkey16.png"), dir / "deep.avif"});
  ASSERT_EQ(deep.code, 0) << deep.err;
  EXPECT_EQ(deep.err.find("lossy"), std::string::npos) << deep.err;
  const Outcome info = run({"info", dir / "deep.avif", "--compact"});
  ASSERT_EQ(info.code, 0) << info.err;
  const Value doc = ostrel::base::json::parse(info.out).value();
  EXPECT_EQ(doc["width"], 149);
  EXPECT_EQ(doc["depth"], 16);

  const Outcome lossless = run({"convert", sample("jpeg/iptc.jpg"), dir / "photo.avif"});
  const Outcome lossy = run({"convert", sample("jpeg/iptc.jpg"), dir / "photo50.avif", "--quality", "50"});
  ASSERT_EQ(lossless.code, 0) << lossless.err;
  ASSERT_EQ(lossy.code, 0) << lossy.err;
  EXPECT_NE(lossy.err.find("warning: lossy compression\n"), std::string::npos) << lossy.err;
  EXPECT_LT(fs::file_size(dir / "photo50.avif") * 4, fs::file_size(dir / "photo.avif"));

  struct Case {
    const char* file;
    const char* says;
  };
  for (const Case c : {Case{"avif/star.avifs", "this file holds an image sequence; only AVIF still images can be opened"},
                       Case{"avif/simple_osm_tile_alpha.avif", "this file is a low-overhead AVIF"}}) {
    const Outcome refused = run({"convert", sample(c.file), dir / "refused.png"});
    EXPECT_EQ(refused.code, 1) << c.file;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "refused.png"));
  }
}

// Photoshop files open as layered documents for info, convert and run; a damaged one is refused.
TEST(Convert, PhotoshopFilesOpenWithTheirLayers) {
  Folder dir;
  const std::string group = sample("psd/group.psd");
  const Outcome info = run({"info", group, "--compact"});
  ASSERT_EQ(info.code, 0) << info.err;
  const Value doc = ostrel::base::json::parse(info.out).value();
  EXPECT_GE(doc["layers"].size(), 1u);
  const Outcome png = run({"convert", sample("psb/1layer.psb"), dir / "a.png"});
  EXPECT_EQ(png.code, 0) << png.err;
  EXPECT_TRUE(fs::exists(dir / "a.png"));
  const Outcome flat = run({"run", sample("tiff/layered/photoshop-adobe-deflate.tif"), "--out", dir / "b.ostrel"});
  EXPECT_EQ(flat.code, 0) << flat.err;
  const Outcome bad = run({"convert", sample("psd/bad_bomb_30000.psd"), dir / "c.png"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.err.starts_with("error: PSD: ")) << bad.err;
  EXPECT_FALSE(fs::exists(dir / "c.png"));
}

// A file whose image data breaks half-way fails as its import fails, whether it streams to the
// target (convert) or opens as a document first (run), and leaves the target as it was.
TEST(Convert, ASourceBrokenHalfWayLeavesNoFile) {
  Folder dir;
  const std::string broken = sample("png/bad_broken_data_stream.png");
  {
    std::ofstream(dir / "keep.jpg") << "the old file";
  }
  const Outcome opened = run({"run", broken, "--out", dir / "run.jpg"});
  EXPECT_EQ(opened.code, 1);
  for (const std::string target : {"keep.jpg", "new.png", "new.tif"}) {
    const Outcome o = run({"convert", broken, dir / target});
    EXPECT_EQ(o.code, 1) << target;
    EXPECT_EQ(o.err, opened.err) << target;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.jpg"});
  std::ifstream kept(dir / "keep.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the old file");
}

// An output ending in a separator is a folder bundle, whatever its name says; an output whose format
// nothing writes is named whole in the refusal.
TEST(Convert, OutputsThatNameAFolderOrNoFormat) {
  Folder dir;
  for (const std::string name : {"plain/", "shot.png/", "b.ostrel/"}) {
    const Outcome o = run({"convert", PNG, dir / name});
    ASSERT_EQ(o.code, 0) << name << ": " << o.err;
    EXPECT_TRUE(fs::is_regular_file(fs::path(dir / name) / "manifest.json")) << name;
    const Outcome info = run({"info", dir / name, "--compact"});
    ASSERT_EQ(info.code, 0) << name << ": " << info.err;
  }
  const Outcome made = run({"run", "--new", R"({"width":16,"height":8})", "--out", dir / "made/"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "made" / "manifest.json"));

  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"convert", PNG, dir / "x.xyz"},
        std::vector<std::string>{"run", "--new", R"({"width":16,"height":8})", "--out", dir / "x.xyz"}}) {
    const Outcome o = run(words);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "error: unknown file format: " + (dir / "x.xyz") + "; the formats that can be written are " +
                         ostrel::io::writable_formats() + "\n");
  }
  EXPECT_FALSE(fs::exists(dir / "x.xyz"));
}

TEST(Info, DescribesTheFileAsTyped) {
  EXPECT_EQ(run({"info", "a", "b"}).err, "error: info needs <file>\n");
  const Outcome compact = run({"info", "alphagamma.png", "--compact"}, {}, sample("png"));
  ASSERT_EQ(compact.code, 0) << compact.err;
  ASSERT_EQ(lines(compact.out).size(), 1u);
  const Value doc = ostrel::base::json::parse(compact.out).value();
  EXPECT_EQ(doc["file"], "alphagamma.png");
  EXPECT_TRUE(doc["warnings"].is_array());
  for (const char* gone : {"history", "canUndo", "canRedo", "revision"}) EXPECT_FALSE(doc.contains(gone)) << gone;
  const Outcome pretty = run({"info", PNG});
  EXPECT_EQ(ostrel::base::json::parse(pretty.out).value()["width"], doc["width"]);
  EXPECT_TRUE(pretty.out.starts_with("{\n  \""));
}

TEST(Run, MessagesAndExitCodes) {
  Folder dir;
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const std::string created = R"({"width":16,"height":16})";
  const Case cases[] = {
      {{"run", "--cmd", "--help"}, "error: run needs exactly one of <file> or --new <json>\n"},
      {{"run", PNG, "--new", created, "--cmd", "x"}, "error: run needs exactly one of <file> or --new <json>\n"},
      {{"run", PNG, PNG, "--cmd", "x"}, "error: run needs exactly one of <file> or --new <json>\n"},
      {{"run", "--new", "{", "--cmd", "x"}, "error: bad --new JSON: EOF while parsing an object at line 1 column 1\n"},
      {{"run", "--new", created}, "error: run needs at least one --cmd (or --out)\n"},
      {{"run", "--new", created, "--params", "{}", "--cmd", "x"}, "error: --params must follow a --cmd\n"},
      {{"run", "--new", created, "--cmd", "a", "--params", "nope"},
       "error: bad --params JSON for `a`: expected ident at line 1 column 2\n"},
      {{"run", "--new", created, "--cmd", "no.such"}, "error: `no.such`: unknown command `no.such`\n"},
      {{"run", "--new", created, "--cmd", "autoContrast"},
       "error: `autoContrast`: unknown command `autoContrast`; did you mean `image.autoContrast`?\n"},
      {{"run", "--new", created, "--cmd", "image.autoContrst"},
       "error: `image.autoContrst`: unknown command `image.autoContrst`; did you mean "
       "`image.autoContrast`?\n"},
      {{"run", "--new", R"({"width":0})", "--cmd", "x"}, ""},
      // A long id is named by its first 256 bytes, once for the step and once by the refusal.
      {{"run", "--new", created, "--cmd", std::string(131000, 'x')},
       "error: `" + std::string(256, 'x') + "\u2026`: unknown command `" + std::string(256, 'x') + "\u2026`\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.words);
    EXPECT_EQ(o.code, 1);
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    } else {
      EXPECT_TRUE(o.err.starts_with("error: --new: ")) << o.err;
    }
  }
}

// A path longer than any file name is named by its first 256 bytes; a real path, however long, whole.
TEST(Run, LongPathsAreEchoedWithinBounds) {
  Folder dir;
  const std::string long_name = std::string(130000, 'p') + ".png";
  const std::string cut = std::string(256, 'p') + "\u2026";
  const std::vector<std::string> calls[] = {
      {"convert", long_name, dir / "o.png"},
      {"convert", PNG, long_name},
      {"info", long_name},
      {"run", "--new", R"({"width":4,"height":4})", "--out", long_name},
  };
  for (const auto& words : calls) {
    const Outcome o = run(words);
    EXPECT_EQ(o.code, 1) << words[0];
    EXPECT_NE(o.err.find(cut + ": "), std::string::npos) << o.err.substr(0, 400);
    EXPECT_LT(o.err.size(), 1000u) << words[0];
  }
  // Under the bound the name stays whole, so the user sees which file it was.
  const std::string real = dir / (std::string(3000, 'q') + ".png");
  const Outcome whole = run({"info", real});
  EXPECT_EQ(whole.code, 1);
  EXPECT_NE(whole.err.find(real), std::string::npos);
}

TEST(Run, CommandsInOrderThenSave) {
  Folder dir;
  const Outcome o = run({"run", "--new", R"({"width":64,"height":32})", "--cmd", "layer.new.layer", "--params", "{}",
                         "--params", R"({"name":"Top"})", "--cmd", "layer.new.layer", "--out", dir / "x.png", "--out",
                         dir / "x.ostrel"});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto results = lines(o.out);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].starts_with(R"({"command":"layer.new.layer","result":)")) << results[0];
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  ASSERT_TRUE(fs::exists(dir / "x.ostrel"));
  const Value doc = ostrel::base::json::parse(run({"info", dir / "x.ostrel", "--compact"}).out).value();
  EXPECT_EQ(doc["layers"].size(), 3u);
  EXPECT_EQ(doc["layers"][1]["name"], "Top");

  // A failing step keeps the lines before it and saves nothing.
  const Outcome failing = run({"run", PNG, "--cmd", "layer.new.layer", "--cmd", "no.such", "--out", dir / "y.png"});
  EXPECT_EQ(failing.code, 1);
  EXPECT_EQ(lines(failing.out).size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "y.png"));

  // A file and --out only: opened and written, nothing on standard output.
  const Outcome copy = run({"run", PNG, "--out", dir / "z.png"});
  EXPECT_EQ(copy.code, 0) << copy.err;
  EXPECT_EQ(copy.out, "");
  EXPECT_TRUE(fs::exists(dir / "z.png"));
}

// A bundle and --out only is read band by band as convert reads it: the file and the warnings are
// those of the session's road, which opens the bundle whole. Two layers, so that every road says
// it flattened them.
TEST(Run, BundleToAFlatFileWithoutCommands) {
  Folder dir;
  ASSERT_EQ(run({"run", sample("jpeg/bad_exif.jpg"), "--cmd", "layer.new.layer", "--out", dir / "photo.ostrel"}).code,
            0);
  for (const std::string target : {"out.png", "out.jpg", "out.tif"}) {
    const Outcome banded = run({"run", dir / "photo.ostrel", "--out", dir / ("band-" + target)});
    const Outcome converted = run({"convert", dir / "photo.ostrel", dir / ("convert-" + target)});
    const Outcome whole =
        run({"run", dir / "photo.ostrel", "--cmd", "select.all", "--out", dir / ("whole-" + target)});
    ASSERT_EQ(banded.code, 0) << banded.err;
    ASSERT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(banded.err, whole.err) << target;
    EXPECT_EQ(converted.err, whole.err) << target;
    std::ifstream a(dir / ("band-" + target), std::ios::binary), b(dir / ("whole-" + target), std::ios::binary),
        c(dir / ("convert-" + target), std::ios::binary);
    const std::string band_bytes(std::istreambuf_iterator<char>(a), {});
    EXPECT_TRUE(band_bytes == std::string(std::istreambuf_iterator<char>(b), {})) << target;
    EXPECT_TRUE(band_bytes == std::string(std::istreambuf_iterator<char>(c), {})) << target;
  }
}

// A flat file and --out only goes band by band as convert takes it: the file, the lines and the
// warnings are those of the session's road (which a command makes it take), and a file that breaks
// half-way is refused as the session refuses it, leaving nothing.
TEST(Run, FlatFileToAFlatFileWithoutCommands) {
  Folder dir;
  const std::vector<std::string> sources = {sample("jpeg/bad_exif.jpg"), PNG, sample("png/monkey16.png"),
                                            sample("png/icc_profile.png")};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    for (const std::string target : {"out.ppm", "out.png", "out.jpg", "out.tif"}) {
      SCOPED_TRACE(sources[i] + " " + target);
      const std::string name = std::to_string(i) + target;
      const Outcome banded = run({"run", sources[i], "--out", dir / ("band-" + name)});
      const Outcome whole = run({"run", sources[i], "--cmd", "select.all", "--out", dir / ("whole-" + name)});
      ASSERT_EQ(whole.code, 0) << whole.err;
      ASSERT_EQ(banded.code, 0) << banded.err;
      EXPECT_EQ(banded.out, "");
      EXPECT_EQ(banded.err, whole.err);
      std::ifstream a(dir / ("band-" + name), std::ios::binary), b(dir / ("whole-" + name), std::ios::binary);
      const std::string band_bytes(std::istreambuf_iterator<char>(a), {});
      EXPECT_FALSE(band_bytes.empty());
      EXPECT_TRUE(band_bytes == std::string(std::istreambuf_iterator<char>(b), {}));
    }
  }
  const std::string broken = sample("png/bad_broken_data_stream.png");
  for (const std::string target : {"no.ppm", "no.png"}) {
    const Outcome refused = run({"run", broken, "--out", dir / target});
    const Outcome refused_whole = run({"run", broken, "--cmd", "select.all", "--out", dir / target});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, refused_whole.err);
    EXPECT_FALSE(fs::exists(dir / target));
  }
}

// A run on the band road beside the same run kept on the session road by one more command: both
// succeed with the same warnings, the band road's one line is the session road's line `line` (the
// session road's file named as the band road's), and the two files hold the same bytes.
void expect_same_as_session_road(const Outcome& banded, const Outcome& whole, std::size_t line,
                                 const fs::path& band_file, const fs::path& whole_file) {
  ASSERT_EQ(banded.code, 0) << banded.err;
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_EQ(banded.err, whole.err);
  const std::vector<std::string> band_lines = lines(banded.out), whole_lines = lines(whole.out);
  ASSERT_EQ(band_lines.size(), 1u);
  ASSERT_EQ(whole_lines.size(), 2u);
  std::string expected = whole_lines[line];
  for (std::size_t at; (at = expected.find(whole_file.string())) != std::string::npos;)
    expected.replace(at, whole_file.string().size(), band_file.string());
  EXPECT_EQ(band_lines[0], expected);
  std::ifstream a(band_file, std::ios::binary), b(whole_file, std::ios::binary);
  const std::string band_bytes(std::istreambuf_iterator<char>(a), {});
  EXPECT_FALSE(band_bytes.empty());
  EXPECT_TRUE(band_bytes == std::string(std::istreambuf_iterator<char>(b), {}));
}

// One command on a flat file written out flat: the band road must give the same file, line and
// warnings as the session road, which a second command keeps it on.
void expect_band_road_as_session_road(const Folder& dir, const std::string& input, const char* command,
                                      const std::string& params, const std::string& target) {
  SCOPED_TRACE(input + " " + params + " " + target);
  const fs::path band = dir / ("band-" + target), whole = dir / ("whole-" + target);
  const Outcome banded = run({"run", input, "--cmd", command, "--params", params, "--out", band});
  const Outcome session =
      run({"run", input, "--cmd", command, "--params", params, "--cmd", "select.all", "--out", whole});
  expect_same_as_session_road(banded, session, 0, band, whole);
}

// Params the command refuses are refused as the session road refuses them, and nothing is written.
void expect_refused_as_session_road(const Folder& dir, const std::string& input, const char* command,
                                    const std::string& params) {
  SCOPED_TRACE(params);
  const Outcome refused = run({"run", input, "--cmd", command, "--params", params, "--out", dir / "no.png"});
  const Outcome refused_whole =
      run({"run", input, "--cmd", command, "--params", params, "--cmd", "select.all", "--out", dir / "no.png"});
  EXPECT_NE(refused.code, 0);
  EXPECT_EQ(refused.err, refused_whole.err);
  EXPECT_FALSE(fs::exists(dir / "no.png"));
}

TEST(Run, OneBlurOnAFlatFileGoesBandByBand) {
  // One Gaussian on a file without alpha written out flat goes through a band of rows at a time (the
  // exact kernel, and the box passes above σ 4, whose sums the bands carry on).
  Folder dir;
  const std::string photo = sample("jpeg/bad_exif.jpg");
  for (const std::string target : {"out.png", "out.ppm", "out.jpg"})
    for (const std::string params : {R"({"radius":1})", R"({"radius":3.5})", R"({"radius":20})"})
      expect_band_road_as_session_road(dir, photo, "filter.blur.gaussianBlur", params, target);
  expect_refused_as_session_road(dir, photo, "filter.blur.gaussianBlur", R"({"radius":-1})");
  // A flat file's layer has no mask to blur: the band road must not blur its pixels instead.
  expect_refused_as_session_road(dir, photo, "filter.blur.gaussianBlur", R"({"radius":2,"target":"mask"})");
}

TEST(Run, SaveForWebOfAFlatFileAloneGoesBandByBand) {
  // Save for Web's one JPEG or PNG-24 of a flat file, run alone, is made from the file's rows as
  // they are read, its colours converted to sRGB row by row where the file has a profile: the same
  // file, line and warnings as the session road, which a command before it keeps it on. Files that
  // open otherwise (alpha, 16 bits) and params that need the web copy made (a new size, an
  // interlaced PNG) take the session road alike.
  Folder dir;
  const std::string photo = dir / "photo.png", netpbm = dir / "photo.ppm";
  for (const std::string& made : {photo, netpbm})
    ASSERT_EQ(run({"convert", sample("jpeg/iptc.jpg"), made}).code, 0);
  // The photo in a matrix-shaper profile (Adobe RGB) and in one of lookup tables.
  const std::string adobe = dir / "adobe.png", tables = dir / "tables.png";
  for (const auto& [made, icc] :
       {std::pair{adobe, "icc/AdobeCompat-v2.icc"}, std::pair{tables, "icc/lcms_test5_rgb_v2.icc"}})
    ASSERT_EQ(run({"run", photo, "--cmd", "edit.convertToProfile", "--params",
                   R"({"profile":")" + sample(icc) + "\"}", "--out", made})
                  .code,
              0);
  const std::string inputs[] = {photo,
                                netpbm,
                                adobe,
                                tables,
                                sample("png/iptc_ztxt.png"),
                                sample("png/icc_profile.png"),
                                sample("png/monkey16.png")};
  const std::string settings[] = {
      R"("format":"jpeg","quality":90)",
      R"("format":"jpeg","quality":40,"progressive":true,"metadata":"all")",
      R"("format":"jpeg","quality":75,"convertToSrgb":false,"embedIcc":true,"metadata":"copyrightAndContact")",
      R"("format":"jpeg","optimized":false,"matte":"#ff8000","slices":"user")",
      R"("format":"jpeg","width":40)",
      R"("format":"png24")",
      R"("format":"png24","metadata":"all","convertToSrgb":false,"transparency":false)",
      R"("format":"png24","interlaced":true)",
  };
  int k = 0;
  for (const std::string& input : inputs)
    for (const std::string& set : settings) {
      SCOPED_TRACE(input + " " + set);
      const std::string extension = set.find("png24") != std::string::npos ? ".png" : ".jpg";
      const fs::path band = dir / ("band-" + std::to_string(k) + extension);
      const fs::path whole = dir / ("whole-" + std::to_string(k) + extension);
      ++k;
      const auto params = [&](const fs::path& path) {
        return "{" + set + R"(,"path":")" + path.string() + "\"}";
      };
      const Outcome banded =
          run({"run", input, "--cmd", "file.export.saveForWebLegacy", "--params", params(band)});
      const Outcome session = run({"run", input, "--cmd", "layer.list", "--cmd",
                                   "file.export.saveForWebLegacy", "--params", params(whole)});
      expect_same_as_session_road(banded, session, 1, band, whole);
    }
  // A failure is the session road's, in its words, and leaves nothing.
  const std::string missing = dir / "photo.png/web.jpg";
  const std::string params = R"({"format":"jpeg","path":")" + missing + "\"}";
  const Outcome refused = run({"run", photo, "--cmd", "file.export.saveForWebLegacy", "--params", params});
  const Outcome refused_whole =
      run({"run", photo, "--cmd", "layer.list", "--cmd", "file.export.saveForWebLegacy", "--params", params});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, refused_whole.err);
  EXPECT_TRUE(fs::is_regular_file(photo));
}

TEST(Run, DistortionsOfAFlatFileGoBandByBand) {
  // Each distortion on a file without alpha written out flat reads the rows its geometry reaches a
  // band at a time, with the session road's file and line, on one worker and on eight: a photo of
  // several bands to PPM and TIFF (twirls that reach the border, none at all, and distortions that
  // read the whole picture), and gray, 16-bit and CMYK pictures.
  struct Case {
    const char* input;
    const char* command;
    const char* params;
    const char* target;
  };
  const Case cases[] = {
      {"/jpeg/orientation/Landscape_1.jpg", "filter.distort.twirl", R"({"angle":120})", "out.ppm"},
      {"/jpeg/orientation/Landscape_1.jpg", "filter.distort.twirl", R"({"angle":-999})", "out.tif"},
      {"/jpeg/orientation/Landscape_1.jpg", "filter.distort.twirl", R"({"angle":0})", "out.ppm"},
      {"/jpeg/orientation/Landscape_1.jpg", "filter.distort.pinch", R"({"amount":-100})", "out.ppm"},
      {"/jpeg/orientation/Landscape_1.jpg", "filter.distort.wave",
       R"({"generators":5,"undefinedAreas":"wrap"})", "out.ppm"},
      {"/jpeg/orientation/Landscape_1.jpg", "filter.distort.polarCoordinates", R"({"mode":"polarToRectangular"})",
       "out.ppm"},
      {"/jpeg/bad_exif.jpg", "filter.distort.twirl", "{}", "out.png"},
      {"/jpeg/bad_exif.jpg", "filter.distort.spherize", R"({"amount":-100,"mode":"verticalOnly"})", "out.jpg"},
      {"/jpeg/bad_exif.jpg", "filter.distort.ripple", R"({"amount":999,"size":"large"})", "out.ppm"},
      {"/png/monkey16.png", "filter.distort.spherize", R"({"amount":80})", "out.png"},
      {"/pnm/hopper_16bit.pgm", "filter.distort.wave", R"({"undefinedAreas":"repeat","seed":7})", "out.tif"},
      {"/jpeg/cmyk-1.jpg", "filter.distort.twirl", R"({"angle":400})", "out.tif"},
      {"/jpeg/orientation/Landscape_1.jpg", "filter.distort.zigZag", R"({"amount":80,"ridges":2})", "out.ppm"},
      {"/png/monkey16.png", "filter.distort.shear", R"({"amount":60})", "out.png"},
  };
  Folder dir;
  for (const int cpus : {1, 8}) {
    SCOPED_TRACE(cpus);
    const OnCpus on(cpus);
    for (const Case& c : cases)
      expect_band_road_as_session_road(dir, sample(c.input), c.command, c.params, c.target);
  }
  expect_refused_as_session_road(dir, sample("/jpeg/bad_exif.jpg"), "filter.distort.twirl", R"({"angle":"x"})");
}

TEST(Run, ACanvasTurnOfAFlatFileGoesBandByBand) {
  struct Case {
    const char* input;
    const char* params;
  };
  const Case cases[] = {
      {"/jpeg/bad_exif.jpg", R"({"angle":15})"},
      {"/jpeg/bad_exif.jpg", R"({"angle":-33.3})"},
      {"/jpeg/bad_exif.jpg", R"({"angle":90})"},
      {"/jpeg/bad_exif.jpg", R"({"angle":180})"},
      {"/jpeg/bad_exif.jpg", R"({"angle":1,"interpolation":"bilinear"})"},
      {"/png/monkey16.png", R"({"angle":15})"},
      {"/pnm/minisblack-1c-8b.pgm", R"({"angle":30,"direction":"ccw"})"},
      {"/pnm/hopper_16bit.pgm", R"({"angle":-15})"},
  };
  Folder dir;
  for (const Case& c : cases)
    for (const std::string target : {"out.ppm", "out.png", "out.tif"})
      expect_band_road_as_session_road(dir, sample(c.input), "image.rotation.arbitrary", c.params, target);
  const std::string photo = sample("jpeg/bad_exif.jpg");
  for (const char* params : {R"({"angle":4000})", R"({"angle":20,"direction":"up"})"})
    expect_refused_as_session_road(dir, photo, "image.rotation.arbitrary", params);
}

TEST(Run, ImageSizeOnAFlatFileGoesBandByBand) {
  Folder dir;
  struct Case {
    std::string source, target, params;
  };
  const std::string photo = sample("jpeg/bad_exif.jpg");
  const Case cases[] = {
      {photo, "out.png", R"({"percent":50})"},
      {photo, "out.ppm", R"({"percent":200})"},
      {photo, "out.tif", R"({"width":101,"height":77})"},
      {photo, "out.png", R"({"width":333,"resolution":300})"},
      {photo, "out.ppm", R"({"percent":37,"resample":"nearest"})"},
      {photo, "out.tif", R"({"height":211,"resample":"bilinear"})"},
      {photo, "out.png", R"({"percent":140,"resample":"lanczos"})"},
      {photo, "out.ppm", R"({"width":90,"height":260,"resample":"bicubicAutomatic"})"},
      {photo, "out.png", R"({"percent":20,"resample":"automatic"})"},
      {photo, "out.tif", R"({"resolution":150,"keepPrintSize":true})"},
      {photo, "out.png", R"({"resolution":200,"resample":"none"})"},
      {photo, "out.jpg", R"({"percent":75,"resample":"bicubicSharper"})"},
      {sample("png/monkey16.png"), "out.png", R"({"percent":50})"},
      {sample("png/monkey16.png"), "out.tif", R"({"percent":175,"resample":"bicubicSmoother"})"},
      {sample("tiff/16bit.MM.deflate.tif"), "out.tif", R"({"width":45,"height":31})"},
      {sample("jpeg/cmyk-1.jpg"), "out.tif", R"({"percent":60})"},
      {sample("jpeg/photoshop-200dpi.jpg"), "out.png", R"({"percent":80,"resolution":72})"},
  };
  for (const Case& c : cases) expect_band_road_as_session_road(dir, c.source, "image.imageSize", c.params, c.target);
  expect_refused_as_session_road(dir, photo, "image.imageSize", R"({"percent":-1})");
}

TEST(Run, PointAdjustmentsOnAFlatFileGoBandByBand) {
  // Each adjustment that makes a pixel from that pixel alone takes the band road from a flat file
  // to a flat file, with the session road's bytes: 8- and 16-bit, colour and grey, JPEG, PNG, TIFF
  // and PNM, pictures of more than one band. CMYK goes that road for the kinds that work on the
  // stored inks, and the session's otherwise, with the same file either way.
  struct Command {
    const char* id;
    const char* params;
  };
  const Command commands[] = {
      {"image.adjustments.invert", "{}"},
      {"image.adjustments.levels", R"({"inBlack":20,"inWhite":230,"gamma":1.3,"outBlack":5})"},
      {"image.adjustments.hueSaturation", R"({"hue":30,"saturation":25,"lightness":-10})"},
      {"image.adjustments.hueSaturation", R"({"colorize":true,"hue":200,"saturation":40})"},
      {"image.adjustments.threshold", R"({"level":100})"},
      {"image.adjustments.posterize", R"({"levels":5})"},
      {"image.adjustments.channelMixer", R"({"red":[80,30,-10,0],"blue":[10,10,90,5]})"},
      {"image.adjustments.channelMixer", R"({"monochrome":true})"},
      {"image.adjustments.curves", R"({"points":[[0,10],[128,150],[255,240]]})"},
      {"image.adjustments.brightnessContrast", R"({"brightness":20,"contrast":15})"},
      {"image.adjustments.exposure", R"({"exposure":0.7,"gamma":1.2})"},
      {"image.adjustments.vibrance", R"({"vibrance":40,"saturation":-10})"},
      {"image.adjustments.colorBalance", R"({"midtones":[20,-10,5]})"},
      {"image.adjustments.blackWhite", "{}"},
      {"image.adjustments.photoFilter", R"({"density":40})"},
      {"image.adjustments.gradientMap", "{}"},
      {"image.adjustments.selectiveColor", R"({"reds":[10,-20,5,0]})"},
      {"image.adjustments.desaturate", "{}"},
  };
  struct File {
    const char* input;
    const char* target;
  };
  const File files[] = {
      {"/jpeg/rgb_components.jpg", "out.png"},
      {"/tiff/libtiffpic/quad-lzw.tif", "out.tif"},
      {"/png/pngsuite/basn2c08.png", "out.png"},
      {"/png/monkey16.png", "out.tif"},
      {"/tiff/depth/flower-rgb-contig-16.tif", "out.tif"},
      {"/jpeg/bad_exif.jpg", "out.jpg"},
      {"/pnm/hopper_16bit.pgm", "out.png"},
      {"/jpeg/cmyk-2.jpg", "out.tif"},
      {"/tiff/seq-4c-16b-cmyk.tiff", "out.tif"},
  };
  Folder dir;
  for (const File& file : files)
    for (const Command& command : commands)
      expect_band_road_as_session_road(dir, TESTDATA + file.input, command.id, command.params, file.target);
  const std::string photo = TESTDATA + "/jpeg/rgb_components.jpg";
  expect_refused_as_session_road(dir, photo, "image.adjustments.levels", R"({"gamma":"x"})");
  expect_refused_as_session_road(dir, photo, "image.adjustments.posterize", R"({"levels":"many"})");
}

// ---- serve on standard streams ----

class ServeStdio : public ::testing::Test {
 protected:
  ServeStdio() {
    fs::create_directories(root.path() / "in/sub");
    fs::create_directories(root.path() / "out");
    fs::copy_file(PNG, root.path() / "in/a.png");
    fs::create_symlink(PNG, root.path() / "in/link.png");
    fs::create_symlink("/etc", root.path() / "in/etc");
    ::mkfifo((root / "in/fifo.png").c_str(), 0600);
  }
  Outcome serve(const std::string& input) {
    return run({"serve", "--automation-read-root", root / "in", "--automation-write-root", root / "out"}, input);
  }
  Folder root;
};

TEST_F(ServeStdio, PathsLongerThanAnyFileNameAreRefusedAndEchoedWithinBounds) {
  const std::string long_path = std::string(900000, 'a') + ".png";  // within a request line's bound
  const std::string methods[] = {"doc.open", "doc.save", "doc.render"};
  std::string input = R"({"id":0,"method":"doc.new","params":{"width":4,"height":4}})" "\n";
  int id = 1;
  for (const std::string& m : methods)
    input += Value{{"id", id++}, {"method", m}, {"params", {{"path", long_path}}}}.dump() + "\n";
  const Outcome o = serve(input);
  const auto replies = lines(o.out);
  ASSERT_EQ(replies.size(), 4u) << o.out.substr(0, 400);
  for (std::size_t k = 1; k < replies.size(); ++k)
    EXPECT_EQ(replies[k], error("automation path rejected: paths of 4096 bytes or more are not allowed: `" +
                                    std::string(256, 'a') + "\u2026`",
                                std::to_string(k)));
}

TEST_F(ServeStdio, SurvivesEverythingAClientSends) {
  std::string input;
  input += "{\n";                                             // malformed JSON
  input += R"({"id":1,"method":"doc.open","params":{"path":"a.png"}})" "\n";
  input += std::string(3'000'000, 'x') + "\n";                // over 1 MiB
  input += "\xFF\xFE{}\n";                                    // not UTF-8
  input += "   \n\n";                                         // blank: no reply
  input += R"({"id":2,"method":"doc.open","params":{"path":"../a.png"}})" "\n";
  input += R"({"id":3,"method":"doc.open","params":{"path":"/etc/passwd"}})" "\n";
  input += R"({"id":4,"method":"doc.open","params":{"path":"link.png"}})" "\n";
  input += R"({"id":5,"method":"doc.open","params":{"path":"etc/passwd"}})" "\n";
  input += R"({"id":6,"method":"doc.open","params":{"path":"fifo.png"}})" "\n";
  input += R"({"id":7,"method":"doc.save","params":{"path":"../../x.ostrel"}})" "\n";
  input += R"({"id":8,"method":"engine.execute","params":{"command":"file.saveACopy","params":{"path":"/tmp/x.png"}}})" "\n";
  std::string batch = R"({"id":9,"method":"batch","params":{"steps":[)";
  for (int i = 0; i < 257; ++i) batch += std::string(i ? "," : "") + R"({"method":"session.list"})";
  input += batch + "]}}\n";
  input += R"({"id":10,"method":"doc.save","params":{"path":"a.ostrel"}})" "\n";
  input += R"({"id":11,"method":"session.list"})";  // the last line has no line feed

  const Outcome o = serve(input);
  EXPECT_EQ(o.code, 0) << o.err;
  const auto replies = lines(o.out);
  ASSERT_EQ(replies.size(), 14u) << o.out;
  EXPECT_TRUE(replies[0].starts_with(R"({"error":"bad JSON: )")) << replies[0];
  EXPECT_TRUE(replies[1].starts_with(R"({"id":1,"ok":true,"result":{"height":)")) << replies[1];
  EXPECT_EQ(replies[2], error("request exceeds 1048576 bytes"));
  EXPECT_EQ(replies[3], error("request is not valid UTF-8"));
  const std::string rejected = "automation path rejected: ";
  EXPECT_EQ(replies[4], error(rejected + "parent traversal is not allowed: `../a.png`", "2"));
  EXPECT_EQ(replies[5], error(rejected + "absolute paths must be inside the automation root: `/etc/passwd`", "3"));
  EXPECT_EQ(replies[6], error(rejected + "symbolic links are not followed: `link.png`", "4"));
  EXPECT_EQ(replies[7], error(rejected + "symbolic links are not followed: `etc/passwd`", "5"));
  EXPECT_EQ(replies[8], error("automation read path is not a regular file: `fifo.png`", "6"));
  EXPECT_EQ(replies[9], error(rejected + "parent traversal is not allowed: `../../x.ostrel`", "7"));
  EXPECT_EQ(replies[10],
            error("automation command `file.saveACopy` uses ambient filesystem paths and is disabled; use "
                  "capability-scoped document methods",
                  "8"));
  EXPECT_EQ(replies[11], error("batch contains 257 steps; maximum is 256", "9"));
  EXPECT_EQ(replies[12], R"({"id":10,"ok":true,"result":{"path":"a.ostrel","warnings":[]}})");
  EXPECT_TRUE(replies[13].starts_with(R"({"id":11,"ok":true,"result":{"active":0,)")) << replies[13];
  EXPECT_TRUE(fs::exists(root.path() / "out/a.ostrel"));
  EXPECT_FALSE(fs::exists("/tmp/x.png") && fs::last_write_time("/tmp/x.png") > fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

TEST_F(ServeStdio, LineLimitCountsTheLineFeed) {
  const auto padded = [](std::size_t total) {
    std::string line = R"({"id":1,"method":"methods","pad":")";
    line += std::string(total - line.size() - 3, 'p') + "\"}\n";
    return line;
  };
  const Outcome o = serve(padded(1'048'576) + padded(1'048'577) + R"({"id":2,"method":"methods"})" "\n");
  const auto replies = lines(o.out);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_TRUE(replies[0].starts_with(R"({"id":1,"ok":true)"));
  EXPECT_EQ(replies[1], error("request exceeds 1048576 bytes"));
  EXPECT_TRUE(replies[2].starts_with(R"({"id":2,"ok":true)"));
}

TEST(Serve, StartUpFailures) {
  Folder dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(run({"serve", "--automation-read-root="}).err, "error: automation read root is empty\n");
  EXPECT_TRUE(run({"serve", "--automation-write-root", dir / "file"})
                  .err.starts_with("error: I/O: cannot open automation write root `" + (dir / "file") + "`: "));
  for (const char* port : {"65536", "-1", "+", ""})
    EXPECT_EQ(run({"serve", "--port", port}).err, "error: bad --port `" + std::string(port) + "`\n");
  EXPECT_EQ(run({"serve", "--port", "0", "--control-token", TOKEN, "--control-token-file", dir / "t"}).err,
            "warning: --control-token is visible to every local user; OSTREL_CONTROL_TOKEN or --control-token-file is "
            "safer\nerror: use either a control token or a control token file, not both\n");
  EXPECT_FALSE(fs::exists(dir / "t"));
}

// ---- serve on a loopback port ----

class ServeTcp : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra) {
    std::vector<std::string> words = {"serve", "--port", "0", "--automation-read-root", sample("png")};
    words.insert(words.end(), extra.begin(), extra.end());
    child = spawn(words);
    close(child.in);
    const std::optional<std::uint16_t> named = serving_port(child, startup);
    if (named) {
      port = *named;
      return;
    }
    FAIL() << "serve ended: " << (startup.empty() ? std::string() : startup.back());
  }
  ~ServeTcp() override {
    if (child.pid > 0) {
      kill(child.pid, SIGTERM);
      waitpid(child.pid, nullptr, 0);
      close(child.out);
      close(child.err);
    }
  }
  int connect_client() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    return fd;
  }
  static std::string exchange(int fd, const std::string& line) {
    if (!line.empty()) check(send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size()), "send");
    std::string reply;
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
    return reply;
  }
  static std::string auth(const std::string& token, int id = 1) {
    return R"({"id":)" + std::to_string(id) + R"(,"method":"auth","params":{"token":")" + token + "\"}}\n";
  }

  Child child;
  std::uint16_t port = 0;
  std::vector<std::string> startup;
};

TEST_F(ServeTcp, GeneratedTokenGoesToAnOwnerOnlyFile) {
  // Whether huge pages pay is the machine's free memory's to say when the server starts: the server
  // is told they do, so that where its advice goes is what this checks.
  {
    const struct Told {
      Told() { ::setenv("OSTREL_ASSUME_HUGE_PAGES_PAY", "1", 1); }
      ~Told() { ::unsetenv("OSTREL_ASSUME_HUGE_PAGES_PAY"); }
    } told;
    start({});
  }
  ASSERT_EQ(startup.size(), 2u);
  // Standard error is a pipe here, not a terminal: the token itself is never printed.
  ASSERT_TRUE(startup[0].starts_with("ostrel-cli control token file: ")) << startup[0];
  const std::string path = startup[0].substr(std::strlen("ostrel-cli control token file: "));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string token;
  std::ifstream(path) >> token;
  EXPECT_EQ(token.size(), 64u);
  const int fd = connect_client();
  EXPECT_EQ(exchange(fd, auth(token)), R"({"id":1,"ok":true,"result":{"authenticated":true}})");
  close(fd);
  fs::remove(path);

  // The server asks huge pages for its heap in the process it started as, without starting again
  // (a sanitized program's heap is the sanitizer's, not glibc's).
#if !defined(__SANITIZE_ADDRESS__)
  if (fs::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    std::ifstream smaps("/proc/" + std::to_string(child.pid) + "/smaps");
    bool in_heap = false, advised = false;
    for (std::string line; std::getline(smaps, line);) {
      if (line.find('-') < line.find(' ') && std::isxdigit(static_cast<unsigned char>(line[0])))
        in_heap = line.ends_with("[heap]");
      else if (in_heap && line.starts_with("VmFlags:") && (line + " ").find(" hg ") != std::string::npos)
        advised = true;
    }
    EXPECT_TRUE(advised);
  }
#endif
}

TEST_F(ServeTcp, AuthenticationAndTheConnectionLimit) {
  start({"--control-token", TOKEN});
  ASSERT_EQ(startup.size(), 2u);
  EXPECT_TRUE(startup[0].starts_with("warning: --control-token is visible to every local user"));

  // A wrong token, or a request before authenticating, gets one refusal and the end.
  int fd = connect_client();
  EXPECT_EQ(exchange(fd, auth(std::string(64, 'd'), 7)), error("authentication required", "7"));
  EXPECT_EQ(exchange(fd, ""), "");
  close(fd);
  fd = connect_client();
  EXPECT_EQ(exchange(fd, R"({"id":3,"method":"methods"})" "\n"), error("authentication required", "3"));
  close(fd);

  // Sixteen authenticated connections; a seventeenth is refused. One that has not authenticated
  // holds no place: it is refused only when it authenticates.
  const int waiting = connect_client();
  std::vector<int> live;
  for (int i = 0; i < 16; ++i) live.push_back(connect_client());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(exchange(live[i], auth(TOKEN, i)), R"({"id":)" + std::to_string(i) + R"(,"ok":true,"result":{"authenticated":true}})");
  const int refused = connect_client();
  EXPECT_EQ(exchange(refused, ""), R"({"error":"connection limit reached","id":null,"ok":false})");
  close(refused);
  EXPECT_EQ(exchange(waiting, auth(TOKEN, 20)), R"({"error":"connection limit reached","id":null,"ok":false})");
  EXPECT_EQ(exchange(waiting, ""), "");
  close(waiting);
  // The session is intact and shared: a document opened on one connection is seen on another.
  EXPECT_TRUE(exchange(live[1], R"({"id":5,"method":"doc.open","params":{"path":"alphagamma.png"}})" "\n")
                  .starts_with(R"({"id":5,"ok":true)"));
  EXPECT_TRUE(exchange(live[2], R"({"id":6,"method":"session.list"})" "\n").find("alphagamma.png") != std::string::npos);
  EXPECT_EQ(exchange(live[3], "{\n"), R"({"error":"bad JSON: EOF while parsing an object at line 1 column 1","id":null,"ok":false})");
  EXPECT_EQ(exchange(live[3], auth(TOKEN, 8)), error("already authenticated", "8"));
  close(live[4]);
  live.erase(live.begin() + 4);
  // The freed slot serves a new client once the server has seen it go.
  std::string reply;
  for (int attempt = 0; attempt < 1000 && reply != R"({"id":9,"ok":true,"result":{"authenticated":true}})"; ++attempt) {
    const int again = connect_client();
    reply = exchange(again, auth(TOKEN, 9));
    if (reply.find("authenticated") == std::string::npos) {
      close(again);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      live.push_back(again);
    }
  }
  EXPECT_EQ(reply, R"({"id":9,"ok":true,"result":{"authenticated":true}})");
  for (const int f : live) close(f);
}

// The bridge client's peer on this machine is serve itself.
TEST_F(ServeTcp, BridgeClient) {
  Folder dir;
  const std::string token_file = dir / "token";
  start({"--control-token-file", token_file});
  EXPECT_EQ(startup[0], "ostrel-cli control token file: " + token_file);
  std::string token;
  std::ifstream(token_file) >> token;
  const std::string address = "127.0.0.1:" + std::to_string(port);

  auto client = ostrel::automation::BridgeClient::create(address, token).value();
  const auto methods = client->call_read("methods", Value::object());
  ASSERT_TRUE(methods) << methods.error().message();
  EXPECT_EQ(methods->size(), 18u);
  const auto opened = client->call("doc.open", Value{{"path", "alphagamma.png"}});
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ((*opened)["index"], 0);
  EXPECT_EQ(client->call("doc.select", Value{{"index", 4}}).error().message(), "app: no document at index 4");
  EXPECT_TRUE(client->call_read("session.list", Value::object()));

  auto wrong = ostrel::automation::BridgeClient::create(address, std::string(64, 'f')).value();
  EXPECT_EQ(wrong->call("methods", Value::object()).error().message(), "app: authentication required");

  EXPECT_EQ(ostrel::automation::BridgeClient::create("10.0.0.1:" + std::to_string(port), token).error().message(),
            "bridge address must be loopback, got `10.0.0.1:" + std::to_string(port) + "`");

  kill(child.pid, SIGTERM);
  waitpid(child.pid, nullptr, 0);
  child.pid = -1;
  close(child.out);
  close(child.err);
  const auto gone = client->call_read("methods", Value::object());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("bridge: `methods` failed: cannot connect to " + address))
      << gone.error().message();
  EXPECT_TRUE(gone.error().message().ends_with("; the request was not sent")) << gone.error().message();
}

// Detect Faces on a photograph as a script asks it: one result line with the faces, the file untouched.
TEST(Run, DetectFacesOnAPhotograph) {
  const std::string photo = sample("jpeg/rgb_components.jpg");
  const Outcome o = run({"run", photo, "--cmd", "image.detectFaces", "--params", R"({"minScore":0.3})"});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto results = lines(o.out);
  ASSERT_EQ(results.size(), 1u);
  const Value line = ostrel::base::json::parse(results[0]).value();
  EXPECT_EQ(line["command"], "image.detectFaces");
  const Value& faces = line["result"]["faces"];
  ASSERT_EQ(faces.size(), 2u) << results[0];
  EXPECT_NEAR(faces[0]["rect"][0].get<double>(), 308.0, 2.0);
  EXPECT_NEAR(faces[1]["rect"][1].get<double>(), 77.1, 2.0);
  EXPECT_EQ(faces[0]["landmarks"]["mouthLeft"].size(), 2u);
}

}  // namespace

// The codec, compression, XML and text libraries and the worker pool's are opened by the run that first
// calls one: a start maps none of them, each road opens its own, and one that cannot be opened is an
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

using namespace ostrel::cli_test;
namespace fs = std::filesystem;

// The sonames the build opens on first use (cmake/lazy_libraries.cmake).
std::vector<std::string> lazy_sonames() {
  std::istringstream in(::ostrel::base::testing::build_path("OSTREL_LAZY_SONAMES"));
  std::vector<std::string> sonames;
  for (std::string soname; in >> soname;) sonames.push_back(soname);
  return sonames;
}

// The one soname of the list that starts with `stem` ("libgif.so.").
std::string soname_of(std::string_view stem) {
  for (const std::string& soname : lazy_sonames())
    if (soname.starts_with(stem)) return soname;
  ADD_FAILURE() << "the build opens no " << stem << "* on first use";
  return std::string(stem);
}

bool loaded(std::string_view account, std::string_view soname_or_stem) {
  return occurrences(account, "file=" + std::string(soname_or_stem)) > 0;
}

TEST(LazyLibraries, AStartMapsNoneOfThem) {
  const std::vector<std::string> sonames = lazy_sonames();
  ASSERT_FALSE(sonames.empty());
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--help"},
        std::vector<std::string>{"run", "--new", R"({"width":64,"height":64})", "--cmd",
                                 "image.adjustments.levels", "--params", R"({"gamma":1.2})"}}) {
    const std::string account = loader_account(words);
    for (const std::string& soname : sonames)
      EXPECT_FALSE(loaded(account, soname + " ")) << words[0] << " loads " << soname << "\n" << account;
  }
}

// Each library's road, read and (where the program writes the format through it) written: the run
// works, the loader's account shows the library opened, and what `info` reads of the result is right.
TEST(LazyLibraries, EachRoadOpensItsLibraryAndWorks) {
  const ostrel::test_support::TempFolder dir("ostrel-lazy-roads");
  struct Road {
    std::vector<std::string> words;
    std::vector<const char*> libraries;  // sonames up to their version
    int width = 0, height = 0;           // of `info`, when the road is one
  };
  const std::string tiff = sample("tiff/16bit.MM.deflate.tif");
  const std::string png = dir / "a.png";
  const Road roads[] = {
      {{"info", tiff}, {"libtiff.so."}, 64, 64},
      {{"convert", tiff, png}, {"libtiff.so."}},
      {{"info", png}, {"libpng16.so.", "libdeflate.so."}, 64, 64},
      {{"convert", png, dir / "a.jpg"}, {"libpng16.so.", "libjpeg.so."}},
      {{"info", dir / "a.jpg"}, {"libjpeg.so."}, 64, 64},
      {{"convert", png, dir / "a.webp"}, {"libwebp.so."}},
      {{"info", dir / "a.webp"}, {"libwebp.so.", "libwebpdemux.so."}, 64, 64},
      {{"convert", png, dir / "a.gif"}, {"libgif.so."}},
      {{"info", dir / "a.gif"}, {"libgif.so."}, 64, 64},
      {{"info", sample("svg/clippath_evenodd.svg")}, {"libpugixml.so."}, 200, 200},
      {{"run", "--new", R"({"width":200,"height":80})", "--cmd", "type.create", "--params",
        R"({"x":10,"y":50,"text":"Ostrel"})", "--out", dir / "text.ostrel"},
       {"libicuuc.so.", "libzstd.so.", "libz.so."}},
      {{"info", dir / "text.ostrel"}, {"libzstd.so.", "libz.so."}, 200, 80},
      // A picture large enough to be inverted on the pool.
      {{"run", "--new", R"({"width":1024,"height":1024})", "--cmd", "image.adjustments.invert", "--out",
        dir / "pool.png"},
       {"libtbb.so."}},
      {{"info", dir / "pool.png"}, {"libpng16.so."}, 1024, 1024},
  };
  std::vector<std::string> opened;
  for (const Road& road : roads) {
    const Outcome o = run_with_loader_account(road.words);
    ASSERT_EQ(o.code, 0) << road.words[0] << " " << road.words[1] << "\n" << o.err;
    for (const char* library : road.libraries) {
      EXPECT_TRUE(loaded(o.err, library)) << road.words[0] << " " << road.words[1] << " opens no " << library;
      opened.emplace_back(library);
    }
    if (road.width == 0) continue;
    const auto info = ostrel::base::json::parse(o.out);
    ASSERT_TRUE(info.has_value()) << o.out;
    EXPECT_EQ((*info)["width"], road.width) << road.words[1];
    EXPECT_EQ((*info)["height"], road.height) << road.words[1];
  }
  // Every library the build opens on first use has its road here.
  for (const std::string& soname : lazy_sonames()) {
    EXPECT_TRUE(std::any_of(opened.begin(), opened.end(), [&](const std::string& stem) { return soname.starts_with(stem); }))
        << soname << " has no road in this test";
  }
}

// A library that cannot be opened, or lacks a function the program calls, is a refusal naming it, on
// the command line (exit 1) and in a session, which answers the next request.
TEST(LazyLibraries, ALibraryThatCannotBeOpenedIsAnError) {
  const std::string gif = soname_of("libgif.so.");
  // A real library of another name, found among the ones this test program maps.
  std::string other;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line) && other.empty();) {
    const std::size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libz.so.") != std::string::npos) other = line.substr(at);
  }
  ASSERT_FALSE(other.empty());
  struct Case {
    bool library;  // the file under the soname is a library of another name, else no library at all
    std::string message;
  };
  const Case cases[] = {
      {false, "the GIF library " + gif + " cannot be loaded: "},
      {true, "the GIF library " + gif + " has no DGifOpen"},
  };
  for (const Case& c : cases) {
    const ostrel::test_support::TempFolder dir("ostrel-lazy-broken");
    const fs::path libs = dir.path() / "libs";
    fs::create_directory(libs);
    if (c.library) {
      fs::copy_file(other, libs / gif);
    } else {
      std::ofstream(libs / gif) << "not a library\n";
    }
    fs::copy_file(sample("gif/alpha_gif_a.gif"), dir.path() / "a.gif");
    fs::copy_file(sample("tiff/16bit.MM.deflate.tif"), dir.path() / "b.tif");
    const char* before = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = before ? before : "";
    ::setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
    const Outcome info = run({"info", dir / "a.gif"});
    const std::string requests = R"({"id":1,"method":"doc.open","params":{"path":"a.gif"}})"
                                 "\n"
                                 R"({"id":2,"method":"doc.open","params":{"path":"b.tif"}})"
                                 "\n";
    const Outcome serve = run({"serve", "--automation-read-root", dir.path().string()}, requests, dir.path().string());
    if (before)
      ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
      ::unsetenv("LD_LIBRARY_PATH");

    EXPECT_EQ(info.code, 1) << info.err;
    EXPECT_TRUE(info.err.starts_with("error: " + c.message)) << info.err;
    EXPECT_EQ(info.out, "");
    EXPECT_EQ(serve.code, 0) << serve.err;
    const auto replies = json_lines(serve.out);
    ASSERT_EQ(replies.size(), 2u) << serve.out;
    EXPECT_EQ(replies[0]["ok"], false);
    EXPECT_TRUE(replies[0]["error"].get<std::string>().starts_with("internal error: " + c.message)) << serve.out;
    EXPECT_EQ(replies[1]["ok"], true) << serve.out;
  }
}

}  // namespace

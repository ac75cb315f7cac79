// The codec, compression, XML and text libraries and the worker pool's are opened by the run that first
// calls one: a start maps none of them, each road opens its own, and one that cannot be opened is an
// error.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child.hpp"
#include "mcp_client.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

using namespace ostrel::cli_test;
using ostrel::base::json::Value;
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

// The file each soname the build opens on first use was made from (cmake/lazy_libraries.cmake).
std::map<std::string, std::string> lazy_files() {
  std::istringstream in(::ostrel::base::testing::build_path("OSTREL_LAZY_FILES"));
  std::map<std::string, std::string> files;
  for (std::string pair; in >> pair;) {
    const std::size_t at = pair.find('=');
    if (at != std::string::npos) files[pair.substr(0, at)] = pair.substr(at + 1);
  }
  return files;
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the name of each symbol of a shared library's dynamic table lies in its bytes.
std::map<std::string, std::size_t> dynamic_names(const std::string& bytes) {
  std::map<std::string, std::size_t> names;
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return names;
  std::memcpy(&header, bytes.data(), sizeof header);
  const auto section = [&](std::size_t i) {
    Elf64_Shdr s{};
    std::memcpy(&s, bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      std::memcpy(&symbol, bytes.data() + symbols.sh_offset + at, sizeof symbol);
      const std::size_t name = strings.sh_offset + symbol.st_name;
      names.emplace(std::string(bytes.c_str() + name), name);
    }
  }
  return names;
}

// The library's bytes with the function `name` no longer found: its last two letters are changed so
// that the name's hash stays the same (the hash is h * 33 + c over its letters), so the library still
// finds its own references to it under the new name, and a look-up of the old one finds nothing.
std::string without_function(std::string bytes, const std::string& name) {
  const auto names = dynamic_names(bytes);
  const auto found = names.find(name);
  EXPECT_NE(found, names.end()) << "no " << name;
  if (found == names.end() || name.size() < 2) return bytes;
  const std::size_t last = found->second + name.size() - 1;
  bytes[last - 1] = static_cast<char>(bytes[last - 1] + 1);
  bytes[last] = static_cast<char>(bytes[last] - 33);
  return bytes;
}

// The one exported name of the library that ends with `suffix` (a C++ symbol whose mangled name
// carries the library's version).
std::string name_ending(const std::string& bytes, std::string_view suffix) {
  for (const auto& [name, at] : dynamic_names(bytes))
    if (name.ends_with(suffix)) return name;
  ADD_FAILURE() << "no name ends with " << suffix;
  return std::string(suffix);
}

// A function's name as its source spells it, which is how the messages give a C++ one.
std::string as_written(const std::string& name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  const std::string out = status == 0 && plain ? plain : name;
  std::free(plain);
  return out;
}

// One use of a library from the three places a user meets it: the command line, a serve session and
// an MCP session, each in a scratch folder that holds the files below. The last request and the
// last tool call are the ones that need the library.
struct Road {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, Value>> requests;
  std::vector<std::pair<std::string, Value>> tools;
};

Road opening(const std::string& file, const std::string& out) {
  return {{"convert", file, out}, {{"doc.open", {{"path", file}}}}, {{"doc_open", {{"path", file}}}}};
}

Road saving(const std::string& out) {
  return {{"convert", "a.png", out},
          {{"doc.open", {{"path", "a.png"}}}, {"doc.save", {{"path", out}}}},
          {{"doc_open", {{"path", "a.png"}}}, {"doc_save", {{"path", out}}}}};
}

Road running(const Value& canvas, const std::string& command, const Value& params) {
  return {{"run", "--new", canvas.dump(), "--cmd", command, "--params", params.dump(), "--out", "out.png"},
          {{"doc.new", canvas}, {"engine.execute", {{"command", command}, {"params", params}}}},
          {{"doc_new", canvas}, {"command_run", {{"id", command}, {"params", params}}}}};
}

// Each library the build opens on first use, empty, of zeros or random bytes, and lacking each
// function whose absence used to end the program (a clean-up function, which the first failure's
// unwinding reaches, or one called inside the library's error handling) or that the road calls
// first: on the command line exit 1 naming the library and nothing written, in serve and MCP the
// request refused naming it and the session going on. Every case used to end with status 134.
TEST(LazyLibraries, EachLibraryBrokenIsARefusalNamingItOnEveryRoad) {
  const ostrel::test_support::TempFolder dir("ostrel-lazy-table");
  const fs::path root = dir.path();
  fs::copy_file(sample("tiff/16bit.MM.deflate.tif"), root / "a.tif");
  fs::copy_file(sample("gif/alpha_gif_a.gif"), root / "a.gif");
  fs::copy_file(sample("svg/clippath_evenodd.svg"), root / "a.svg");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"convert", "a.tif", "a.png"},
        {"convert", "a.png", "a.jpg"},
        {"convert", "a.png", "a.webp"},
        {"run", "--new", R"({"width":64,"height":64})", "--out", "a.ostrel"}}) {
    const Outcome made = run(words, {}, root.string());
    ASSERT_EQ(made.code, 0) << words[1] << ": " << made.err;
  }
  const std::map<std::string, std::string> files = lazy_files();
  const auto real = [&](std::string_view stem) {
    const std::string soname = soname_of(stem);
    const auto found = files.find(soname);
    EXPECT_NE(found, files.end()) << soname;
    return std::pair(soname, found == files.end() ? std::string() : bytes_of(found->second));
  };

  struct Library {
    const char* stem;
    const char* what;
    Road road;
    std::vector<std::string> missing;  // names, or "*suffix" for the one name with that ending
  };
  const Value canvas = {{"width", 1024}, {"height", 1024}};
  const std::vector<Library> libraries = {
      {"libpng16.so.",
       "PNG library",
       opening("a.png", "out.tif"),
       {"png_create_read_struct", "png_destroy_read_struct"}},
      {"libdeflate.so.",
       "libdeflate compression library",
       opening("a.png", "out.tif"),
       {"libdeflate_free_decompressor"}},
      {"libz.so.", "zlib compression library", opening("a.ostrel", "out.png"), {"inflateEnd"}},
      {"libzstd.so.", "Zstandard compression library", opening("a.ostrel", "out.png"), {"ZSTD_freeDCtx"}},
      {"libzstd.so.", "Zstandard compression library", saving("out.ostrel"), {"ZSTD_freeCCtx"}},
      {"libjpeg.so.", "JPEG library", saving("out.jpg"), {"jpeg_write_scanlines", "jpeg_destroy_compress"}},
      {"libjpeg.so.", "JPEG library", opening("a.jpg", "out.png"), {"jpeg_destroy_decompress"}},
      {"libtiff.so.", "TIFF library", opening("a.tif", "out.png"), {"TIFFClose"}},
      {"libwebp.so.", "WebP library", saving("out.webp"), {"WebPPictureFree"}},
      {"libwebpdemux.so.", "WebP container library", opening("a.webp", "out.png"), {"WebPDemuxDelete"}},
      {"libgif.so.", "GIF library", opening("a.gif", "out.png"), {"DGifCloseFile"}},
      {"libpugixml.so.", "XML library", opening("a.svg", "out.png"), {"*4pugi12xml_documentD1Ev"}},
      {"libicuuc.so.",
       "Unicode library",
       running({{"width", 200}, {"height", 80}}, "type.create", {{"x", 10}, {"y", 50}, {"text", "Ostrel"}}),
       {"*13UnicodeStringD2Ev"}},
      {"libtbb.so.",
       "thread pool library",
       running(canvas, "image.adjustments.invert", Value::object()),
       {"*r17destroyERNS0_2d118task_group_contextE"}},
  };
  const fs::path libs = root / "libs";
  const std::vector<std::string> sonames = lazy_sonames();
  for (const Library& library : libraries) {
    // A sanitized build links some of them at start (cmake/lazy_libraries.cmake).
    if (std::none_of(sonames.begin(), sonames.end(),
                     [&](const std::string& soname) { return soname.starts_with(library.stem); }))
      continue;
    const auto [soname, bytes] = real(library.stem);
    ASSERT_FALSE(bytes.empty()) << soname;
    struct Broken {
      std::string how, bytes, said;  // `said` follows "the <what> <soname> "
    };
    std::string garbage(4096, '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : garbage) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    std::vector<Broken> broken = {{"empty", "", "cannot be loaded: "},
                                  {"zeros", std::string(4096, '\0'), "cannot be loaded: "},
                                  {"garbage", garbage, "cannot be loaded: "}};
    for (const std::string& wanted : library.missing) {
      const std::string name = wanted.starts_with('*') ? name_ending(bytes, wanted.substr(1)) : wanted;
      broken.push_back({"without " + name, without_function(bytes, name), "has no " + as_written(name)});
    }
    // Each case on its own: a case that fails stops none of the others.
    const auto check_case = [&](const Broken& b) {
      const std::string label = soname + " " + b.how;
      const std::string said = "the " + std::string(library.what) + " " + soname + " " + b.said;
      fs::remove_all(libs);
      fs::create_directory(libs);
      std::ofstream(libs / soname, std::ios::binary) << b.bytes;
      const std::vector<std::string> env = {"env", "LD_LIBRARY_PATH=" + libs.string()};
      const std::vector<std::string> roots = {"--automation-read-root", root.string(),
                                              "--automation-write-root", root.string()};

      const Outcome cli = run(library.road.words, {}, root.string(), nullptr, env);
      EXPECT_EQ(cli.code, 1) << label << ": " << cli.err;
      EXPECT_NE(cli.err.find(said), std::string::npos) << label << ": " << cli.err;
      EXPECT_FALSE(fs::exists(root / library.road.words.back())) << label;

      std::vector<std::string> serve_words = {"serve"};
      serve_words.insert(serve_words.end(), roots.begin(), roots.end());
      std::string requests;
      int id = 0;
      for (const auto& [method, params] : library.road.requests)
        requests += Value{{"id", ++id}, {"method", method}, {"params", params}}.dump() + "\n";
      requests += Value{{"id", ++id}, {"method", "session.list"}, {"params", Value::object()}}.dump() + "\n";
      const Outcome served = run(serve_words, requests, root.string(), nullptr, env);
      EXPECT_EQ(served.code, 0) << label << ": " << served.err;
      const auto replies = json_lines(served.out);
      ASSERT_EQ(replies.size(), static_cast<std::size_t>(id)) << label << ": " << served.out << served.err;
      // The first refusal is the library's; whatever came before it was done.
      const auto ok = [](const Value& reply) { return reply.is_object() && reply.value("ok", false); };
      const auto refused = std::find_if_not(replies.begin(), replies.end(), ok);
      ASSERT_NE(refused, replies.end()) << label << ": " << served.out;
      ASSERT_TRUE(refused->is_object()) << label << ": " << served.out;
      EXPECT_NE(refused->value("error", "").find(said), std::string::npos) << label << ": " << *refused;
      // The machine's library, not a fault of the program.
      EXPECT_EQ(refused->value("error", "").find("internal error"), std::string::npos) << label << ": " << *refused;
      EXPECT_TRUE(ok(replies.back())) << label << ": " << replies.back();

      std::vector<std::string> mcp_words = {"mcp"};
      mcp_words.insert(mcp_words.end(), roots.begin(), roots.end());
      Child child = spawn(mcp_words, root.string(), env);
      {
        McpClient mcp(child);
        EXPECT_TRUE(mcp.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}}).contains("result"))
            << label;
        int call = 1;
        std::string first_refusal;
        for (const auto& [tool, args] : library.road.tools) {
          const Value result = mcp.call(++call, tool.c_str(), args);
          if (!result.is_object()) {
            ADD_FAILURE() << label << ": no answer to " << tool;
            break;
          }
          if (result.value("isError", false) && first_refusal.empty())
            first_refusal = result["content"][0].value("text", "");
        }
        EXPECT_NE(first_refusal.find(said), std::string::npos) << label << ": " << first_refusal;
        EXPECT_EQ(first_refusal.find("internal error"), std::string::npos) << label << ": " << first_refusal;
        EXPECT_EQ(mcp.call(++call, "session_list", Value::object()).value("isError", true), false) << label;
      }
      const Outcome ended = close_and_wait(child);
      EXPECT_EQ(ended.code, 0) << label << ": " << ended.err;
    };
    for (const Broken& b : broken) {
      check_case(b);
      for (const char* out : {"out.png", "out.tif", "out.jpg", "out.webp", "out.ostrel"})
        fs::remove(root / out);
    }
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
      // It is bound whole at its first use: the first of its functions that it lacks is told.
      {true, "the GIF library " + gif + " has no DGifCloseFile"},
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
    EXPECT_TRUE(replies[0]["error"].get<std::string>().starts_with(c.message)) << serve.out;
    EXPECT_EQ(replies[1]["ok"], true) << serve.out;
  }
}

}  // namespace

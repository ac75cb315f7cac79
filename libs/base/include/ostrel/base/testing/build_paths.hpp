#pragma once
// Where the test programs and benchmarks find the files of the checkout (the sample files, fixtures,
// docs) and of the build (the program, generated fixtures, peer tools). The build writes them once
// into ostrel-test-paths.txt at the top of its folder, one `NAME=path` a line, and a program finds
// that file from its own location. So no compile line names the checkout's folder, and a clone in
// another folder compiles the same units and reuses the compiler cache's objects. An environment
// variable of a name's own overrides the file (OSTREL_TESTDATA=/elsewhere/testdata codecs_tests).
// For test programs and benchmarks only: the program itself reads no such file.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace ostrel::base::testing {

inline constexpr const char* BUILD_PATHS_FILE = "ostrel-test-paths.txt";

// What the build recorded, read once.
inline const std::map<std::string, std::string>& recorded_build_paths() {
  static const std::map<std::string, std::string> recorded = [] {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> values;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path file;
    for (fs::path dir = self.parent_path(); !ec && !dir.empty(); dir = dir.parent_path()) {
      if (fs::exists(dir / BUILD_PATHS_FILE, ec)) {
        file = dir / BUILD_PATHS_FILE;
        break;
      }
      if (dir == dir.root_path()) break;
    }
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    if (values.empty())
      std::fprintf(stderr, "no %s in the folder of %s or above it: the build writes it at the top of its folder\n",
                   BUILD_PATHS_FILE, self.c_str());
    return values;
  }();
  return recorded;
}

// The value of `name`: the environment's, else the build's. A name neither knows ends the program
// with a message: no test should go on with an empty path to trip over.
inline const char* build_path(const char* name) {
  if (const char* v = std::getenv(name)) return v;
  const auto& recorded = recorded_build_paths();
  const auto at = recorded.find(name);
  if (at == recorded.end()) {
    std::fprintf(stderr, "the build records no %s (in %s); set it in the environment\n", name, BUILD_PATHS_FILE);
    std::abort();
  }
  return at->second.c_str();
}

// The OpenEXR module and the coder program reach a test program through its environment only (the
// program looks beside itself, and reads no such variable). ctest sets them for every test; a test
// program started by hand sets them here, before main, for the codecs it calls.
inline const bool exr_module_in_environment = [] {
  const auto& recorded = recorded_build_paths();
  for (const char* name : {"OSTREL_EXR_FULL_MODULE", "OSTREL_CODER"})
    if (const auto at = recorded.find(name); at != recorded.end()) ::setenv(name, at->second.c_str(), 0);
  return true;
}();

}  // namespace ostrel::base::testing

// The names the tests use, each the path the build recorded under it.
#define OSTREL_TESTDATA ::ostrel::base::testing::build_path("OSTREL_TESTDATA")
#define OSTREL_CLI_PATH ::ostrel::base::testing::build_path("OSTREL_CLI_PATH")
#define OSTREL_CLI_GOLDEN ::ostrel::base::testing::build_path("OSTREL_CLI_GOLDEN")
#define OSTREL_CLI_HOSTILE ::ostrel::base::testing::build_path("OSTREL_CLI_HOSTILE")
#define OSTREL_DOCS ::ostrel::base::testing::build_path("OSTREL_DOCS")
#define OSTREL_CODECS_FIXTURES ::ostrel::base::testing::build_path("OSTREL_CODECS_FIXTURES")
#define OSTREL_IO_FIXTURES ::ostrel::base::testing::build_path("OSTREL_IO_FIXTURES")
#define OSTREL_FUZZ_REGRESSIONS ::ostrel::base::testing::build_path("OSTREL_FUZZ_REGRESSIONS")
#define OSTREL_PLUGIN_FIXTURES ::ostrel::base::testing::build_path("OSTREL_PLUGIN_FIXTURES")
#define OSTREL_TEXT_FIXTURES ::ostrel::base::testing::build_path("OSTREL_TEXT_FIXTURES")
#define OSTREL_LAYOUT_FIXTURES ::ostrel::base::testing::build_path("OSTREL_LAYOUT_FIXTURES")
#define OSTREL_ENGINE_HEADERS ::ostrel::base::testing::build_path("OSTREL_ENGINE_HEADERS")
#define OSTREL_PSD_PEERS ::ostrel::base::testing::build_path("OSTREL_PSD_PEERS")
#define OSTREL_NPM_MODULES ::ostrel::base::testing::build_path("OSTREL_NPM_MODULES")
#define OSTREL_SVG_CAPS_FONT ::ostrel::base::testing::build_path("OSTREL_SVG_CAPS_FONT")
#define OSTREL_WAST2JSON ::ostrel::base::testing::build_path("OSTREL_WAST2JSON")
#define OSTREL_WAT2WASM ::ostrel::base::testing::build_path("OSTREL_WAT2WASM")
#define OSTREL_WASM_SUITE_DIR ::ostrel::base::testing::build_path("OSTREL_WASM_SUITE_DIR")
#define OSTREL_WASM_TESTS ::ostrel::base::testing::build_path("OSTREL_WASM_TESTS")
#define OSTREL_SPELL_WORDS ::ostrel::base::testing::build_path("OSTREL_SPELL_WORDS")
#define OSTREL_BENCH_WASM ::ostrel::base::testing::build_path("OSTREL_BENCH_WASM")

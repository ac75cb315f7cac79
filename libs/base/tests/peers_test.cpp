// The peers tests need: each one's package is one that tools/deps installs, and a missing one fails
// the test that needs it with the sentence that names it.
#include "ostrel/base/testing/peers.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "ostrel/base/testing/pattern.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::base::testing {
namespace {

namespace fs = std::filesystem;

// The words of every array tools/deps gives packages in, comments left out.
std::set<std::string> deps_packages(const std::string& script) {
  // Comments go first, since a closing bracket or a word inside one would otherwise end an array
  // early or pass for a package. A line with no # is kept whole, because find then gives npos as
  // the length.
  std::string code;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) code += line.substr(0, line.find('#')) + "\n";
  std::set<std::string> words;
  // Takes arrays of whatever name, set or appended to: `x=(webp qpdf)` and `x+=(webp qpdf)` both
  // give webp and qpdf. The captured text runs to the first closing bracket and may span lines, so
  // an array with one package per line is read too.
  static const ostrel::test_support::Pattern array(R"([[:alnum:]_]+\+?=\(([^)]*)\))");
  for (const auto& m : array.all(code)) {
    std::istringstream in(m[1]);
    for (std::string w; in >> w;) words.insert(w);
  }
  return words;
}

TEST(Peers, EachPackageIsOneThatToolsDepsInstalls) {
  const fs::path deps = fs::path(OSTREL_DOCS).parent_path() / "tools/deps";
  std::ifstream in(deps);
  ASSERT_TRUE(in) << deps;
  const std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::set<std::string> packages = deps_packages(script);
  // Without these two the arrays were not parsed, and the peers below would fail with misleading
  // messages.
  ASSERT_TRUE(packages.contains("imagemagick") && packages.contains("nodejs"))
      << "tools/deps is not read right";
  for (const Peer& p : PEERS) {
    // An npm package is looked for in the raw script, not in the arrays, with a space on both
    // sides so that a name inside a longer one does not count.
    if (p.kind == PeerKind::NpmPackage)
      EXPECT_NE(script.find(" " + std::string(p.package) + " "), std::string::npos) << p.name;
    else
      EXPECT_TRUE(packages.contains(std::string(p.package))) << p.name << ": " << p.package;
  }
}

// An environment variable set for a while, then put back.
class PeerVariable {
 public:
  // The name is kept as a pointer and must outlive the object, as the literals here do; the old
  // value is copied, because setenv may invalidate what getenv returned.
  PeerVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was unset is removed again, not left as an empty string.
  ~PeerVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Peers, WhatIsMissingIsNamedWithItsPackage) {
  const ostrel::test_support::TempFolder temp("ostrel-peers");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "modules");
  for (const char* name : {"dwebp", "node", "qpdf"}) std::ofstream(dir / "bin" / name) << "#!/bin/sh\n";
  ::chmod((dir / "bin/dwebp").c_str(), 0755);
  ::chmod((dir / "bin/node").c_str(), 0755);  // qpdf is there, but cannot be run
  const std::string bin = (dir / "bin").string(), modules = (dir / "modules").string();
  const std::string installs = "; tools/deps --tests installs it";
  struct Case {
    const char* name;
    std::string path;  // PATH while it is looked for
    std::string missing;
  };
  // An empty PATH entry does not stop the search. A name with a folder is looked for at that path,
  // its package found by the file name. The last case lacks both node and the module, and node is
  // the one reported.
  const Case cases[] = {
      {"dwebp", bin, ""},
      {"dwebp", "/nowhere::" + bin, ""},
      {"dwebp", "/nowhere", "dwebp is missing (Debian package webp)" + installs},
      {"qpdf", bin, "qpdf is missing (Debian package qpdf)" + installs},
      {"/nowhere/convert-im6.q16", bin,
       "/nowhere/convert-im6.q16 is missing (Debian package imagemagick)" + installs},
      {"frobnicate", bin, "frobnicate is not among the peers of ostrel/base/testing/peers.hpp"},
      {"ag-psd", bin, "ag-psd is missing (npm package ag-psd, into " + modules + ")" + installs},
      {"ag-psd", "/nowhere", "node is missing (Debian package nodejs)" + installs},
  };
  const PeerVariable npm("OSTREL_NPM_MODULES", modules);
  for (const Case& c : cases) {
    const PeerVariable path("PATH", c.path);
    EXPECT_EQ(missing_peer(c.name), c.missing) << c.name << " with PATH=" << c.path;
  }
  fs::create_directories(dir / "modules/ag-psd");
  std::ofstream(dir / "modules/ag-psd/package.json") << "{}";
  {
    const PeerVariable path("PATH", bin);
    EXPECT_EQ(missing_peer("ag-psd"), "");
    // Peers that are found add no line; the others are told in the order asked, joined by
    // newlines.
    EXPECT_EQ(missing_peers({"dwebp", "qpdf", "ag-psd", "frobnicate"}),
              "qpdf is missing (Debian package qpdf)" + installs +
                  "\nfrobnicate is not among the peers of ostrel/base/testing/peers.hpp");
  }
  fs::remove_all(dir);
}

// At namespace scope because EXPECT_FATAL_FAILURE cannot use a test's local variables.
bool went_on = false;
void needs_a_missing_peer() {
  OSTREL_NEED_PEERS("/nowhere/dwebp");
  went_on = true;
}

// A test that needs a missing peer fails; the macro leaves it, need_peer goes on without the peer.
TEST(Peers, AMissingPeerFailsTheTest) {
  EXPECT_FATAL_FAILURE(needs_a_missing_peer(), "/nowhere/dwebp is missing (Debian package webp)");
  EXPECT_FALSE(went_on);
  // Starts true so that the check below proves need_peers returned false.
  bool found = true;
  EXPECT_NONFATAL_FAILURE(found = need_peers({"/nowhere/tiffinfo", "/nowhere/tiffcmp"}),
                          "/nowhere/tiffinfo is missing (Debian package libtiff-tools)");
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace ostrel::base::testing

#include "ostrel/base/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ostrel/base/panic.hpp"

namespace ostrel::base {
namespace {

std::string panic_of(auto&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "no panic";
}

TEST(SharedLibrary, ResolvesEntryPointsAndPanicsWithTheLoadersReason) {
  const SharedLibrary libc("C library", "libc.so.6");
  const auto length = libc.entry<decltype(&::strlen)>("strlen");
  EXPECT_EQ(length("four"), 4u);

  const std::string missing =
      panic_of([] { SharedLibrary("test library", "libostrel-no-such-library.so.9"); });
  EXPECT_TRUE(missing.starts_with("the test library libostrel-no-such-library.so.9 cannot be loaded: "))
      << missing;
  // The loader's own words follow, naming the file it could not open.
  EXPECT_NE(missing.find("libostrel-no-such-library.so.9: cannot open shared object file"), std::string::npos)
      << missing;

  EXPECT_EQ(panic_of([&] { (void)libc.symbol("ostrel_no_such_symbol"); }),
            "the C library libc.so.6 has no ostrel_no_such_symbol");
}

}  // namespace
}  // namespace ostrel::base

// The program as it ships: every command family installed over the engine.
#include <gtest/gtest.h>

#include "ostrel/cmds/catalog.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::cli {
namespace {

// A slot left at its default would fail the first command that asks it, at run time.
TEST(Catalog, EveryServiceSlotIsFilled) {
  cmds::catalog::install();
  EXPECT_EQ(engine::unfilled_services(), std::vector<std::string_view>{});
}

}  // namespace
}  // namespace ostrel::cli

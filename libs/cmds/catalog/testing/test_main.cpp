// Test programs that run commands start like the program does: every family installed first.
#include <gtest/gtest.h>

#include "ostrel/cmds/catalog.hpp"

int main(int argc, char** argv) {
  ostrel::cmds::catalog::install();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

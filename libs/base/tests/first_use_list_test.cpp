#include "ostrel/base/first_use_list.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

int made = 0;
std::vector<int> make_three() {
  ++made;
  return {1, 2, 3};
}

// The list is made on the first look, once, and what the owner changes afterwards stays changed.
TEST(FirstUseList, MadeOnceOnFirstUseAndKeepsChanges) {
  made = 0;
  ostrel::base::FirstUseList<int> list(&make_three);
  EXPECT_EQ(made, 0);
  const auto& seen = std::as_const(list).get();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  list.get().clear();
  EXPECT_TRUE(list.get().empty());
  EXPECT_EQ(made, 1);
  ostrel::base::FirstUseList<int> copy = list;
  EXPECT_TRUE(copy.get().empty());
  EXPECT_EQ(made, 1);
}

}  // namespace

#pragma once
// Commands run under a memory budget that leaves little room beside the open documents.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::test {

// A command, its params, and what the budget's refusal of it names.
struct BudgetCase {
  const char* command;
  base::json::Value params;
  std::string_view what;
};

// Sets the budget so that it leaves between `room_mb` and `room_mb` + 1 MiB beside what the open
// documents hold.
inline void leave_room(Session& s, std::uint64_t room_mb) {
  constexpr std::uint64_t MiB = 1 << 20;
  const std::uint64_t held = allocation::documents_held(s);
  s.prefs.prefs.performance.memory_usage_mb = static_cast<std::uint32_t>((held + MiB - 1) / MiB + room_mb);
}

// The command, run with 1 MB beside the documents, is refused with the budget's message naming
// `what`, what the documents hold and the preference that would admit it, and every open document is
// the one it was.
inline void expect_refused_by_budget(Session& s, std::string_view command, const base::json::Value& params,
                                     std::string_view what) {
  SCOPED_TRACE(std::string(command) + " " + params.dump());
  leave_room(s, 1);
  std::vector<const doc::Document*> before;
  for (const DocState& state : s.docs) before.push_back(&state.document());
  const auto r = s.execute(command, params);
  ASSERT_FALSE(r);
  const std::string refused = r.error().message();
  EXPECT_TRUE(refused.starts_with("not enough memory for " + std::string(what) + ": it needs ")) << refused;
  EXPECT_NE(refused.find(" MB and the memory budget leaves 1 MB; the open documents hold "), std::string::npos)
      << refused;
  // An export says that nothing was written, any other command that the document was not changed.
  EXPECT_TRUE(refused.ends_with(" MB would admit it; the document was not changed") ||
              refused.ends_with(" MB would admit it; nothing was written"))
      << refused;
  ASSERT_EQ(s.docs.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(&s.docs[i].document(), before[i]) << "document " << i;
}

}  // namespace ostrel::engine::test

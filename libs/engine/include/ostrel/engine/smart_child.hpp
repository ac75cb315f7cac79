#pragma once
// An open Edit-Contents document of a smart object, and the document whose smart object it came
// from. The smart-object commands open and close them; the session keeps the list and writes a
// dirty child back into its parent when the child closes.

#include <cstdint>

namespace ostrel::engine {

struct SmartChild {
  std::uint64_t child = 0;   // document id
  std::uint64_t parent = 0;  // document id
};

}  // namespace ostrel::engine

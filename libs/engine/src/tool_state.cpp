/*
 * Keeps the latest CMYK values given for each RGB colour, newest last, and drops the oldest beyond
 * CMYK_MEMORY entries.
 */
#include "ostrel/engine/tool_state.hpp"

#include <algorithm>

namespace ostrel::engine {

void ToolState::remember_cmyk(const std::array<float, 3>& rgb, const std::array<float, 4>& cmyk) {
  std::erase_if(cmyk_memory, [&](const CmykMemory& m) { return m.rgb == rgb; });
  cmyk_memory.push_back({rgb, cmyk});
  if (cmyk_memory.size() > CMYK_MEMORY) {
    cmyk_memory.erase(cmyk_memory.begin(), cmyk_memory.end() - CMYK_MEMORY);
  }
}

}  // namespace ostrel::engine

// The gradient-file reader on arbitrary bytes: never crashes, and what it reads keeps its ranges.

#include <cmath>
#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/psd/grd.hpp"

using namespace ostrel;

// Parses the whole input once and walks the stops of each gradient, throwing base::Panic on a
// broken promise; input the parser refuses ends the run quietly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto gradients = psd::grd::parse(std::span<const std::uint8_t>(data, size));
  if (!gradients) return 0;
  if (gradients->empty()) throw base::Panic("a gradient file read without gradients");
  // NaN fails both comparisons, so a stop holding one panics just as 1.5 does; 0 and 1 themselves
  // pass.
  const auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  for (const psd::grd::GrdGradient& g : *gradients) {
    for (const psd::grd::GrdStop& s : g.stops)
      if (!unit(s.location) || !unit(s.midpoint)) throw base::Panic("a colour stop out of range");
    for (const psd::grd::TransparencyStop& t : g.transparency)
      if (!unit(t.location) || !unit(t.opacity) || !unit(t.midpoint))
        throw base::Panic("a transparency stop out of range");
  }
  return 0;
}

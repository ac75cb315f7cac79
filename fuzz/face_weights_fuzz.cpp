// The face detector's weight reader on arbitrary bytes: reading never crashes, a blob read holds
// 53 well-shaped layers, and the network either runs on a one-pixel image or refuses the blob.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/algo/faces/cnn.hpp"
#include "ostrel/base/panic.hpp"

using namespace ostrel::algo::faces;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto layers = cnn::parse(std::span(data, size));
  if (!layers) return 0;
  if (layers->size() != cnn::LAYER_COUNT) throw ostrel::base::Panic("a blob read has the wrong layer count");
  for (const cnn::Layer& l : *layers) {
    const std::size_t n = l.depthwise ? 9 * l.inputs : l.inputs * l.outputs;
    if (l.weights.size() != n || l.bias.size() != l.outputs || (l.depthwise && l.inputs != l.outputs))
      throw ostrel::base::Panic("a layer read has the wrong shape");
  }
  const std::vector<std::array<float, 3>> pixel(1, {128.0f, 128.0f, 128.0f});
  (void)cnn::network(*layers, pixel, 1, 1);
  return 0;
}

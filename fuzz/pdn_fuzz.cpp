// The Paint.NET reader on arbitrary bytes: the file header, the serialized object graph and the
// chunked pixel memory that follows it.
#include <cstdint>
#include <span>

#include "ostrel/io/io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostrel::io::import_with_svg_group_depth_and_interrupt(
      "x.pdn", std::span<const std::uint8_t>(data, size), 100, {});
  return 0;
}

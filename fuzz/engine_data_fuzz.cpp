// The EngineData reader on arbitrary text, as a type layer's text and as the document text block:
// reading never crashes, and what is read writes out as text that reads back and, from the second
// writing on, writes the same.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/text/engine_data.hpp"
#include "ostrel/text/psd.hpp"

using namespace ostrel;
namespace engine_data = ostrel::text::engine_data;
namespace tp = ostrel::text::psd;

namespace {

std::vector<std::uint8_t> read_and_write(const std::vector<std::uint8_t>& written) {
  engine_data::Parser again{std::span<const std::uint8_t>(written)};
  const auto back = again.value(0);
  if (!back) throw base::Panic("written EngineData does not read back: " + back.error());
  return engine_data::write(*back);
}

// Numbers are written with five decimals, so a number that rounds to a whole one ("2." for
// 2.000001) reads back whole and is written "2.0" the next time: from then on the text is stable.
void check_stable(const std::vector<std::uint8_t>& written) {
  const std::vector<std::uint8_t> second = read_and_write(written);
  if (read_and_write(second) != second) throw base::Panic("written EngineData writes differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  engine_data::Parser p(bytes);
  if (const auto v = p.value(0)) {
    if (p.pos > size) throw base::Panic("the reader went past the end");
    check_stable(engine_data::write(*v));
  }
  if (const auto tree = tp::parse_txt2(bytes)) {
    const auto bare = engine_data::write_bare(tree->dict()->entries);
    if (!tp::parse_txt2(bare)) throw base::Panic("a written text block does not read back");
  }
  return 0;
}

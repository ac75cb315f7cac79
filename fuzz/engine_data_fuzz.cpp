// The EngineData reader on arbitrary text, as a type layer's text and as the document text block:
// reading never crashes, and what is read writes out as text that reads back and writes the same.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/text/engine_data.hpp"
#include "ostrel/text/psd.hpp"

using namespace ostrel;
namespace engine_data = ostrel::text::engine_data;
namespace tp = ostrel::text::psd;

namespace {

void check_stable(const std::vector<std::uint8_t>& written) {
  engine_data::Parser again{std::span<const std::uint8_t>(written)};
  const auto back = again.value(0);
  if (!back) throw base::Panic("written EngineData does not read back: " + back.error());
  if (engine_data::write(*back) != written) throw base::Panic("written EngineData writes differently");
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

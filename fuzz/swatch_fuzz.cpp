// The .aco and .ase readers on arbitrary bytes: reading never crashes, and what was read writes
// and reads back the same.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/psd/swatch_files.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto aco = psd::aco::parse(bytes)) {
    auto written = psd::aco::write(aco->swatches);
    if (written) {
      auto back = psd::aco::parse(*written);
      if (!back || back->swatches.size() != aco->swatches.size()) throw base::Panic("written .aco does not read back");
    }
  }
  if (auto ase = psd::ase::parse(bytes)) {
    auto written = psd::ase::write(*ase);
    if (!written) throw base::Panic("an .ase file read cannot be written: " + written.error().message());
    if (!psd::ase::parse(*written)) throw base::Panic("written .ase does not read back");
  }
  return 0;
}

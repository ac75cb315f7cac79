// The pattern file reader on arbitrary bytes: reading never crashes, and what was read writes and
// reads back the same.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/psd/pattern_files.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto read = psd::patterns::parse_pat_file(bytes);
  if (!read) return 0;
  auto written = psd::patterns::write_pat_file(*read);
  if (!written) throw base::Panic("a pattern file read cannot be written: " + written.error().message());
  auto back = psd::patterns::parse_pat_file(*written);
  if (!back) throw base::Panic("a written pattern file does not read back: " + back.error().message());
  if (*back != *read) throw base::Panic("a written pattern file reads back differently");
  return 0;
}

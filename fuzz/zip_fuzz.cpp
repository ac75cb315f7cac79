// The ZIP reader on arbitrary bytes: opening and reading never crash, never read outside the
// archive and never allocate far past the bound, and every entry that reads back is written and
// read again unchanged by the writer.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"

using namespace ostrel;
using format::zip::ZipReader;
using format::zip::ZipWriter;

namespace {

constexpr std::uint64_t BOUND = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  auto reader = ZipReader::open(archive);
  if (!reader) return 0;

  ZipWriter writer;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> kept;
  for (const auto& entry : reader->entries()) {
    if (entry.data_offset + entry.compressed_size > size)
      throw base::Panic("an indexed entry lies outside the archive");
    if (reader->find(entry.name) == nullptr) throw base::Panic("an indexed name is not found");
    auto bytes = reader->read(entry, BOUND);
    if (!bytes) continue;
    if (bytes->size() != entry.uncompressed_size || bytes->size() > BOUND)
      throw base::Panic("an entry read back with the wrong size");
    if (writer.add(entry.name, *bytes)) kept.emplace_back(entry.name, std::move(*bytes));
  }
  auto rewritten = std::move(writer).finish();
  if (!rewritten) throw base::Panic("the writer refused what it had accepted");
  auto again = ZipReader::open(*rewritten);
  if (!again || again->entries().size() != kept.size())
    throw base::Panic("a written archive does not reopen");
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto bytes = again->read(again->entries()[i], BOUND);
    if (!bytes || *bytes != kept[i].second) throw base::Panic("a written entry does not read back");
  }
  return 0;
}

/*
 * Finds a face's table directory in a font file, then a table in it by tag, with reads checked
 * against the end of the file so that truncated data yields an empty answer.
 */
#include "sfnt.hpp"

namespace ostrel::text::sfnt {
namespace {

constexpr std::uint32_t kTtcf = 0x74746366;  // 'ttcf'

bool plausible_sfnt(Bytes file, std::size_t at) {
  auto version = u32(file, at);
  auto tables = u16(file, at + 4);
  if (!version || !tables) return false;
  if (*version != 0x00010000 && *version != 0x4F54544F /* OTTO */ && *version != 0x74727565 /* true */)
    return false;
  // The 12-byte header is followed by 16 bytes for each table: 10 tables need 172 bytes from `at`.
  return fits(file, at + 12, std::size_t(*tables) * 16);
}

}  // namespace

std::optional<std::size_t> face_offset(Bytes file, unsigned index) {
  auto tag = u32(file, 0);
  if (!tag) return std::nullopt;
  if (*tag != kTtcf) {
    if (index != 0 || !plausible_sfnt(file, 0)) return std::nullopt;
    return 0;
  }
  auto count = u32(file, 8);
  if (!count || index >= *count || !fits(file, 12, std::size_t(*count) * 4)) return std::nullopt;
  auto offset = u32(file, 12 + std::size_t(index) * 4);
  if (!offset || !plausible_sfnt(file, *offset)) return std::nullopt;
  return *offset;
}

Bytes find_table(Bytes file, std::size_t directory, std::uint32_t tag) {
  auto tables = u16(file, directory + 4);
  if (!tables) return {};
  for (std::size_t i = 0; i < *tables; ++i) {
    std::size_t rec = directory + 12 + i * 16;
    auto t = u32(file, rec);
    if (!t) return {};
    if (*t != tag) continue;
    auto offset = u32(file, rec + 8);
    auto length = u32(file, rec + 12);
    if (!offset || !length) return {};
    // Table offsets count from the start of the file, also within a collection, so `directory` is
    // not added.
    return sub(file, *offset, *length);
  }
  return {};
}

}  // namespace ostrel::text::sfnt

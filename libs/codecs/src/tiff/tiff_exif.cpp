/*
 * Carries EXIF between a TIFF structure's bytes, lists of typed fields and the directories of a
 * file being written. Reading checks the header in open, then copies values out through
 * take_fields, which counts the entries it cannot read instead of failing. The values stay in the
 * source's byte order, so the little_endian flag must travel with them. block writes them back in
 * that same order as a standalone structure, while write_fields passes them through reorder for a
 * little-endian file.
 */
#include "tiff/tiff_exif.hpp"

#include <algorithm>

#include "tiff/tiff_ifd.hpp"
#include "tiff/tiff_writer.hpp"

namespace ostrel::codecs::tiff_exif {
namespace {

// The entries that describe the picture in words. Others in a first directory, such as sizes and
// strip offsets, hold only for the file they came from.
constexpr std::uint16_t DESCRIPTIVE[] = {270, 271, 272, 305, 306, 315, 33432};

// 14 and 15 are not assigned; 16 to 18 are BigTIFF's 8-byte types. Tested before type_size is
// asked about a type.
bool known_type(std::uint16_t t) { return (t >= 1 && t <= 13) || (t >= 16 && t <= 18); }

// An ASCII field that says nothing: only NULs and spaces, as a camera leaves a copyright it was
// never given. Written, it is an empty text tag that readers warn about.
bool blank_text(const Field& f) {
  // An empty value counts as blank too, since all_of holds for no bytes.
  return f.field_type == 2 &&
         std::all_of(f.value.begin(), f.value.end(), [](std::uint8_t b) { return b == 0 || b == ' '; });
}

// The first 1024 entries that pass, their values copied; `unreadable` counts those that cannot.
std::vector<Field> take_fields(const tiff::File& f, const tiff::Ifd& d, bool descriptive_only, std::size_t& unreadable) {
  std::vector<Field> out;
  for (const tiff::Entry& e : d.entries) {
    // The limit is on fields kept; entries skipped or unreadable do not use it up.
    if (out.size() >= 1024) break;
    if (descriptive_only) {
      // In the other mode the pointers to the EXIF, GPS and interoperability directories are left
      // out, because their offsets mean nothing outside the source.
      if (std::find(std::begin(DESCRIPTIVE), std::end(DESCRIPTIVE), e.tag) == std::end(DESCRIPTIVE)) continue;
    } else if (e.tag == 34665 || e.tag == 34853 || e.tag == 40965) {
      continue;
    }
    // A count below 2^32 fits Field::count and keeps the size product below from overflowing.
    if (e.count >= (1ull << 32) || !known_type(e.field_type)) {
      ++unreadable;
      continue;
    }
    const std::uint64_t size = e.count * tiff::type_size(e.field_type);
    std::uint64_t end;
    // Two 2-byte values at offset 100 end at 104, so in 103 bytes of data the entry is unreadable.
    // The addition is checked because a wrapped end could pass the size test.
    if (__builtin_add_overflow(e.value_offset, size, &end) || end > f.data.size()) {
      ++unreadable;
      continue;
    }
    Field field;
    field.tag = e.tag;
    field.field_type = e.field_type;
    field.count = static_cast<std::uint32_t>(e.count);
    field.value.assign(f.data.begin() + static_cast<std::ptrdiff_t>(e.value_offset),
                       f.data.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(std::move(field));
  }
  return out;
}

// A missing pointer or a directory that cannot be read gives no fields; neither is counted in
// `unreadable`.
std::vector<Field> sub_directory(const tiff::File& f, const tiff::Ifd& first, std::uint16_t pointer,
                                 std::size_t& unreadable) {
  const tiff::Entry* e = tiff::find_tag(first.entries, pointer);
  if (!e) return {};
  const auto offset = f.uint(*e, 0);
  // A pointer back to the first directory would pass off the main fields as EXIF or GPS ones.
  if (!offset || *offset == first.offset) return {};
  const auto d = f.ifd(*offset);
  if (!d) return {};
  return take_fields(f, *d, false, unreadable);
}

// A classic header of either byte order, the camera raw signatures included.
std::optional<tiff::File> open(std::span<const std::uint8_t> bytes) {
  // At least 8 bytes are needed for the two reads below, whose results are used without a test.
  // The byte order must be set before them.
  if (bytes.size() < 8 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) return std::nullopt;
  tiff::File f;
  f.data = bytes;
  f.little_endian = bytes[0] == 'I';
  const std::uint64_t version = *f.read(2, 2);
  constexpr std::uint64_t RAW_SIGNATURES[] = {0x55, 0x4F52, 0x5352, 0x524F};
  // BigTIFF's 43 is refused here.
  if (version != 42 && std::find(std::begin(RAW_SIGNATURES), std::end(RAW_SIGNATURES), version) == std::end(RAW_SIGNATURES))
    return std::nullopt;
  f.first_ifd = *f.read(4, 4);
  return f;
}

// Values of up to 4 bytes sit in their entry and add nothing; longer ones are padded to even
// length, so 5 bytes take 6. Must agree with write_dir, or the offsets block computes would be
// wrong.
std::uint64_t data_size(std::span<const Field> fields) {
  std::uint64_t n = 0;
  for (const Field& f : fields)
    if (f.value.size() > 4) n += f.value.size() + (f.value.size() & 1);
  return n;
}

// 42 in two bytes is 2A 00 when `le` is set, 00 2A otherwise.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned size, bool le) {
  for (unsigned k = 0; k < size; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * (le ? k : size - 1 - k))));
}

// Entries are sorted by tag as TIFF requires. Offsets count from the start of `out`, so that must
// be the TIFF header.
void write_dir(std::vector<std::uint8_t>& out, std::vector<Field> fields, bool le) {
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
  const std::uint64_t start = out.size();
  // The first byte after the table: for two fields at position 8 it is 8 + 2 + 24 + 4 = 38.
  std::uint64_t data_at = start + 2 + 12 * fields.size() + 4;
  put(out, fields.size(), 2, le);
  for (const Field& f : fields) {
    put(out, f.tag, 2, le);
    put(out, f.field_type, 2, le);
    put(out, f.count, 4, le);
    if (f.value.size() <= 4) {
      out.insert(out.end(), f.value.begin(), f.value.end());
      for (std::size_t k = f.value.size(); k < 4; ++k) out.push_back(0);
    } else {
      put(out, data_at, 4, le);
      data_at += f.value.size() + (f.value.size() & 1);
    }
  }
  put(out, 0, 4, le);
  // Same order and padding as the loop above, which has already given out the offsets.
  for (const Field& f : fields) {
    if (f.value.size() <= 4) continue;
    out.insert(out.end(), f.value.begin(), f.value.end());
    if (f.value.size() & 1) out.push_back(0);
  }
}

}  // namespace

std::optional<ExifDirs> read(std::span<const std::uint8_t> bytes) {
  const auto f = open(bytes);
  if (!f) return std::nullopt;
  const auto first = f->ifd(f->first_ifd);
  if (!first) return std::nullopt;
  ExifDirs dirs;
  dirs.little_endian = f->little_endian;
  dirs.ifd0 = take_fields(*f, *first, true, dirs.unreadable);
  dirs.exif = sub_directory(*f, *first, 34665, dirs.unreadable);
  dirs.gps = sub_directory(*f, *first, 34853, dirs.unreadable);
  return dirs;
}

// `little_endian` is set only on success, and `unreadable` is added to, not reset.
std::optional<std::vector<Field>> first_directory(std::span<const std::uint8_t> bytes, bool descriptive_only,
                                                  bool& little_endian, std::size_t& unreadable) {
  const auto f = open(bytes);
  if (!f) return std::nullopt;
  const auto first = f->ifd(f->first_ifd);
  if (!first) return std::nullopt;
  little_endian = f->little_endian;
  return take_fields(*f, *first, descriptive_only, unreadable);
}

std::optional<std::vector<std::uint8_t>> block(const ExifDirs& dirs) {
  if (dirs.exif.empty() && dirs.gps.empty()) return std::nullopt;
  const bool le = dirs.little_endian;
  std::vector<Field> first = dirs.ifd0;
  // Pointers go in as zeros first so that the table has its final size before offsets are worked
  // out. An index is returned because a later push_back can move the fields.
  auto pointer = [&](std::uint16_t tag) {
    Field p;
    p.tag = tag;
    p.field_type = 4;
    p.count = 1;
    p.value.assign(4, 0);
    first.push_back(std::move(p));
    return first.size() - 1;
  };
  std::optional<std::size_t> exif_ptr, gps_ptr;
  if (!dirs.exif.empty()) exif_ptr = pointer(34665);
  if (!dirs.gps.empty()) gps_ptr = pointer(34853);
  // With one 5-byte text and the EXIF pointer, this is 8 + 2 + 24 + 4 + 6 = 44.
  const std::uint64_t exif_at = 8 + 2 + 12 * first.size() + 4 + data_size(first);
  const std::uint64_t gps_at =
      exif_at + (dirs.exif.empty() ? 0 : 2 + 12 * dirs.exif.size() + 4 + data_size(dirs.exif));
  auto set = [&](std::size_t i, std::uint64_t v) {
    std::vector<std::uint8_t> b;
    put(b, v, 4, le);
    first[i].value = b;
  };
  // Must come before write_dir, whose sorting would make the indices stale.
  if (exif_ptr) set(*exif_ptr, exif_at);
  if (gps_ptr) set(*gps_ptr, gps_at);
  std::vector<std::uint8_t> out;
  out.push_back(le ? 'I' : 'M');
  out.push_back(le ? 'I' : 'M');
  put(out, 42, 2, le);
  put(out, 8, 4, le);
  write_dir(out, std::move(first), le);
  if (!dirs.exif.empty()) write_dir(out, dirs.exif, le);
  if (!dirs.gps.empty()) write_dir(out, dirs.gps, le);
  return out;
}

// Rationals are reversed as two 4-byte halves, so 00 00 00 48 00 00 00 01 becomes 48 00 00 00 01
// 00 00 00. Byte-sized types stay as they are.
std::vector<std::uint8_t> reorder(std::uint16_t t, std::span<const std::uint8_t> value, bool little_endian) {
  std::vector<std::uint8_t> out(value.begin(), value.end());
  unsigned unit = 0;
  switch (t) {
    case 3: case 8: unit = 2; break;
    case 4: case 5: case 9: case 10: case 11: case 13: unit = 4; break;
    case 12: case 16: case 17: case 18: unit = 8; break;
    default: break;
  }
  if (little_endian || unit == 0) return out;
  for (std::size_t at = 0; at < out.size(); at += unit) {
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at),
                 out.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(at + unit, out.size())));
  }
  return out;
}

std::expected<void, std::string> write_fields(tiff::TiffEncoder& encoder, tiff::DirectoryBuilder& dir,
                                              std::span<const Field> fields, bool little_endian) {
  // Entries are gathered apart, so a failure leaves `dir` unchanged; on success they replace
  // entries with the same tag.
  tiff::DirectoryBuilder collected;
  for (const Field& f : fields) {
    if (!known_type(f.field_type) || blank_text(f)) continue;
    const std::vector<std::uint8_t> value = reorder(f.field_type, f.value, little_endian);
    const std::uint64_t size = tiff::type_size(f.field_type);
    if (value.size() % size != 0) return std::unexpected(std::string("the data length does not match the field type"));
    // Worked out from the bytes themselves, not taken from Field::count.
    const std::uint64_t count = value.size() / size;
    if (!encoder.big() && count >= (1ull << 32)) return std::unexpected(std::string(tiff::SIZE_LIMITS));
    if (auto ok = encoder.add(collected, f.tag, f.field_type, count, value); !ok) return ok;
  }
  for (const auto& [tag, raw] : collected.entries) dir.entries[tag] = raw;
  return {};
}

std::expected<std::uint64_t, std::string> write_directory(tiff::TiffEncoder& encoder, std::span<const Field> fields,
                                                          bool little_endian) {
  encoder.pad_to(4);
  tiff::DirectoryBuilder dir;
  if (auto ok = write_fields(encoder, dir, fields, little_endian); !ok) return std::unexpected(ok.error());
  return encoder.finish(dir);
}

}  // namespace ostrel::codecs::tiff_exif

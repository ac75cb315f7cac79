// The side data of a TIFF page: profile, XMP, text tags, resolution, Photoshop blocks and EXIF, and
// the page's orientation. Nothing here fails: what cannot be read is left out, but for a Photoshop
// block cut short by the file's end, which keeps what the file has (photoshop_missing tells the rest).

#include "tiff/tiff_meta.hpp"

#include <cmath>

#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "tiff/tiff_exif.hpp"

namespace ostrel::codecs::tiff {
namespace {

// The texts are appended to meta.text in this order.
constexpr std::pair<const char*, std::uint16_t> TEXT_TAGS[] = {{"Description", 270}, {"Make", 271},
                                                               {"Model", 272},       {"Software", 305},
                                                               {"DateTime", 306},    {"Artist", 315},
                                                               {"Copyright", 33432}};

// One invalid UTF-8 sequence rejects the whole value. NULs are cut from the end only; those
// between several strings stay in the text.
std::optional<std::string> text_of(const File& f, std::span<const Entry> entries, std::uint16_t tag) {
  const Entry* e = find_tag(entries, tag);
  if (!e) return std::nullopt;
  const auto blob = f.byte_blob(*e);
  if (!blob) return std::nullopt;
  std::string s(blob->begin(), blob->end());
  if (!base::is_utf8(s)) return std::nullopt;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  // A value made of nothing but NULs counts as absent.
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// For the first directory the answer comes from photoshop_tags and ifd's entries are not
// consulted; there any tag but 34377 means the layer data. The span views the file's bytes.
std::optional<std::span<const std::uint8_t>> photoshop_blob(const File& f, const Ifd& ifd, std::uint16_t tag) {
  if (ifd.offset == f.first_ifd) {
    const PhotoshopTags tags = photoshop_tags(f.data);
    const auto& range = tag == 34377 ? tags.image_resources : tags.layer_data;
    if (!range) return std::nullopt;
    return f.data.subspan(range->first, range->second);
  }
  const Entry* e = find_tag(ifd.entries, tag);
  if (!e || !is_byte_type(e->field_type)) return std::nullopt;
  // Clamped instead of refused, unlike byte_blob: in a 500-byte file a block at 450 that claims 80
  // bytes gives the last 50, and an offset past the end gives an empty span.
  const std::uint64_t start = std::min<std::uint64_t>(e->value_offset, f.data.size());
  return f.data.subspan(static_cast<std::size_t>(start),
                        static_cast<std::size_t>(std::min<std::uint64_t>(e->count, f.data.size() - start)));
}

// Clears icc first, but leaves the fields of meta that it finds no value for as they were, and
// appends to meta.text. Pass a fresh Metadata for each page.
void metadata(const File& f, const Ifd& ifd, Metadata& meta, std::optional<std::vector<std::uint8_t>>& icc,
              bool layer_data) {
  const std::span<const Entry> entries = ifd.entries;
  icc.reset();
  if (const Entry* e = find_tag(entries, 34675)) {
    if (const auto blob = f.byte_blob(*e); blob && !blob->empty()) icc = std::vector<std::uint8_t>(blob->begin(), blob->end());
  }
  if (auto xmp = text_of(f, entries, 700)) meta.xmp = std::move(*xmp);
  {
    // Inches are the default when tag 296 is missing or unreadable. A unit of 1, no absolute unit,
    // sets no resolution.
    std::uint64_t unit = 2;
    if (const Entry* e = find_tag(entries, 296)) unit = f.uint(*e, 0).value_or(2);
    const auto x = f.tag_f64(entries, 282), y = f.tag_f64(entries, 283);
    if (x && y && std::isfinite(*x) && std::isfinite(*y) && *x > 0 && *y > 0) {
      if (unit == 2) meta.resolution = std::pair(static_cast<float>(*x), static_cast<float>(*y));
      // Pixels per centimetre become pixels per inch: 100 gives 254.
      if (unit == 3) meta.resolution = std::pair(static_cast<float>(*x * 2.54), static_cast<float>(*y * 2.54));
    }
  }
  for (const auto& [keyword, tag] : TEXT_TAGS) {
    if (auto text = text_of(f, entries, tag)) meta.text.emplace_back(keyword, std::move(*text));
  }
  const bool first = ifd.offset == f.first_ifd;
  if (const auto blob = photoshop_blob(f, ifd, 34377)) meta.image_resources.emplace(blob->begin(), blob->end());
  if (layer_data)
    if (const auto blob = photoshop_blob(f, ifd, 37724)) meta.image_source_data.emplace(blob->begin(), blob->end());
  // Writers store the records as 32-bit values (Photoshop, libtiff) or as bytes; the bytes are the
  // records either way. Without the tag, Photoshop's resources may hold them.
  if (const Entry* e = find_tag(entries, iptc::IPTC_TIFF_TAG)) {
    if (const auto raw = f.value_bytes(*e); raw && !raw->empty()) {
      const std::span<const std::uint8_t> records = iptc::without_padding(*raw);
      meta.iptc = std::vector<std::uint8_t>(records.begin(), records.end());
    }
  }
  // Must come after image_resources is filled. The page's own IPTC tag wins, and the resources are
  // searched when it is missing, unreadable or empty.
  if (!meta.iptc && meta.image_resources) meta.iptc = iptc::from_resources(*meta.image_resources);
  // tiff_exif::read is given the whole file and no directory, so its result is attached to the
  // first page alone. Fields of the main directory on their own do not make a block; the EXIF or
  // GPS list must hold something.
  if (first) {
    if (const auto dirs = tiff_exif::read(f.data); dirs && (!dirs->exif.empty() || !dirs->gps.empty())) {
      meta.exif = tiff_exif::block(*dirs);
    }
  }
}

// Does not go through File::parse: the version number is not tested, and the header is read in the
// classic layout with a 4-byte offset. The byte-order mark alone decides whether reading starts.
RawFileMetadata raw_file_metadata(std::span<const std::uint8_t> bytes) {
  RawFileMetadata out;
  if (bytes.size() < 8 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) return out;
  File f;
  f.data = bytes;
  f.little_endian = bytes[0] == 'I';
  // Cannot be empty, as at least 8 bytes were required above.
  f.first_ifd = *f.read(4, 4);
  const auto ifd = f.ifd(f.first_ifd);
  if (!ifd) return out;
  std::optional<std::vector<std::uint8_t>> icc;
  metadata(f, *ifd, out.metadata, icc);
  out.xmp_not_utf8 = find_tag(ifd->entries, 700) && !out.metadata.xmp;
  if (const auto dirs = tiff_exif::read(bytes)) out.unreadable_exif_fields = dirs->unreadable;
  return out;
}

// Joins three separately stored directories into one block. A part that is empty or cannot be
// parsed is passed over, and the result is empty if no part could be used.
std::optional<std::vector<std::uint8_t>> exif_block_from_parts(std::span<const std::uint8_t> ifd0,
                                                               std::span<const std::uint8_t> exif,
                                                               std::span<const std::uint8_t> gps,
                                                               std::size_t& unreadable) {
  ExifDirs dirs;
  bool le = true, any = false, order_known = false;
  auto take = [&](std::span<const std::uint8_t> part, bool descriptive, std::vector<tiff_exif::Field>& into) {
    if (part.empty()) return;
    bool part_le = true;
    auto fields = tiff_exif::first_directory(part, descriptive, part_le, unreadable);
    if (!fields) return;
    // The block has a single byte order, taken from the first part that parses. A later part in
    // the other order is dropped and its fields are added to unreadable: 5 such fields raise it by
    // 5.
    if (order_known && part_le != le) {
      unreadable += fields->size();
      return;
    }
    le = part_le;
    order_known = any = true;
    into = std::move(*fields);
  };
  take(ifd0, true, dirs.ifd0);
  take(exif, false, dirs.exif);
  take(gps, false, dirs.gps);
  if (!any) return std::nullopt;
  dirs.little_endian = le;
  return tiff_exif::block(dirs);
}

// Scans the first directory entry by entry without File::ifd, so a file that ends before the next
// pointer can still yield its blocks. If a tag occurs twice the later entry wins, unlike in
// find_tag.
PhotoshopTags photoshop_tags(std::span<const std::uint8_t> b) {
  PhotoshopTags found;
  if (b.size() < 4 || b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return {};
  File f;
  f.data = b;
  f.little_endian = b[0] == 'I';
  const std::uint64_t version = *f.read(2, 2);
  if (version != 42 && version != 43) return {};
  const bool big = version == 43;
  if (b.size() < (big ? 16u : 8u)) return {};
  const std::uint64_t offset = *f.read(big ? 8 : 4, big ? 8 : 4);
  const auto count = f.read(offset, big ? 8 : 2);
  if (!count) return {};
  const std::uint64_t first = offset + (big ? 8 : 2), entry = big ? 20 : 12;
  // The count is not trusted for the length of the scan: at most 4096 entries are looked at.
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(*count, 4096); ++k) {
    const std::uint64_t at = first + k * entry;
    const auto tag = f.read(at, 2);
    // A table that ends before the scan does gives an empty result, even if a block was already
    // found.
    if (!tag) return {};
    if (*tag != 34377 && *tag != 37724) continue;
    const auto type = f.read(at + 2, 2);
    if (!type || !is_byte_type(static_cast<std::uint16_t>(*type))) continue;
    const auto n = f.read(at + 4, big ? 8 : 4);
    if (!n) return {};
    std::uint64_t pos = at + (big ? 12 : 8);
    // Only byte-sized types get this far, so the count is also the length. Up to 4 bytes (8 in
    // BigTIFF) sit in the field itself.
    if (*n > (big ? 8u : 4u)) {
      const auto stored = f.read(pos, big ? 8 : 4);
      if (!stored) return {};
      pos = *stored;
    }
    // A block cut short by the file's end keeps the bytes the file has and the count it lacks, so
    // that the page does not open as if it had no block.
    const std::uint64_t start = std::min<std::uint64_t>(pos, b.size()), present = std::min(*n, b.size() - start);
    // In a 1000-byte file a block at 900 that claims 300 bytes gives the range (900, 100) and 200
    // missing.
    const auto range = std::pair(static_cast<std::size_t>(start), static_cast<std::size_t>(present));
    (*tag == 34377 ? found.image_resources : found.layer_data) = range;
    (*tag == 34377 ? found.image_resources_missing : found.layer_data_missing) = *n - present;
  }
  return found;
}

namespace {

// An explicit directory offset comes first and needs no walk. Otherwise the page list is built,
// and a missing index means the default page.
std::optional<Ifd> page_ifd(const File& file, const PageAt& page) {
  if (page.directory) return file.ifd(*page.directory);
  const auto info = info_of(file);
  if (!info) return std::nullopt;
  // default_page has a value here because info_of fails on an empty list.
  const std::size_t index = page.index ? *page.index : *info->default_page();
  if (index >= info->pages.size()) return std::nullopt;
  return file.ifd(info->pages[index].ifd_offset);
}

}  // namespace

std::optional<std::span<const std::uint8_t>> layer_data(std::span<const std::uint8_t> bytes,
                                                        const PageAt& page) {
  const auto file = File::parse(bytes);
  if (!file) return std::nullopt;
  const auto ifd = page_ifd(*file, page);
  if (!ifd) return std::nullopt;
  return photoshop_blob(*file, *ifd, 37724);
}

// Follows the same split between first and other directories as photoshop_blob, so the bytes it
// reports missing are those the blob lacks. Keep the two in step. 0 also stands for a file, page
// or tag that cannot be read.
std::uint64_t photoshop_missing(std::span<const std::uint8_t> bytes, const PageAt& page, std::uint16_t tag) {
  const auto file = File::parse(bytes);
  if (!file) return 0;
  const auto ifd = page_ifd(*file, page);
  if (!ifd) return 0;
  if (ifd->offset == file->first_ifd) {
    const PhotoshopTags tags = photoshop_tags(bytes);
    return tag == 34377 ? tags.image_resources_missing : tags.layer_data_missing;
  }
  const Entry* e = find_tag(ifd->entries, tag);
  if (!e || !is_byte_type(e->field_type)) return 0;
  const std::uint64_t present = e->value_offset > bytes.size() ? 0 : bytes.size() - e->value_offset;
  return e->count > present ? e->count - present : 0;
}

// Falls back to 1, the upright orientation, for a page or tag that cannot be read and for a value
// outside 1 to 8.
std::uint16_t orientation(std::span<const std::uint8_t> bytes, const PageAt& page) {
  const auto file = File::parse(bytes);
  if (!file) return 1;
  const auto ifd = page_ifd(*file, page);
  if (!ifd) return 1;
  const Entry* e = find_tag(ifd->entries, 274);
  // Accepts a single SHORT or LONG; a list of values or a BYTE counts as no orientation.
  if (!e || e->count != 1 || (e->field_type != 3 && e->field_type != 4)) return 1;
  const auto v = file->uint(*e, 0);
  return v && *v >= 1 && *v <= 8 ? static_cast<std::uint16_t>(*v) : 1;
}

}  // namespace ostrel::codecs::tiff

// One TIFF page to an Image. Our code decides what is accepted, the layout and sample type, every
// limit and the sample conversion; the library only opens the chosen directory (which it sees as
// the file's only one, through patched bytes) and decompresses strips and tiles.

#include "tiff/tiff_decode.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "hub/decoder_notes.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/saturating.hpp"
#include "tiff/tiff.hpp"
#include "tiff/tiff_ifd.hpp"
#include "tiff/tiff_meta.hpp"

namespace ostrel::codecs::tiff {
namespace {

// Wraps a message in the error for a file that may be well formed but is not handled here. Damaged
// files go through err() or CodecError::invalid instead, so callers can tell the two apart.
CodecError unsupported(std::string message) { return CodecError::unsupported(Format::Tiff, std::move(message)); }

// Reads four bytes in the file's byte order. There is no bounds check, so the caller must have
// shown that at + 4 fits. The top byte is widened to unsigned first, because shifting a promoted
// int into its sign bit would spoil the result.
std::uint32_t rd32(std::span<const std::uint8_t> b, std::size_t at, bool le) {
  return le ? b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24)
            : (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
std::uint16_t rd16(std::span<const std::uint8_t> b, std::size_t at, bool le) {
  return static_cast<std::uint16_t>(le ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1]);
}

// Camera raw files are TIFF structures too; they are refused before any page is chosen.
bool is_camera_raw(std::span<const std::uint8_t> b) {
  // Both byte order marks are a doubled letter, II or MM, so one comparison and one letter settle
  // the order. Anything else is left for the real parser to judge.
  if (b.size() < 4 || b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return false;
  const bool le = b[0] == 'I';
  // Only classic TIFF carries 42 here. A BigTIFF file leaves at this point and is never searched
  // for raw markers.
  if (rd16(b, 2, le) != 42) return false;
  if (b.size() > 10 && b[8] == 'C' && b[9] == 'R' && b[10] == 2) return true;
  if (b.size() < 8) return false;
  // Directories still to visit, starting with the one the header names at byte 4. The chain and
  // the sub-directories share this stack; the next directory is pushed last and so is visited
  // first.
  std::vector<std::uint64_t> stack = {rd32(b, 4, le)};
  // The cap of 16 is what ends a file whose directories point back at each other, since visited
  // offsets are not remembered. An offset outside the file uses up a visit too.
  for (int visited = 0; visited < 16 && !stack.empty(); ++visited) {
    const std::uint64_t off = stack.back();
    stack.pop_back();
    if (off > b.size() || b.size() - off < 2) continue;
    const std::uint64_t count = rd16(b, off, le);
    std::uint64_t k = 0;
    for (; k < count; ++k) {
      const std::uint64_t e = off + 2 + 12 * k;
      // Tag, type and count take the first 8 bytes of an entry. The value after them is checked
      // separately where it is used, so a file cut inside the last value still has its tag seen.
      if (e + 8 > b.size()) break;
      const std::uint16_t tag = rd16(b, e, le), type = rd16(b, e + 2, le);
      const std::uint32_t n = rd32(b, e + 4, le);
      if (tag == 262) {
        std::optional<std::uint32_t> v;
        // A 16-bit value fills the first two bytes of the value field in either byte order, so it
        // must be read by its own type. Read as 32 bits in an MM file, 32803 would come out
        // shifted up by 16.
        if ((type == 4 || type == 13) && e + 12 <= b.size()) v = rd32(b, e + 8, le);
        if (type == 3 && e + 10 <= b.size()) v = rd16(b, e + 8, le);
        if (v && (*v == 32803 || *v == 34892)) return true;
      }
      if (tag == 50706) return true;
      // Sub-directories: a single offset sits in the entry itself, while several sit in an array
      // the entry points to. At most 8 of them are followed, each only if it lies inside the file.
      if (tag == 330) {
        if (n == 1) {
          if ((type == 4 || type == 13) && e + 12 <= b.size()) stack.push_back(rd32(b, e + 8, le));
          if (type == 3 && e + 10 <= b.size()) stack.push_back(rd16(b, e + 8, le));
        } else if (n > 1 && e + 12 <= b.size()) {
          const std::uint64_t at = rd32(b, e + 8, le);
          for (std::uint64_t s = 0; s < std::min<std::uint32_t>(n, 8); ++s) {
            if (at + 4 * s + 4 <= b.size()) stack.push_back(rd32(b, at + 4 * s, le));
          }
        }
      }
    }
    const std::uint64_t next = off + 2 + 12 * count;
    // The link to the next directory is trusted only when the loop got through every entry. After
    // a break, k is below count and the directory runs past the end of the file.
    if (k == count && next + 4 <= b.size()) {
      const std::uint32_t n = rd32(b, next, le);
      if (n != 0) stack.push_back(n);
    }
  }
  return false;
}

const char* tag_name(std::uint16_t tag) {
  switch (tag) {
    case 256: return "ImageWidth";
    case 257: return "ImageLength";
    case 322: return "TileWidth";
    case 323: return "TileLength";
    default: return "tag";
  }
}

// Error text for a table length: 12 becomes Some(12) and an absent table None, which keeps a
// missing tag apart from one with a count of zero.
std::string optional_text(std::optional<std::uint64_t> v) { return v ? fmt::format("Some({})", *v) : "None"; }

std::string photometric_name(std::uint16_t p) {
  switch (p) {
    case 0: return "WhiteIsZero";
    case 1: return "BlackIsZero";
    case 2: return "RGB";
    case 3: return "Palette";
    case 4: return "TransparencyMask";
    case 5: return "CMYK";
    case 6: return "YCbCr";
    case 8: return "CIELab";
    case 9: return "ICCLab";
    case 10: return "ITULab";
    case 32844: return "LogL";
    case 32845: return "LogLuv";
    default: return fmt::format("Photometric{}", p);
  }
}

// A colour type the library cannot present: unsupported, named by photometric, depth and samples.
CodecError refused_colour(std::uint16_t photometric, std::uint32_t bits, std::uint64_t samples) {
  return unsupported(fmt::format("colour type {}({}) with {} samples per pixel", photometric_name(photometric), bits,
                                 samples));
}

}  // namespace

// Rewrites the a and b samples of interleaved Lab pixels in place, from the file's encoding to the
// Image's, or back when to_file is set. L and any samples after b stay untouched. Sample types
// other than U8 and U16 pass through unchanged, as do pixels of fewer than three channels.
void convert_ab(std::span<std::uint8_t> samples, std::size_t ch, SampleType sample, bool cielab, bool to_file) {
  if (ch < 3) return;
  if (sample == SampleType::U8) {
    // In 8 bits the ICCLab form already has its zero at 128, as the Image does. CIELab stores
    // signed bytes, and flipping the top bit adds 128: -1 is 0xFF and becomes 0x7F, 127. The flip
    // undoes itself, so to_file makes no difference here.
    if (!cielab) return;
    for (std::size_t at = 0; at + ch <= samples.size(); at += ch) {
      samples[at + 1] ^= 0x80;
      samples[at + 2] ^= 0x80;
    }
    return;
  }
  if (sample != SampleType::U16) return;
  // Pixels are stepped through in bytes, two per sample, and an incomplete pixel at the end is
  // left alone.
  for (std::size_t at = 0; at + 2 * ch <= samples.size(); at += 2 * ch) {
    for (std::size_t c = 1; c <= 2; ++c) {
      std::uint8_t* p = samples.data() + at + 2 * c;
      std::uint16_t u;
      // Copied through memcpy because the byte buffer need not be aligned for 16-bit access. The
      // value is taken in the machine's byte order.
      std::memcpy(&u, p, 2);
      std::uint16_t out;
      if (!to_file) {
        // The file counts 256 steps per unit of a or b, the Image 257 with its zero at 128 * 257 =
        // 32896. For a = 1 the file holds 256, and 256 * 257 / 256 + 32896 = 33153, which is 129 *
        // 257. File values above 127 * 256 = 32512 would pass 65535 and are clamped.
        const double s = cielab ? static_cast<double>(static_cast<std::int16_t>(u)) : static_cast<double>(u) - 32768.0;
        out = static_cast<std::uint16_t>(std::clamp(std::round(s * 257.0 / 256.0 + 32896.0), 0.0, 65535.0));
      } else {
        // The inverse of the step above: 33153 gives 257 * 256 / 257 = 256 again. The clamp keeps
        // the result within a signed 16-bit value before the cast; ICCLab then moves zero to
        // 32768.
        const double m = std::clamp(std::round((static_cast<double>(u) - 32896.0) * 256.0 / 257.0), -32768.0, 32767.0);
        out = cielab ? static_cast<std::uint16_t>(static_cast<std::int16_t>(m))
                     : static_cast<std::uint16_t>(std::clamp(m + 32768.0, 0.0, 65535.0));
      }
      std::memcpy(p, &out, 2);
    }
  }
}

namespace {

// Where the rows the decoder gives lie as they are in the file: strips of plain 8-bit samples, or
// 16-bit ones in the machine's byte order, that the library copies without a change of bit order,
// sample order or value, one straight after the other and clear of the bytes it is shown patched.
std::optional<std::uint64_t> stored_as_decoded(const PagePlan& plan, const File& file, std::span<const Entry> entries,
                                               std::span<const std::uint64_t> offsets,
                                               std::span<const std::uint64_t> counts, std::uint64_t spp,
                                               std::uint64_t file_size) {
  // The test for 16-bit samples below compares only the file's byte order with little-endian,
  // which equals the machine's order just as long as this holds.
  static_assert(std::endian::native == std::endian::little, "16-bit samples are stored little-endian");
  const Layout& l = plan.layout;
  // True when the tag's value is 1, or when the tag is absent and the fallback is 1. A tag that is
  // present but unreadable counts as a mismatch, so the page takes the normal decoding path.
  const auto tag_is = [&](std::uint16_t tag, std::uint64_t fallback) {
    const Entry* e = find_tag(entries, tag);
    return (e ? file.uint(*e, 0) : std::optional<std::uint64_t>(fallback)) == std::optional<std::uint64_t>(1);
  };
  if (l.tiled || l.planar || l.palette || l.invert || l.associated || plan.lab) return std::nullopt;
  if (!(l.kind == Src::U8 || (l.kind == Src::U16 && file.little_endian))) return std::nullopt;
  // The file must store exactly the output's channels, with alpha last. An extra sample, or an
  // alpha elsewhere, would mean that rows have to be rearranged.
  if (spp != channels(l.layout) || (has_alpha(l.layout) && l.alpha_source + 1 != spp)) return std::nullopt;
  // Compression, fill order and predictor.
  if (!tag_is(259, 1) || !tag_is(266, 1) || !tag_is(317, 1)) return std::nullopt;
  const std::uint64_t row = l.out_row(), per = std::min<std::uint64_t>(l.height, l.chunk_height);
  if (row == 0 || per == 0 || offsets.empty() || offsets.size() != counts.size()) return std::nullopt;
  std::uint64_t total;
  if (__builtin_mul_overflow(row, std::uint64_t{l.height}, &total)) return std::nullopt;
  const std::uint64_t first = offsets[0];
  // Written as a subtraction after first is known to be within the file, so that first + total
  // cannot wrap around.
  if (first > file_size || total > file_size - first) return std::nullopt;
  // Every strip must begin where the previous one's rows end. With 10 rows of 30 bytes and 4 rows
  // to a strip, the offsets must be first, first + 120 and first + 240, and the last strip needs
  // only 2 * 30 = 60 bytes. A count may be larger than needed, but not smaller.
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const std::uint64_t y = k * per;
    if (y >= l.height) return std::nullopt;
    const std::uint64_t bytes = std::min<std::uint64_t>(per, l.height - y) * row;
    if (offsets[k] != first + y * row || counts[k] < bytes) return std::nullopt;
  }
  // Both ranges are half-open, so a patch that merely touches the first or last pixel byte does
  // not count as an overlap.
  for (const Patch& p : plan.patches)
    if (p.position < first + total && first < p.position + p.bytes.size()) return std::nullopt;
  return first;
}

// The page's directory as the library is shown it, the Photoshop image resources and layer data
// taken out (the entries after them moved up, with the patches already made to them): the library
// reads every entry's bytes into memory as it opens a page, and a layered file's layer data is
// nearly all of the file, read again by every decoder on the pool. Our own reader takes both tags
// from the file. None when the directory holds neither.
std::optional<Patch> without_photoshop_tags(const File& file, const Ifd& ifd, std::span<const Patch> patches) {
  // Widths of the entry count, one entry and the next-directory link: 2, 12 and 4 bytes in classic
  // TIFF, 8, 20 and 8 in BigTIFF.
  const unsigned count_size = file.big ? 8 : 2, entry_size = file.big ? 20 : 12, next_size = file.big ? 8 : 4;
  const std::uint64_t table = ifd.offset + count_size;
  // The number of entries follows from where the link starts, so ifd.offset and ifd.next_pos must
  // describe the same directory in the file.
  const std::uint64_t entries = (ifd.next_pos - table) / entry_size;
  // Reads the tag from the file itself, not from the patched copy. Both passes below therefore
  // agree on which entries go, and kept matches what is copied.
  const auto dropped = [&](std::uint64_t k) {
    const auto tag = file.read(table + k * entry_size, 2);
    return tag && (*tag == 34377 || *tag == 37724);
  };
  std::uint64_t kept = 0;
  for (std::uint64_t k = 0; k < entries; ++k) kept += dropped(k) ? 0 : 1;
  if (kept == entries) return std::nullopt;
  // The directory with what was patched in it so far, then its entries without the two.
  const std::uint64_t end = ifd.next_pos + next_size;
  std::vector<std::uint8_t> shown(file.data.begin() + static_cast<std::ptrdiff_t>(ifd.offset),
                                  file.data.begin() + static_cast<std::ptrdiff_t>(end));
  // Earlier patches are folded in before any entry moves. A changed value inside an entry then
  // travels with it; left at its old position, it would land in a different entry. Patch bytes
  // outside the directory are skipped.
  for (const Patch& p : patches)
    for (std::uint64_t k = 0; k < p.bytes.size(); ++k)
      if (p.position + k >= ifd.offset && p.position + k < end) shown[p.position + k - ifd.offset] = p.bytes[k];
  // The new directory starts at the old offset and is shorter, so the header's link to it stays
  // right and the leftover bytes behind it are not part of it.
  Patch out{ifd.offset, {}};
  out.bytes.reserve(static_cast<std::size_t>(count_size + kept * entry_size + next_size));
  // The new count in the file's byte order: 11 entries in classic TIFF are 0B 00 in a
  // little-endian file and 00 0B in a big-endian one.
  for (unsigned i = 0; i < count_size; ++i)
    out.bytes.push_back(static_cast<std::uint8_t>(kept >> (8 * (file.little_endian ? i : count_size - 1 - i))));
  for (std::uint64_t k = 0; k < entries; ++k) {
    if (dropped(k)) continue;
    const auto at = shown.begin() + static_cast<std::ptrdiff_t>(count_size + k * entry_size);
    out.bytes.insert(out.bytes.end(), at, at + entry_size);
  }
  // The page is the only one the library sees.
  out.bytes.insert(out.bytes.end(), next_size, 0);
  return out;
}

}  // namespace

// Checks one page and settles everything needed to decode it without decoding any samples. The
// directory is validated by our own reader first, then patched and opened by the library, and the
// two readings are compared. Both decode_page and page_header build on the result; layer_data is
// only handed on to the metadata reader.
std::expected<PagePlan, CodecError> plan_page(std::span<const std::uint8_t> bytes, const PageAt& page,
                                              const DecodeOptions& options, bool layer_data) {
  const Limits& limits = options.limits;
  if (is_camera_raw(bytes)) {
    return std::unexpected(unsupported(
        "camera raw files (such as CR2, NEF, ARW or DNG) are not flat images; decode them with ostrel-raw"));
  }
  // Header, page list, page: a page named by its directory is read there, the file walked once by
  // the caller.
  auto file = File::parse(bytes);
  if (!file) return std::unexpected(file.error());
  // Stays empty when the page is named by its directory, since the page list is not walked then.
  // The plan carries no note about further pages in that case.
  std::optional<TiffInfo> info;
  std::uint64_t page_offset = 0;
  if (page.directory) {
    page_offset = *page.directory;
  } else {
    auto walked = info_of(*file);
    if (!walked) return std::unexpected(walked.error());
    info = std::move(*walked);
    const std::size_t index = page.index ? *page.index : *info->default_page();
    if (index >= info->pages.size()) {
      return std::unexpected(CodecError::invalid(fmt::format(
          "TIFF page {} does not exist (the file has {} directories)", index, info->pages.size())));
    }
    page_offset = info->pages[index].ifd_offset;
  }
  const auto ifd = file->ifd(page_offset);
  if (!ifd) return std::unexpected(err("image directory cut off"));
  const std::span<const Entry> entries = ifd->entries;
  // Tags the decoder and the library lean on must lie inside the file.
  for (const Entry& e : entries) {
    static constexpr std::uint16_t checked[] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 284,
                                                317, 322, 323, 324, 325, 338, 339, 347, 530};
    if (std::find(std::begin(checked), std::end(checked), e.tag) == std::end(checked)) continue;
    std::uint64_t end;
    // The multiplication and the addition are both checked, since a 64-bit count or offset from
    // the file could otherwise wrap to a small end and pass. Tags outside the list are not checked
    // here, so a broken one does not refuse the page at this step.
    if (__builtin_mul_overflow(e.count, type_size(e.field_type), &end) ||
        __builtin_add_overflow(end, e.value_offset, &end) || end > bytes.size()) {
      return std::unexpected(err(fmt::format("tag {} points past the end of the file", e.tag)));
    }
  }
  std::uint64_t dims[2];
  for (int k = 0; k < 2; ++k) {
    const std::uint16_t tag = static_cast<std::uint16_t>(256 + k);
    const Entry* e = find_tag(entries, tag);
    const auto v = e ? file->uint(*e, 0) : std::nullopt;
    if (!v) return std::unexpected(err(fmt::format("missing or unreadable {}", tag_name(tag))));
    // BigTIFF fields can hold 64 bits, so the range is tested before the casts below would
    // silently cut the value.
    if (*v >= (1ull << 32)) return std::unexpected(err(fmt::format("{} out of range", tag_name(tag))));
    dims[k] = *v;
  }
  const std::uint32_t width = static_cast<std::uint32_t>(dims[0]), height = static_cast<std::uint32_t>(dims[1]);
  if (width == 0 || height == 0) return std::unexpected(CodecError::invalid(fmt::format("zero-sized image {}x{}", width, height)));
  // Samples, depth, format, photometric, planar configuration, extra samples.
  auto first_uint = [&](std::uint16_t tag) -> std::optional<std::uint64_t> {
    const Entry* e = find_tag(entries, tag);
    return e ? file->uint(*e, 0) : std::nullopt;
  };
  const std::uint64_t spp = first_uint(277).value_or(1);
  if (spp < 1 || spp > 64) return std::unexpected(unsupported(fmt::format("{} samples per pixel", spp)));
  // A missing depth means 1 bit. All samples must share one depth: [8, 8, 8] passes, [5, 6, 5] is
  // refused.
  std::vector<std::uint64_t> bits_list = file->tag_uints(entries, 258, spp).value_or(std::vector<std::uint64_t>{1});
  const std::uint64_t bits = bits_list.empty() ? 1 : bits_list[0];
  for (std::uint64_t b : bits_list) {
    if (b != bits) return std::unexpected(unsupported(fmt::format("mixed bits per sample [{}]", fmt::join(bits_list, ", "))));
  }
  const std::uint64_t sample_format = first_uint(339).value_or(1);
  const auto photometric_v = first_uint(262);
  if (!photometric_v) return std::unexpected(unsupported("missing PhotometricInterpretation"));
  const std::uint64_t P = *photometric_v;
  const bool planar = first_uint(284) == std::optional<std::uint64_t>(2);
  const std::vector<std::uint64_t> extra = file->tag_uints(entries, 338, 64).value_or(std::vector<std::uint64_t>{});
  // Chunk geometry.
  const bool tiled = find_tag(entries, 322) != nullptr;
  std::uint64_t chunk_w, chunk_h;
  if (tiled) {
    const auto tw = first_uint(322), th = first_uint(323);
    if (!tw) return std::unexpected(err("missing or unreadable TileWidth"));
    if (!th) return std::unexpected(err("missing or unreadable TileLength"));
    chunk_w = *tw;
    chunk_h = *th;
  } else {
    chunk_w = width;
    // Rows per strip may be far larger than the image, or absent, when there is a single strip.
    // Capping it at the height makes the strip count come out as 1.
    chunk_h = std::min<std::uint64_t>(first_uint(278).value_or(height), height);
  }
  if (chunk_w == 0 || chunk_h == 0) return std::unexpected(err("zero tile or strip size"));
  // Rounded up, so that a partial strip or tile counts: 1000 rows in strips of 300 give (1000 +
  // 299) / 300 = 4.
  const std::uint64_t across = (width + chunk_w - 1) / chunk_w, down = (height + chunk_h - 1) / chunk_h;
  std::uint64_t chunks;
  // With separate planes each sample has its own full set of strips or tiles, so 4 strips of RGB
  // make 12.
  if (__builtin_mul_overflow(across, down, &chunks) || (planar && __builtin_mul_overflow(chunks, spp, &chunks)) ||
      chunks >= (1ull << 32)) {
    return std::unexpected(err("too many strips or tiles"));
  }
  {
    const Entry* offsets = find_tag(entries, tiled ? 324 : 273);
    const Entry* counts = find_tag(entries, tiled ? 325 : 279);
    const std::optional<std::uint64_t> o = offsets ? std::optional(offsets->count) : std::nullopt;
    const std::optional<std::uint64_t> c = counts ? std::optional(counts->count) : std::nullopt;
    // An absent table is an empty optional, which never equals chunks, so it is refused together
    // with a table of the wrong length.
    if (o != chunks || c != chunks) {
      return std::unexpected(err(fmt::format("{} strips or tiles expected, the tables list ({}, {})", chunks,
                                             optional_text(o), optional_text(c))));
    }
  }
  // Picks the source reader and the output type from format and depth. Up to 8 bits gives U8,
  // wider integers U16, half floats F16, and 32 or 64-bit floats F32. Packed samples keep
  // src_bytes at 1, which counts them as whole bytes in the chunk size below.
  Src kind;
  std::uint64_t src_bytes = 1;
  SampleType out_sample = SampleType::U8;
  if (sample_format == 2) return std::unexpected(unsupported("signed integer samples"));
  if (sample_format == 1 && (bits == 1 || bits == 2 || bits == 4)) {
    kind = Src::Packed;
  } else if (sample_format == 1 && bits == 8) {
    kind = Src::U8;
  } else if (sample_format == 1 && (bits == 16 || bits == 32 || bits == 64)) {
    kind = bits == 16 ? Src::U16 : bits == 32 ? Src::U32 : Src::U64;
    src_bytes = bits / 8;
    out_sample = SampleType::U16;
  } else if (sample_format == 3 && (bits == 16 || bits == 32 || bits == 64)) {
    kind = bits == 16 ? Src::F16 : bits == 32 ? Src::F32 : Src::F64;
    src_bytes = bits / 8;
    out_sample = bits == 16 ? SampleType::F16 : SampleType::F32;
  } else {
    return std::unexpected(unsupported(fmt::format("{}-bit samples (sample format {})", bits, sample_format)));
  }
  Layout l;
  if (P == 3) {
    if (spp != 1 || (kind != Src::Packed && kind != Src::U8 && kind != Src::U16)) {
      return std::unexpected(unsupported(fmt::format("palette image with {} samples of {} bits", spp, bits)));
    }
    // Depth is known to be at most 16 here, since the test above let through only packed, U8 and
    // U16 indices. That bounds both the shift and the table.
    const std::uint64_t E = 1ull << bits;
    const Entry* map = find_tag(entries, 320);
    if (!map || map->field_type != 3 || map->count != 3 * E) {
      return std::unexpected(err("palette image without a valid ColorMap"));
    }
    std::vector<std::array<std::uint16_t, 3>> palette(static_cast<std::size_t>(E));
    for (std::uint64_t i = 0; i < E; ++i) {
      for (int c = 0; c < 3; ++c) {
        // The map holds all reds, then all greens, then all blues. For 8-bit indices E is 256, so
        // the green of index 5 is value 1 * 256 + 5 = 261.
        const auto v = file->uint(*map, c * E + i);
        if (!v) return std::unexpected(err("palette ColorMap cut off"));
        palette[i][c] = static_cast<std::uint16_t>(*v);
      }
    }
    l.palette = std::move(palette);
    out_sample = kind == Src::U16 ? SampleType::U16 : SampleType::U8;
  }
  const bool lab = P == 8 || P == 9;
  if (lab && (spp < 3 || (kind != Src::U8 && kind != Src::U16))) {
    return std::unexpected(unsupported(fmt::format("Lab image with {} samples of {} bits", spp, bits)));
  }
  // Alpha among the extra samples.
  const std::uint64_t C = (P == 2 || lab) ? 3 : P == 5 ? 4 : 1;
  // Index of the first extra sample marked as alpha, 1 for associated and 2 for unassociated. For
  // RGB with 5 samples and extras [0, 2], C is 3 and A becomes 1, so alpha is sample 4. The search
  // ends at the first such mark even if it lies beyond the pixel's samples, and A then stays
  // empty.
  std::optional<std::uint64_t> A;
  for (std::size_t k = 0; k < extra.size(); ++k) {
    if (extra[k] == 1 || extra[k] == 2) {
      if (C + k < spp) A = k;
      break;
    }
  }
  const bool colour_page = P == 2 || P == 5 || lab;
  // An alpha that is not the first extra sample. Such a page is shown to the library as
  // BlackIsZero instead of colour, and alpha_source tells our own conversion where the alpha lies.
  const bool reordered = colour_page && A && *A > 0;
  // The patches that show the library one page, with the photometric it should assume.
  std::vector<Patch> patches;
  // Writes v in the file's byte order, high byte first in a big-endian file, because the library
  // reads the patched bytes as part of that file.
  auto le_bytes = [&](std::uint64_t v, unsigned size) {
    std::vector<std::uint8_t> b(size);
    for (unsigned k = 0; k < size; ++k)
      b[k] = static_cast<std::uint8_t>(v >> (8 * (file->little_endian ? k : size - 1 - k)));
    return b;
  };
  // The header of a classic file has only 32 bits for the offset, so a larger one could not be
  // patched in.
  if (!file->big && page_offset >= (1ull << 32)) return std::unexpected(err("directory offset out of range"));
  // The header's link to the first directory, at byte 4 in classic TIFF and byte 8 in BigTIFF, is
  // pointed at the chosen page. The second patch clears that page's own link so the chain ends
  // there.
  patches.push_back({file->big ? 8u : 4u, le_bytes(page_offset, file->big ? 8 : 4)});
  patches.push_back({ifd->next_pos, std::vector<std::uint8_t>(file->big ? 8 : 4, 0)});
  if (P == 0 || P == 3 || lab || reordered) {
    const Entry* e = find_tag(entries, 262);
    // One value of type 3 or 4 fits inside the entry itself, so the patch of 2 or 4 bytes
    // overwrites that value and nothing else.
    if (!e || e->count != 1 || (e->field_type != 3 && e->field_type != 4)) {
      return std::unexpected(err("malformed PhotometricInterpretation"));
    }
    // Lab is presented as RGB, so three samples still match the photometric. WhiteIsZero and
    // palette pages are presented as BlackIsZero; inversion and palette lookup are set in the
    // layout for our own conversion.
    const std::uint64_t presented = lab && !reordered ? 2 : 1;
    patches.push_back({e->value_offset, le_bytes(presented, e->field_type == 3 ? 2 : 4)});
  }
  // Must come after the other patches, because the rebuilt directory takes in the changes they
  // make to it.
  if (auto directory = without_photoshop_tags(*file, *ifd, patches)) patches.push_back(std::move(*directory));
  // The library opens the page.
  DecoderContext context{bytes, patches, limits.max_alloc};
  auto lib = LibTiff::open(context);
  if (!lib) return std::unexpected(lib.error());
  // The limits and checks here rest on our reading of the directory. If the library read other
  // dimensions, it would decode to sizes that were never checked.
  if (lib->width() != width || lib->height() != height || lib->tiled() != tiled) {
    return std::unexpected(err("inconsistent image directory"));
  }
  // The layout, from the photometric, the samples and the alpha.
  const std::uint64_t N = spp;
  const bool first_extra_set = !extra.empty() && extra[0] != 0;
  ChannelLayout layout;
  std::uint64_t alpha_source = 0;
  if (P == 3) {
    layout = ChannelLayout::Rgb;
  } else if (P == 0 || P == 1) {
    if (spp == 1) {
      layout = ChannelLayout::Gray;
    } else if (A) {
      layout = ChannelLayout::GrayA;
      alpha_source = 1 + *A;
    } else if (spp == 2 && extra.empty()) {
      layout = ChannelLayout::GrayA;
      alpha_source = 1;
    } else {
      layout = ChannelLayout::Gray;
    }
  } else if (colour_page) {
    const ChannelLayout plain = P == 2 ? ChannelLayout::Rgb : P == 5 ? ChannelLayout::Cmyk : ChannelLayout::Lab;
    const std::uint64_t with_alpha_samples = C + 1;
    if (reordered) {
      layout = with_alpha(plain);
      alpha_source = C + *A;
    } else if (spp == C) {
      layout = first_extra_set ? with_alpha(plain) : plain;
      alpha_source = C + A.value_or(0);
    } else if (spp == with_alpha_samples) {
      layout = with_alpha(plain);
      alpha_source = C;
    } else {
      return std::unexpected(refused_colour(static_cast<std::uint16_t>(P), static_cast<std::uint32_t>(bits), spp));
    }
  } else if (P == 6 && spp == 3) {
    return std::unexpected(unsupported(fmt::format("colour type YCbCr({})", bits)));
  } else {
    return std::unexpected(refused_colour(static_cast<std::uint16_t>(P), static_cast<std::uint32_t>(bits), spp));
  }
  const std::uint64_t ch = channels(layout);
  if (has_alpha(layout) && (alpha_source >= spp || (!planar && alpha_source >= N))) {
    return std::unexpected(err("the alpha sample is past the samples of a pixel"));
  }
  // Samples below 8 bits are handled only as one index or one grey value per pixel.
  if (kind == Src::Packed && P != 3 && (ch != 1 || spp != 1)) {
    return std::unexpected(unsupported(fmt::format("{}-bit samples with {} samples per pixel", bits, spp)));
  }
  // Palette pages are exempt when interleaved, because one index sample expands to three channels.
  if ((!planar && !l.palette && N < ch) || (planar && ch > spp)) {
    return std::unexpected(err("fewer samples than the colour type needs"));
  }
  if (auto ok = limits.check(width, height, layout, out_sample); !ok) return std::unexpected(ok.error());
  // Plausibility against the file's size.
  {
    const std::uint64_t compression = first_uint(259).value_or(1);
    // Allowed bytes per byte of file, by compression, plus 1 MiB of slack for small files. An
    // uncompressed file of 1000 bytes may claim 4000 + 1048576 = 1052576 bytes, so a 1024x1024 RGB
    // image at 8 bits, 3145728 bytes, is refused. Saturating products keep huge sizes from
    // wrapping to small ones.
    const std::uint64_t factor = compression == 1 ? 4 : compression == 32773 ? 130 : 4096;
    std::uint64_t raw_bits = base::sat_mul(base::sat_mul(std::uint64_t{width}, std::uint64_t{height}),
                                           base::sat_mul(spp, bits));
    const std::uint64_t raw = raw_bits / 8 + (raw_bits % 8 != 0);
    const std::uint64_t allowed = base::sat_add(base::sat_mul(std::uint64_t{bytes.size()}, factor), std::uint64_t{1048576});
    if (raw > allowed) {
      return std::unexpected(err(fmt::format("a {} byte file cannot hold a {}x{} image", bytes.size(), width, height)));
    }
  }
  // The library counts the same chunks.
  if (lib->chunk_count() != chunks) return std::unexpected(err("strip or tile count does not match the image size"));
  std::vector<std::string> directory_warnings = lib->take_warnings();
  // Band budget.
  const std::uint64_t spcp = planar ? 1 : N;
  std::uint64_t chunk_size;
  // Width and height are clipped to the image, so their product is of two 32-bit values and fits
  // 64 bits. Only the last multiplication can overflow.
  if (__builtin_mul_overflow(std::min<std::uint64_t>(width, chunk_w) * std::min<std::uint64_t>(height, chunk_h),
                             spcp * src_bytes, &chunk_size)) {
    return std::unexpected(CodecError::limit("tile size"));
  }
  l.width = width;
  l.height = height;
  l.samples_per_chunk_pixel = static_cast<std::uint32_t>(spcp);
  l.planes = planar ? static_cast<std::uint32_t>(ch) : 1;
  l.chunk_width = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_w, 0xffffffffu));
  l.chunk_height = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_h, 0xffffffffu));
  l.chunks_across = across;
  l.chunks_per_plane = across * down;
  l.alpha_source = static_cast<std::uint32_t>(alpha_source);
  // Room for two chunks but at least 64 MiB, and never above max_alloc. Chunks of 50 MiB ask for
  // 100 MiB, chunks of 1 MiB still get 64.
  l.budget = std::min<std::uint64_t>(limits.max_alloc, std::max<std::uint64_t>(base::sat_mul(chunk_size, std::uint64_t{2}), 67108864));
  l.kind = kind;
  l.bits = static_cast<std::uint32_t>(bits);
  l.planar = planar;
  l.tiled = tiled;
  l.invert = P == 0;
  // Requires A, so an alpha that was only assumed from the sample count is not treated as
  // premultiplied.
  l.associated = has_alpha(layout) && A && extra[*A] == 1;
  l.sample = out_sample;
  l.layout = layout;
  PagePlan plan;
  // Output bytes for one row of chunks. out_row() reads the layout, so this has to stay after the
  // fields are set and before l is moved into the plan.
  if (__builtin_mul_overflow(l.out_row(), std::min<std::uint64_t>(height, chunk_h), &plan.band)) {
    return std::unexpected(CodecError::limit("band size"));
  }
  plan.layout = std::move(l);
  plan.patches = std::move(patches);
  plan.lab = lab;
  plan.cielab = P == 8;
  plan.warnings = std::move(directory_warnings);
  metadata(*file, *ifd, plan.metadata, plan.icc_profile, layer_data);
  std::uint64_t mains = 0;
  // Counts top-level main pages only, so sub-directories and pages of other kinds do not trigger
  // the note. If the page list was not complete, the note is given without a number.
  if (info)
    for (const TiffPage& p : info->pages) mains += (!p.parent && p.kind == PageKind::Main) ? 1 : 0;
  if (mains > 1) {
    plan.pages = DecodeWarning::Pages{
        info->complete ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::min<std::uint64_t>(mains, 0xffffffffu)))
                       : std::nullopt};
  }
  // Whether every strip or tile lies whole inside the file, so none can be found cut off: as the
  // file's fields place it, and as the library reads it, which makes its own counts of fields it
  // finds wrong.
  const auto offsets = file->tag_uints(entries, tiled ? 324 : 273, chunks);
  const auto counts = file->tag_uints(entries, tiled ? 325 : 279, chunks);
  // The size checks also guard the indexing in the loop below, which does not run when either
  // table is missing or has another length.
  plan.chunks_inside = offsets && counts && offsets->size() == chunks && counts->size() == chunks;
  // An empty chunk counts as not inside. Subtracting o after comparing it with the size avoids an
  // overflow in o + c.
  const auto inside = [&](std::uint64_t o, std::uint64_t c) { return c > 0 && o <= bytes.size() && c <= bytes.size() - o; };
  for (std::uint64_t k = 0; plan.chunks_inside && k < chunks; ++k) {
    const auto [o, c] = lib->stored_extent(k);
    plan.chunks_inside = inside((*offsets)[k], (*counts)[k]) && inside(o, c);
  }
  // Both tables are known to be present and every extent in range here. Otherwise rows_at stays
  // empty.
  if (plan.chunks_inside) plan.rows_at = stored_as_decoded(plan, *file, entries, *offsets, *counts, spp, bytes.size());
  return plan;
}

// Plans the page, decodes it band by band into one buffer and wraps that as an Image. Failures of
// the plan are passed on as they are. The layout reference points into plan, from which only other
// members are moved out afterwards.
std::expected<Image, CodecError> decode_page(std::span<const std::uint8_t> bytes, const PageAt& page,
                                             const DecodeOptions& options) {
  auto plan = plan_page(bytes, page, options);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const Layout& l = plan->layout;
  // The output buffer: zeroed, its pages mapped up front.
  std::uint64_t total;
  if (__builtin_mul_overflow(l.out_row(), std::uint64_t{l.height}, &total)) return std::unexpected(CodecError::limit("image size"));
  std::vector<std::uint8_t> pixels;
  // An allocation that fails becomes a limit error, so a large image is reported to the caller
  // like any other refusal.
  try {
    pixels = base::zeroed_bytes(static_cast<std::size_t>(total));
  } catch (const std::exception&) {
    return std::unexpected(CodecError::limit(fmt::format("cannot allocate {} bytes for the image", total)));
  }
  const DecoderContext context{bytes, plan->patches, options.limits.max_alloc};
  auto tally = decode_bands(l, pixels, plan->band, context);
  if (!tally) return std::unexpected(tally.error());
  // Some missing data still gives an image with a truncation warning further down, its lost parts
  // left as the buffer was. Only when nothing at all was decoded is it an error.
  if (tally->decoded == 0 && tally->missing > 0) {
    return std::unexpected(err("the image data is missing (cut off or past the end of the file)"));
  }
  // Lab to the Image's encoding.
  if (plan->lab) convert_ab(pixels, channels(l.layout), l.sample, plan->cielab, false);
  // The image, its warnings and metadata, and a note when the file holds more pages.
  auto image = Image::from_raw(l.width, l.height, l.layout, l.sample, std::move(pixels));
  if (!image) return std::unexpected(image.error());
  if (tally->missing > 0) image->warnings.push_back(DecodeWarning::Truncated{Format::Tiff});
  image->metadata = std::move(plan->metadata);
  image->icc_profile = std::move(plan->icc_profile);
  if (plan->pages) image->warnings.push_back(std::move(*plan->pages));
  // Notes from opening the directory come first, then those from decoding, gathered into one
  // collector before they join the image's warnings.
  DecoderNotes notes(Format::Tiff);
  for (const std::string& w : plan->warnings) notes.add(w);
  for (const std::string& w : tally->warnings) notes.add(w);
  notes.move_into(image->warnings);
  if (tally->non_finite.any()) note_non_finite(image->warnings, tally->non_finite, l.sample);
  return image;
}

// Answers for the same page as decode_page with the same plan, but without a pixel buffer or any
// decoding. Missing data and non-finite samples are found only while decoding, so no warning about
// them appears here.
std::expected<PageHeader, CodecError> page_header(std::span<const std::uint8_t> bytes, const PageAt& page,
                                                  const DecodeOptions& options) {
  auto plan = plan_page(bytes, page, options, false);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const Layout& l = plan->layout;
  PageHeader out;
  ImageHeader& h = out.header;
  h.width = l.width;
  h.height = l.height;
  h.layout = l.layout;
  h.sample = l.sample;
  h.metadata = std::move(plan->metadata);
  h.icc_profile = std::move(plan->icc_profile);
  // What decode_page and the last step of every decode say of the header, in their order.
  if (plan->pages) out.warnings.push_back(std::move(*plan->pages));
  DecoderNotes notes(Format::Tiff);
  for (const std::string& w : plan->warnings) notes.add(w);
  notes.move_into(out.warnings);
  drop_damaged_profile(h.icc_profile, h.layout, out.warnings);
  drop_damaged_iptc(h.metadata.iptc, out.warnings);
  // The plan has already applied limits.check; this adds the limit on the byte size of the whole
  // image, which a caller would otherwise meet only on decoding.
  if (auto ok = options.limits.check_bytes(h.width, h.height, bytes_per_pixel(h.layout, h.sample)); !ok)
    return std::unexpected(ok.error());
  return out;
}

}  // namespace ostrel::codecs::tiff

// The PNG reader: libpng for chunk syntax and the header chunks; the budget, the size bound against
// decompression bombs, the layout and the metadata are decided here. The image data of plain files
// (not interlaced, 8 or 16 bits, no palette or transparency chunk) is decoded by our own inflater,
// which is much faster than zlib's; libpng decodes and expands every other file. Text chunks are
// read by our own walk with a byte budget. libpng's error exits stay inside the small stage
// functions below, which hold no C++ object across the jump.

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>
#include <algorithm>
#include <atomic>

#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "png/idat_rows.hpp"
#include "png/inflate.hpp"
#include "png/libpng_reader.hpp"
#include "png/png.hpp"

namespace ostrel::codecs::png {

using base::format_number;

namespace {

constexpr std::uint64_t SIZE_BOUND_RATIO = 1100;
constexpr std::uint64_t SIZE_BOUND_SLACK = 1048576;
constexpr std::string_view XMP_KEYWORD = "XML:com.adobe.xmp";

std::atomic<bool> own_image_data{true};
// Images of at least this many bytes of rows have their stream inflated ahead, on a thread of its
// own, when the pool has several workers to share the rest and the budget can spare the slices
// many times over; in slices of about READ_AHEAD_SLICE.
constexpr std::uint64_t READ_AHEAD_FROM = std::uint64_t{4} << 20;
constexpr std::size_t READ_AHEAD_SLICE = std::size_t{256} << 10;
std::atomic<std::size_t> read_ahead_for_tests{0};
std::atomic<std::size_t> pieces_for_tests{0};
// A stream of at least this many compressed bytes is inflated in pieces on a pool of at least
// PIECES_WORKERS, each about PIECE_OUTPUT bytes of rows: one stream's inflate is most of a large
// PNG's reading, and the rest keeps up with it. A piece costs about twice its inflate in step (its
// marks, its search), which fewer workers do not win back, nor a machine whose processors are
// already busy (processes run side by side, each with the whole pool): the pieces are taken only
// while other processes have no more than half the pool's worth of tasks runnable. A stream that
// packs more than MAX_PIECE_RATIO bytes of rows into each of its bytes inflates fast enough in
// step, in long matches, and its pieces would be too short to find.
constexpr std::uint64_t PIECES_FROM = std::uint64_t{2} << 20;
constexpr std::uint64_t PIECE_OUTPUT = std::uint64_t{512} << 10;
constexpr std::uint64_t MAX_PIECE_RATIO = 16;
constexpr std::size_t PIECES_WORKERS = 4;

// A walk over the chunks of the whole file, telling the thread's scan watch where it has come
// every few megabytes.
class ChunkWalk {
 public:
  void at(std::size_t position) {
    if (position - told_ < STEP) return;
    told_ = position;
    ScanWatch::report(position);
  }

 private:
  static constexpr std::size_t STEP = std::size_t{4} << 20;
  std::size_t told_ = 0;
};

// Each stage returns false when libpng jumped out with an error (its text is in Reader::message).
bool stage_info(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_expand(png);
  png_set_interlace_handling(png);
  // 16-bit samples are big-endian in the file; the image holds them in native order.
  if (std::endian::native == std::endian::little && png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_read_update_info(png, info);
  return true;
}

bool stage_image(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// A non-interlaced image row by row: each row is decoded into `row` and appended to `out`, whose room
// was reserved for all of them, so the image's memory is written once.
bool stage_rows(png_structp png, std::uint32_t height, png_bytep row, std::size_t row_bytes,
                std::vector<std::uint8_t>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_read_row(png, row, nullptr);
    out->insert(out->end(), row, row + row_bytes);
  }
  return true;
}

bool stage_end(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, nullptr);
  return true;
}

// What a libpng stage that failed fails the file with. libpng only warns of a data check that fails
// before the last row and reads on, to fail later for want of the data the short stream lacked: a
// file whose check failed anywhere is refused for that.
CodecError libpng_failure(const Reader& reader) {
  return reader.data_check_failed ? damaged_image_data() : map_png_err(reader.message);
}

// libpng's reading after the last row: only a memory limit or a failed data check there fails the
// file (libpng_failure); libpng's other complaints about what follows the rows do not.
bool ended_well(png_structp png, const Reader& reader) {
  if (stage_end(png)) return !reader.data_check_failed;
  const std::string_view text = reader.message;
  return !is_memory_error(text) && text != DATA_CHECK_ERROR && !reader.data_check_failed;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// Frames of an APNG: acTL's count, plus the static image when no fcTL came before the first IDAT.
std::uint32_t frame_count(std::span<const std::uint8_t> b) {
  std::optional<std::uint32_t> frames;
  bool fctl_first = false;
  std::size_t at = 8;
  while (at + 8 <= b.size()) {
    const std::uint32_t len = be32(b, at);
    if (len >= 0x80000000u || b.size() - at - 8 < std::uint64_t{len} + 4) break;
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (type == "IDAT") break;
    if (type == "acTL" && len >= 8) frames = be32(b, at + 8);
    if (type == "fcTL") fctl_first = true;
    at += 12 + std::size_t{len};
  }
  if (!frames) return 1;
  return *frames + (fctl_first ? 0 : 1);
}

std::string latin1_to_utf8(std::span<const std::uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  for (std::uint8_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A keyword as a warning shows it: PNG keywords are printable Latin-1, and one that is not could
// move a terminal's cursor or colours where the warning is printed.
std::string shown_keyword(std::string_view keyword) {
  std::string out;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    const auto c = static_cast<unsigned char>(keyword[i]);
    const bool c1 = c == 0xC2 && i + 1 < keyword.size() && static_cast<unsigned char>(keyword[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      out += '?';
      i += c1;
    } else {
      out += keyword[i];
    }
  }
  return out;
}

}  // namespace

Inflated inflate_window(std::span<const std::uint8_t> stream,
                        base::FunctionRef<bool(std::span<const std::uint8_t> piece)> take) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Inflated::Broken;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(stream.size(), 0xFFFFFFFFu));
  std::uint8_t window[8192];
  Inflated result = Inflated::Broken;
  for (;;) {
    z.next_out = window;
    z.avail_out = sizeof window;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    if (!take(std::span<const std::uint8_t>(window, sizeof window - z.avail_out))) {
      result = Inflated::Stopped;
      break;
    }
    if (rc == Z_STREAM_END) {
      result = Inflated::Whole;
      break;
    }
    if (z.avail_in == 0 && z.avail_out != 0) break;  // the bytes ended before the stream did
  }
  inflateEnd(&z);
  return result;
}

CodecError text_limit() {
  return CodecError::limit("PNG decoded text metadata exceeds max_alloc");
}

std::expected<BoundedText, CodecError> bounded_text(std::span<const std::uint8_t> text, bool compressed,
                                                    bool latin1, std::uint64_t budget, std::uint64_t cap) {
  std::string out;
  // What the text may grow to, and whether passing it is the budget's refusal or the cap's drop.
  const std::uint64_t most = std::min(budget, cap);
  const bool cap_binds = cap < budget;
  enum class Grown { Ok, Past };
  auto append = [&](const std::uint8_t* p, std::size_t n) -> Grown {
    std::uint64_t grow = n;
    if (latin1)
      for (std::size_t i = 0; i < n; ++i) grow += p[i] >= 0x80;
    if (grow + out.size() > most) return Grown::Past;
    try {
      if (latin1)
        out += latin1_to_utf8({p, n});
      else
        out.append(reinterpret_cast<const char*>(p), n);
    } catch (const std::bad_alloc&) {
      return Grown::Past;
    }
    return Grown::Ok;
  };
  auto past = [&]() -> std::expected<BoundedText, CodecError> {
    if (cap_binds) return BoundedText{std::nullopt, true};
    return std::unexpected(text_limit());
  };
  if (!compressed) {
    if (!latin1 && !base::is_utf8({reinterpret_cast<const char*>(text.data()), text.size()}))
      return BoundedText{};
    if (append(text.data(), text.size()) == Grown::Past) return past();
  } else {
    bool grew_past = false;
    const Inflated inflated = inflate_window(text, [&](std::span<const std::uint8_t> piece) {
      grew_past = append(piece.data(), piece.size()) == Grown::Past;
      return !grew_past;
    });
    if (grew_past) return past();
    if (inflated != Inflated::Whole) return BoundedText{};
  }
  if (!base::is_utf8(out)) return BoundedText{};
  return BoundedText{std::move(out), false};
}

std::expected<void, CodecError> read_text_metadata(std::span<const std::uint8_t> b, std::uint64_t budget,
                                                   Metadata& metadata, std::vector<DecodeWarning>& warnings) {
  if (b.size() < 12) return {};
  std::vector<std::pair<std::string, std::string>> lists[3];
  std::uint64_t kept = 0;  // of MAX_TEXT_BYTES
  std::size_t at = 8;
  ChunkWalk walk;
  while (b.size() - at >= 8) {
    walk.at(at);
    const std::uint32_t len = be32(b, at);
    if (len >= 0x80000000u || b.size() - at - 8 < std::uint64_t{len} + 4) break;
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (type == "IEND") break;
    const std::size_t next = at + 12 + std::size_t{len};
    const int kind = type == "tEXt" ? 0 : type == "zTXt" ? 1 : type == "iTXt" ? 2 : -1;
    const std::span<const std::uint8_t> data = b.subspan(at + 8, len);
    const std::uint32_t stored_crc = be32(b, at + 8 + len);
    if (kind < 0 || len == 0 || crc32(0, b.data() + at + 4, len + 4) != stored_crc) {
      at = next;
      continue;
    }
    at = next;
    const std::size_t nul = std::find(data.begin(), data.end(), 0) - data.begin();
    if (nul == 0 || nul > 79 || nul == data.size()) continue;
    std::string keyword = latin1_to_utf8(data.first(nul));
    std::size_t p = nul + 1;
    bool compressed = false, latin1 = true;
    if (kind == 1) {
      if (p >= data.size() || data[p] != 0) continue;
      ++p;
      compressed = true;
    } else if (kind == 2) {
      if (data.size() - p < 2) continue;
      const std::uint8_t flag = data[p], method = data[p + 1];
      if (flag > 1 || (flag == 1 && method != 0)) continue;
      compressed = flag == 1;
      latin1 = false;
      p += 2;
      const auto lang_end = std::find(data.begin() + p, data.end(), 0);
      if (lang_end == data.end()) continue;
      if (std::any_of(data.begin() + p, lang_end, [](std::uint8_t c) { return c >= 0x80; })) continue;
      p = lang_end - data.begin() + 1;
      const auto tk_end = std::find(data.begin() + p, data.end(), 0);
      if (tk_end == data.end()) continue;
      if (!base::is_utf8({reinterpret_cast<const char*>(data.data() + p),
                          static_cast<std::size_t>(tk_end - data.begin()) - p}))
        continue;
      p = tk_end - data.begin() + 1;
    }
    const std::uint64_t left = keyword.size() > budget ? 0 : budget - keyword.size();
    // What is left of the file's text after this keyword (kept never passes MAX_TEXT_BYTES).
    const std::uint64_t room = MAX_TEXT_BYTES - kept - std::min<std::uint64_t>(MAX_TEXT_BYTES - kept, keyword.size());
    const bool file_binds = room < MAX_CHUNK_BYTES;
    const std::uint64_t cap = std::min(MAX_CHUNK_BYTES, room);
    auto text = bounded_text(data.subspan(p), compressed, latin1, left, cap);
    if (!text) return std::unexpected(std::move(text.error()));
    if (text->past_cap) {
      warnings.emplace_back(DecodeWarning::TextDropped{std::string(type), shown_keyword(keyword),
                                                       file_binds ? MAX_TEXT_BYTES : MAX_CHUNK_BYTES,
                                                       file_binds});
      continue;
    }
    if (!text->text) continue;
    std::string& got = *text->text;
    if (keyword.size() + got.size() > budget) return std::unexpected(text_limit());
    budget -= keyword.size() + got.size();
    kept += keyword.size() + got.size();
    if (keyword == XMP_KEYWORD)
      metadata.xmp = std::move(got);
    else
      lists[kind].emplace_back(std::move(keyword), std::move(got));
  }
  for (auto& list : lists)
    for (auto& pair : list) metadata.text.push_back(std::move(pair));
  return {};
}

namespace {

// IHDR, read straight from the bytes, decides the budget before libpng allocates anything.
std::expected<void, CodecError> check_budget(std::span<const std::uint8_t> bytes, const Limits& limits) {
  static constexpr std::uint8_t SIG[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  if (bytes.size() >= 33 && std::memcmp(bytes.data(), SIG, 8) == 0 && be32(bytes, 8) == 13 &&
      std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    const std::uint32_t w = be32(bytes, 16), h = be32(bytes, 20);
    const std::uint8_t depth = bytes[24], colour = bytes[25];
    if (auto ok = limits.check_bytes(w, h, 8); !ok) return std::unexpected(ok.error());
    const std::uint64_t samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    std::uint64_t raw = 0;
    const unsigned __int128 bits = static_cast<unsigned __int128>(w) * h * samples * depth;
    raw = bits / 8 + (bits % 8 != 0) > ~std::uint64_t{0}
              ? ~std::uint64_t{0}
              : static_cast<std::uint64_t>(bits / 8 + (bits % 8 != 0));
    std::uint64_t bound;
    if (__builtin_mul_overflow(std::uint64_t{bytes.size()}, SIZE_BOUND_RATIO, &bound))
      bound = ~std::uint64_t{0};
    if (__builtin_add_overflow(bound, SIZE_BOUND_SLACK, &bound)) bound = ~std::uint64_t{0};
    if (raw > bound)
      return std::unexpected(
          CodecError::limit(fmt::format("a {} byte file cannot hold {} bytes of image data",
                                        format_number(bytes.size()), format_number(raw))));
  }
  return {};
}

// libpng with the reader's settings, through the header chunks.
std::expected<void, CodecError> open_info(ReadHandle& h, Reader& reader, const Limits& limits) {
  if (!open_reader(h, reader, limits.max_alloc))
    return std::unexpected(CodecError::limit("PNG decoder memory limit"));
  png_set_user_limits(h.png, limits.max_width, limits.max_height);
  png_set_chunk_cache_max(h.png, 0);  // no limit on the number of ancillary chunks; their bytes are bounded
  // libpng checks the image stream's Adler-32 itself: data whose check fails decode to a picture
  // other than the one written, which only the check tells apart.
  png_set_crc_action(h.png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
  if (!stage_info(h.png, h.info)) return std::unexpected(map_png_err(reader.message));
  return {};
}

// The profile, EXIF and resolution libpng has read so far.
void header_metadata(const ReadHandle& h, std::optional<std::vector<std::uint8_t>>& icc_profile,
                     Metadata& metadata) {
  png_charp icc_name = nullptr;
  int icc_compression = 0;
  png_bytep icc = nullptr;
  png_uint_32 icc_len = 0;
  if (png_get_iCCP(h.png, h.info, &icc_name, &icc_compression, &icc, &icc_len) && icc)
    icc_profile.emplace(icc, icc + icc_len);
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  if (png_get_eXIf_1(h.png, h.info, &exif_len, &exif) && exif) metadata.exif.emplace(exif, exif + exif_len);
  png_uint_32 ppm_x = 0, ppm_y = 0;
  int unit = 0;
  if (png_get_pHYs(h.png, h.info, &ppm_x, &ppm_y, &unit) && unit == PNG_RESOLUTION_METER && ppm_x && ppm_y)
    metadata.resolution = std::pair{resolution::ppi_of_per_metre(ppm_x), resolution::ppi_of_per_metre(ppm_y)};
}

std::expected<ChannelLayout, CodecError> layout_of(const ReadHandle& h) {
  const int colour = png_get_color_type(h.png, h.info), depth = png_get_bit_depth(h.png, h.info);
  ChannelLayout layout;
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
      layout = ChannelLayout::Gray;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      layout = ChannelLayout::GrayA;
      break;
    case PNG_COLOR_TYPE_RGB:
      layout = ChannelLayout::Rgb;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      layout = ChannelLayout::Rgba;
      break;
    default:
      return std::unexpected(CodecError::malformed(Format::Png, "palette was not expanded"));
  }
  if (depth != 8 && depth != 16)
    return std::unexpected(
        CodecError::malformed(Format::Png, fmt::format("unexpected output bit depth {}", depth)));
  return layout;
}

bool processors_spare() {
  const auto elsewhere = base::runnable_elsewhere();
  return !elsewhere || *elsewhere <= base::worker_count() / 2;
}

// Our own decoder for the image data where libpng would only inflate, unfilter and swap bytes; none
// where libpng's transforms change the samples (palette, low depths, tRNS) or passes interleave.
std::unique_ptr<IdatRows> own_rows(const ReadHandle& h, const Reader& reader,
                                   std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (!own_image_data.load(std::memory_order_relaxed)) return nullptr;
  if (png_get_interlace_type(h.png, h.info) != PNG_INTERLACE_NONE) return nullptr;
  if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) return nullptr;
  // The file's own colour type and depth: libpng's accessors give them after its transforms.
  if (bytes.size() < 33) return nullptr;
  const int colour = bytes[25], depth = bytes[24];
  unsigned channels;
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
      channels = 1;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      channels = 2;
      break;
    case PNG_COLOR_TYPE_RGB:
      channels = 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      channels = 4;
      break;
    default:
      return nullptr;
  }
  if (depth != 8 && depth != 16) return nullptr;
  // libpng stops right after the first IDAT chunk's header.
  if (reader.pos < 16 || reader.pos > bytes.size() ||
      std::memcmp(bytes.data() + reader.pos - 4, "IDAT", 4) != 0)
    return nullptr;
  IdatLayout layout;
  layout.width = png_get_image_width(h.png, h.info);
  layout.height = png_get_image_height(h.png, h.info);
  layout.channels = channels;
  layout.depth = static_cast<unsigned>(depth);
  layout.chunk_max = limits.max_alloc;
  const std::size_t row_bytes = std::size_t{layout.width} * channels * (layout.depth / 8);
  // A row and its filter byte must fit in one run of the inflater's output.
  if (row_bytes != png_get_rowbytes(h.png, h.info) || row_bytes + 1 > Inflater::max_run()) return nullptr;
  try {
    auto rows = std::make_unique<IdatRows>(bytes, reader.pos, layout);
    // The pool is asked last: its first question sets it up, which a small image need not pay for.
    const std::uint64_t image_bytes = std::uint64_t{row_bytes + 1} * layout.height;
    const std::uint64_t packed = bytes.size() - reader.pos;  // at most the stream's bytes
    if (const std::size_t forced = pieces_for_tests.load(std::memory_order_relaxed)) {
      rows->inflate_on_pool(forced, read_ahead_for_tests.load(std::memory_order_relaxed));
    } else if (const std::size_t ahead = read_ahead_for_tests.load(std::memory_order_relaxed)) {
      rows->read_ahead(ahead);
    } else if (image_bytes >= READ_AHEAD_FROM && limits.max_alloc / 64 >= READ_AHEAD_SLICE * 8 &&
               base::worker_count() > 1) {
      const bool pieces = packed >= PIECES_FROM && image_bytes <= packed * MAX_PIECE_RATIO &&
                          base::worker_count() >= PIECES_WORKERS && processors_spare() &&
                          rows->inflate_on_pool(static_cast<std::size_t>(packed * PIECE_OUTPUT / image_bytes),
                                                READ_AHEAD_SLICE);
      if (!pieces) rows->read_ahead(READ_AHEAD_SLICE);
    }
    return rows;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void set_own_image_data_decoder(bool on) {
  own_image_data.store(on);
}

void set_read_ahead_for_tests(std::size_t slice_bytes) {
  read_ahead_for_tests.store(slice_bytes);
}

void set_inflate_pieces_for_tests(std::size_t piece_bytes) {
  pieces_for_tests.store(piece_bytes);
}

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (auto ok = check_budget(bytes, limits); !ok) return std::unexpected(std::move(ok.error()));
  Reader reader{bytes.data(), bytes.size(), 0, {}};
  DecoderNotes notes(Format::Png);
  reader.notes = &notes;
  ReadHandle h;
  if (auto ok = open_info(h, reader, limits); !ok) return std::unexpected(std::move(ok.error()));
  // What the header chunks met comes first, as the band reader says it.
  std::vector<DecodeWarning> warnings;
  settle_profile(reader, png_get_valid(h.png, h.info, PNG_INFO_iCCP) != 0, warnings);
  notes.move_into(warnings);

  const std::uint32_t width = png_get_image_width(h.png, h.info),
                      height = png_get_image_height(h.png, h.info);
  const auto layout = layout_of(h);
  if (!layout) return std::unexpected(std::move(layout.error()));
  const int depth = png_get_bit_depth(h.png, h.info);
  if (auto ok = limits.check_bytes(width, height, 8); !ok) return std::unexpected(ok.error());
  const std::size_t row_bytes = png_get_rowbytes(h.png, h.info);
  std::uint64_t total;
  if (__builtin_mul_overflow(std::uint64_t{row_bytes}, std::uint64_t{height}, &total))
    return std::unexpected(CodecError::malformed(Format::Png, "image too large"));
  const bool interlaced = png_get_interlace_type(h.png, h.info) != PNG_INTERLACE_NONE;
  bool own_done = false;
  // Interlaced passes each write part of every row, so their buffer starts defined (zero).
  auto pixels = interlaced ? alloc_zeroed(total) : alloc_room(total);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  if (interlaced) {
    std::vector<png_bytep> rows;
    try {
      rows.resize(height);
    } catch (const std::bad_alloc&) {
      return std::unexpected(
          CodecError::limit(fmt::format("cannot allocate {} elements for the image", height)));
    }
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels->data() + std::size_t{y} * row_bytes;
    if (!stage_image(h.png, rows.data())) return std::unexpected(libpng_failure(reader));
  } else if (auto own = own_rows(h, reader, bytes, limits)) {
    auto row = alloc_zeroed(row_bytes);
    if (!row) return std::unexpected(std::move(row.error()));
    for (std::uint32_t y = 0; y < height; ++y) {
      if (auto ok = own->rows(row->data(), 1); !ok) return std::unexpected(map_png_err(ok.error()));
      pixels->insert(pixels->end(), row->begin(), row->end());
    }
    const IdatRows::End end = own->finish_chunks();
    if (end.memory_error) return std::unexpected(map_png_err("chunk data is too large"));
    for (const std::string& w : end.warnings) notes.add(w);
    reader.pos = end.position;
    own_done = true;
  } else {
    auto row = alloc_zeroed(row_bytes);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!stage_rows(h.png, height, row->data(), row_bytes, &*pixels))
      return std::unexpected(libpng_failure(reader));
  }
  if (!own_done && !ended_well(h.png, reader)) return std::unexpected(libpng_failure(reader));

  const SampleType sample = depth == 16 ? SampleType::U16 : SampleType::U8;
  auto image = Image::from_raw(width, height, *layout, sample, std::move(*pixels));
  if (!image) return image;
  header_metadata(h, image->icc_profile, image->metadata);
  if (reader.pos > bytes.size())
    return std::unexpected(CodecError::malformed(Format::Png, "invalid PNG reader position"));
  if (auto text = read_text_metadata(bytes.first(reader.pos), limits.max_alloc, image->metadata, warnings); !text)
    return std::unexpected(std::move(text.error()));
  image->warnings = std::move(warnings);
  if (const std::uint32_t frames = frame_count(bytes); frames > 1)
    image->warnings.emplace_back(DecodeWarning::AnimationFrames{frames});
  notes.move_into(image->warnings);
  return image;
}

namespace {

bool stage_rows(png_structp png, png_bytep out, std::size_t count, std::size_t row_bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::size_t y = 0; y < count; ++y) png_read_row(png, out + y * row_bytes, nullptr);
  return true;
}

// Whether libpng reads on from the first IDAT chunk (at `at`) to IEND: every chunk is whole,
// named in letters, passes its CRC, and is ancillary, IEND or one of the IDAT chunks that run
// together.
bool reads_to_end(std::span<const std::uint8_t> b, std::size_t at) {
  const auto letter = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  bool idat_done = false;
  ChunkWalk walk;
  while (b.size() - at >= 8) {
    walk.at(at);
    const std::uint32_t len = be32(b, at);
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    const bool is_idat = type == "IDAT", ancillary = (b[at + 4] & 0x20) != 0;
    if (len >= 0x80000000u || b.size() - at - 8 < std::uint64_t{len} + 4) return false;
    if (!std::all_of(b.begin() + at + 4, b.begin() + at + 8, letter)) return false;
    if (is_idat ? idat_done : !(ancillary || type == "IEND")) return false;
    // A damaged IDAT chunk fails the rows on either road alike.
    if (!is_idat && crc32(0, b.data() + at + 4, len + 4) != be32(b, at + 8 + len)) return false;
    if (type == "IEND") return true;
    idat_done = idat_done || !is_idat;
    at += 12 + std::size_t{len};
  }
  return false;
}

// How much of the file decode's text walk reads, known before the pixels: up to the first IDAT
// chunk when no text chunk (text or XMP) comes after it. Text after the image data is gathered
// from the whole file when libpng is sure to read on to IEND, as decode then does; otherwise
// none, and the file is decoded whole. The walk ends where decode's own text walk ends (IEND, or
// a chunk that does not fit). Chunks after the image data go to libpng without an info record,
// so an eXIf there (libpng itself writes one at both ends) changes nothing.
std::optional<std::size_t> text_reach(std::span<const std::uint8_t> b) {
  std::optional<std::size_t> idat;
  std::size_t at = 8;
  ChunkWalk walk;
  while (b.size() - at >= 8) {
    walk.at(at);
    const std::uint32_t len = be32(b, at);
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (type == "IDAT" && !idat) idat = at;
    if (len >= 0x80000000u || b.size() - at - 8 < std::uint64_t{len} + 4 || type == "IEND") break;
    if (idat && (type == "tEXt" || type == "zTXt" || type == "iTXt"))
      return reads_to_end(b, *idat) ? std::optional<std::size_t>(b.size()) : std::nullopt;
    at += 12 + std::size_t{len};
  }
  return idat;
}

// Whether the file ends as nearly every writer ends one: IEND as its last bytes, right after an
// image-data chunk (found from the end within a short reach, its CRC good). No text can then follow
// the image data on the walk from the top unless it lies between image-data chunks, which the rows
// find out: the decoder's walk after the stream meets it, or the image data fails.
constexpr std::size_t LAST_CHUNK_REACH = std::size_t{1} << 16;

bool image_data_last(std::span<const std::uint8_t> b, std::size_t first_idat) {
  static constexpr std::uint8_t IEND[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  if (b.size() < first_idat + 24 || std::memcmp(b.data() + b.size() - 12, IEND, 12) != 0) return false;
  const std::size_t end = b.size() - 12;  // where the chunk before IEND ends
  const std::size_t reach = std::min(LAST_CHUNK_REACH, end - 12 - first_idat);
  for (std::size_t len = 0; len <= reach; ++len) {
    const std::size_t at = end - 12 - len;
    if (be32(b, at) == len && std::memcmp(b.data() + at + 4, "IDAT", 4) == 0)
      return crc32(0, b.data() + at + 4, static_cast<unsigned>(len + 4)) == be32(b, at + 8 + len);
  }
  return false;
}

class BandReader final : public BandDecoder {
 public:
  explicit BandReader(std::span<const std::uint8_t> bytes) : reader_{bytes.data(), bytes.size(), 0, {}} {
    reader_.notes = &notes_;
  }
  BandReader(const BandReader&) = delete;
  BandReader& operator=(const BandReader&) = delete;

  std::expected<void, CodecError> open(std::span<const std::uint8_t> bytes, const Limits& limits) {
    if (auto ok = open_info(h_, reader_, limits); !ok) return ok;
    settle_profile(reader_, png_get_valid(h_.png, h_.info, PNG_INFO_iCCP) != 0, warnings_);
    notes_.move_into(warnings_);
    if (png_get_interlace_type(h_.png, h_.info) != PNG_INTERLACE_NONE)
      return std::unexpected(CodecError::invalid("interlaced"));
    const auto layout = layout_of(h_);
    if (!layout) return std::unexpected(std::move(layout.error()));
    header_.width = png_get_image_width(h_.png, h_.info);
    header_.height = png_get_image_height(h_.png, h_.info);
    if (auto ok = limits.check_bytes(header_.width, header_.height, 8); !ok) return ok;
    header_.layout = *layout;
    header_.sample = png_get_bit_depth(h_.png, h_.info) == 16 ? SampleType::U16 : SampleType::U8;
    row_bytes_ = png_get_rowbytes(h_.png, h_.info);
    if (row_bytes_ != header_.row_bytes()) return std::unexpected(CodecError::invalid("row size"));
    header_metadata(h_, header_.icc_profile, header_.metadata);
    own_ = own_rows(h_, reader_, bytes, limits);
    // The walk of every chunk for text after the image data is left out where the file ends in
    // image data, and made only if the rows find it was needed after all.
    std::optional<std::size_t> reach;
    if (own_ && image_data_last(bytes, reader_.pos - 8)) {
      reach = assumed_reach_ = reader_.pos - 8;
    } else {
      reach = text_reach(bytes);
    }
    if (!reach) return std::unexpected(CodecError::invalid("metadata after the image data"));
    if (auto text = read_text_metadata(bytes.first(*reach), limits.max_alloc, header_.metadata, warnings_); !text)
      return text;
    if (const std::uint32_t frames = frame_count(bytes); frames > 1)
      warnings_.emplace_back(DecodeWarning::AnimationFrames{frames});
    return {};
  }

  std::expected<void, CodecError> read_rows(std::span<std::uint8_t> out) override {
    const std::size_t count = out.size() / row_bytes_;
    if (out.size() % row_bytes_ != 0 || count > header_.height - rows_out_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    if (own_) {
      if (auto ok = own_->rows(out.data(), count); !ok) {
        check_assumed_reach();
        return std::unexpected(map_png_err(ok.error()));
      }
      rows_out_ += count;
      if (rows_out_ == header_.height) {
        const IdatRows::End end = own_->finish_chunks();
        if (end.text || end.memory_error) check_assumed_reach();
        if (end.memory_error) return std::unexpected(map_png_err("chunk data is too large"));
        for (const std::string& w : end.warnings) notes_.add(w);
      }
    } else {
      if (!stage_rows(h_.png, out.data(), count, row_bytes_) || reader_.data_check_failed)
        return std::unexpected(libpng_failure(reader_));
      rows_out_ += count;
      if (rows_out_ == header_.height && !ended_well(h_.png, reader_))
        return std::unexpected(libpng_failure(reader_));
    }
    notes_.move_into(warnings_);
    return {};
  }

  std::optional<std::uint64_t> bytes_done() const override {
    if (!own_) return std::nullopt;
    return own_->input_done();
  }

  bool header_complete() const override { return complete_; }

 private:
  // The walk left out at open, made now that the rows met text after the image data or failed:
  // where it ends elsewhere, the header is not the one open would have given.
  void check_assumed_reach() {
    if (!assumed_reach_) return;
    const std::span<const std::uint8_t> bytes(reader_.data, reader_.size);
    complete_ = text_reach(bytes) == assumed_reach_;
    assumed_reach_.reset();
  }

  DecoderNotes notes_{Format::Png};
  Reader reader_;
  ReadHandle h_;
  std::unique_ptr<IdatRows> own_;
  std::size_t row_bytes_ = 0;
  std::size_t rows_out_ = 0;
  std::optional<std::size_t> assumed_reach_;  // the text walk's end, taken for granted at open
  bool complete_ = true;
};

}  // namespace

std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (!check_budget(bytes, limits)) return nullptr;
  auto reader = std::make_unique<BandReader>(bytes);
  if (!reader->open(bytes, limits)) return nullptr;
  return reader;
}

}  // namespace ostrel::codecs::png

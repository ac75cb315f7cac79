// The JPEG writer over libjpeg-turbo, with Huffman tables made for the picture.
//
// libjpeg makes such tables by holding every coefficient of the picture and coding them all on
// one thread after the last row. A picture taller than one strip (whole MCU rows, a few dozen of
// them at most) is coded here strip by strip on the pool instead, and the file is the one libjpeg
// would have made, byte for byte. A strip's first pass runs the compressor with a stand-in for its
// Huffman coder, which counts the symbols of each block and keeps the block in a few bytes (its
// coefficients that are not zero). Once every strip is counted, each strip's blocks go to
// libjpeg's coder of coefficients with the tables of the whole count, as a file of its own, their
// DCs lowered by the last DC of the strip before so that it codes the differences a scan of the
// whole picture codes. Its scan data, whose length in bits the counts and the tables give, is then
// laid after the bits of the strip before: the strips join into one scan, with no restart marker.
// A picture of more than RAW_BYTES of samples, whose kept blocks could outgrow what may be held,
// is coded with the standard tables instead, each strip written as soon as it is coded behind a
// restart marker.
//
// libjpeg's error exits stay inside the stage functions, which hold no C++ object across the jump.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// The compressor's module interfaces: a stand-in for its Huffman coder counts and keeps the
// blocks of a strip's first pass.
#include <jpegint.h>
#undef MAX
#undef MIN

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jpeg/jpeg.hpp"
#include "jpeg/jpeg_errors.hpp"
#include "ostrel/base/parallel.hpp"

// libjpeg's own builder of a table from symbol counts (Annex K.2), which its optimising coder
// uses: exported by the library, declared by no header it installs.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace ostrel::codecs::jpeg {
namespace {

// A strip's pixels, about: its libjpeg objects and the coefficient arrays it is coded again from
// stay small, for memory touched for the first time costs more than the work done in it.
constexpr std::uint64_t STRIP_PIXELS = 1 << 17;
// The strips a task of the pool takes one after another: a strip's libjpeg objects are small, a
// task a megapixel long.
constexpr std::uint32_t GROUP_STRIPS = 8;
// The samples of the largest picture whose blocks are kept for the tables' count: half a gigabyte
// of them keeps about a tenth of that at the common qualities, and twice as much in the worst case
// (noise at quality 100).
constexpr std::uint64_t RAW_BYTES = std::uint64_t{512} << 20;
std::atomic<std::uint64_t> strip_pixel_count{STRIP_PIXELS};
std::atomic<std::uint64_t> raw_byte_count{RAW_BYTES};

// Bytes that libjpeg's memory destination allocated.
struct Coded {
  unsigned char* data = nullptr;
  unsigned long size = 0;

  Coded() = default;
  Coded(Coded&& o) noexcept : data(std::exchange(o.data, nullptr)), size(std::exchange(o.size, 0)) {}
  Coded& operator=(Coded&& o) noexcept {
    if (this != &o) {
      std::free(data);
      data = std::exchange(o.data, nullptr);
      size = std::exchange(o.size, 0);
    }
    return *this;
  }
  Coded(const Coded&) = delete;
  Coded& operator=(const Coded&) = delete;
  ~Coded() { std::free(data); }
  std::span<const std::uint8_t> bytes() const { return {data, size}; }
};

struct WriteJob {
  std::uint32_t width, height, components;
  J_COLOR_SPACE space;
  int quality;
  bool subsample;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> density;
  const std::vector<std::uint8_t>* exif;
  const std::vector<std::uint8_t>* xmp;
  const std::vector<std::uint8_t>* iptc;
  const std::vector<std::uint8_t>* icc;

  std::size_t row_bytes() const { return std::size_t{width} * components; }
};

// The metadata segments and the profile a file is written with, held while it is written.
struct Segments {
  std::optional<std::vector<std::uint8_t>> exif, xmp, iptc, icc;
};

// What every piece of a file is coded with, `height` rows of it.
void set_up(jpeg_compress_struct& c, const WriteJob& job, std::uint32_t height) {
  c.image_width = job.width;
  c.image_height = height;
  c.input_components = static_cast<int>(job.components);
  c.in_color_space = job.space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, job.quality, TRUE);
  if (!job.subsample)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
}

void set_density(jpeg_compress_struct& c, const WriteJob& job) {
  if (!job.density) return;
  c.density_unit = 1;
  c.X_density = job.density->first;
  c.Y_density = job.density->second;
}

// After the compressor has started: the segments in their fixed order, the profile last.
void write_segments(jpeg_compress_struct& c, const WriteJob& job) {
  if (job.exif) jpeg_write_marker(&c, JPEG_APP0 + 1, job.exif->data(), static_cast<unsigned>(job.exif->size()));
  if (job.xmp) jpeg_write_marker(&c, JPEG_APP0 + 1, job.xmp->data(), static_cast<unsigned>(job.xmp->size()));
  if (job.iptc) jpeg_write_marker(&c, JPEG_APP0 + 13, job.iptc->data(), static_cast<unsigned>(job.iptc->size()));
  if (job.icc) jpeg_write_icc_profile(&c, job.icc->data(), static_cast<unsigned>(job.icc->size()));
}

// CMYK goes out the way Adobe stores it, inverted (0 = full ink), which is what every reader of
// Adobe CMYK files (our own included) turns back into ink amounts.
void invert(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(255 - in[i]);
}

// ---- A file in one piece ----

// The compressor coding the whole picture with tables of its own (libjpeg's optimisation), into
// the sink through a buffer of its own.
struct Whole {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  bool created = false;
  ByteSink* sink = nullptr;
  jpeg_destination_mgr dest{};
  std::vector<std::uint8_t> out;

  explicit Whole(ByteSink& s) : sink(&s), out(65536) {
    cinfo.err = errors_into(err);
    cinfo.client_data = this;
    dest.init_destination = [](j_compress_ptr ci) {
      auto* self = static_cast<Whole*>(ci->client_data);
      self->dest.next_output_byte = self->out.data();
      self->dest.free_in_buffer = self->out.size();
    };
    dest.empty_output_buffer = [](j_compress_ptr ci) -> boolean {
      auto* self = static_cast<Whole*>(ci->client_data);
      self->sink->write(self->out);
      self->dest.next_output_byte = self->out.data();
      self->dest.free_in_buffer = self->out.size();
      return TRUE;
    };
    dest.term_destination = [](j_compress_ptr ci) {
      auto* self = static_cast<Whole*>(ci->client_data);
      self->sink->write(std::span(self->out).first(self->out.size() - self->dest.free_in_buffer));
    };
  }
  Whole(const Whole&) = delete;
  Whole& operator=(const Whole&) = delete;
  ~Whole() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// Stage functions: false when libjpeg raised an error (its text in err.message).
bool start_whole(Whole& w, const WriteJob& job) {
  if (setjmp(w.err.jump)) return false;
  jpeg_create_compress(&w.cinfo);
  w.created = true;
  w.cinfo.dest = &w.dest;
  set_up(w.cinfo, job, job.height);
  w.cinfo.optimize_coding = TRUE;
  set_density(w.cinfo, job);
  jpeg_start_compress(&w.cinfo, TRUE);
  write_segments(w.cinfo, job);
  return true;
}

bool whole_rows(Whole& w, const std::uint8_t* rows, std::size_t count, std::size_t row_bytes) {
  if (setjmp(w.err.jump)) return false;
  for (std::size_t y = 0; y < count; ++y) {
    JSAMPROW row = const_cast<std::uint8_t*>(rows) + y * row_bytes;
    jpeg_write_scanlines(&w.cinfo, &row, 1);
  }
  return true;
}

bool finish_whole(Whole& w) {
  if (setjmp(w.err.jump)) return false;
  jpeg_finish_compress(&w.cinfo);
  return true;
}

// ---- A file in strips ----

// How a picture is cut: strips of whole MCU rows, each holding `restart` MCUs (the last one fewer),
// at most what the restart interval of a file of the standard tables counts in 16 bits.
struct Geometry {
  std::uint32_t strip_rows = 0;
  std::uint32_t strips = 0;
  std::uint32_t group = 1;  // strips to a task
  std::uint32_t restart = 0;
  bool standard = false;  // the standard tables, for a picture too large to hold its strips
};

Geometry geometry_of(const WriteJob& job) {
  const std::uint32_t mcu = job.subsample ? 16 : 8;
  const std::uint64_t mcus_per_row = (std::uint64_t{job.width} + mcu - 1) / mcu;
  const std::uint64_t most = std::max<std::uint64_t>(1, 65535 / mcus_per_row);
  const std::uint64_t wanted = std::max<std::uint64_t>(
      1, strip_pixel_count.load(std::memory_order_relaxed) / (std::uint64_t{job.width} * mcu));
  const std::uint64_t mcu_rows = std::min(wanted, most);
  Geometry g;
  g.strip_rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(mcu_rows * mcu, 65536));
  g.strips = static_cast<std::uint32_t>((std::uint64_t{job.height} + g.strip_rows - 1) / g.strip_rows);
  g.group = std::min(GROUP_STRIPS, g.strips);
  g.restart = static_cast<std::uint32_t>(mcus_per_row * mcu_rows);
  g.standard = std::uint64_t{job.width} * job.height * job.components > raw_byte_count.load(std::memory_order_relaxed);
  return g;
}

// The symbols of the coded blocks, by table, as libjpeg's optimising coder counts them (entry 256
// is the table builder's own).
struct Counts {
  std::array<std::array<long, 257>, NUM_HUFF_TBLS> dc{}, ac{};
};

// A strip's counts, those that are not zero: a few hundred where the whole record holds two
// thousand.
struct Symbol {
  std::uint16_t key;  // DC or AC (bit 11), table (bits 8 to 10), symbol
  std::uint32_t count;
};

std::vector<Symbol> symbols_of(const Counts& counts) {
  std::vector<Symbol> out;
  for (std::size_t t = 0; t < NUM_HUFF_TBLS; ++t)
    for (std::size_t s = 0; s < 256; ++s) {
      if (counts.dc[t][s]) out.push_back({static_cast<std::uint16_t>(t << 8 | s), static_cast<std::uint32_t>(counts.dc[t][s])});
      if (counts.ac[t][s])
        out.push_back({static_cast<std::uint16_t>(1 << 11 | t << 8 | s), static_cast<std::uint32_t>(counts.ac[t][s])});
    }
  return out;
}

void add_symbols(Counts& counts, const std::vector<Symbol>& symbols) {
  for (const Symbol& symbol : symbols) {
    auto& table = (symbol.key >> 11 ? counts.ac : counts.dc)[(symbol.key >> 8) & 7];
    table[symbol.key & 0xFF] += symbol.count;
  }
}

// A table as a DHT segment holds it: the count of codes of each length, then the symbols.
struct Table {
  bool used = false;
  std::array<UINT8, 17> bits{};
  std::array<UINT8, 256> values{};
};
struct Tables {
  std::array<Table, NUM_HUFF_TBLS> dc, ac;
};

// The order in which a block's coefficients are coded: the k-th coded is block[ZIGZAG[k]].
constexpr std::array<std::uint8_t, 64> ZIGZAG = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int bits_of(int v) {
  const auto magnitude = static_cast<unsigned>(v < 0 ? -v : v);
  return magnitude == 0 ? 0 : 32 - std::countl_zero(magnitude);
}

// A strip's first pass: its quantised blocks in the order its scan codes them (MCU by MCU, with
// the blocks that pad the MCUs at the right and bottom edges), each as the mask of its
// coefficients that are not zero, bit k for the k-th coded, and those coefficients in that order,
// a byte each where it fits in one (-128 then two bytes where it does not): a few dozen bytes a
// block where the coefficients take 128. Then the symbols of its blocks but the first DC of each
// component, which is coded against the last of the strip before, and those DCs.
constexpr std::int8_t WIDE_VALUE = -128;

struct Kept {
  std::vector<std::uint64_t> masks;
  std::vector<std::int8_t> values;
  std::vector<Symbol> symbols;
  std::array<int, MAX_COMPS_IN_SCAN> first_dc{}, last_dc{};
  std::array<std::size_t, MAX_COMPS_IN_SCAN> dc_table{};
  int components = 0;
};

// Which of a block's coefficients are not zero, bit k for the k-th coded (ZIGZAG[k]): compared
// eight at a time in their natural order, then each byte of that mask moved to the coding order
// by a table.
struct CodingOrder {
  std::array<std::array<std::uint64_t, 256>, 8> bits{};
};

constexpr CodingOrder make_coding_order() {
  std::array<int, 64> position{};
  for (int k = 0; k < 64; ++k) position[ZIGZAG[static_cast<std::size_t>(k)]] = k;
  CodingOrder out;
  for (int byte = 0; byte < 8; ++byte)
    for (int v = 0; v < 256; ++v) {
      std::uint64_t m = 0;
      for (int b = 0; b < 8; ++b)
        if ((v >> b) & 1) m |= std::uint64_t{1} << position[static_cast<std::size_t>(byte * 8 + b)];
      out.bits[static_cast<std::size_t>(byte)][static_cast<std::size_t>(v)] = m;
    }
  return out;
}

constexpr CodingOrder CODING_ORDER = make_coding_order();

std::uint64_t coded_mask(const JCOEF* block) {
  std::uint64_t natural = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
    const int zeros = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
    natural |= std::uint64_t{static_cast<std::uint16_t>(~zeros)} << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) natural |= std::uint64_t{block[i] != 0} << i;
#endif
  std::uint64_t coded = 0;
  for (std::size_t byte = 0; byte < 8; ++byte) coded |= CODING_ORDER.bits[byte][(natural >> (8 * byte)) & 0xFF];
  return coded;
}

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  bool created = false;
  Compressor() { cinfo.err = errors_into(err); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// What stands in for the compressor's Huffman coder in a strip's first pass: each MCU's blocks
// counted and kept, nothing coded.
struct Keeping {
  jpeg_entropy_encoder pub;  // first: the compressor calls through its pointer to it
  Kept* kept;
  Counts* counts;
  bool short_of_memory;
  bool seen[MAX_COMPS_IN_SCAN];
};

void keeping_start(j_compress_ptr, boolean) {}
void keeping_finish(j_compress_ptr) {}

// Each block's symbols counted as the coder codes them (the DC difference's size, then each run
// of zeros, by sixteens, with the size of the coefficient that ends it, and the end of the block)
// and the block kept.
boolean keeping_mcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
  auto* self = reinterpret_cast<Keeping*>(cinfo->entropy);
  Kept& kept = *self->kept;
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int ci = cinfo->MCU_membership[b];
    const auto c = static_cast<std::size_t>(ci);
    const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
    const JCOEF* block = mcu[b][0];
    if (self->seen[ci]) {
      self->counts->dc[static_cast<std::size_t>(comp->dc_tbl_no)][static_cast<std::size_t>(bits_of(block[0] - kept.last_dc[c]))]++;
    } else {
      self->seen[ci] = true;
      kept.first_dc[c] = block[0];
    }
    kept.last_dc[c] = block[0];
    long* ac = self->counts->ac[static_cast<std::size_t>(comp->ac_tbl_no)].data();
    const std::uint64_t mask = coded_mask(block);
    // No exception may cross libjpeg's frames: a block that cannot be kept fails the strip after.
    const std::size_t at = kept.values.size();
    try {
      kept.masks.push_back(mask);
      kept.values.resize(at + 3 * static_cast<std::size_t>(std::popcount(mask)));
    } catch (const std::bad_alloc&) {
      self->short_of_memory = true;
      return TRUE;
    }
    std::int8_t* out = kept.values.data() + at;
    int last = 0;  // the last coefficient coded
    for (std::uint64_t left = mask; left != 0; left &= left - 1) {
      const int k = std::countr_zero(left);
      const JCOEF v = block[ZIGZAG[static_cast<std::size_t>(k)]];
      if (k > 0) {
        int run = k - last - 1;
        for (; run > 15; run -= 16) ac[0xF0]++;
        ac[(run << 4) + bits_of(v)]++;
        last = k;
      }
      if (v > -128 && v < 128) {
        *out++ = static_cast<std::int8_t>(v);
      } else {
        const auto wide = static_cast<std::uint16_t>(v);
        *out++ = WIDE_VALUE;
        *out++ = static_cast<std::int8_t>(wide & 0xFF);
        *out++ = static_cast<std::int8_t>(wide >> 8);
      }
    }
    if (last < 63) ac[0]++;
    kept.values.resize(static_cast<std::size_t>(out - kept.values.data()));
  }
  return TRUE;
}

// Where the headers of a strip that is only kept go.
struct Discard {
  jpeg_destination_mgr pub;
  JOCTET buffer[4096];
};

void discard_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Discard*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
}
boolean discard_empty(j_compress_ptr cinfo) {
  discard_init(cinfo);
  return TRUE;
}
void discard_term(j_compress_ptr) {}

// A strip's rows coded as a file of its own with the standard tables into `out`, the file's
// segments with the first strip's; or, without `out`, its blocks counted and kept, nothing coded.
// False with libjpeg's message, or with `short_of_memory` set.
bool code_strip(Compressor& c, const WriteJob& job, const std::uint8_t* rows, std::uint32_t count,
                std::uint32_t restart, bool head, Coded* out, Kept* kept, Counts* counts, bool& short_of_memory) {
  Discard discard;
  Keeping keeping;
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  if (out) {
    jpeg_mem_dest(&c.cinfo, &out->data, &out->size);
  } else {
    discard.pub.init_destination = discard_init;
    discard.pub.empty_output_buffer = discard_empty;
    discard.pub.term_destination = discard_term;
    c.cinfo.dest = &discard.pub;
  }
  set_up(c.cinfo, job, count);
  c.cinfo.restart_interval = restart;
  if (head) set_density(c.cinfo, job);
  jpeg_start_compress(&c.cinfo, TRUE);
  if (head) write_segments(c.cinfo, job);
  if (!out) {
    try {
      const std::size_t count_blocks = std::size_t{c.cinfo.MCUs_per_row} * c.cinfo.MCU_rows_in_scan * c.cinfo.blocks_in_MCU;
      kept->masks.reserve(count_blocks);
      kept->values.reserve(count_blocks * 24);
      kept->components = c.cinfo.comps_in_scan;
      for (int ci = 0; ci < c.cinfo.comps_in_scan; ++ci)
        kept->dc_table[static_cast<std::size_t>(ci)] = static_cast<std::size_t>(c.cinfo.cur_comp_info[ci]->dc_tbl_no);
    } catch (const std::bad_alloc&) {
      short_of_memory = true;
      return false;
    }
    keeping.pub = {keeping_start, keeping_mcu, keeping_finish};
    keeping.kept = kept;
    keeping.counts = counts;
    keeping.short_of_memory = false;
    std::fill(std::begin(keeping.seen), std::end(keeping.seen), false);
    c.cinfo.entropy = &keeping.pub;
  }
  const std::size_t row_bytes = job.row_bytes();
  while (c.cinfo.next_scanline < c.cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(rows) + std::size_t{c.cinfo.next_scanline} * row_bytes;
    jpeg_write_scanlines(&c.cinfo, &row, 1);
  }
  jpeg_finish_compress(&c.cinfo);
  short_of_memory = !out && keeping.short_of_memory;
  return !short_of_memory;
}

bool build_tables(Compressor& c, Counts& counts, Tables& out) {
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  const auto make = [&](std::array<long, 257>& freq, Table& table) {
    if (std::all_of(freq.begin(), freq.begin() + 256, [](long n) { return n == 0; })) return;
    JHUFF_TBL* made = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&c.cinfo));
    jpeg_gen_optimal_table(&c.cinfo, made, freq.data());
    table.used = true;
    std::memcpy(table.bits.data(), made->bits, sizeof made->bits);
    std::memcpy(table.values.data(), made->huffval, sizeof made->huffval);
  };
  for (std::size_t t = 0; t < NUM_HUFF_TBLS; ++t) {
    make(counts.dc[t], out.dc[t]);
    make(counts.ac[t], out.ac[t]);
  }
  return true;
}

void use_tables(jpeg_compress_struct& c, const Tables& tables) {
  const auto place = [&](const Table& table, JHUFF_TBL*& slot) {
    if (!table.used) return;
    if (!slot) slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&c));
    std::memcpy(slot->bits, table.bits.data(), sizeof slot->bits);
    std::memcpy(slot->huffval, table.values.data(), sizeof slot->huffval);
    slot->sent_table = FALSE;
  };
  for (std::size_t i = 0; i < NUM_HUFF_TBLS; ++i) {
    place(tables.dc[i], c.dc_huff_tbl_ptrs[i]);
    place(tables.ac[i], c.ac_huff_tbl_ptrs[i]);
  }
  c.optimize_coding = FALSE;
}

// A strip's kept blocks coded with the file's tables as a file of its own (the first with the
// file's segments): laid back into the components' coefficient arrays, the blocks that pad the
// MCUs left out (the coder makes them again as they were made), and handed to libjpeg's coder of
// coefficients. Each component's DCs are lowered by the last DC of the strip before, so that the
// coder, which starts from 0, codes the same differences as in a scan of the whole picture.
// False with libjpeg's message, or with `mismatch` set when the blocks kept are not those of the
// strip.
bool code_blocks(Compressor& c, const WriteJob& job, std::uint32_t count, bool head, const Tables& tables,
                 const Kept& blocks, const std::array<int, MAX_COMPS_IN_SCAN>& dc_before, Coded& out,
                 bool& mismatch) {
  mismatch = false;
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  jpeg_mem_dest(&c.cinfo, &out.data, &out.size);
  set_up(c.cinfo, job, count);
  use_tables(c.cinfo, tables);
  if (head) set_density(c.cinfo, job);
  const int comps = c.cinfo.num_components;
  int max_h = 1, max_v = 1;
  for (int ci = 0; ci < comps; ++ci) {
    max_h = std::max(max_h, c.cinfo.comp_info[ci].h_samp_factor);
    max_v = std::max(max_v, c.cinfo.comp_info[ci].v_samp_factor);
  }
  const auto common = reinterpret_cast<j_common_ptr>(&c.cinfo);
  const auto up = [](JDIMENSION a, JDIMENSION b) { return (a + b - 1) / b; };
  jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
  JDIMENSION width_in_blocks[MAX_COMPONENTS] = {}, height_in_blocks[MAX_COMPONENTS] = {};
  for (int ci = 0; ci < comps; ++ci) {
    const auto h = static_cast<JDIMENSION>(c.cinfo.comp_info[ci].h_samp_factor);
    const auto v = static_cast<JDIMENSION>(c.cinfo.comp_info[ci].v_samp_factor);
    width_in_blocks[ci] = up(job.width * h, static_cast<JDIMENSION>(max_h * DCTSIZE));
    height_in_blocks[ci] = up(count * v, static_cast<JDIMENSION>(max_v * DCTSIZE));
    arrays[ci] = (*c.cinfo.mem->request_virt_barray)(common, JPOOL_IMAGE, FALSE, up(width_in_blocks[ci], h) * h,
                                                      up(height_in_blocks[ci], v) * v, v);
  }
  (*c.cinfo.mem->realize_virt_arrays)(common);
  std::size_t next = 0, value = 0;
  const auto lay = [&](JCOEF* block, int ci) {
    std::uint64_t mask = blocks.masks[next++];
    if (block) std::fill(block, block + DCTSIZE2, JCOEF{0});
    for (; mask != 0; mask &= mask - 1) {
      JCOEF v = blocks.values[value++];
      if (v == WIDE_VALUE) {
        v = static_cast<JCOEF>(static_cast<std::uint8_t>(blocks.values[value]) |
                               static_cast<std::uint8_t>(blocks.values[value + 1]) << 8);
        value += 2;
      }
      if (block) block[ZIGZAG[std::countr_zero(mask)]] = v;
    }
    if (block) block[0] = static_cast<JCOEF>(block[0] - dc_before[static_cast<std::size_t>(ci)]);
  };
  if (comps == 1) {
    if (blocks.masks.size() != std::size_t{width_in_blocks[0]} * height_in_blocks[0]) {
      mismatch = true;
      return false;
    }
    for (JDIMENSION by = 0; by < height_in_blocks[0]; ++by) {
      JBLOCKARRAY row = (*c.cinfo.mem->access_virt_barray)(common, arrays[0], by, 1, TRUE);
      for (JDIMENSION bx = 0; bx < width_in_blocks[0]; ++bx) lay(row[0][bx], 0);
    }
  } else {
    const JDIMENSION mcus_per_row = up(job.width, static_cast<JDIMENSION>(max_h * DCTSIZE));
    const JDIMENSION mcu_rows = up(count, static_cast<JDIMENSION>(max_v * DCTSIZE));
    std::size_t per_mcu = 0;
    for (int ci = 0; ci < comps; ++ci)
      per_mcu += static_cast<std::size_t>(c.cinfo.comp_info[ci].h_samp_factor * c.cinfo.comp_info[ci].v_samp_factor);
    if (blocks.masks.size() != per_mcu * mcus_per_row * mcu_rows) {
      mismatch = true;
      return false;
    }
    JBLOCKARRAY rows[MAX_COMPONENTS] = {};
    for (JDIMENSION my = 0; my < mcu_rows; ++my) {
      for (int ci = 0; ci < comps; ++ci) {
        const auto v = static_cast<JDIMENSION>(c.cinfo.comp_info[ci].v_samp_factor);
        rows[ci] = (*c.cinfo.mem->access_virt_barray)(common, arrays[ci], my * v, v, TRUE);
      }
      for (JDIMENSION mx = 0; mx < mcus_per_row; ++mx)
        for (int ci = 0; ci < comps; ++ci) {
          const auto h = static_cast<JDIMENSION>(c.cinfo.comp_info[ci].h_samp_factor);
          const auto v = static_cast<JDIMENSION>(c.cinfo.comp_info[ci].v_samp_factor);
          for (JDIMENSION yy = 0; yy < v; ++yy)
            for (JDIMENSION xx = 0; xx < h; ++xx) {
              const JDIMENSION bx = mx * h + xx, by = my * v + yy;
              lay(bx < width_in_blocks[ci] && by < height_in_blocks[ci] ? rows[ci][yy][bx] : nullptr, ci);
            }
        }
    }
  }
  jpeg_write_coefficients(&c.cinfo, arrays);
  if (head) write_segments(c.cinfo, job);
  jpeg_finish_compress(&c.cinfo);
  return true;
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Where a coded strip's frame header keeps its height and where its scan data starts and ends:
// libjpeg writes the markers, one scan and the end marker.
struct Layout {
  std::size_t height_at = 0, data_at = 0, data_end = 0;
};

std::optional<Layout> layout_of(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[b.size() - 2] != 0xFF || b[b.size() - 1] != 0xD9)
    return std::nullopt;
  Layout l;
  for (std::size_t pos = 2; pos + 4 <= b.size();) {
    if (b[pos] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[pos + 1];
    const std::size_t end = pos + 2 + be16(b, pos + 2);
    if (end > b.size() - 2) return std::nullopt;
    if (marker == 0xC0 || marker == 0xC1) l.height_at = pos + 5;
    if (marker == 0xDA) {
      if (l.height_at == 0) return std::nullopt;
      l.data_at = end;
      l.data_end = b.size() - 2;
      return l;
    }
    pos = end;
  }
  return std::nullopt;
}

// The code lengths of the file's tables, and the bits a strip's scan data takes by its symbols:
// each symbol's code, then the bits of the value it sizes (a DC difference of its size, an AC
// coefficient of the low half of its symbol).
struct Lengths {
  std::array<std::array<std::uint8_t, 256>, NUM_HUFF_TBLS> dc{}, ac{};

  explicit Lengths(const Tables& tables) {
    for (std::size_t t = 0; t < NUM_HUFF_TBLS; ++t) {
      fill(tables.dc[t], dc[t]);
      fill(tables.ac[t], ac[t]);
    }
  }
  std::uint64_t bits(const std::vector<Symbol>& symbols) const {
    std::uint64_t n = 0;
    for (const Symbol& symbol : symbols) {
      const std::size_t t = (symbol.key >> 8) & 7, s = symbol.key & 0xFF;
      n += std::uint64_t{symbol.count} * (symbol.key >> 11 ? ac[t][s] + (s & 15) : dc[t][s] + s);
    }
    return n;
  }

 private:
  static void fill(const Table& table, std::array<std::uint8_t, 256>& out) {
    if (!table.used) return;
    std::size_t at = 0;
    for (std::uint8_t length = 1; length <= 16; ++length)
      for (unsigned n = 0; n < table.bits[length] && at < 256; ++n) out[table.values[at++]] = length;
  }
};

// A strip's scan data (between its SOS segment and its end marker) without its stuffing, moved to
// where its first bit falls in the file's one scan: out[0] is the byte of the scan that holds bit
// `start` (its bits before that zero), and the bits after the strip's last are zero. False when
// the data is not `bits` bits followed by libjpeg's padding of ones.
bool shift_data(std::span<const std::uint8_t> file, std::uint64_t start, std::uint64_t bits,
                std::vector<std::uint8_t>& out) {
  const auto l = layout_of(file);
  if (!l || bits == 0) return false;
  const std::span<const std::uint8_t> data = file.subspan(l->data_at, l->data_end - l->data_at);
  std::vector<std::uint8_t> plain;
  plain.reserve(data.size());
  for (std::size_t i = 0; i < data.size();) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(data.data() + i, 0xFF, data.size() - i));
    const std::size_t j = ff ? static_cast<std::size_t>(ff - data.data()) : data.size();
    plain.insert(plain.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(j));
    if (j == data.size()) break;
    if (j + 1 >= data.size() || data[j + 1] != 0) return false;
    plain.push_back(0xFF);
    i = j + 2;
  }
  if (plain.size() != (bits + 7) / 8) return false;
  if (const unsigned pad = static_cast<unsigned>((8 - bits % 8) % 8); pad != 0) {
    const auto ones = static_cast<std::uint8_t>((1u << pad) - 1);
    if ((plain.back() & ones) != ones) return false;
    plain.back() = static_cast<std::uint8_t>(plain.back() & ~ones);
  }
  const auto shift = static_cast<unsigned>(start % 8);
  out.assign(static_cast<std::size_t>((shift + bits + 7) / 8), 0);
  if (shift == 0) {
    std::memcpy(out.data(), plain.data(), plain.size());
    return true;
  }
  for (std::size_t i = 0; i < plain.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(out[i] | (plain[i] >> shift));
    if (i + 1 < out.size()) out[i + 1] = static_cast<std::uint8_t>(plain[i] << (8 - shift));
  }
  return true;
}

// The file's one scan made of the strips' shifted data, in order: the byte two strips share made
// whole, each 0xFF byte followed by a 0 as the scan's data stuffs it, and the last byte padded with
// ones as libjpeg pads it.
struct Joined {
  std::vector<std::uint8_t> out;
  std::uint8_t pending = 0;  // the byte the next strip's bits complete

  void add(const std::vector<std::uint8_t>& shifted, std::uint64_t start, std::uint64_t end) {
    std::size_t n = shifted.size();
    const std::uint8_t first = static_cast<std::uint8_t>(shifted[0] | (start % 8 != 0 ? pending : 0));
    const bool ends_whole = end % 8 == 0;
    if (n == 1) {
      if (ends_whole) put(&first, 1);
      pending = ends_whole ? 0 : first;
      return;
    }
    put(&first, 1);
    if (!ends_whole) --n;
    put(shifted.data() + 1, n - 1);
    pending = ends_whole ? 0 : shifted.back();
  }
  void finish(std::uint64_t end) {
    if (end % 8 == 0) return;
    const auto last = static_cast<std::uint8_t>(pending | ((1u << (8 - end % 8)) - 1));
    put(&last, 1);
  }

 private:
  void put(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
      const auto* ff = static_cast<const std::uint8_t*>(std::memchr(bytes, 0xFF, n));
      const std::size_t run = ff ? static_cast<std::size_t>(ff - bytes) + 1 : n;
      out.insert(out.end(), bytes, bytes + run);
      if (ff) out.push_back(0);
      bytes += run;
      n -= run;
    }
  }
};

// The file of a picture taller than one strip, written to the sink strip by strip once the
// tables' count is complete. Each strip is first counted and its blocks kept, on the pool: all at
// once for a whole picture handed over at once, from its rows where they lie; a strip at a time
// as rows handed over a few at a time fill it. Then each is coded with the tables, a batch at a
// time, and written. With the standard tables (Geometry::standard) each strip is coded and
// written as it comes.
class Strips {
 public:
  Strips(const WriteJob& job, const Geometry& g, ByteSink& sink)
      : job_(job), g_(g), sink_(sink), kept_(g.strips), parallel_(base::worker_count() > 1) {}
  Strips(const Strips&) = delete;
  Strips& operator=(const Strips&) = delete;

  std::uint32_t strip_rows(std::uint32_t k) const {
    return std::min(g_.strip_rows, job_.height - k * g_.strip_rows);
  }

  // The whole file from all the picture's rows (CMYK inverted strip by strip on the way).
  std::expected<void, CodecError> from_picture(const std::uint8_t* pixels, bool inverted) {
    const auto each_strip = [&](std::uint32_t first, std::uint32_t end, auto&& code) {
      base::parallel_for_ranges(end - first, g_.group, [&](std::size_t from, std::size_t to) {
        std::vector<std::uint8_t> ink;
        for (auto k = static_cast<std::uint32_t>(first + from); k < first + to; ++k) {
          const std::uint8_t* rows = pixels + std::size_t{k} * g_.strip_rows * job_.row_bytes();
          if (inverted) {
            ink.resize(std::size_t{strip_rows(k)} * job_.row_bytes());
            invert(rows, ink.data(), ink.size());
            rows = ink.data();
          }
          code(k, rows);
        }
      });
    };
    if (g_.standard) {
      std::vector<Coded> coded(batch());
      for (std::uint32_t first = 0; first < g_.strips; first += batch()) {
        const std::uint32_t end = std::min(g_.strips, first + batch());
        each_strip(first, end, [&](std::uint32_t k, const std::uint8_t* rows) { standard_pass(k, rows, coded[k - first]); });
        if (auto put = put_strips(first, end, coded); !put) return put;
      }
      end_file();
      return {};
    }
    each_strip(0, g_.strips, [&](std::uint32_t k, const std::uint8_t* rows) { first_pass(k, rows); });
    return finish();
  }

  std::uint32_t group_rows(std::uint32_t gi) const {
    return std::min(g_.group * g_.strip_rows, job_.height - gi * g_.group * g_.strip_rows);
  }

  // A buffer for a group's rows, to hand to submit once it is full.
  std::vector<std::uint8_t> buffer() {
    if (auto spare = take_spare()) return std::move(*spare);
    if (made_ >= most_buffers()) {
      tasks_.wait();
      if (auto spare = take_spare()) return std::move(*spare);
    }
    ++made_;
    return std::vector<std::uint8_t>(std::size_t{g_.group} * g_.strip_rows * job_.row_bytes());
  }

  void submit(std::uint32_t gi, std::vector<std::uint8_t> rows) {
    const std::uint32_t first = gi * g_.group, end = std::min(g_.strips, first + g_.group);
    const auto strip_at = [this, first, data = rows.data()](std::uint32_t k) {
      return data + std::size_t{k - first} * g_.strip_rows * job_.row_bytes();
    };
    if (g_.standard) {
      std::vector<Coded> coded(end - first);
      base::parallel_for(end - first, [&](std::size_t i) {
        const auto k = static_cast<std::uint32_t>(first + i);
        standard_pass(k, strip_at(k), coded[i]);
      });
      give_back(std::move(rows));
      (void)put_strips(first, end, coded);
      return;
    }
    if (!parallel_) {
      for (std::uint32_t k = first; k < end; ++k) first_pass(k, strip_at(k));
      give_back(std::move(rows));
      return;
    }
    tasks_.run([this, first, end, strip_at, rows = std::make_shared<std::vector<std::uint8_t>>(std::move(rows))] {
      for (std::uint32_t k = first; k < end; ++k) first_pass(k, strip_at(k));
      give_back(std::move(*rows));
    });
  }

  std::expected<void, CodecError> finish() {
    tasks_.wait();
    if (error_) return failed();
    if (g_.standard) {
      end_file();
      return {};
    }
    // Each strip's first DCs are coded against the last ones of the strip before (none before the
    // first), as a scan of the whole picture codes them: counted now that both are known.
    Counts total;
    for (std::uint32_t k = 0; k < g_.strips; ++k) {
      Kept& kept = kept_[k];
      for (int ci = 0; ci < kept.components; ++ci) {
        const auto c = static_cast<std::size_t>(ci);
        const int before = k == 0 ? 0 : kept_[k - 1].last_dc[c];
        kept.symbols.push_back({static_cast<std::uint16_t>(kept.dc_table[c] << 8 | bits_of(kept.first_dc[c] - before)), 1});
      }
      add_symbols(total, kept.symbols);
    }
    Tables tables;
    {
      Compressor c;
      if (!build_tables(c, total, tables)) return std::unexpected(CodecError::encode(Format::Jpeg, c.err.message));
    }
    // Where each strip's bits start in the one scan: its symbols' codes and the bits after them.
    const Lengths lengths(tables);
    std::vector<std::uint64_t> start(g_.strips + 1, 0);
    for (std::uint32_t k = 0; k < g_.strips; ++k) start[k + 1] = start[k] + lengths.bits(kept_[k].symbols);
    std::vector<Coded> coded(batch());
    std::vector<std::vector<std::uint8_t>> shifted(batch());
    Joined joined;
    for (std::uint32_t first = 0; first < g_.strips; first += batch()) {
      const std::uint32_t end = std::min(g_.strips, first + batch());
      base::parallel_for_ranges(end - first, g_.group, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          const auto k = static_cast<std::uint32_t>(first + i);
          Compressor c;
          bool mismatch = false;
          const std::array<int, MAX_COMPS_IN_SCAN> before =
              k == 0 ? std::array<int, MAX_COMPS_IN_SCAN>{} : kept_[k - 1].last_dc;
          if (!code_blocks(c, job_, strip_rows(k), k == 0, tables, kept_[k], before, coded[i], mismatch))
            return fail(mismatch ? "the blocks kept of a strip are not those it codes" : c.err.message);
          if (!shift_data(coded[i].bytes(), start[k], start[k + 1] - start[k], shifted[i]))
            return fail("a coded strip does not hold the bits its symbols make");
          // Its last DCs stay, for the strip after it.
          kept_[k].masks = {};
          kept_[k].values = {};
        }
      });
      if (error_) return failed();
      for (std::uint32_t k = first; k < end; ++k) {
        if (k == 0) {
          auto head = header_of(coded[0].bytes());
          if (!head) return failed();
          sink_.write(*head);
        }
        joined.add(shifted[k - first], start[k], start[k + 1]);
        sink_.write(joined.out);
        joined.out.clear();
        coded[k - first] = {};
      }
    }
    joined.finish(start[g_.strips]);
    sink_.write(joined.out);
    end_file();
    return {};
  }

 private:
  // The strips that may wait for the pool or be counted at once: one a worker and a few besides.
  std::size_t most_buffers() const { return base::worker_count() + 2; }
  std::uint32_t batch() const { return static_cast<std::uint32_t>(2 * base::worker_count()) * g_.group; }

  // Strip k counted and kept, on the caller's thread or a task of the pool.
  void first_pass(std::uint32_t k, const std::uint8_t* rows) {
    Compressor c;
    Kept kept;
    Counts counts;
    bool short_of_memory = false;
    if (!code_strip(c, job_, rows, strip_rows(k), g_.restart, k == 0, nullptr, &kept, &counts, short_of_memory))
      return fail(short_of_memory ? "not enough memory for the JPEG strips" : c.err.message);
    kept.symbols = symbols_of(counts);
    kept_[k] = std::move(kept);
  }

  void standard_pass(std::uint32_t k, const std::uint8_t* rows, Coded& out) {
    Compressor c;
    bool short_of_memory = false;
    if (!code_strip(c, job_, rows, strip_rows(k), g_.restart, k == 0, &out, nullptr, nullptr, short_of_memory))
      fail(c.err.message);
  }

  // The file's header from the first strip's file, given the whole height.
  std::optional<std::vector<std::uint8_t>> header_of(std::span<const std::uint8_t> b) {
    const auto l = layout_of(b);
    if (!l) {
      fail("a coded strip is not laid out as one scan");
      return std::nullopt;
    }
    std::vector<std::uint8_t> head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(l->data_at));
    head[l->height_at] = static_cast<std::uint8_t>(job_.height >> 8);
    head[l->height_at + 1] = static_cast<std::uint8_t>(job_.height & 0xFF);
    return head;
  }

  std::optional<std::vector<std::uint8_t>> take_spare() {
    const std::lock_guard hold(lock_);
    if (spare_.empty()) return std::nullopt;
    std::vector<std::uint8_t> b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void give_back(std::vector<std::uint8_t> rows) {
    const std::lock_guard hold(lock_);
    spare_.push_back(std::move(rows));
  }

  void fail(const char* message) {
    const std::lock_guard hold(lock_);
    if (!error_) error_ = message;
  }
  std::unexpected<CodecError> failed() const { return std::unexpected(CodecError::encode(Format::Jpeg, *error_)); }

  // Strips [first, end) with the standard tables, coded into pieces[0 ..), into the file in order:
  // the first with the file's header, each after it behind a restart marker.
  std::expected<void, CodecError> put_strips(std::uint32_t first, std::uint32_t end, std::vector<Coded>& pieces) {
    if (error_) return failed();
    for (std::uint32_t k = first; k < end; ++k) {
      const Coded piece = std::move(pieces[k - first]);
      const auto l = layout_of(piece.bytes());
      if (!l) {
        fail("a coded strip is not laid out as one scan");
        return failed();
      }
      if (k == 0) {
        const auto head = header_of(piece.bytes());
        sink_.write(*head);
      } else {
        const std::uint8_t marker[2] = {0xFF, static_cast<std::uint8_t>(JPEG_RST0 + (k - 1) % 8)};
        sink_.write(marker);
      }
      sink_.write(piece.bytes().subspan(l->data_at, l->data_end - l->data_at));
    }
    return {};
  }

  void end_file() {
    const std::uint8_t marker[2] = {0xFF, JPEG_EOI};
    sink_.write(marker);
  }

  const WriteJob& job_;
  const Geometry g_;
  ByteSink& sink_;
  std::vector<Kept> kept_;
  const bool parallel_;
  std::mutex lock_;
  std::optional<std::string> error_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t made_ = 0;
  base::TaskGroup tasks_;  // last: the tasks still running end first
};

// The writer's settings for an image of this header in the planned layout; the segments it writes
// are kept in `segments`.
std::expected<WriteJob, CodecError> plan_job(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                             SampleType sample, const Metadata& metadata,
                                             const std::optional<std::vector<std::uint8_t>>& icc,
                                             const EncodeOptions& options, Segments& segments) {
  if (width > 65535 || height > 65535)
    return std::unexpected(CodecError::encode(Format::Jpeg, "JPEG dimensions are limited to 65535"));
  J_COLOR_SPACE space;
  switch (layout) {
    case ChannelLayout::Gray: space = JCS_GRAYSCALE; break;
    case ChannelLayout::Rgb: space = JCS_RGB; break;
    case ChannelLayout::Cmyk: space = JCS_CMYK; break;
    default:
      return std::unexpected(CodecError::encode(Format::Jpeg, fmt::format("unsupported layout {}", debug_name(layout))));
  }
  if (sample != SampleType::U8)
    return std::unexpected(CodecError::encode(Format::Jpeg, fmt::format("unsupported sample {}", debug_name(sample))));
  WriteJob job{};
  job.width = width, job.height = height, job.components = channels(layout);
  job.space = space;
  job.quality = std::clamp<int>(options.jpeg_quality, 1, 100);
  job.subsample = jpeg_halves_colour(options) && layout == ChannelLayout::Rgb;
  if (options.keep_metadata) {
    const auto& res = metadata.resolution;
    if (res && res->first >= 1 && res->second >= 1) {
      auto d = [](float v) { return static_cast<std::uint16_t>(std::min(std::round(static_cast<double>(v)), 65535.0)); };
      job.density = std::pair{d(res->first), d(res->second)};
    }
    if (metadata.exif) segments.exif = exif_segment(*metadata.exif, res);
    if (metadata.xmp) segments.xmp = xmp_segment(*metadata.xmp, res);
    if (metadata.iptc) segments.iptc = iptc_segment(*metadata.iptc);
  }
  if (options.embed_icc && icc) segments.icc = *icc;
  return job;
}

// The file written to the sink as the rows come: in one piece, or strip by strip.
class Writer final : public BandEncoder {
 public:
  Writer(ByteSink& sink, WriteJob job, Segments segments)
      : segments_(std::move(segments)), job_(rebind(job)), g_(geometry_of(job_)), sink_(sink) {
    if (g_.strips > 1) strips_.emplace(job_, g_, sink_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::expected<void, CodecError> begin() {
    if (strips_) return {};
    whole_.emplace(sink_);
    if (!start_whole(*whole_, job_)) return failed(whole_->err.message);
    return {};
  }

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    const std::size_t row_bytes = job_.row_bytes();
    if (rows.size() % row_bytes != 0 || rows.size() / row_bytes > job_.height - rows_in_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    const bool cmyk = job_.space == JCS_CMYK;
    if (whole_) {
      const std::uint8_t* data = rows.data();
      if (cmyk) {
        inverted_.resize(rows.size());
        invert(rows.data(), inverted_.data(), rows.size());
        data = inverted_.data();
      }
      rows_in_ += rows.size() / row_bytes;
      if (!whole_rows(*whole_, data, rows.size() / row_bytes, row_bytes)) return failed(whole_->err.message);
      return {};
    }
    // The whole picture at once is coded from where its rows lie; rows handed over a few at a time
    // are gathered a group of strips at a time.
    try {
      if (rows_in_ == 0 && rows.size() == row_bytes * job_.height) {
        rows_in_ = job_.height;
        from_picture_ = true;
        return strips_->from_picture(rows.data(), cmyk);
      }
      const std::size_t group_rows = std::size_t{g_.group} * g_.strip_rows;
      while (!rows.empty()) {
        const auto gi = static_cast<std::uint32_t>(rows_in_ / group_rows);
        const std::size_t in_group = (rows_in_ % group_rows) * row_bytes;
        const std::size_t this_group = std::size_t{strips_->group_rows(gi)} * row_bytes;
        if (buffer_.empty()) buffer_ = strips_->buffer();
        const std::size_t n = std::min(rows.size(), this_group - in_group);
        if (cmyk) {
          invert(rows.data(), buffer_.data() + in_group, n);
        } else {
          std::memcpy(buffer_.data() + in_group, rows.data(), n);
        }
        rows_in_ += n / row_bytes;
        rows = rows.subspan(n);
        if (in_group + n == this_group) strips_->submit(gi, std::exchange(buffer_, {}));
      }
    } catch (const std::bad_alloc&) {
      return std::unexpected(CodecError::encode(Format::Jpeg, "not enough memory for the JPEG strips"));
    }
    return {};
  }

  std::expected<void, CodecError> finish() override {
    if (rows_in_ != job_.height) return std::unexpected(CodecError::invalid("rows do not match the image"));
    if (whole_) {
      if (!finish_whole(*whole_)) return failed(whole_->err.message);
      return {};
    }
    if (from_picture_) return {};
    try {
      return strips_->finish();
    } catch (const std::bad_alloc&) {
      return std::unexpected(CodecError::encode(Format::Jpeg, "not enough memory for the JPEG strips"));
    }
  }

 private:
  // The job's segments point into this writer's own copy.
  WriteJob rebind(WriteJob job) const {
    job.exif = segments_.exif ? &*segments_.exif : nullptr;
    job.xmp = segments_.xmp ? &*segments_.xmp : nullptr;
    job.iptc = segments_.iptc ? &*segments_.iptc : nullptr;
    job.icc = segments_.icc ? &*segments_.icc : nullptr;
    return job;
  }
  static std::unexpected<CodecError> failed(const char* message) {
    return std::unexpected(CodecError::encode(Format::Jpeg, std::string(message)));
  }

  Segments segments_;
  const WriteJob job_;
  const Geometry g_;
  ByteSink& sink_;
  std::size_t rows_in_ = 0;
  bool from_picture_ = false;  // the file is written already
  std::vector<std::uint8_t> inverted_;
  std::vector<std::uint8_t> buffer_;
  std::optional<Whole> whole_;
  std::optional<Strips> strips_;  // last: its tasks end before the rest goes
};

}  // namespace

void set_strips_for_tests(std::uint64_t pixels, std::uint64_t raw_bytes) {
  strip_pixel_count.store(pixels ? pixels : STRIP_PIXELS);
  raw_byte_count.store(raw_bytes ? raw_bytes : RAW_BYTES);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& source, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options) {
  std::optional<Image> converted;
  const Image& im = source.in(layout, sample, converted);
  Segments segments;
  auto job = plan_job(im.width, im.height, layout, sample, im.metadata, im.icc_profile, options, segments);
  if (!job) return std::unexpected(std::move(job.error()));
  VectorSink sink;
  Writer writer(sink, *job, std::move(segments));
  if (auto began = writer.begin(); !began) return std::unexpected(std::move(began.error()));
  if (auto rows = writer.write_rows(im.pixels); !rows) return std::unexpected(std::move(rows.error()));
  if (auto done = writer.finish(); !done) return std::unexpected(std::move(done.error()));
  return std::move(sink.bytes());
}

std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header,
                                                                     const EncodeOptions& options, ByteSink& sink) {
  Segments segments;
  auto job = plan_job(header.width, header.height, header.layout, header.sample, header.metadata, header.icc_profile,
                      options, segments);
  if (!job) return std::unexpected(std::move(job.error()));
  auto writer = std::make_unique<Writer>(sink, *job, std::move(segments));
  if (auto began = writer->begin(); !began) return std::unexpected(std::move(began.error()));
  return writer;
}

}  // namespace ostrel::codecs::jpeg

// The JPEG writer over libjpeg-turbo, with Huffman tables made for the picture.
//
// libjpeg makes such tables by holding every coefficient of the picture and coding them all on
// one thread after the last row. A picture taller than one strip (whole MCU rows, about an eighth
// of a megapixel) is coded here in two passes over its strips instead, and the file is the one
// libjpeg would have made, byte for byte.
//
// The first pass runs the compressor over a strip (or a run of strips, or the whole picture as its
// rows come) with a stand-in for its Huffman coder. The stand-in counts each block's symbols as the
// coder would code them and writes them down: a byte for each symbol, as JPEG names them, and apart
// from them the bits of the values they size, which are the file's own. The two take about twice
// the bytes of the finished scan; past a small share of the memory a strip's are kept in a file of
// the temporary folder, nameless, so that a picture of any size keeps its own tables in flat
// memory. Once every strip is counted, the second pass recodes each strip's symbols with the
// tables of the whole count, on the pool, straight to where its first bit falls in the file's one
// scan (the counts give every strip's length in bits before it is coded), and the strips are laid
// one after the other into the file.
//
// libjpeg's error exits stay inside the stage functions, which hold no C++ object across the jump.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// The compressor's module interfaces: the stand-in for its Huffman coder in the first pass.
#include <jpegint.h>
#undef MAX
#undef MIN

#include <fcntl.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jpeg/jpeg.hpp"
#include "jpeg/jpeg_errors.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/progress_watch.hpp"

// libjpeg's own builder of a table from symbol counts (Annex K.2), which its optimising coder
// uses: exported by the library, declared by no header it installs.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace ostrel::codecs::jpeg {
namespace {

// A strip's pixels, about: enough strips for every worker in a picture of a megapixel, and strips
// small enough that every worker has one to count within a few megabytes of rows handed over a few
// at a time; few enough that their counts stay small in the largest picture.
constexpr std::uint64_t STRIP_PIXELS = 1 << 17;
// The strips one run of the compressor takes from a picture handed over whole.
constexpr std::uint32_t RUN_STRIPS = 8;
// The symbols held in memory before the rest go to the temporary folder, where the system keeps
// them in its cache as long as it has room, written a stage at a time at less cost than fresh
// memory of our own: a megabyte, those of a photo of two megapixels.
constexpr std::uint64_t HELD_BYTES = std::uint64_t{1} << 20;
// What goes to the file is written this much at a time: the size from which the system keeps a
// file's cache in large pages.
constexpr std::size_t STAGE_BYTES = std::size_t{256} << 10;
std::atomic<std::uint64_t> strip_pixel_count{STRIP_PIXELS};
std::atomic<std::uint64_t> held_byte_count{HELD_BYTES};
std::atomic<std::size_t> stage_byte_count{STAGE_BYTES};

constexpr const char* SHORT_OF_MEMORY = "not enough memory for the JPEG strips";

struct WriteJob {
  std::uint32_t width, height, components;
  J_COLOR_SPACE space;
  int quality;
  bool subsample;
  bool optimize = true;      // tables made for the picture, else the standard ones
  bool progressive = false;  // libjpeg's own progression, which holds the picture's coefficients
  // The most of the strips' symbols kept in memory past the share held when the temporary folder
  // takes no more of them; none: all of them.
  std::optional<std::uint64_t> strips_memory;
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
  w.cinfo.optimize_coding = job.optimize ? TRUE : FALSE;
  if (job.progressive) jpeg_simple_progression(&w.cinfo);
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

// A destination that keeps what libjpeg writes in `out` (the file's header), or drops it without
// `out` (the headers of the first pass).
struct Capture {
  jpeg_destination_mgr pub;
  std::vector<std::uint8_t>* out = nullptr;
  bool short_of_memory = false;  // no exception may cross libjpeg's frames
  JOCTET buffer[4096];

  Capture() {
    pub.init_destination = start;
    pub.empty_output_buffer = empty;
    pub.term_destination = [](j_compress_ptr) {};
  }
  static void start(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Capture*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
  }
  static boolean empty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Capture*>(cinfo->dest);
    try {
      if (d->out) d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
    } catch (const std::bad_alloc&) {
      d->short_of_memory = true;
    }
    start(cinfo);
    return TRUE;
  }
};

// ---- A file in strips ----

// How a picture is cut: strips of whole MCU rows, `mcus` MCUs each (the last one fewer).
struct Geometry {
  std::uint32_t strip_rows = 0;
  std::uint32_t strips = 0;
  std::uint64_t mcus = 0;
  std::uint32_t blocks_in_mcu = 0;
};

Geometry geometry_of(const WriteJob& job) {
  const std::uint32_t mcu = job.subsample ? 16 : 8;
  const std::uint64_t mcus_per_row = (std::uint64_t{job.width} + mcu - 1) / mcu;
  const std::uint32_t blocks_in_mcu = job.subsample ? 6 : job.components;
  // At most 2^16 blocks a strip, so that no count of a strip outgrows its 22 bits.
  const std::uint64_t most = std::max<std::uint64_t>(1, 65536 / (mcus_per_row * blocks_in_mcu));
  const std::uint64_t mcu_rows = std::clamp<std::uint64_t>(
      strip_pixel_count.load(std::memory_order_relaxed) / (std::uint64_t{job.width} * mcu), 1, most);
  Geometry g;
  g.strip_rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(mcu_rows * mcu, 65536));
  g.strips = static_cast<std::uint32_t>((std::uint64_t{job.height} + g.strip_rows - 1) / g.strip_rows);
  g.mcus = mcus_per_row * (g.strip_rows / mcu);
  g.blocks_in_mcu = blocks_in_mcu;
  return g;
}

// The first pass writes a block down as 16-bit words, each a symbol and the bits of the value it
// sizes: the slot of the symbol in the counts (its table and the symbol, the size of the DC
// difference or the AC symbol as JPEG codes them) in the low 10 bits, the value's lowest bits above
// them, and the rest of a value of more than VALUE_BITS bits in the word after. The words of a strip
// run on from block to block: the second pass needs no block's bounds, only each word's slot. The
// first block of each component in the strip has its DC coded against the last DC of the strip
// before, known only in the second pass: its word is the component's own slot past the counted ones.
// Slot 0 codes nothing, so that zeros read past the end of a strip's words put out no bit.
constexpr unsigned NOTHING = 0;
constexpr unsigned dc_slot(unsigned table, unsigned size) { return 1 + table * 16 + size; }
constexpr unsigned ac_slot(unsigned table, unsigned symbol) { return 33 + table * 256 + symbol; }
// The counted slots: two tables of each kind, all that the colour spaces written here use.
constexpr std::size_t SLOTS = 1 + 2 * 16 + 2 * 256;
constexpr unsigned first_dc_slot(unsigned component) { return static_cast<unsigned>(SLOTS) + component; }
constexpr std::size_t CODE_SLOTS = SLOTS + MAX_COMPS_IN_SCAN;
constexpr unsigned SLOT_BITS = 10, VALUE_BITS = 16 - SLOT_BITS;
static_assert(CODE_SLOTS <= 1u << SLOT_BITS);
// The most words a block takes in the first pass: its DC, 63 AC symbols, the runs of sixteen zeros
// that can come before them and its end, each value with the word of its rest.
constexpr std::size_t BLOCK_WORDS = 2 + 2 * 63 + 3 + 1;
// Bytes readable, as zeros, past the end of a strip's words.
constexpr std::size_t PAD = 8;

// The code of each slot in the file's tables, shifted for the value bits that follow it, and the
// length of the two; length 0 for a symbol no block has (and for NOTHING). The slots of the strip's
// first DCs are each strip's own.
struct Code {
  std::uint32_t bits = 0;
  std::uint8_t length = 0;
  std::uint8_t extra = 0;
};

// A strip's counts, those that are not zero: the slot in the top 10 bits, its count in the rest (a
// strip holds far fewer than 2^22 blocks' symbols).
constexpr unsigned COUNT_BITS = 22;
using StripCount = std::uint32_t;

// Bytes in pages of our own, which a pass writes before it reads: kept by the writer and reused
// strip after strip, and sized for the most a strip could take, of which only what is written ever
// becomes resident. They go back to the system with the writer, not into the allocator's free
// lists, where room reserved but never written would be handed out again and written by the next
// picture's work.
class Room {
 public:
  Room() = default;
  Room(Room&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Room& operator=(Room&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  ~Room() { release(); }

  std::uint8_t* data() const { return data_; }
  // Throws std::bad_alloc when the system has no room.
  std::uint8_t* at_least(std::size_t n) {
    if (n > size_) {
      release();
      void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<std::uint8_t*>(p);
      size_ = n;
    }
    return data_;
  }

 private:
  void release() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Where a strip's symbols are kept: in memory, or at an offset of the spill file.
struct Piece {
  const std::uint8_t* memory = nullptr;
  std::uint64_t at = 0;
  std::size_t bytes = 0;
};

// The strips' symbols: in chunks of memory up to `held` bytes, the rest in a file of the temporary
// folder that has no name (or loses it at once), so that nothing is left behind whatever happens.
// A folder that takes no file keeps them in memory after all, up to `fallback` bytes past `held`
// (what the caller weighed for them): past that, put throws FolderFull.
//
// What goes to the file is gathered into stages of `stage` bytes and written a whole stage at a
// time at offsets that are multiples of its size: the system then keeps the file in large pages,
// which cost it a fraction of what the strips' own pieces, written as they come, cost in small
// ones. A stage the file does not take stays in memory.
// The symbols passed what the temporary folder and the memory allowed them.
struct FolderFull {};

class SymbolStore {
 public:
  SymbolStore(std::uint64_t held, std::size_t stage, std::optional<std::uint64_t> fallback)
      : held_(held), stage_bytes_(stage), fallback_(fallback) {}
  SymbolStore(const SymbolStore&) = delete;
  SymbolStore& operator=(const SymbolStore&) = delete;
  ~SymbolStore() {
    if (fd_ >= 0) ::close(fd_);
  }

  // A strip's words kept as one piece, PAD zero bytes after it. Throws std::bad_alloc when they fit
  // nowhere, FolderFull when the file takes them no more and the memory allowed is used up.
  Piece put(std::span<const std::uint8_t> bytes) {
    Piece piece;
    piece.bytes = bytes.size();
    std::unique_lock hold(lock_);
    if (fallback_ && in_memory_ + piece.bytes + PAD > held_ + *fallback_ && (no_file_ || !kept_.empty()))
      throw FolderFull{};
    if (in_memory_ + piece.bytes + PAD > held_ && open_file()) {  // past the share held
      piece.at = file_end_;
      file_end_ += piece.bytes;
      // The whole piece gathered before the lock is let go, so that the stages take the pieces in
      // the order of their offsets; the stages it fills are written after.
      std::vector<Stage> full;
      while (!bytes.empty()) {
        if (!filling_) filling_ = new_stage(piece.at + piece.bytes - bytes.size());
        const std::size_t n = std::min(bytes.size(), stage_bytes_ - filling_->used);
        std::memcpy(filling_->room.data() + filling_->used, bytes.data(), n);
        filling_->used += n;
        bytes = bytes.subspan(n);
        if (filling_->used == stage_bytes_) {
          full.push_back(std::move(*filling_));
          filling_.reset();
        }
      }
      hold.unlock();
      std::vector<bool> written;
      for (const Stage& stage : full) written.push_back(write_all({stage.room.data(), stage.used}, stage.at));
      hold.lock();
      for (std::size_t i = 0; i < full.size(); ++i) done_with(std::move(full[i]), written[i]);
      return piece;
    }
    std::uint8_t* room = memory_room(piece.bytes + PAD);
    hold.unlock();
    std::memcpy(room, bytes.data(), bytes.size());
    std::memset(room + piece.bytes, 0, PAD);
    piece.memory = room;
    return piece;
  }

  // Every piece put written where get finds it: the stage still filling written out. Called once
  // the last piece is put and before the first is read.
  void seal() {
    const std::lock_guard hold(lock_);
    if (filling_) {
      Stage last = std::move(*filling_);
      filling_.reset();
      const bool written = write_all({last.room.data(), last.used}, last.at);
      done_with(std::move(last), written);
    }
    spare_.clear();
  }

  // Whether some pieces went to the file.
  bool spills() const { return fd_ >= 0; }
  // The folder the file is (or would be) made in.
  static std::filesystem::path folder() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec || folder.empty()) folder = "/tmp";
    return folder;
  }

  // The piece's bytes and PAD zero bytes after them: where they lie in memory, or read into `room`.
  // None when the file cannot be read back.
  const std::uint8_t* get(const Piece& piece, Room& room) const {
    if (piece.memory) return piece.memory;
    std::uint8_t* out = room.at_least(piece.bytes + PAD);
    for (std::size_t done = 0; done < piece.bytes;) {
      const std::uint64_t at = piece.at + done;
      // The rest of the piece, up to the first stage that stayed in memory, from the file.
      std::size_t n = piece.bytes - done;
      const Stage* kept = nullptr;
      for (const Stage& stage : kept_) {
        if (stage.at <= at && at < stage.at + stage.used) {
          kept = &stage;
        } else if (at < stage.at) {
          n = std::min<std::size_t>(n, stage.at - at);
        }
      }
      if (kept) {
        n = std::min<std::size_t>(n, kept->at + kept->used - at);
        std::memcpy(out + done, kept->room.data() + (at - kept->at), n);
      } else {
        const ssize_t got = ::pread(fd_, out + done, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return nullptr;
        n = static_cast<std::size_t>(got);
      }
      done += n;
    }
    std::memset(out + piece.bytes, 0, PAD);
    return out;
  }

 private:
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;

  // File bytes from `at` on, gathered before they are written.
  struct Stage {
    Room room;
    std::uint64_t at = 0;
    std::size_t used = 0;
  };

  Stage new_stage(std::uint64_t at) {
    Stage stage;
    if (!spare_.empty()) {
      stage.room = std::move(spare_.back());
      spare_.pop_back();
    } else {
      stage.room.at_least(stage_bytes_);
    }
    stage.at = at;
    return stage;
  }

  // A stage written (its room kept for the next), or kept in memory when the file would not take it.
  void done_with(Stage stage, bool written) {
    if (written) {
      spare_.push_back(std::move(stage.room));
    } else {
      in_memory_ += stage.used;
      kept_.push_back(std::move(stage));
    }
  }

  std::uint8_t* memory_room(std::size_t n) {
    if (chunk_left_ < n) {
      const std::size_t size = std::max(CHUNK, n);
      Room chunk;
      chunk_at_ = chunk.at_least(size);
      chunks_.push_back(std::move(chunk));
      chunk_left_ = size;
    }
    std::uint8_t* out = chunk_at_;
    chunk_at_ += n;
    chunk_left_ -= n;
    in_memory_ += n;
    return out;
  }

  bool open_file() {
    if (fd_ >= 0) return true;
    if (no_file_) return false;
    const std::filesystem::path folder = SymbolStore::folder();
    fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    // A file system without nameless files: a named one, gone from the folder as soon as it is open.
    for (int attempt = 0; fd_ < 0 && attempt < 8; ++attempt) {
      std::string name = (folder / fmt::format("ostrel-jpeg-{}-XXXXXX", ::getpid())).string();
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    no_file_ = fd_ < 0;
    return fd_ >= 0;
  }

  bool write_all(std::span<const std::uint8_t> bytes, std::uint64_t at) const {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::mutex lock_;
  std::vector<Room> chunks_;
  std::uint8_t* chunk_at_ = nullptr;
  std::size_t chunk_left_ = 0;
  const std::uint64_t held_;
  const std::size_t stage_bytes_;
  const std::optional<std::uint64_t> fallback_;
  std::uint64_t in_memory_ = 0;  // bytes of the pieces held, and of the stages kept
  int fd_ = -1;
  bool no_file_ = false;
  std::uint64_t file_end_ = 0;
  std::optional<Stage> filling_;
  std::vector<Room> spare_;   // the rooms of stages written
  std::vector<Stage> kept_;   // stages the file did not take, in the order of their offsets
};

// What the first pass keeps of a strip: its words in one piece.
struct StripRecord {
  Piece piece;
  std::uint64_t mcus = 0;
  std::size_t words = 0;
  std::vector<StripCount> counts;
  std::array<int, MAX_COMPS_IN_SCAN> first_dc{}, last_dc{};
};

// Which of a block's coefficients are not zero, bit k for the k-th coded (ZIGZAG[k]), from the mask
// of them in their natural order: each byte of it moved to the coding order by a table.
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

inline std::uint64_t in_coding_order(std::uint64_t natural) {
  std::uint64_t coded = 0;
  for (std::size_t byte = 0; byte < 8; ++byte) coded |= CODING_ORDER.bits[byte][(natural >> (8 * byte)) & 0xFF];
  return coded;
}

// A block as the first pass reads it, in the coefficients' natural order: each one's magnitude and
// the bits JPEG codes it with before they are cut to its size (the value itself when it is
// positive, one less when it is negative), worked out for the whole block at once; whether an AC
// coefficient has more bits than JPEG codes (10, past which libjpeg refuses too); and which are not
// zero, in the coding order.
struct Prepared {
  alignas(32) std::array<std::uint16_t, 64> magnitude;
  alignas(32) std::array<std::uint16_t, 64> bits;
  bool too_large;
};
constexpr unsigned MAX_AC_BITS = 10;

#if defined(__SSE2__)
inline std::uint64_t prepare(const JCOEF* block, Prepared& p) {
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t natural = 0;
  __m128i all = zero;
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
    const int zeros = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
    natural |= std::uint64_t{static_cast<std::uint16_t>(~zeros)} << (16 * i);
    auto* magnitude = reinterpret_cast<__m128i*>(p.magnitude.data() + 16 * i);
    auto* bits = reinterpret_cast<__m128i*>(p.bits.data() + 16 * i);
    const __m128i ma = _mm_max_epi16(a, _mm_sub_epi16(zero, a)), mb = _mm_max_epi16(b, _mm_sub_epi16(zero, b));
    _mm_store_si128(magnitude, ma);
    _mm_store_si128(magnitude + 1, mb);
    // The DC left out.
    all = _mm_or_si128(all, _mm_or_si128(i == 0 ? _mm_slli_si128(_mm_srli_si128(ma, 2), 2) : ma, mb));
    _mm_store_si128(bits, _mm_add_epi16(a, _mm_srai_epi16(a, 15)));
    _mm_store_si128(bits + 1, _mm_add_epi16(b, _mm_srai_epi16(b, 15)));
  }
  p.too_large = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(all, MAX_AC_BITS), zero)) != 0xFFFF;
  return in_coding_order(natural);
}
#else
inline std::uint64_t prepare(const JCOEF* block, Prepared& p) {
  std::uint64_t natural = 0;
  unsigned all = 0;
  for (int i = 0; i < 64; ++i) {
    const int v = block[i];
    if (i > 0) all |= static_cast<unsigned>(v < 0 ? -v : v);
    natural |= std::uint64_t{v != 0} << i;
    p.magnitude[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(v < 0 ? -v : v);
    p.bits[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(v + (v >> 31));
  }
  p.too_large = (all >> MAX_AC_BITS) != 0;
  return in_coding_order(natural);
}
#endif

#if defined(__x86_64__)
// The byte shuffles that move the 64 flags of a block's zero coefficients, as two packings of the
// comparisons lay them out (16-byte sources s of each packed half, coefficients 0-7 and 16-23, 8-15
// and 24-31, 32-39 and 48-55, 40-47 and 56-63), into the coding order: for the outputs o (codes
// 0-31 and 32-63) the bytes each source gives, 0x80 (nothing) for the others.
struct FlagShuffles {
  std::array<std::array<std::array<std::int8_t, 32>, 4>, 2> index{};
};

constexpr FlagShuffles make_flag_shuffles() {
  FlagShuffles out;
  for (int o = 0; o < 2; ++o)
    for (int s = 0; s < 4; ++s)
      for (int i = 0; i < 32; ++i) {
        const int c = ZIGZAG[static_cast<std::size_t>(32 * o + i)];
        const int source = (c / 32) * 2 + (c / 8) % 2, at = c % 8 + 8 * ((c / 16) % 2);
        out.index[static_cast<std::size_t>(o)][static_cast<std::size_t>(s)][static_cast<std::size_t>(i)] =
            static_cast<std::int8_t>(source == s ? at : -128);
      }
  return out;
}

alignas(32) constexpr FlagShuffles FLAG_SHUFFLES = make_flag_shuffles();

__attribute__((target("avx2"))) inline std::uint64_t prepare_avx2(const JCOEF* block, Prepared& p) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i not_dc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i packed[2], all = zero;
  for (int i = 0; i < 2; ++i) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * i + 16));
    packed[i] = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero));
    auto* magnitude = reinterpret_cast<__m256i*>(p.magnitude.data() + 32 * i);
    auto* bits = reinterpret_cast<__m256i*>(p.bits.data() + 32 * i);
    const __m256i ma = _mm256_abs_epi16(a), mb = _mm256_abs_epi16(b);
    _mm256_store_si256(magnitude, ma);
    _mm256_store_si256(magnitude + 1, mb);
    // The DC left out.
    all = _mm256_or_si256(all, _mm256_or_si256(i == 0 ? _mm256_and_si256(ma, not_dc) : ma, mb));
    _mm256_store_si256(bits, _mm256_add_epi16(a, _mm256_srai_epi16(a, 15)));
    _mm256_store_si256(bits + 1, _mm256_add_epi16(b, _mm256_srai_epi16(b, 15)));
  }
  // Each 16-byte source in both halves, so that one shuffle serves both halves of an output.
  const __m256i sources[4] = {_mm256_permute4x64_epi64(packed[0], 0x44), _mm256_permute4x64_epi64(packed[0], 0xEE),
                              _mm256_permute4x64_epi64(packed[1], 0x44), _mm256_permute4x64_epi64(packed[1], 0xEE)};
  p.too_large = !_mm256_testz_si256(all, _mm256_set1_epi16(static_cast<short>(0xFFFF << MAX_AC_BITS)));
  std::uint64_t zeros = 0;
  for (int o = 0; o < 2; ++o) {
    const auto& index = FLAG_SHUFFLES.index[static_cast<std::size_t>(o)];
    __m256i flags = _mm256_setzero_si256();
    for (int s = 0; s < 4; ++s)
      flags = _mm256_or_si256(flags, _mm256_shuffle_epi8(sources[s], _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                         index[static_cast<std::size_t>(s)].data()))));
    zeros |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(flags))} << (32 * o);
  }
  return ~zeros;
}
#endif

// A value's size in bits (0 for 0), and the bits JPEG codes it with: the value itself when it is
// positive, one less when it is negative, cut to its size.
inline unsigned size_of(int v) {
  const auto magnitude = static_cast<unsigned>(v < 0 ? -v : v);
  return magnitude == 0 ? 0 : 32 - static_cast<unsigned>(std::countl_zero(magnitude));
}
inline std::uint32_t value_bits(int v, unsigned size) {
  return static_cast<std::uint32_t>(v + (v >> 31)) & ((std::uint32_t{1} << size) - 1);
}

class Strips;

// What stands in for the compressor's Huffman coder in the first pass: each MCU's blocks counted
// and written down as words, strip after strip, nothing coded.
struct Gathering {
  jpeg_entropy_encoder pub;  // first: the compressor calls through its pointer to it
  Strips* owner = nullptr;
  std::uint32_t strip = 0;       // the strip being gathered
  std::uint64_t mcus_left = 0;   // in it
  std::uint64_t mcus_after = 0;  // in this run after it
  std::uint64_t mcus_done = 0;   // in it
  std::uint16_t* words_begin = nullptr;
  std::uint16_t* words = nullptr;
  std::uint32_t* counts = nullptr;
  std::array<unsigned, MAX_COMPS_IN_SCAN> dc_base{}, ac_base{};
  std::array<int, MAX_COMPS_IN_SCAN> first_dc{}, last_dc{};
  std::array<bool, MAX_COMPS_IN_SCAN> seen{};
  bool too_large = false;  // a coefficient past what JPEG codes, in this strip
};

void gathering_start(j_compress_ptr, boolean) {}
void gathering_finish(j_compress_ptr) {}
boolean gathering_mcu(j_compress_ptr cinfo, JBLOCKROW* mcu);
#if defined(__x86_64__)
boolean gathering_mcu_fast(j_compress_ptr cinfo, JBLOCKROW* mcu);
bool has_fast();
#endif

// One worker's libjpeg compressor, kept from one run to the next, and its rooms.
struct Worker {
  Compressor c;
  Capture discard;
  Gathering gathering{};
  std::array<std::uint32_t, SLOTS> counts{};
  Room words, ink, read, raw;
  std::array<Code, CODE_SLOTS> codes{};  // the second pass's
  bool broken = false;  // libjpeg left it by its error exit
};

// The compressor's settings for a run of `rows` rows beginning with strip `first`, the stand-in
// in place of its coder. False with libjpeg's message.
bool start_run(Worker& w, const WriteJob& job, const Geometry& g, std::uint32_t first, std::uint32_t rows) {
  Compressor& c = w.c;
  if (setjmp(c.err.jump)) return false;
  if (!c.created) {
    jpeg_create_compress(&c.cinfo);
    c.created = true;
  }
  c.cinfo.dest = &w.discard.pub;
  set_up(c.cinfo, job, rows);
  jpeg_start_compress(&c.cinfo, FALSE);
  Gathering& s = w.gathering;
  for (int ci = 0; ci < c.cinfo.comps_in_scan; ++ci) {
    const jpeg_component_info* comp = c.cinfo.cur_comp_info[ci];
    // The counts hold two tables of each kind, all that the colour spaces written here use.
    if (comp->dc_tbl_no > 1 || comp->ac_tbl_no > 1) {
      std::strcpy(c.err.message, "a component uses a Huffman table past the second");
      return false;
    }
    s.dc_base[static_cast<std::size_t>(ci)] = dc_slot(static_cast<unsigned>(comp->dc_tbl_no), 0);
    s.ac_base[static_cast<std::size_t>(ci)] = ac_slot(static_cast<unsigned>(comp->ac_tbl_no), 0);
  }
  const std::uint64_t mcus = std::uint64_t{c.cinfo.MCUs_per_row} * c.cinfo.MCU_rows_in_scan;
  s.strip = first;
  s.mcus_left = std::min(mcus, g.mcus);
  s.mcus_after = mcus - s.mcus_left;
  s.counts = w.counts.data();
  const std::size_t blocks = static_cast<std::size_t>(g.mcus) * g.blocks_in_mcu;
  s.words_begin = s.words = reinterpret_cast<std::uint16_t*>(w.words.at_least(blocks * BLOCK_WORDS * 2 + 8));
  s.mcus_done = 0;
  s.seen = {};
  s.too_large = false;
  w.counts.fill(0);
  s.pub = {gathering_start, gathering_mcu, gathering_finish};
#if defined(__x86_64__)
  if (has_fast()) s.pub.encode_mcu = gathering_mcu_fast;
#endif
  c.cinfo.entropy = &s.pub;
  return true;
}

bool run_rows(Worker& w, const std::uint8_t* rows, std::size_t count, std::size_t row_bytes) {
  Compressor& c = w.c;
  if (setjmp(c.err.jump)) return false;
  for (std::size_t y = 0; y < count;) {
    JSAMPROW lines[16];
    const std::size_t n = std::min<std::size_t>(16, count - y);
    for (std::size_t i = 0; i < n; ++i) lines[i] = const_cast<std::uint8_t*>(rows) + (y + i) * row_bytes;
    y += jpeg_write_scanlines(&c.cinfo, lines, static_cast<JDIMENSION>(n));
  }
  return true;
}

bool end_run(Worker& w) {
  Compressor& c = w.c;
  if (setjmp(c.err.jump)) return false;
  jpeg_finish_compress(&c.cinfo);
  return true;
}

// The file's tables from the whole count. False with libjpeg's message.
bool build_tables(Compressor& c, const std::array<std::uint64_t, SLOTS>& total, Tables& out) {
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  const auto make = [&](std::size_t base, std::size_t n, Table& table) {
    std::array<long, 257> freq{};
    bool any = false;
    for (std::size_t s = 0; s < n; ++s) {
      freq[s] = static_cast<long>(total[base + s]);
      any = any || freq[s] != 0;
    }
    if (!any) return;
    JHUFF_TBL* made = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&c.cinfo));
    jpeg_gen_optimal_table(&c.cinfo, made, freq.data());
    table.used = true;
    std::memcpy(table.bits.data(), made->bits, sizeof made->bits);
    std::memcpy(table.values.data(), made->huffval, sizeof made->huffval);
  };
  for (unsigned t = 0; t < 2; ++t) {
    make(dc_slot(t, 0), 16, out.dc[t]);
    make(ac_slot(t, 0), 256, out.ac[t]);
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

// The file up to its scan's data, as libjpeg writes it for these tables: its markers and segments,
// the frame of the whole height, the tables and the scan header, which libjpeg puts out when the
// first row arrives and before it codes any. False with libjpeg's message.
bool header_of(Compressor& c, const WriteJob& job, const Tables& tables, const std::uint8_t* row,
               std::vector<std::uint8_t>& out) {
  Capture capture;
  capture.out = &out;
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  c.cinfo.dest = &capture.pub;
  set_up(c.cinfo, job, job.height);
  use_tables(c.cinfo, tables);
  set_density(c.cinfo, job);
  jpeg_start_compress(&c.cinfo, TRUE);
  write_segments(c.cinfo, job);
  JSAMPROW line = const_cast<std::uint8_t*>(row);
  jpeg_write_scanlines(&c.cinfo, &line, 1);
  jpeg_abort_compress(&c.cinfo);
  if (capture.short_of_memory) {
    std::strcpy(c.err.message, SHORT_OF_MEMORY);
    return false;
  }
  try {
    out.insert(out.end(), capture.buffer, capture.pub.next_output_byte);
  } catch (const std::bad_alloc&) {
    std::strcpy(c.err.message, SHORT_OF_MEMORY);
    return false;
  }
  return true;
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Whether the bytes are markers and segments that end with a scan header, and nothing after it.
bool ends_with_scan_header(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  for (std::size_t pos = 2; pos + 4 <= b.size();) {
    if (b[pos] != 0xFF) return false;
    const std::size_t end = pos + 2 + be16(b, pos + 2);
    if (b[pos + 1] == 0xDA) return end == b.size();
    pos = end;
  }
  return false;
}

struct Codes {
  std::array<Code, CODE_SLOTS> slot{};

  explicit Codes(const Tables& tables) {
    for (unsigned t = 0; t < 2; ++t) {
      fill(tables.dc[t], &slot[dc_slot(t, 0)], 16, true);
      fill(tables.ac[t], &slot[ac_slot(t, 0)], 256, false);
    }
  }
  const Code& dc(unsigned table, unsigned size) const { return slot[dc_slot(table, size)]; }
  // The code of a first DC of `diff` from the one before, with its value.
  Code first_dc(unsigned table, int diff) const {
    const unsigned size = size_of(diff);
    const Code& code = dc(table, size);
    return {code.bits | value_bits(diff, size), code.length, 0};
  }

 private:
  // The canonical codes of a table laid out as a DHT segment holds it (the standard's Annex C).
  static void fill(const Table& table, Code* out, unsigned n, bool dc_table) {
    if (!table.used) return;
    std::uint32_t code = 0;
    std::size_t at = 0;
    for (std::uint8_t length = 1; length <= 16; ++length, code <<= 1)
      for (unsigned k = 0; k < table.bits[length] && at < 256; ++k, ++code) {
        const unsigned symbol = table.values[at++];
        if (symbol >= n) continue;
        const unsigned extra = dc_table ? symbol : symbol & 15;
        out[symbol] = {code << extra, static_cast<std::uint8_t>(length + extra), static_cast<std::uint8_t>(extra)};
      }
  }
};

// The bits a strip's scan data takes by its counts and the DCs it begins with.
std::uint64_t coded_bits(const Codes& codes, const StripRecord& strip,
                         const std::array<unsigned, MAX_COMPS_IN_SCAN>& dc_table, int components,
                         const std::array<int, MAX_COMPS_IN_SCAN>& before) {
  std::uint64_t n = 0;
  for (const StripCount entry : strip.counts)
    n += std::uint64_t{entry & ((1u << COUNT_BITS) - 1)} * codes.slot[entry >> COUNT_BITS].length;
  for (int ci = 0; ci < components; ++ci) {
    const auto c = static_cast<std::size_t>(ci);
    n += codes.first_dc(dc_table[c], strip.first_dc[c] - before[c]).length;
  }
  return n;
}

// A strip's scan data as the second pass codes it: its first bit lands `phase` bits into its first
// byte, whose bits before it are left 0 for the strip before to fill (so that byte is never 0xFF);
// every whole byte after that is the scan's (an 0xFF followed by the 0 that stuffs it); the bits
// past its last whole byte wait in `tail` (at the top, `tail_bits` of them) for the strip after.
struct Recoded {
  Room room;
  std::size_t size = 0;
  std::uint8_t tail = 0;
  unsigned tail_bits = 0;
};

// The tables of each component and the blocks of an MCU, as the strips were coded.
struct McuLayout {
  std::array<unsigned, MAX_COMPS_IN_SCAN> dc_table{}, ac_table{};
  std::array<std::uint8_t, C_MAX_BLOCKS_IN_MCU> component{};
  int blocks = 0, components = 0;
};

// The most bits one word puts out, its code and the value it sizes, and the bytes past the end of
// a strip's unstuffed data that the coder may write into (a whole word at a time).
constexpr unsigned WORD_BITS = 31;
constexpr std::size_t RAW_SLACK = 16;

// The room a strip's unstuffed data may take whatever its counts said, and its stuffed copy.
std::size_t raw_room(std::size_t words) { return (7 + words * WORD_BITS) / 8 + RAW_SLACK; }
std::size_t stuffed_room(std::size_t words) { return 2 * raw_room(words); }

// One strip's words coded with the file's codes (those of its first DCs set for the strip) into
// `raw` without stuffing: its first bit `phase` bits into the first byte, whose bits before it are
// 0. The words go by in one loop with no block's bounds; each one's code and value go into a 64-bit
// word whose whole bytes are stored at once, every word, with no test of how full it is: a flush
// that depends on the data is a branch the processor guesses wrong about once a word. The state
// lives in locals that no store through a byte pointer can touch. The bytes taken and the bits left
// over, or none when the words are not those its counts say.
struct RawStrip {
  std::size_t bytes = 0;
  std::uint8_t tail = 0;  // the bits past the last whole byte, at the top
  unsigned tail_bits = 0;
};

[[gnu::always_inline]] inline std::optional<RawStrip> code_strip(const std::uint16_t* in, const Code* codes,
                                                                 const StripRecord& strip, unsigned phase,
                                                                 std::uint64_t out_bits, std::uint8_t* const begin) {
  std::uint8_t* out = begin;
  std::uint64_t bits = 0;  // the last `used` bits not yet whole bytes at the bottom, older ones above
  unsigned used = phase;
  const std::uint16_t* words = in;
  const std::uint16_t* const end = in + strip.words;
  const auto take = [&words, &bits, &used, codes]() __attribute__((always_inline)) {
    const std::uint16_t word = *words++;
    const Code code = codes[word & ((1u << SLOT_BITS) - 1)];
    std::uint32_t value = word >> SLOT_BITS;
    if (code.extra > VALUE_BITS) [[unlikely]] value |= std::uint32_t{*words++} << VALUE_BITS;
    bits = bits << code.length | code.bits | value;
    used += code.length;
  };
  // Two words a store: no word puts out more than 27 bits (a code of 16 and a value of 11 at most:
  // the first pass takes no AC coefficient of more than 10), and fewer than 8 wait, so the two fit
  // the 64. The second of the last two may be the zeros after the strip, which put out nothing.
  while (words < end) {
    take();
    take();
    // The pending bits at the top of the word, in the file's order; bytes past the whole ones are
    // written again by the next store. With nothing pending the shift is 0 and the word is all
    // stale bits, none of them counted.
    const std::uint64_t whole = __builtin_bswap64(bits << ((64 - used) & 63));
    std::memcpy(out, &whole, 8);
    out += used >> 3;
    used &= 7;
  }
  if (words == end + 1 && end[0] == 0) --words;
  RawStrip r;
  r.bytes = static_cast<std::size_t>(out - begin);
  r.tail_bits = used;
  r.tail = used == 0 ? 0 : static_cast<std::uint8_t>(bits << (8 - used));
  if (words != end || r.bytes * 8 + used != phase + out_bits) return std::nullopt;
  return r;
}

std::optional<RawStrip> code_plain(const std::uint16_t* in, const Code* codes, const StripRecord& strip,
                                   unsigned phase, std::uint64_t out_bits, std::uint8_t* raw) {
  return code_strip(in, codes, strip, phase, out_bits, raw);
}

#if defined(__x86_64__)
// With the shifts that take no flags and no count register, where the processor has them.
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) std::optional<RawStrip> code_fast(
    const std::uint16_t* in, const Code* codes, const StripRecord& strip, unsigned phase, std::uint64_t out_bits,
    std::uint8_t* raw) {
  return code_strip(in, codes, strip, phase, out_bits, raw);
}
#endif

// The bytes with a 0 after every 0xFF, as the scan holds them; the end of the copy.
std::uint8_t* stuff(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  const std::uint8_t* const end = in + n;
  while (in < end) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(in, 0xFF, static_cast<std::size_t>(end - in)));
    const std::uint8_t* const stop = ff ? ff + 1 : end;
    std::memcpy(out, in, static_cast<std::size_t>(stop - in));
    out += stop - in;
    if (ff) *out++ = 0;
    in = stop;
  }
  return out;
}

// A strip coded into the worker's `raw` room and stuffed into `r`, whose room is at least
// stuffed_room of the strip's words. False when the words are not those its counts say.
bool recode(const std::uint8_t* in, const Code* codes, const StripRecord& strip, unsigned phase,
            std::uint64_t out_bits, std::uint8_t* raw, Recoded& r) {
  const auto* words = reinterpret_cast<const std::uint16_t*>(in);
  std::optional<RawStrip> coded;
#if defined(__x86_64__)
  if (has_fast())
    coded = code_fast(words, codes, strip, phase, out_bits, raw);
  else
#endif
    coded = code_plain(words, codes, strip, phase, out_bits, raw);
  if (!coded) return false;
  r.size = static_cast<std::size_t>(stuff(raw, coded->bytes, r.room.data()) - r.room.data());
  r.tail = coded->tail;
  r.tail_bits = coded->tail_bits;
  return true;
}

// The file's one scan made of the strips' data, in order: the byte two strips share made whole,
// with its stuffing, and the last byte padded with ones as libjpeg pads it.
struct Joined {
  std::uint8_t carry = 0;  // the bits the next strip's first byte completes, at the top
  unsigned carry_bits = 0;

  // The strip's bytes to write, in up to two spans (its first byte made whole, then the rest).
  void add(const Recoded& r, std::vector<std::uint8_t>& first, std::span<const std::uint8_t>& rest) {
    first.clear();
    rest = {};
    const std::span<const std::uint8_t> bytes(r.room.data(), r.size);
    if (bytes.empty()) {
      carry = static_cast<std::uint8_t>(carry | r.tail);
      carry_bits = r.tail_bits;
      return;
    }
    if (carry_bits == 0) {
      rest = bytes;
    } else {
      const auto b = static_cast<std::uint8_t>(carry | bytes[0]);
      first.push_back(b);
      if (b == 0xFF) first.push_back(0);
      rest = bytes.subspan(1);
    }
    carry = r.tail;
    carry_bits = r.tail_bits;
  }

  void finish(std::vector<std::uint8_t>& out) const {
    out.clear();
    if (carry_bits != 0) {
      const auto last = static_cast<std::uint8_t>(carry | ((1u << (8 - carry_bits)) - 1));
      out.push_back(last);
      if (last == 0xFF) out.push_back(0);
    }
    out.push_back(0xFF);
    out.push_back(JPEG_EOI);
  }
};

// The file of a picture taller than one strip. The first pass counts each strip and writes its
// symbols down, on the pool: a run of strips a task for a whole picture handed over at once, from
// its rows where they lie; a strip a task as rows handed over a few at a time fill it; or, with a
// pool of one thread, one run over the whole picture as its rows come. Once the count is complete,
// the tables are made, every strip's place in the scan follows from the counts, and the strips are
// recoded a batch at a time on the pool and written in order.
class Strips {
 public:
  Strips(const WriteJob& job, const Geometry& g, ByteSink& sink)
      : job_(job),
        g_(g),
        sink_(sink),
        records_(g.strips),
        store_(held_byte_count.load(std::memory_order_relaxed), stage_byte_count.load(std::memory_order_relaxed),
               job.strips_memory),
        parallel_(base::worker_count() > 1) {}
  Strips(const Strips&) = delete;
  Strips& operator=(const Strips&) = delete;

  std::uint32_t strip_rows(std::uint32_t k) const {
    return std::min(g_.strip_rows, job_.height - k * g_.strip_rows);
  }
  bool parallel() const { return parallel_; }

  // The whole file from all the picture's rows (CMYK inverted on the way).
  std::expected<void, CodecError> from_picture(const std::uint8_t* pixels, bool inverted) {
    const std::size_t row_bytes = job_.row_bytes();
    base::parallel_for_ranges(g_.strips, 1, [&](std::size_t from, std::size_t to) {
      std::unique_ptr<Worker> w = take_worker();
      for (auto k = static_cast<std::uint32_t>(from); k < to && !failed();) {
        // CMYK is inverted a strip at a time into a buffer of the worker's own.
        const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(to, k + (inverted ? 1 : RUN_STRIPS)));
        std::uint32_t rows = 0;
        for (std::uint32_t i = k; i < end; ++i) rows += strip_rows(i);
        const std::uint8_t* at = pixels + std::size_t{k} * g_.strip_rows * row_bytes;
        if (inverted) {
          std::uint8_t* ink = w->ink.at_least(std::size_t{rows} * row_bytes);
          invert(at, ink, std::size_t{rows} * row_bytes);
          at = ink;
        }
        run(*w, k, at, rows);
        k = end;
      }
      give_back(std::move(w));
    });
    return finish();
  }

  // ---- Rows handed over a few at a time, with a pool of one thread: one run as they come ----

  std::expected<void, CodecError> stream_rows(const std::uint8_t* rows, std::size_t count) {
    if (!stream_) {
      stream_ = take_worker();
      if (!start_run(*stream_, job_, g_, 0, job_.height)) return lost(*stream_);
    }
    if (!run_rows(*stream_, rows, count, job_.row_bytes())) return lost(*stream_);
    if (failed()) return failure();
    return {};
  }

  // ---- Rows handed over a few at a time, with a pool: a strip a task ----

  // A buffer for strip k's rows, to hand to submit once it is full.
  // With every buffer made in use, the first one a task gives back: the others go on being counted
  // while this one fills. A caller that is itself one of the pool's workers, whose tasks may have no
  // other thread to run them, runs them itself when none comes back for a while.
  Room buffer() {
    for (;;) {
      if (auto spare = take_spare()) return std::move(*spare);
      if (made_ < most_buffers()) {
        ++made_;
        Room room;
        room.at_least(std::size_t{g_.strip_rows} * job_.row_bytes());
        return room;
      }
      std::unique_lock hold(lock_);
      if (!returned_.wait_for(hold, std::chrono::milliseconds(5), [this] { return !spare_.empty(); })) {
        hold.unlock();
        tasks_.wait();
      }
    }
  }

  // Until every strip handed over is counted: what stopped the file, if anything did.
  std::expected<void, CodecError> wait_counted() {
    tasks_.wait();
    if (failed()) return failure();
    return {};
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Strip k counted by a task of the pool from its rows in `rows`; with `make`, the task makes them
  // there first (from row `first` of those it makes), and the caller waits for the tasks before
  // `make` is gone. With `change`, the task then changes them in place.
  void submit(std::uint32_t k, Room rows, const BandEncoder::RowChange* change,
              std::optional<BandEncoder::RowMaker> make = std::nullopt, std::size_t first = 0) {
    tasks_.run([this, k, change, make, first, rows = std::make_shared<Room>(std::move(rows))]() mutable {
      const std::uint32_t n = strip_rows(k);
      const std::span<std::uint8_t> strip(rows->data(), std::size_t{n} * job_.row_bytes());
      if (make) (*make)(first, n, strip);
      if (change) (*change)(strip);
      std::unique_ptr<Worker> w = take_worker();
      run(*w, k, rows->data(), n);
      give_back(std::move(w));
      give_back(std::move(*rows));
    });
  }

  std::expected<void, CodecError> finish() {
    tasks_.wait();
    spare_.clear();  // the rows' buffers, before the second pass takes its own
    if (stream_) {
      if (!failed() && !end_run(*stream_)) return lost(*stream_);
      give_back(std::move(stream_));
    }
    if (failed()) return failure();
    return write_file();
  }

  // Called by the stand-in at the end of each strip it gathers: its words kept, its counts
  // taken; the next strip of the run begun. Throws nothing: a strip that cannot be kept fails the
  // file.
  [[gnu::noinline]] void strip_done(Gathering& s) noexcept {
    StripRecord& record = records_[s.strip];
    record.mcus = s.mcus_done;
    record.words = static_cast<std::size_t>(s.words - s.words_begin);
    try {
      record.counts.clear();
      for (std::size_t i = 0; i < SLOTS; ++i)
        if (const std::uint32_t n = s.counts[i]; n != 0)
          record.counts.push_back(static_cast<StripCount>(i << COUNT_BITS | n));
      record.piece = store_.put({reinterpret_cast<const std::uint8_t*>(s.words_begin), record.words * 2});
    } catch (const std::bad_alloc&) {
      fail(SHORT_OF_MEMORY);
    } catch (const FolderFull&) {
      fail(fmt::format("the temporary folder {} takes no more of the JPEG strips (it is full or takes no file), "
                       "and the memory budget leaves no room for them",
                       SymbolStore::folder().string()));
    }
    if (s.too_large) fail("DCT coefficient out of range");
    record.first_dc = s.first_dc;
    record.last_dc = s.last_dc;
    std::fill(s.counts, s.counts + SLOTS, 0u);
    s.words = s.words_begin;
    s.too_large = false;
    s.mcus_done = 0;
    s.seen = {};
    ++s.strip;
    s.mcus_left = std::min(s.mcus_after, g_.mcus);
    s.mcus_after -= s.mcus_left;
  }

 private:
  // The strips that may wait for the pool or be counted at once, and the one filling: one a worker,
  // for a reader that renders its rows on the pool outruns a few, but no more than about 3 MB of rows.
  std::size_t most_buffers() const {
    const std::size_t strip_bytes = std::size_t{g_.strip_rows} * job_.row_bytes();
    return std::clamp<std::size_t>((std::size_t{3} << 20) / strip_bytes, 2, base::worker_count() + 1);
  }
  // Strips from k on, `rows` rows of them, counted on this thread.
  void run(Worker& w, std::uint32_t k, const std::uint8_t* rows, std::uint32_t count) {
    if (!start_run(w, job_, g_, k, count) || !run_rows(w, rows, count, job_.row_bytes()) || !end_run(w)) {
      w.broken = true;
      fail(w.c.err.message);
    }
  }

  std::unique_ptr<Worker> take_worker() {
    {
      const std::lock_guard hold(lock_);
      if (!workers_.empty()) {
        std::unique_ptr<Worker> w = std::move(workers_.back());
        workers_.pop_back();
        return w;
      }
    }
    auto w = std::make_unique<Worker>();
    w->gathering.owner = this;
    return w;
  }
  void give_back(std::unique_ptr<Worker> w) {
    if (w->broken) return;
    const std::lock_guard hold(lock_);
    workers_.push_back(std::move(w));
  }
  std::optional<Room> take_spare() {
    const std::lock_guard hold(lock_);
    if (spare_.empty()) return std::nullopt;
    Room b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void give_back(Room rows) {
    {
      const std::lock_guard hold(lock_);
      spare_.push_back(std::move(rows));
    }
    returned_.notify_one();
  }

  void fail(std::string message) {
    const std::lock_guard hold(lock_);
    if (!error_) error_ = std::move(message);
    failed_.store(true, std::memory_order_relaxed);
  }
  std::unexpected<CodecError> failure() {
    const std::lock_guard hold(lock_);
    return std::unexpected(CodecError::encode(Format::Jpeg, *error_));
  }
  std::unexpected<CodecError> lost(Worker& w) {
    w.broken = true;
    fail(w.c.err.message);
    return failure();
  }

  std::expected<void, CodecError> write_file() {
    // The DC tables the components use, and every strip's first DCs against those before them.
    McuLayout mcu;
    {
      Compressor c;
      if (!layout_of(c, mcu)) return std::unexpected(CodecError::encode(Format::Jpeg, c.err.message));
    }
    std::array<std::uint64_t, SLOTS> total{};
    for (std::uint32_t k = 0; k < g_.strips; ++k) {
      const StripRecord& r = records_[k];
      for (const StripCount entry : r.counts) total[entry >> COUNT_BITS] += entry & ((1u << COUNT_BITS) - 1);
      for (int ci = 0; ci < mcu.components; ++ci) {
        const auto c = static_cast<std::size_t>(ci);
        ++total[dc_slot(mcu.dc_table[c], size_of(r.first_dc[c] - before(k)[c]))];
      }
    }
    Tables tables;
    std::vector<std::uint8_t> head;
    {
      Compressor c;
      if (!build_tables(c, total, tables)) return std::unexpected(CodecError::encode(Format::Jpeg, c.err.message));
    }
    {
      Compressor c;
      const std::vector<std::uint8_t> row(job_.row_bytes(), 0);
      if (!header_of(c, job_, tables, row.data(), head))
        return std::unexpected(CodecError::encode(Format::Jpeg, c.err.message));
    }
    if (!ends_with_scan_header(head))
      return std::unexpected(CodecError::encode(Format::Jpeg, "the file's header is not laid out as one scan"));
    const Codes codes(tables);
    store_.seal();
    std::vector<std::uint64_t> start(g_.strips + 1, 0);
    for (std::uint32_t k = 0; k < g_.strips; ++k)
      start[k + 1] = start[k] + coded_bits(codes, records_[k], mcu.dc_table, mcu.components, before(k));
    sink_.write(head);
    if (auto coded = recode_in_order(codes, mcu, start); !coded) return coded;
    return {};
  }

  // Every strip recoded on the pool and written in order, each as soon as those before it are: a
  // worker takes the next strip there is, codes it into a slot of a ring and writes what has come
  // in order; a strip a ring ahead of the last written waits for its slot. No worker waits for a
  // batch to end.
  std::expected<void, CodecError> recode_in_order(const Codes& codes, const McuLayout& mcu,
                                                  const std::vector<std::uint64_t>& start) {
    std::size_t most = 0, most_piece = 0;
    for (const StripRecord& r : records_) {
      most = std::max(most, r.words);
      most_piece = std::max(most_piece, r.piece.bytes);
    }
    struct Slot {
      Recoded r;
      std::atomic<bool> ready{false};
    };
    const auto ring = static_cast<std::uint32_t>(std::min<std::size_t>(g_.strips, 4 * base::worker_count()));
    std::vector<Slot> slots(ring);
    for (Slot& slot : slots) slot.r.room.at_least(stuffed_room(most));
    std::atomic<std::uint32_t> next{0}, written{0};
    std::mutex writing, waiting;
    std::condition_variable freed;  // a slot was written
    std::exception_ptr thrown;
    Joined joined;
    std::vector<std::uint8_t> first;
    std::span<const std::uint8_t> rest;
    // A worker with a strip ready writes every strip that is, in order, from the last written on:
    // the one that finishes the strip the others wait for writes theirs too.
    const auto write_ready = [&] {
      const std::lock_guard hold(writing);
      try {
        for (std::uint32_t k = written.load(std::memory_order_relaxed);
             k < g_.strips && slots[k % ring].ready.load(std::memory_order_acquire); ++k) {
          Slot& slot = slots[k % ring];
          joined.add(slot.r, first, rest);
          sink_.write(first);
          sink_.write(rest);
          slot.ready.store(false, std::memory_order_relaxed);
          written.store(k + 1, std::memory_order_release);
          { const std::lock_guard wake(waiting); }
          freed.notify_all();
        }
      } catch (...) {
        thrown = std::current_exception();
        fail(SHORT_OF_MEMORY);
        { const std::lock_guard wake(waiting); }
        freed.notify_all();
      }
    };
    base::parallel_for(std::min<std::size_t>(ring, base::worker_count()), [&](std::size_t) {
      std::unique_ptr<Worker> w = take_worker();
      // The file's codes, those of each strip's first DCs set strip by strip.
      std::copy(codes.slot.begin(), codes.slot.end(), w->codes.begin());
      std::uint8_t* raw = nullptr;
      try {
        raw = w->raw.at_least(raw_room(most));
        if (store_.spills()) w->read.at_least(most_piece + PAD);
      } catch (const std::bad_alloc&) {
        fail(SHORT_OF_MEMORY);
      }
      for (std::uint32_t k; !failed() && (k = next.fetch_add(1, std::memory_order_relaxed)) < g_.strips;) {
        {
          std::unique_lock hold(waiting);
          freed.wait(hold, [&] { return k < written.load(std::memory_order_acquire) + ring || failed(); });
        }
        if (failed()) break;
        const StripRecord& r = records_[k];
        Slot& slot = slots[k % ring];
        const std::uint8_t* in = store_.get(r.piece, w->read);
        const auto phase = static_cast<unsigned>(start[k] % 8);
        if (!in) {
          fail("the JPEG strips cannot be read back from the temporary folder");
        } else if (set_first_dcs(codes, mcu, k, w->codes);
                   !recode(in, w->codes.data(), r, phase, start[k + 1] - start[k], raw, slot.r)) {
          fail("a strip's symbols are not those its counts say");
        } else {
          slot.ready.store(true, std::memory_order_release);
          write_ready();
          continue;
        }
        { const std::lock_guard wake(waiting); }
        freed.notify_all();
      }
      give_back(std::move(w));
    });
    if (thrown) std::rethrow_exception(thrown);
    if (failed()) return failure();
    if (written.load() != g_.strips)
      return std::unexpected(CodecError::encode(Format::Jpeg, "a strip of the JPEG scan was not written"));
    joined.finish(first);
    sink_.write(first);
    return {};
  }

  void set_first_dcs(const Codes& codes, const McuLayout& mcu, std::uint32_t k,
                     std::array<Code, CODE_SLOTS>& out) const {
    const std::array<int, MAX_COMPS_IN_SCAN> from = before(k);
    for (int ci = 0; ci < mcu.components; ++ci) {
      const auto c = static_cast<std::size_t>(ci);
      out[first_dc_slot(static_cast<unsigned>(ci))] = codes.first_dc(mcu.dc_table[c], records_[k].first_dc[c] - from[c]);
    }
  }

  // Strip k's first DCs are coded against the last ones of the strip before (none before the
  // first), as a scan of the whole picture codes them.
  std::array<int, MAX_COMPS_IN_SCAN> before(std::uint32_t k) const {
    return k == 0 ? std::array<int, MAX_COMPS_IN_SCAN>{} : records_[k - 1].last_dc;
  }

  // The tables of each component and the blocks of an MCU, from a compressor set as the strips'
  // are: the components in order, each with its blocks of the MCU, as an interleaved scan has them.
  bool layout_of(Compressor& c, McuLayout& out) {
    if (setjmp(c.err.jump)) return false;
    jpeg_create_compress(&c.cinfo);
    c.created = true;
    set_up(c.cinfo, job_, job_.height);
    out.components = c.cinfo.num_components;
    for (int ci = 0; ci < out.components; ++ci) {
      const jpeg_component_info& comp = c.cinfo.comp_info[ci];
      // The counts hold two tables of each kind, all that the colour spaces written here use.
      if (comp.dc_tbl_no > 1 || comp.ac_tbl_no > 1) {
        std::strcpy(c.err.message, "a component uses a Huffman table past the second");
        return false;
      }
      out.dc_table[static_cast<std::size_t>(ci)] = static_cast<unsigned>(comp.dc_tbl_no);
      out.ac_table[static_cast<std::size_t>(ci)] = static_cast<unsigned>(comp.ac_tbl_no);
      const int blocks = out.components == 1 ? 1 : comp.h_samp_factor * comp.v_samp_factor;
      for (int b = 0; b < blocks && out.blocks < C_MAX_BLOCKS_IN_MCU; ++b)
        out.component[static_cast<std::size_t>(out.blocks++)] = static_cast<std::uint8_t>(ci);
    }
    if (static_cast<std::uint32_t>(out.blocks) != g_.blocks_in_mcu) {
      std::strcpy(c.err.message, "the MCU is not laid out as the strips were cut");
      return false;
    }
    return true;
  }

  const WriteJob& job_;
  const Geometry g_;
  ByteSink& sink_;
  std::vector<StripRecord> records_;
  SymbolStore store_;
  const bool parallel_;
  std::mutex lock_;
  std::optional<std::string> error_;
  std::atomic<bool> failed_{false};
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Worker> stream_;
  std::vector<Room> spare_;
  std::condition_variable returned_;  // a buffer is back in spare_
  std::size_t made_ = 0;
  base::TaskGroup tasks_;  // last: the tasks still running end first
};

// Each block's symbols counted as the coder codes them (the DC difference's size, then each run
// of zeros, by sixteens, with the size of the coefficient that ends it, and the end of the block)
// and written down as words with their values. The block's magnitudes and value bits are worked out
// for the whole block first (Prep: the vector width at hand), so that each coefficient coded takes
// two loads of them; the state lives in locals that no store through a byte pointer can touch.
template <std::uint64_t (*Prep)(const JCOEF*, Prepared&)>
[[gnu::always_inline]] inline void gather_mcu(j_compress_ptr cinfo, JBLOCKROW* mcu, Gathering& s) {
  std::uint16_t* words = s.words;
  const auto put = [&words](unsigned slot, std::uint32_t value, unsigned size) __attribute__((always_inline)) {
    *words++ = static_cast<std::uint16_t>(slot | value << SLOT_BITS);
    if (size > VALUE_BITS) [[unlikely]] *words++ = static_cast<std::uint16_t>(value >> VALUE_BITS);
  };
  std::uint32_t* const counts = s.counts;
  const std::uint8_t* const zigzag = ZIGZAG.data();
  Prepared p;
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const auto ci = static_cast<std::size_t>(cinfo->MCU_membership[b]);
    const JCOEF* block = mcu[b][0];
    const std::uint64_t coded = Prep(block, p);
    s.too_large = s.too_large || p.too_large;
    const int dc = block[0];
    if (s.seen[ci]) [[likely]] {
      const int diff = dc - s.last_dc[ci];
      const unsigned size = size_of(diff);
      const unsigned slot = s.dc_base[ci] + size;
      ++counts[slot];
      put(slot, value_bits(diff, size), size);
    } else {
      s.seen[ci] = true;
      s.first_dc[ci] = dc;
      *words++ = static_cast<std::uint16_t>(first_dc_slot(static_cast<unsigned>(ci)));
    }
    s.last_dc[ci] = dc;
    std::uint32_t* const ac = counts + s.ac_base[ci];
    const unsigned ac_base = s.ac_base[ci];
    unsigned last = 0;  // the last coefficient coded
    for (std::uint64_t left = coded & ~std::uint64_t{1}; left != 0; left &= left - 1) {
      const auto k = static_cast<unsigned>(std::countr_zero(left));
      const unsigned z = zigzag[k];
      unsigned run = k - last - 1;
      last = k;
      if (run > 15) [[unlikely]] {
        // At most three runs of sixteen before a coefficient: written as four, the fourth taken
        // back, into the room a block may take.
        const unsigned sixteens = run >> 4;
        ac[0xF0] += sixteens;
        const auto zrl = static_cast<std::uint16_t>(ac_base + 0xF0);
        const std::uint16_t four[4] = {zrl, zrl, zrl, zrl};
        std::memcpy(words, four, sizeof four);
        words += sixteens;
        run &= 15;
      }
      // Not zero, so its size has no test for zero.
      const unsigned size = 32 - static_cast<unsigned>(__builtin_clz(p.magnitude[z]));
      const unsigned symbol = run << 4 | size;
      ++ac[symbol];
      put(ac_base + symbol, p.bits[z] & ((1u << size) - 1), size);
    }
    if (last < 63) {
      ++ac[0];
      *words++ = static_cast<std::uint16_t>(ac_base);
    }
  }
  s.words = words;
  ++s.mcus_done;
  if (--s.mcus_left == 0) s.owner->strip_done(s);
}

boolean gathering_mcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
  gather_mcu<prepare>(cinfo, mcu, *reinterpret_cast<Gathering*>(cinfo->entropy));
  return TRUE;
}

#if defined(__x86_64__)
// With the vectors, shifts and bit counts of the processors of the last ten years, where it has
// them: all that is called is taken in.
__attribute__((target("avx2,bmi,bmi2,lzcnt"), flatten)) boolean gathering_mcu_fast(j_compress_ptr cinfo,
                                                                                   JBLOCKROW* mcu) {
  gather_mcu<prepare_avx2>(cinfo, mcu, *reinterpret_cast<Gathering*>(cinfo->entropy));
  return TRUE;
}
bool has_fast() {
  // LZCNT is asked of the processor itself (CPUID 0x80000001, ECX bit 5): not every compiler
  // names it to __builtin_cpu_supports.
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
  }();
  return yes;
}
#endif

// The writer's settings for an image of this header in the planned layout; the segments it writes
// are kept in `segments`.
std::expected<WriteJob, CodecError> plan_job(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                             SampleType sample, const Metadata& metadata,
                                             const std::optional<std::vector<std::uint8_t>>& icc,
                                             const EncodeOptions& options, Segments& segments) {
  if (width > MAX_SIDE || height > MAX_SIDE) return std::unexpected(too_large());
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
  job.strips_memory = options.jpeg_strips_memory;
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

// The file written to the sink as the rows come: in one piece (a picture of one strip, the standard
// tables as they come, or progressive), or strip by strip.
class Writer final : public BandEncoder {
 public:
  Writer(ByteSink& sink, WriteJob job, Segments segments)
      : segments_(std::move(segments)), job_(rebind(job)), g_(geometry_of(job_)), sink_(sink) {
    if (g_.strips > 1 && job_.optimize && !job_.progressive) strips_.emplace(job_, g_, sink_);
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
    try {
      if (whole_ || (strips_ && !strips_->parallel() && !(rows_in_ == 0 && rows.size() == row_bytes * job_.height))) {
        const std::uint8_t* data = rows.data();
        if (cmyk) {
          inverted_.resize(rows.size());
          invert(rows.data(), inverted_.data(), rows.size());
          data = inverted_.data();
        }
        rows_in_ += rows.size() / row_bytes;
        if (strips_) return strips_->stream_rows(data, rows.size() / row_bytes);
        if (!whole_rows(*whole_, data, rows.size() / row_bytes, row_bytes)) return failed(whole_->err.message);
        return {};
      }
      // The whole picture at once is coded from where its rows lie; rows handed over a few at a time
      // are gathered a strip at a time.
      if (rows_in_ == 0 && rows.size() == row_bytes * job_.height && !change_) {
        rows_in_ = job_.height;
        from_picture_ = true;
        return strips_->from_picture(rows.data(), cmyk);
      }
      while (!rows.empty()) {
        const auto k = static_cast<std::uint32_t>(rows_in_ / g_.strip_rows);
        const std::size_t in_strip = (rows_in_ % g_.strip_rows) * row_bytes;
        const std::size_t this_strip = std::size_t{strips_->strip_rows(k)} * row_bytes;
        if (!buffer_.data()) buffer_ = strips_->buffer();
        const std::size_t n = std::min(rows.size(), this_strip - in_strip);
        if (cmyk) {
          invert(rows.data(), buffer_.data() + in_strip, n);
        } else {
          std::memcpy(buffer_.data() + in_strip, rows.data(), n);
        }
        rows_in_ += n / row_bytes;
        rows = rows.subspan(n);
        if (in_strip + n == this_strip) strips_->submit(k, std::exchange(buffer_, {}), changed());
      }
    } catch (const std::bad_alloc&) {
      return std::unexpected(CodecError::encode(Format::Jpeg, SHORT_OF_MEMORY));
    }
    return {};
  }

  // With the strips counted on the pool, each whole strip's rows are made by the task that counts
  // it, into the strip's own buffer; what is left of the rows (a part strip) goes the plain way.
  std::expected<void, CodecError> write_rows_made(std::size_t count, std::size_t row_bytes, RowMaker make) override {
    if (!strips_ || !strips_->parallel() || job_.space == JCS_CMYK || row_bytes != job_.row_bytes() ||
        buffer_.data() || rows_in_ % g_.strip_rows != 0 || count > job_.height - rows_in_)
      return BandEncoder::write_rows_made(count, row_bytes, make);
    std::size_t done = 0;
    try {
      for (;;) {
        const auto k = static_cast<std::uint32_t>(rows_in_ / g_.strip_rows);
        if (done == count || strips_->failed()) break;
        if (base::stop_requested()) {
          (void)strips_->wait_counted();
          return std::unexpected(CodecError::invalid("cancelled"));
        }
        const std::size_t n = strips_->strip_rows(k);
        if (done + n > count) break;
        strips_->submit(k, strips_->buffer(), changed(), make, done);
        rows_in_ += n;
        done += n;
      }
    } catch (const std::bad_alloc&) {
      (void)strips_->wait_counted();
      return std::unexpected(CodecError::encode(Format::Jpeg, SHORT_OF_MEMORY));
    }
    if (auto counted = strips_->wait_counted(); !counted || done == count) return counted;
    const auto rest = [&](std::size_t first, std::size_t n, std::span<std::uint8_t> out) { make(done + first, n, out); };
    return BandEncoder::write_rows_made(count - done, row_bytes, rest);
  }

  // Only for rows coded strip by strip on the pool from the first row on, and not CMYK's (inverted
  // as they are copied).
  bool change_rows_in_tasks(RowChange change) override {
    if (!strips_ || !strips_->parallel() || job_.space == JCS_CMYK || rows_in_ != 0) return false;
    change_ = std::move(change);
    return true;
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
      return std::unexpected(CodecError::encode(Format::Jpeg, SHORT_OF_MEMORY));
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
  const RowChange* changed() const { return change_ ? &change_ : nullptr; }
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
  Room buffer_;
  RowChange change_;  // before strips_: its tasks use it
  std::optional<Whole> whole_;
  std::optional<Strips> strips_;  // last: its tasks end before the rest goes
};

}  // namespace

CodecError too_large() {
  return CodecError::encode(Format::Jpeg, fmt::format("dimensions exceed {}x{}", base::format_number(MAX_SIDE),
                                                      base::format_number(MAX_SIDE)));
}

void set_strips_for_tests(std::uint64_t pixels, std::uint64_t held_bytes, std::size_t stage_bytes) {
  strip_pixel_count.store(pixels ? pixels : STRIP_PIXELS);
  held_byte_count.store(held_bytes ? held_bytes : HELD_BYTES);
  stage_byte_count.store(stage_bytes ? stage_bytes : STAGE_BYTES);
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
  return sink.take_file(Format::Jpeg);
}

std::uint64_t strips_past_folder(std::uint64_t symbols) {
  const std::uint64_t held = held_byte_count.load(std::memory_order_relaxed);
  if (symbols <= held) return 0;
  // What the folder has free, where a file can be made in it.
  const std::filesystem::path folder = SymbolStore::folder();
  std::uint64_t free = 0;
  struct statvfs st {};
  if (::access(folder.c_str(), W_OK | X_OK) == 0 && ::statvfs(folder.c_str(), &st) == 0)
    free = std::uint64_t{st.f_bavail} * std::uint64_t{st.f_frsize};
  const std::uint64_t spilled = symbols - held;
  return spilled > free ? spilled - free : 0;
}

std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_rgb8(RgbJob rgb, ByteSink& sink) {
  if (rgb.width > MAX_SIDE || rgb.height > MAX_SIDE) return std::unexpected(too_large());
  WriteJob job{};
  job.width = rgb.width, job.height = rgb.height, job.components = 3;
  job.space = JCS_RGB;
  job.quality = std::clamp(rgb.quality, 1, 100);
  job.subsample = rgb.subsample;
  job.optimize = rgb.optimize || rgb.progressive;
  job.progressive = rgb.progressive;
  job.strips_memory = rgb.strips_memory;
  if (rgb.density) job.density = std::pair{*rgb.density, *rgb.density};
  Segments segments{std::move(rgb.exif), std::move(rgb.xmp), std::move(rgb.iptc), std::move(rgb.icc)};
  auto writer = std::make_unique<Writer>(sink, job, std::move(segments));
  if (auto began = writer->begin(); !began) return std::unexpected(std::move(began.error()));
  return writer;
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

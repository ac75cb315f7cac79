#include "png/idat_rows.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "bytes/bytes.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "png/inflate.hpp"
#include "png/inflate_parallel.hpp"

namespace ostrel::codecs::png {

namespace {

constexpr std::uint32_t MAX_31 = 0x7FFFFFFFu;
// More than the notes keep: the rest would be dropped there.
constexpr std::size_t MAX_END_WARNINGS = 32;
constexpr std::size_t READ_PIECE = 8192;  // libpng takes chunk data in pieces of this size
// The road on the pool takes chunks of at least this length, at most this many of them, and looks
// at this many between the first and the last before it starts.
constexpr std::size_t MIN_PIECE_CHUNK = 1024;
constexpr std::size_t MAX_PIECE_CHUNKS = std::size_t{1} << 20;
constexpr std::size_t PIECE_CHUNK_SAMPLES = 16;

using bytes::be32;

bool bad_name_byte(std::uint8_t c) {
  return c < 65 || c > 122 || (c > 90 && c < 97);
}

// libpng's chunk-error form: the chunk name, odd bytes as [hex], then the message.
std::string chunk_message(const std::uint8_t* name, std::string_view message) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = name[i];
    if (bad_name_byte(c)) {
      out += '[';
      out += HEX[c >> 4];
      out += HEX[c & 15];
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  out += ": ";
  out += message;
  return out;
}

template <unsigned B>
void unfilter(std::uint8_t type, const std::uint8_t* src, const std::uint8_t* prev, std::uint8_t* dst,
              std::size_t n) {
  switch (type) {
    case 0:
      std::memcpy(dst, src, n);
      break;
    case 1:
      for (std::size_t i = 0; i < B && i < n; ++i) dst[i] = src[i];
      for (std::size_t i = B; i < n; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + dst[i - B]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < B && i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + (prev[i] >> 1));
      for (std::size_t i = B; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + ((unsigned{dst[i - B]} + prev[i]) >> 1));
      break;
    default:
      for (std::size_t i = 0; i < B && i < n; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + prev[i]);
      for (std::size_t i = B; i < n; ++i) {
        const int a = dst[i - B], b = prev[i], c = prev[i - B];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        dst[i] = static_cast<std::uint8_t>(src[i] + pred);
      }
      break;
  }
}

using Unfilter = void (*)(std::uint8_t, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);

Unfilter unfilter_for(std::size_t bpp) {
  switch (bpp) {
    case 1:
      return unfilter<1>;
    case 2:
      return unfilter<2>;
    case 3:
      return unfilter<3>;
    case 4:
      return unfilter<4>;
    case 6:
      return unfilter<6>;
    default:
      return unfilter<8>;
  }
}

}  // namespace

bool chunk_crc_ok(const std::uint8_t* type, std::size_t len) {
  const std::uint32_t crc = libdeflate_crc32(0, type, len + 4);
  return crc == be32(type + 4 + len);
}

bool png_chunk_too_large(std::uint32_t length, bool idat, const IdatLayout& layout) {
  std::uint64_t limit = MAX_31;
  if (layout.chunk_max > 0 && layout.chunk_max < limit) limit = layout.chunk_max;
  if (idat) {
    std::uint64_t row_factor = std::uint64_t{layout.width} * layout.channels * (layout.depth > 8 ? 2 : 1) + 1;
    std::uint64_t idat_limit;
    if (layout.height > 0xFFFFFFFFu / row_factor)
      idat_limit = MAX_31;
    else
      idat_limit = std::uint64_t{layout.height} * row_factor;
    row_factor = std::min<std::uint64_t>(row_factor, 32566);
    idat_limit += 6 + 5 * (idat_limit / row_factor + 1);
    idat_limit = std::min<std::uint64_t>(idat_limit, MAX_31);
    limit = std::max(limit, idat_limit);
  }
  return length > limit;
}

bool IdatRows::next_segment(void* self, const std::uint8_t** data, std::size_t* size) {
  return static_cast<IdatRows*>(self)->serve(data, size);
}

bool IdatRows::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool IdatRows::chunk_too_large(std::uint32_t length, bool idat) const {
  return png_chunk_too_large(length, idat, layout_);
}

// The data of the next image-data chunk, after the CRC of the one before has been checked.
bool IdatRows::serve(const std::uint8_t** data, std::size_t* size) {
  if (!error_.empty()) return false;
  if (served_) {
    if (cut_) return fail("unexpected end of file");
    const std::size_t crc_at = chunk_data_ + chunk_len_;
    if (file_.size() - crc_at < 4) return fail("unexpected end of file");
    if (!chunk_crc_ok(file_.data() + chunk_data_ - 4, chunk_len_)) return fail("IDAT: CRC error");
    const std::size_t at = crc_at + 4;
    if (file_.size() - at < 8) return fail("unexpected end of file");
    const std::uint8_t* head = file_.data() + at;
    const std::uint32_t length = be32(head);
    if (length > MAX_31) return fail("PNG unsigned integer out of range");
    if (std::any_of(head + 4, head + 8, bad_name_byte))
      return fail(chunk_message(head + 4, "invalid chunk type"));
    const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
    if (chunk_too_large(length, idat)) return fail(chunk_message(head + 4, "chunk data is too large"));
    if (!idat) return fail("Not enough image data");
    chunk_data_ = at + 8;
    chunk_len_ = length;
  }
  served_ = true;
  const std::size_t avail = file_.size() - std::min(file_.size(), chunk_data_);
  std::size_t usable = chunk_len_;
  if (avail < chunk_len_) {
    usable = avail / READ_PIECE * READ_PIECE;
    cut_ = true;
    if (usable == 0) return fail("unexpected end of file");
  }
  *data = file_.data() + chunk_data_;
  *size = usable;
  served_size_ = usable;
  return true;
}

std::optional<std::string> IdatRows::want_row() {
  const Inflater::Status s = inflater_->want(row_bytes_ + 1);
  if (s == Inflater::Status::Ok) {
    // libpng inflates a row at a time, and meets the check value while it makes the row that ends
    // the stream: that row fails for it before its own bytes are looked at.
    if (inflater_->check_failed() && inflater_->available() <= row_bytes_ + 1) return std::string(DATA_CHECK_ERROR);
    return std::nullopt;
  }
  if (s == Inflater::Status::End) return "Not enough image data";
  if (s == Inflater::Status::Error) return "IDAT: " + inflater_->message();
  return error_;
}

bool IdatRows::unfilter_row(const std::uint8_t* src, std::uint8_t* dst, bool first, bool last) {
  if (src[0] > 4) return false;
  const std::size_t n = row_bytes_;
  if (layout_.depth == 8) {
    // The row above is the one just written, or for a band's first row the copy kept of the
    // last band's last row.
    unfilter_(src[0], src + 1, first ? prev_.data() : dst - n, dst, n);
    if (last) std::memcpy(prev_.data(), dst, n);
  } else {
    // 16-bit samples are filtered in the file's byte order, so the row above stays in it.
    unfilter_(src[0], src + 1, prev_.data(), cur_.data(), n);
    const std::uint8_t* c = cur_.data();
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      dst[i] = c[i + 1];
      dst[i + 1] = c[i];
    }
    prev_.swap(cur_);
  }
  return true;
}

std::expected<void, std::string> IdatRows::rows(std::uint8_t* out, std::size_t count) {
  if (pieces_) return rows_in_pieces(out, count);
  if (ahead_) return rows_ahead(out, count);
  const std::size_t n = row_bytes_;
  for (std::size_t y = 0; y < count; ++y) {
    if (auto failed = want_row()) return std::unexpected(std::move(*failed));
    if (!unfilter_row(inflater_->data(), out + y * n, y == 0, y + 1 == count))
      return std::unexpected("bad adaptive filter value");
    inflater_->take(n + 1);
    if (++rows_done_ == layout_.height)
      if (auto done = finish_stream(); !done) return done;
  }
  return {};
}

IdatRows::Made IdatRows::inflate_rows(std::uint8_t* raw, std::size_t count) {
  const std::size_t n = row_bytes_ + 1;
  Made made;
  for (; made.rows < count; ++made.rows) {
    if (auto failed = want_row()) {
      made.error = std::move(*failed);
      return made;
    }
    std::memcpy(raw + made.rows * n, inflater_->data(), n);
    inflater_->take(n);
    if (++rows_done_ == layout_.height)
      if (auto done = finish_stream(); !done) {
        ++made.rows;
        made.error = std::move(done.error());
        return made;
      }
  }
  return made;
}

// Slices of rows as filtered, made by the inflating thread into a ring and taken in order.
struct IdatRows::Ahead {
  static constexpr std::size_t DEPTH = 6;
  struct Slice {
    base::RawBytes raw;
    std::size_t rows = 0;   // asked for
    Made made;
    std::size_t input_done = 0;
  };
  Slice slices[DEPTH];
  std::size_t slice_rows = 1;
  std::mutex lock;
  std::condition_variable_any changed;
  std::size_t filled = 0, taken = 0;  // slices made, and slices given back
  std::size_t at = 0;                 // the next row of slice `taken`
  std::size_t input_done = 0;         // as of the slice being taken
  std::optional<std::string> failed;  // once met, the answer to every later call
  std::jthread thread;                // last: stopped and joined before the rest goes
};

// Defined where Ahead is complete: a constructor that throws destroys the ring it holds.
IdatRows::IdatRows(std::span<const std::uint8_t> file, std::size_t data_at, const IdatLayout& layout)
    : file_(file), layout_(layout) {
  bpp_ = std::size_t{layout.channels} * (layout.depth / 8);
  row_bytes_ = std::size_t{layout.width} * bpp_;
  chunk_data_ = data_at;
  chunk_len_ = be32(file.data() + data_at - 8);
  inflater_ = std::make_unique<Inflater>(&IdatRows::next_segment, this, true);
  unfilter_ = unfilter_for(bpp_);
  prev_.assign(row_bytes_, 0);
  cur_.assign(row_bytes_, 0);
}

IdatRows::~IdatRows() = default;

void IdatRows::read_ahead(std::size_t slice_bytes) {
  if (ahead_ || rows_done_ != 0) return;
  auto a = std::make_unique<Ahead>();
  a->slice_rows = std::max<std::size_t>(1, slice_bytes / (row_bytes_ + 1));
  for (Ahead::Slice& s : a->slices) s.raw.resize(a->slice_rows * (row_bytes_ + 1));
  a->input_done = stream_done();
  ahead_ = std::move(a);
  Ahead& ahead = *ahead_;
  // The compression library is opened on first use: opened here, not by the thread, which would
  // wait for the address space while this thread maps the memory the rows go to.
  (void)libdeflate_adler32(1, nullptr, 0);
  try {
    ahead.thread = std::jthread([this, &ahead](std::stop_token stop) { inflate_ahead(ahead, stop); });
  } catch (const std::system_error&) {
    ahead_.reset();  // no thread to be had: the rows are read in step
  }
}

void IdatRows::inflate_ahead(Ahead& ahead, std::stop_token stop) {
  for (std::uint64_t made = 0, k = 0; made < layout_.height; ++k) {
    {
      std::unique_lock hold(ahead.lock);
      if (!ahead.changed.wait(hold, stop, [&] { return ahead.filled - ahead.taken < Ahead::DEPTH; })) return;
    }
    Ahead::Slice& s = ahead.slices[k % Ahead::DEPTH];
    s.rows = static_cast<std::size_t>(std::min<std::uint64_t>(ahead.slice_rows, layout_.height - made));
    s.made = inflate_rows(s.raw.data(), s.rows);
    made += s.rows;
    s.input_done = stream_done();
    const bool stop_here = s.made.error.has_value();
    {
      const std::lock_guard hold(ahead.lock);
      ++ahead.filled;
    }
    ahead.changed.notify_all();
    if (stop_here) return;
  }
}

std::expected<void, std::string> IdatRows::rows_ahead(std::uint8_t* out, std::size_t count) {
  Ahead& a = *ahead_;
  if (a.failed) return std::unexpected(*a.failed);
  const auto fail = [&](std::string why) -> std::expected<void, std::string> {
    a.failed = why;
    return std::unexpected(std::move(why));
  };
  const std::size_t n = row_bytes_;
  for (std::size_t y = 0; y < count; ++y) {
    {
      std::unique_lock hold(a.lock);
      a.changed.wait(hold, [&] { return a.filled > a.taken; });
    }
    Ahead::Slice& s = a.slices[a.taken % Ahead::DEPTH];
    a.input_done = s.input_done;
    // A row the inflate did not make fails as it failed there.
    if (a.at == s.made.rows) return fail(*s.made.error);
    if (!unfilter_row(s.raw.data() + a.at * (n + 1), out + y * n, y == 0, y + 1 == count))
      return fail("bad adaptive filter value");
    if (++a.at == s.rows) {
      // A slice whose rows were all made fails only with the stream's end, after its last row.
      if (s.made.error) return fail(*s.made.error);
      a.at = 0;
      {
        const std::lock_guard hold(a.lock);
        ++a.taken;
      }
      a.changed.notify_all();
    }
  }
  return {};
}

// What libpng does after the last row: the rest of the stream is inflated and dropped (a damaged
// tail is only a warning there, but a check value that disagrees with the rows fails the file), and
// the chunk it ended in is skipped to its CRC and checked. Its warnings about the tail are given
// here in its words, so that both roads say the same of a file.
std::expected<void, std::string> IdatRows::finish_stream() {
  const std::uint64_t image_bytes = std::uint64_t{layout_.height} * (row_bytes_ + 1);
  const Inflater::Status end = inflater_->finish();
  if (end == Inflater::Status::NoInput) return std::unexpected(error_);
  if (end == Inflater::Status::Error) {
    tail_warnings_.push_back("IDAT: " + inflater_->message());
    if (tail_warnings_.back() == DATA_CHECK_ERROR) {
      tail_warnings_.pop_back();
      return std::unexpected(std::string(DATA_CHECK_ERROR));
    }
  } else {
    if (inflater_->unused_input() > 0) tail_warnings_.emplace_back("IDAT: Extra compressed data");
    if (inflater_->total_out() > image_bytes) tail_warnings_.emplace_back("IDAT: Too much image data");
  }
  const std::size_t crc_at = chunk_data_ + chunk_len_;
  if (cut_ || file_.size() - crc_at < 4) return std::unexpected("unexpected end of file");
  if (!chunk_crc_ok(file_.data() + chunk_data_ - 4, chunk_len_)) return std::unexpected("IDAT: CRC error");
  end_at_ = crc_at + 4;
  return {};
}

std::size_t IdatRows::input_done() const {
  if (pieces_) {
    const std::uint64_t at = pieces_->input_taken();
    // Nothing taken yet: the first chunk's header is still to be read, as in step.
    if (at == 0) return chunk_data_ - 8;
    const std::uint64_t i = std::min<std::uint64_t>(at / chunk_len_, piece_chunks_ - 1);
    return static_cast<std::size_t>(chunk_data_ + i * (chunk_len_ + 12) + (at - i * chunk_len_));
  }
  return ahead_ ? ahead_->input_done : stream_done();
}

bool IdatRows::inflate_on_pool(std::size_t piece_bytes, std::size_t fallback_slice) {
  if (pieces_ || ahead_ || rows_done_ != 0) return false;
  // The chunks are taken to follow one another at one length, as writers make them, but the last:
  // where each lies is reckoned rather than walked to, so that the whole file is not paged in
  // before its stream is, and the pieces check each chunk they take (its length, type and CRC)
  // before its bytes are used. The last is found by halving, and a few between are looked at, so
  // that a file whose chunks do not lie so is read as before.
  const std::size_t length = chunk_len_, first = chunk_data_;
  if (length < MIN_PIECE_CHUNK || first < 8 || first > file_.size()) return false;
  const std::size_t stride = length + 12;
  // Whether an image-data chunk of the first one's length lies whole where the i-th would.
  const auto full = [&](std::size_t i) {
    const std::size_t data = first + i * stride;
    if (data > file_.size() || file_.size() - data < std::uint64_t{length} + 12) return false;
    const std::uint8_t* head = file_.data() + data - 8;
    return std::memcmp(head + 4, "IDAT", 4) == 0 && be32(head) == length;
  };
  std::size_t lo = 0, hi = (file_.size() - first) / stride + 1;  // full(lo) holds, full(hi) not
  if (!full(0) || hi > MAX_PIECE_CHUNKS) return false;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (full(mid) ? lo : hi) = mid;
  }
  std::size_t count = lo + 1, last_len = length;
  const std::size_t next_data = first + count * stride;
  if (next_data <= file_.size() && file_.size() - next_data >= 4 &&
      std::memcmp(file_.data() + next_data - 4, "IDAT", 4) == 0) {
    // A shorter last chunk, whole in the file.
    const std::size_t tail = be32(file_.data() + next_data - 8);
    if (tail >= length || file_.size() - next_data < std::uint64_t{tail} + 12) return false;
    ++count;
    last_len = tail;
  }
  const std::size_t after = first + (count - 1) * stride + last_len + 4;
  if (file_.size() - after < 8 || std::memcmp(file_.data() + after + 4, "IDAT", 4) == 0) return false;
  for (std::size_t j = 1; j < PIECE_CHUNK_SAMPLES; ++j)
    if (!full(j * (count - 1) / PIECE_CHUNK_SAMPLES)) return false;
  const std::size_t data = first + (count - 1) * stride;
  try {
    std::vector<ParallelInflate::Span> spans;
    spans.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = first + i * stride;
      spans.push_back({file_.data() + at, i + 1 == count ? last_len : length, file_.data() + at - 4});
    }
    pieces_ = std::make_unique<ParallelInflate>(
        std::move(spans), std::uint64_t{layout_.height} * (row_bytes_ + 1), piece_bytes);
    gathered_.resize(row_bytes_ + 1);
  } catch (const std::bad_alloc&) {
    pieces_.reset();
    return false;
  }
  piece_chunks_ = count;
  end_at_ = data + last_len + 4;
  fallback_slice_ = fallback_slice;
  return true;
}

const std::uint8_t* IdatRows::piece_row() {
  const std::size_t n = row_bytes_ + 1;
  if (run_left_ >= n) {
    const std::uint8_t* row = run_;
    run_ += n;
    run_left_ -= n;
    return row;
  }
  std::size_t have = 0;
  for (;;) {
    const std::size_t take = std::min(run_left_, n - have);
    // Before the first piece there is no run at all, not even an empty one to copy from.
    if (take != 0) std::memcpy(gathered_.data() + have, run_, take);
    have += take;
    run_ += take;
    run_left_ -= take;
    if (have == n) return gathered_.data();
    const auto next = pieces_->next();
    if (!next || next->empty()) return nullptr;
    run_ = next->data();
    run_left_ = next->size();
  }
}

std::expected<void, std::string> IdatRows::rows_in_pieces(std::uint8_t* out, std::size_t count) {
  const std::size_t n = row_bytes_;
  const std::uint32_t before = rows_done_;
  for (std::size_t y = 0; y < count; ++y) {
    const std::uint8_t* row = piece_row();
    if (!row || !unfilter_row(row, out + y * n, y == 0, y + 1 == count))
      return read_again(out, count, before);
    if (++rows_done_ == layout_.height) {
      // The road holds only for a stream that ends with the last row, as its check value says.
      const auto end = run_left_ == 0 ? pieces_->next() : std::nullopt;
      if (!end || !end->empty()) return read_again(out, count, before);
    }
  }
  return {};
}

// The road on the pool given up: the stream from its start, in step (or read ahead), the `skip`
// rows given before this call made again and dropped.
std::expected<void, std::string> IdatRows::read_again(std::uint8_t* out, std::size_t count,
                                                      std::uint32_t skip) {
  pieces_.reset();
  run_ = nullptr;
  run_left_ = 0;
  end_at_ = 0;
  rows_done_ = 0;
  std::fill(prev_.begin(), prev_.end(), 0);
  std::fill(cur_.begin(), cur_.end(), 0);
  if (fallback_slice_ > 0) read_ahead(fallback_slice_);
  std::vector<std::uint8_t> row(row_bytes_);
  for (std::uint32_t y = 0; y < skip; ++y)
    if (auto ok = rows(row.data(), 1); !ok) return ok;
  return rows(out, count);
}

std::size_t IdatRows::stream_done() const {
  // Before the first piece of data: the current chunk's header is still to be read.
  if (!served_) return chunk_data_ - 8;
  return chunk_data_ + served_size_ - std::min(served_size_, inflater_->unused_input());
}

IdatRows::End IdatRows::finish_chunks() const {
  End end{end_at_, false, false, tail_warnings_};
  std::size_t at = end_at_;
  for (;;) {
    if (file_.size() - at < 8) return end;
    const std::uint8_t* head = file_.data() + at;
    const std::uint32_t length = be32(head);
    at += 8;
    end.position = at;
    if (length > MAX_31 || std::any_of(head + 4, head + 8, bad_name_byte)) return end;
    const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
    end.text = end.text || std::memcmp(head + 4, "tEXt", 4) == 0 || std::memcmp(head + 4, "zTXt", 4) == 0 ||
               std::memcmp(head + 4, "iTXt", 4) == 0;
    if (chunk_too_large(length, idat)) {
      end.memory_error = true;
      return end;
    }
    if (std::memcmp(head + 4, "IHDR", 4) == 0) return end;  // out of place
    if (file_.size() - at < std::uint64_t{length} + 4) {
      end.position = at + std::min<std::size_t>((file_.size() - at) / 1024 * 1024, length);
      return end;
    }
    const bool crc_good = chunk_crc_ok(head + 4, length);
    at += std::size_t{length} + 4;
    end.position = at;
    const bool critical = (head[4] & 0x20) == 0;
    if (!crc_good && critical) return end;
    if (!crc_good && end.warnings.size() < MAX_END_WARNINGS)
      end.warnings.push_back(chunk_message(head + 4, "CRC error"));
    if (std::memcmp(head + 4, "IEND", 4) == 0) return end;
  }
}

}  // namespace ostrel::codecs::png

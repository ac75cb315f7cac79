#include "png/idat_rows.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "bytes/bytes.hpp"
#include "png/inflate.hpp"

namespace ostrel::codecs::png {

namespace {

constexpr std::uint32_t MAX_31 = 0x7FFFFFFFu;
// More than the notes keep: the rest would be dropped there.
constexpr std::size_t MAX_END_WARNINGS = 32;
constexpr std::size_t READ_PIECE = 8192;  // libpng takes chunk data in pieces of this size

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

bool crc_ok(const std::uint8_t* type, std::size_t len) {
  const std::uint32_t crc = libdeflate_crc32(0, type, len + 4);
  return crc == be32(type + 4 + len);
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

IdatRows::IdatRows(std::span<const std::uint8_t> file, std::size_t data_at, const IdatLayout& layout)
    : file_(file), layout_(layout) {
  bpp_ = std::size_t{layout.channels} * (layout.depth / 8);
  row_bytes_ = std::size_t{layout.width} * bpp_;
  chunk_data_ = data_at;
  chunk_len_ = be32(file.data() + data_at - 8);
  inflater_ = std::make_unique<Inflater>(&IdatRows::next_segment, this, false);
  prev_.assign(row_bytes_, 0);
  cur_.assign(row_bytes_, 0);
}

IdatRows::~IdatRows() = default;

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
    if (!crc_ok(file_.data() + chunk_data_ - 4, chunk_len_)) return fail("IDAT: CRC error");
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

std::expected<void, std::string> IdatRows::rows(std::uint8_t* out, std::size_t count) {
  const Unfilter run = unfilter_for(bpp_);
  const std::size_t n = row_bytes_;
  for (std::size_t y = 0; y < count; ++y) {
    const Inflater::Status s = inflater_->want(n + 1);
    if (s != Inflater::Status::Ok) {
      if (s == Inflater::Status::End) return std::unexpected("Not enough image data");
      if (s == Inflater::Status::Error) return std::unexpected("IDAT: " + inflater_->message());
      return std::unexpected(error_);
    }
    const std::uint8_t* src = inflater_->data();
    if (src[0] > 4) return std::unexpected("bad adaptive filter value");
    std::uint8_t* dst = out + y * n;
    if (layout_.depth == 8) {
      // The row above is the one just written, or for a band's first row the copy kept of the
      // last band's last row.
      run(src[0], src + 1, y == 0 ? prev_.data() : dst - n, dst, n);
      if (y + 1 == count) std::memcpy(prev_.data(), dst, n);
    } else {
      // 16-bit samples are filtered in the file's byte order, so the row above stays in it.
      run(src[0], src + 1, prev_.data(), cur_.data(), n);
      const std::uint8_t* c = cur_.data();
      for (std::size_t i = 0; i + 1 < n; i += 2) {
        dst[i] = c[i + 1];
        dst[i + 1] = c[i];
      }
      prev_.swap(cur_);
    }
    inflater_->take(n + 1);
    if (++rows_done_ == layout_.height)
      if (auto done = finish_stream(); !done) return done;
  }
  return {};
}

// What libpng does after the last row: the rest of the stream is inflated and dropped (a damaged
// tail is only a warning there), and the chunk it ended in is skipped to its CRC and checked. Its
// warnings about the tail are given here in its words, so that both roads say the same of a file.
std::expected<void, std::string> IdatRows::finish_stream() {
  const std::uint64_t image_bytes = std::uint64_t{layout_.height} * (row_bytes_ + 1);
  const Inflater::Status end = inflater_->finish();
  if (end == Inflater::Status::NoInput) return std::unexpected(error_);
  if (end == Inflater::Status::Error) {
    tail_warnings_.push_back("IDAT: " + inflater_->message());
  } else {
    if (inflater_->unused_input() > 0) tail_warnings_.emplace_back("IDAT: Extra compressed data");
    if (inflater_->total_out() > image_bytes) tail_warnings_.emplace_back("IDAT: Too much image data");
  }
  const std::size_t crc_at = chunk_data_ + chunk_len_;
  if (cut_ || file_.size() - crc_at < 4) return std::unexpected("unexpected end of file");
  if (!crc_ok(file_.data() + chunk_data_ - 4, chunk_len_)) return std::unexpected("IDAT: CRC error");
  end_at_ = crc_at + 4;
  return {};
}

std::size_t IdatRows::input_done() const {
  // Before the first piece of data: the current chunk's header is still to be read.
  if (!served_) return chunk_data_ - 8;
  return chunk_data_ + served_size_ - std::min(served_size_, inflater_->unused_input());
}

IdatRows::End IdatRows::finish_chunks() const {
  End end{end_at_, false, tail_warnings_};
  std::size_t at = end_at_;
  for (;;) {
    if (file_.size() - at < 8) return end;
    const std::uint8_t* head = file_.data() + at;
    const std::uint32_t length = be32(head);
    at += 8;
    end.position = at;
    if (length > MAX_31 || std::any_of(head + 4, head + 8, bad_name_byte)) return end;
    const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
    if (chunk_too_large(length, idat)) {
      end.memory_error = true;
      return end;
    }
    if (std::memcmp(head + 4, "IHDR", 4) == 0) return end;  // out of place
    if (file_.size() - at < std::uint64_t{length} + 4) {
      end.position = at + std::min<std::size_t>((file_.size() - at) / 1024 * 1024, length);
      return end;
    }
    const bool crc_good = crc_ok(head + 4, length);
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

/*
 * Builds small camera raw files in memory, each paired where needed with the samples a decoder
 * should return, so tests need no recorded files. The Tiff builder collects directories and data
 * blobs under index handles and turns those handles into file offsets only in build(), so the
 * parts may refer to one another in any order. Pictures come from mosaic(), pass through an
 * encoder such as ljpeg() or nikon_huffman(), and enter a builder as blobs. The makers for DNG and
 * the camera formats then add the tags that a decoder reads, and some nest one built TIFF inside
 * another as a maker note or a data region. Everything is computed from the arguments, so equal
 * arguments give equal pictures.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <zlib.h>

namespace ostrel::raw::fixture {

// ---- TIFF builder ----

Tiff::Tiff(bool little_endian) : le_(little_endian) {
  // Bytes 4 to 7 are the offset of the first directory; they stay zero until build() knows where
  // that directory lies.
  header_ = le_ ? Bytes{'I', 'I', 0x2A, 0x00, 0, 0, 0, 0} : Bytes{'M', 'M', 0x00, 0x2A, 0, 0, 0, 0};
}

// Changes the first four bytes and nothing else. Values keep the byte order chosen in the
// constructor, so the two have to agree, as with 'I', 'I', 'U', 0 on a little-endian builder.
Tiff& Tiff::magic(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  header_[0] = a, header_[1] = b, header_[2] = c, header_[3] = d;
  return *this;
}

// The header may have any length, because build() places everything after it by its size.
Tiff& Tiff::header(Bytes bytes) {
  header_ = std::move(bytes);
  return *this;
}

// Adds bytes directly after the header. When a directory is named, build() overwrites the last
// four of them with its offset, so they must number at least four.
Tiff& Tiff::header_extra(Bytes bytes, std::optional<int> ifd) {
  extra_ = std::move(bytes);
  extra_ifd_ = ifd;
  return *this;
}

// The index returned is the directory's handle. A new directory is linked from nowhere until it is
// passed to chain(), ifd_offsets(), ifd_value() or header_extra().
int Tiff::ifd() {
  ifds_.emplace_back();
  return static_cast<int>(ifds_.size() - 1);
}

// The order of calls is the order of the links: the first directory goes into the header and each
// later one into the "next" field of the one before.
Tiff& Tiff::chain(int id) {
  chain_.push_back(id);
  return *this;
}

// Returns a handle, since the blob's position is unknown until build(); blob_offsets() and
// blob_value() take that handle.
int Tiff::blob(Bytes data) {
  blobs_.push_back(std::move(data));
  return static_cast<int>(blobs_.size() - 1);
}

// Keeps the low 16 bits, so a larger value is cut without notice: 70000 becomes 4464.
Bytes Tiff::u16(std::uint32_t v) const {
  return le_ ? Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}
             : Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes Tiff::u32(std::uint32_t v) const {
  Bytes b(4);
  for (int i = 0; i < 4; ++i) b[le_ ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// A tag given again replaces the earlier entry.
void Tiff::add(int id, Entry e) {
  // Replacement lets a caller write defaults first and override them later. The new entry goes to
  // the end, as build() sorts by tag anyway.
  std::erase_if(ifds_[id], [&](const Entry& x) { return x.tag == e.tag; });
  ifds_[id].push_back(std::move(e));
}

// `count` is the number of elements, not bytes, and is stored as given with no check against
// `value`. This lets a test write an entry whose count and data disagree.
Tiff& Tiff::put(int id, std::uint16_t tag, std::uint16_t type, std::uint32_t count, Bytes value) {
  add(id, {tag, type, count, std::move(value), {}, {}});
  return *this;
}

Tiff& Tiff::remove(int id, std::uint16_t tag) {
  std::erase_if(ifds_[id], [&](const Entry& x) { return x.tag == tag; });
  return *this;
}

Tiff& Tiff::bytes(int id, std::uint16_t tag, Bytes v, std::uint16_t type) {
  // The size is read before the vector is moved away. Written inside the call, it could be
  // evaluated after the move and give 0.
  const auto n = static_cast<std::uint32_t>(v.size());
  return put(id, tag, type, n, std::move(v));
}

Tiff& Tiff::shorts(int id, std::uint16_t tag, std::vector<std::uint32_t> v) {
  Bytes b;
  for (std::uint32_t x : v) {
    const Bytes e = u16(x);
    b.insert(b.end(), e.begin(), e.end());
  }
  return put(id, tag, 3, static_cast<std::uint32_t>(v.size()), std::move(b));
}

Tiff& Tiff::sshorts(int id, std::uint16_t tag, std::vector<std::int32_t> v) {
  Bytes b;
  for (std::int32_t x : v) {
    // The cast keeps the two's complement pattern, so -1 is stored as 0xFFFF.
    const Bytes e = u16(static_cast<std::uint16_t>(x));
    b.insert(b.end(), e.begin(), e.end());
  }
  return put(id, tag, 8, static_cast<std::uint32_t>(v.size()), std::move(b));
}

Tiff& Tiff::longs(int id, std::uint16_t tag, std::vector<std::uint32_t> v) {
  Bytes b;
  for (std::uint32_t x : v) {
    const Bytes e = u32(x);
    b.insert(b.end(), e.begin(), e.end());
  }
  return put(id, tag, 4, static_cast<std::uint32_t>(v.size()), std::move(b));
}

// Each value is a fraction over 10000, so four decimals survive: 1/125 becomes 80/10000. Values
// must not be negative and must stay below about 429496 to fit the numerator.
Tiff& Tiff::rationals(int id, std::uint16_t tag, std::vector<double> v) {
  Bytes b;
  for (double x : v) {
    const Bytes n = u32(static_cast<std::uint32_t>(std::llround(x * 10000))), d = u32(10000);
    b.insert(b.end(), n.begin(), n.end());
    b.insert(b.end(), d.begin(), d.end());
  }
  return put(id, tag, 5, static_cast<std::uint32_t>(v.size()), std::move(b));
}

Tiff& Tiff::srationals(int id, std::uint16_t tag, std::vector<double> v) {
  Bytes b;
  for (double x : v) {
    // The numerator goes through a signed 32-bit value, so -0.1435 is stored as the two's
    // complement of -1435 over 10000.
    const Bytes n = u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(x * 10000)))), d = u32(10000);
    b.insert(b.end(), n.begin(), n.end());
    b.insert(b.end(), d.begin(), d.end());
  }
  return put(id, tag, 10, static_cast<std::uint32_t>(v.size()), std::move(b));
}

Tiff& Tiff::floats(int id, std::uint16_t tag, std::vector<float> v) {
  Bytes b;
  for (float x : v) {
    std::uint32_t bits;
    // Copies the float's bit pattern, which u32() then writes in the byte order of the file.
    std::memcpy(&bits, &x, 4);
    const Bytes e = u32(bits);
    b.insert(b.end(), e.begin(), e.end());
  }
  return put(id, tag, 11, static_cast<std::uint32_t>(v.size()), std::move(b));
}

Tiff& Tiff::ascii(int id, std::uint16_t tag, const std::string& s) {
  Bytes b(s.begin(), s.end());
  // TIFF text ends in a zero byte, and the count includes it.
  b.push_back(0);
  const auto n = static_cast<std::uint32_t>(b.size());
  return put(id, tag, 2, n, std::move(b));
}

Tiff& Tiff::blob_offsets(int id, std::uint16_t tag, std::vector<int> blobs) {
  // The value is four zero bytes for each blob, to be filled with the real offsets by build(). The
  // reserved size already decides whether the list fits inside the entry.
  add(id, {tag, 4, static_cast<std::uint32_t>(blobs.size()), Bytes(4 * blobs.size()), blobs, {}});
  return *this;
}

// Works like blob_offsets(), but for directories. `type` lets a caller choose 13, the TIFF type
// for directory offsets, in place of the default.
Tiff& Tiff::ifd_offsets(int id, std::uint16_t tag, std::vector<int> targets, std::uint16_t type) {
  add(id, {tag, type, static_cast<std::uint32_t>(targets.size()), Bytes(4 * targets.size()), {}, targets});
  return *this;
}

// Makes the blob itself the value of the entry, as a maker note is stored. The blob must exist
// already, because its size becomes the count. build() writes an offset whatever the size, so the
// blob has to be longer than the four bytes a TIFF entry holds inline.
Tiff& Tiff::blob_value(int id, std::uint16_t tag, int b) {
  Entry e{tag, 7, static_cast<std::uint32_t>(blobs_[b].size()), {}, {}, {}};
  e.value_blob = b;
  add(id, std::move(e));
  return *this;
}

// Makes a directory of this same file the value, so offsets inside it count from the start of the
// file, unlike a maker note that was built as a TIFF of its own.
Tiff& Tiff::ifd_value(int id, std::uint16_t tag, int target) {
  Entry e{tag, 7, static_cast<std::uint32_t>(2 + 12 * ifds_[target].size() + 4), {}, {}, {}};
  e.value_ifd = target;
  add(id, std::move(e));
  return *this;
}

// Works in two passes: the first gives every directory and blob a position, the second writes
// them. Offsets point forward as well as back, so nothing can be written before all positions are
// known. The builder is left unchanged.
Bytes Tiff::build() const {
  // Positions: header, directories each followed by its long values, then the blobs.
  std::vector<std::uint32_t> ifd_at(ifds_.size()), blob_at(blobs_.size());
  std::uint32_t at = static_cast<std::uint32_t>(header_.size() + extra_.size());
  // A value above four bytes does not fit in its entry and follows the directory. Blob and
  // directory values are excluded because their data already has a place elsewhere.
  auto long_value = [](const Entry& e) { return e.value_blob < 0 && e.value_ifd < 0 && e.value.size() > 4; };
  for (std::size_t i = 0; i < ifds_.size(); ++i) {
    // Directories and blobs start at even offsets, as TIFF requires.
    at += at & 1;
    ifd_at[i] = at;
    // Two bytes for the entry count, twelve for each entry and four for the link to the next
    // directory. After an 8-byte header, a directory with two short entries takes bytes 8 to 37.
    at += static_cast<std::uint32_t>(2 + 12 * ifds_[i].size() + 4);
    for (const Entry& e : ifds_[i])
      if (long_value(e)) at += static_cast<std::uint32_t>(e.value.size() + (e.value.size() & 1));
  }
  for (std::size_t i = 0; i < blobs_.size(); ++i) {
    at += at & 1;
    blob_at[i] = at;
    at += static_cast<std::uint32_t>(blobs_[i].size());
  }
  // Zero filling supplies the padding bytes and the unused tail of short values.
  Bytes out(at, 0);
  auto write = [&](std::uint32_t pos, const Bytes& b) { std::copy(b.begin(), b.end(), out.begin() + pos); };
  write(0, header_);
  // The first-byte test leaves alone a header that does not open with a byte order mark, such as
  // the maker note header that starts with "OLYMPUS"; bytes 4 to 7 there are text.
  if (header_.size() >= 8 && header_[2] != 0xFF) {
    // A standard-shaped header: the first directory's offset at byte 4.
    if (!chain_.empty() && (header_[0] == 'I' || header_[0] == 'M')) write(4, u32(ifd_at[chain_[0]]));
  }
  if (!extra_.empty()) {
    Bytes e = extra_;
    if (extra_ifd_) {
      const Bytes p = u32(ifd_at[*extra_ifd_]);
      std::copy(p.begin(), p.end(), e.end() - 4);
    }
    write(static_cast<std::uint32_t>(header_.size()), e);
  }
  for (std::size_t i = 0; i < ifds_.size(); ++i) {
    std::vector<Entry> entries = ifds_[i];
    // TIFF wants entries in ascending tag order. Sorting a copy lets callers add tags in any
    // order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::uint32_t p = ifd_at[i];
    write(p, u16(static_cast<std::uint32_t>(entries.size())));
    // Long values start right after the entry table and the link. This must mirror the sizes added
    // up in the first pass, or they would run into the next directory.
    std::uint32_t data = p + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      Entry& e = entries[k];
      const std::uint32_t ep = p + 2 + 12 * static_cast<std::uint32_t>(k);
      // Fills in the zero placeholders now that positions are known. `e` belongs to the local
      // copy, so a second build() starts from clean placeholders.
      for (std::size_t j = 0; j < e.blob_refs.size(); ++j) {
        const Bytes v = u32(blob_at[e.blob_refs[j]]);
        std::copy(v.begin(), v.end(), e.value.begin() + 4 * j);
      }
      for (std::size_t j = 0; j < e.ifd_refs.size(); ++j) {
        const Bytes v = u32(ifd_at[e.ifd_refs[j]]);
        std::copy(v.begin(), v.end(), e.value.begin() + 4 * j);
      }
      write(ep, u16(e.tag));
      write(ep + 2, u16(e.type));
      write(ep + 4, u32(e.count));
      if (e.value_blob >= 0) {
        write(ep + 8, u32(blob_at[e.value_blob]));
      } else if (e.value_ifd >= 0) {
        write(ep + 8, u32(ifd_at[e.value_ifd]));
      } else if (e.value.size() <= 4) {
        // Short values sit at the start of the four-byte field in either byte order, with zeros
        // after them.
        write(ep + 8, e.value);
      } else {
        write(ep + 8, u32(data));
        write(data, e.value);
        // An odd length is padded by one byte, exactly as in the first pass.
        data += static_cast<std::uint32_t>(e.value.size() + (e.value.size() & 1));
      }
    }
    // The link stays 0 for the last directory of the chain and for a directory outside it, which
    // ends the walk there.
    std::uint32_t next = 0;
    for (std::size_t c = 0; c + 1 < chain_.size(); ++c)
      if (chain_[c] == static_cast<int>(i)) next = ifd_at[chain_[c + 1]];
    write(p + 2 + 12 * static_cast<std::uint32_t>(entries.size()), u32(next));
  }
  for (std::size_t i = 0; i < blobs_.size(); ++i) write(blob_at[i], blobs_[i]);
  return out;
}

// ---- Lossless JPEG ----

namespace {

// Packs bits from the most significant end, as JPEG entropy data requires, and keeps a partial
// byte in `acc` until eight bits are there.
struct BitWriter {
  Bytes out;
  std::uint32_t acc = 0;
  int n = 0;
  void put(std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = acc << 1 | ((bits >> i) & 1);
      if (++n == 8) {
        out.push_back(static_cast<std::uint8_t>(acc));
        // A 0xFF in the data is followed by a zero byte, so that a decoder does not take it for
        // the start of a marker.
        if (acc == 0xFF) out.push_back(0);
        acc = 0;
        n = 0;
      }
    }
  }
  // Fills the last byte with one bits, the JPEG padding. On a byte boundary it writes nothing.
  void flush() {
    while (n != 0) put(1, 1);
  }
};

// Returns how many bits the magnitude of the difference needs: 0 for 0, 3 for 5 or -5. -32768 is
// category 16, the one category above zero for which ljpeg() writes no extra bits.
int category(int d) {
  if (d == 0) return 0;
  if (d == -32768) return 16;
  int a = d < 0 ? -d : d, s = 0;
  while (a) ++s, a >>= 1;
  return s;
}

// Code lengths of at most 16 bits, none all ones (the JPEG standard's way, Annex K.2).
void optimal_lengths(const std::uint64_t (&freq_in)[17], std::uint8_t (&bits)[17], std::vector<std::uint8_t>& order) {
  std::int64_t freq[18];
  for (int i = 0; i < 17; ++i) freq[i] = static_cast<std::int64_t>(freq_in[i]);
  // The extra symbol has the lowest possible count and the highest index. The tie rule below picks
  // the highest index among equals, so it is merged first and ends up with a code of the greatest
  // length.
  freq[17] = 1;  // reserved, so that no real code is all ones
  int codesize[18] = {}, others[18];
  std::fill(std::begin(others), std::end(others), -1);
  while (true) {
    int c1 = -1, c2 = -1;
    std::int64_t v = INT64_MAX;
    for (int i = 0; i < 18; ++i)
      if (freq[i] && freq[i] <= v) v = freq[i], c1 = i;
    v = INT64_MAX;
    for (int i = 0; i < 18; ++i)
      if (freq[i] && freq[i] <= v && i != c1) v = freq[i], c2 = i;
    // A single tree is left, so every symbol has its length.
    if (c2 < 0) break;
    // Merges the two rarest trees. `others` chains the symbols of one tree together, and each
    // symbol in both chains moves one level down, so its code grows by one bit.
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codesize[c1];
    while (others[c1] >= 0) c1 = others[c1], ++codesize[c1];
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) c2 = others[c2], ++codesize[c2];
  }
  int count[33] = {};
  for (int i = 0; i < 18; ++i)
    if (codesize[i]) ++count[codesize[i]];
  // Shortens codes beyond 16 bits. Two codes of length i are taken out: one returns at length i -
  // 1, and the other pairs with a code of a shorter length j, both becoming j + 1. The number of
  // codes stays the same and so does the code space they fill.
  for (int i = 32; i > 16; --i) {
    while (count[i] > 0) {
      int j = i - 2;
      while (count[j] == 0) --j;
      count[i] -= 2;
      ++count[i - 1];
      count[j + 1] += 2;
      --count[j];
    }
  }
  int i = 16;
  while (count[i] == 0) --i;
  // Removes the reserved symbol from the longest length in use. If a picture has one category
  // only, it and the reserved symbol both get one bit; after this step the real one has code 0 and
  // code 1 stays unused.
  --count[i];
  for (int k = 0; k <= 16; ++k) bits[k] = static_cast<std::uint8_t>(count[k]);
  order.clear();
  // Symbols are listed by their length before shortening. Canonical codes need just this order and
  // the counts in `bits`, and the reserved symbol 17 is left out.
  for (int len = 1; len <= 32; ++len)
    for (int s = 0; s < 17; ++s)
      if (codesize[s] == len) order.push_back(static_cast<std::uint8_t>(s));
}

}  // namespace

Bytes ljpeg(std::span<const std::uint16_t> samples, std::uint32_t columns, std::uint32_t rows, std::uint32_t nc,
            std::uint32_t precision, std::uint32_t predictor, std::uint32_t restart_rows, std::uint32_t pt) {
  // Samples are interleaved: `columns` counts positions, each with `nc` components. All
  // differences are computed first, then counted, so the Huffman table fits this picture before
  // any bit is written.
  const std::size_t stride = std::size_t{columns} * nc;
  auto sample = [&](std::size_t y, std::size_t x, std::size_t c) -> int { return samples[y * stride + x * nc + c] >> pt; };
  std::vector<int> diffs(samples.size());
  // The prediction for the first sample is half the range left after the point transform: 8192 for
  // 14 bits and no shift.
  const int dflt = 1 << (precision - pt - 1);
  for (std::size_t y = 0; y < rows; ++y) {
    // The first row, and the first row after each restart, has no row above it to predict from, so
    // the left neighbour is used whatever the predictor. This test must match the one that writes
    // the restart markers.
    const bool first = y == 0 || (restart_rows && y % restart_rows == 0);
    for (std::size_t x = 0; x < columns; ++x)
      for (std::size_t c = 0; c < nc; ++c) {
        int p;
        if (first) {
          p = x == 0 ? dflt : sample(y, x - 1, c);
        } else if (x == 0) {
          // The first column has no left neighbour and takes the sample above for every predictor.
          p = sample(y - 1, 0, c);
        } else {
          const int ra = sample(y, x - 1, c), rb = sample(y - 1, x, c), rc = sample(y - 1, x - 1, c);
          // Predictors 1 to 7 of lossless JPEG, with `ra` to the left, `rb` above and `rc` above
          // left. The default branch is predictor 1.
          switch (predictor) {
            case 2: p = rb; break;
            case 3: p = rc; break;
            case 4: p = ra + rb - rc; break;
            case 5: p = ra + ((rb - rc) >> 1); break;
            case 6: p = rb + ((ra - rc) >> 1); break;
            case 7: p = (ra + rb) >> 1; break;
            default: p = ra; break;
          }
        }
        // Differences count modulo 65536 and are brought into -32768 to 32767: 65535 becomes -1,
        // which a decoder undoes by adding with 16-bit wrap.
        int d = (sample(y, x, c) - p) & 0xFFFF;
        if (d >= 32768) d -= 65536;
        diffs[y * stride + x * nc + c] = d;
      }
  }
  std::uint64_t freq[17] = {};
  for (int d : diffs) ++freq[category(d)];
  std::uint8_t bits[17];
  std::vector<std::uint8_t> order;
  optimal_lengths(freq, bits, order);
  std::uint32_t code_of[17] = {}, size_of[17] = {};
  {
    // Canonical codes: consecutive numbers within a length, and a left shift when moving on to the
    // next length. A decoder rebuilds the same codes from the table segment below.
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
      for (int i = 0; i < bits[len]; ++i, ++k, ++code) {
        code_of[order[k]] = code;
        size_of[order[k]] = static_cast<std::uint32_t>(len);
      }
      code <<= 1;
    }
  }
  Bytes out{0xFF, 0xD8};
  auto segment = [&](std::uint8_t marker, const Bytes& body) {
    out.push_back(0xFF);
    out.push_back(marker);
    // A JPEG segment length includes its own two bytes but not the marker.
    const std::size_t len = body.size() + 2;
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len));
    out.insert(out.end(), body.begin(), body.end());
  };
  {
    Bytes dht{0x00};
    for (int len = 1; len <= 16; ++len) dht.push_back(bits[len]);
    std::size_t total = 0;
    for (int len = 1; len <= 16; ++len) total += bits[len];
    dht.insert(dht.end(), order.begin(), order.begin() + static_cast<std::ptrdiff_t>(total));
    segment(0xC4, dht);
  }
  {
    // The lossless frame header: precision, rows, columns, then one entry per component with an
    // identifier and no subsampling.
    Bytes sof{static_cast<std::uint8_t>(precision), static_cast<std::uint8_t>(rows >> 8), static_cast<std::uint8_t>(rows),
              static_cast<std::uint8_t>(columns >> 8), static_cast<std::uint8_t>(columns), static_cast<std::uint8_t>(nc)};
    for (std::uint32_t c = 0; c < nc; ++c) sof.insert(sof.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    segment(0xC3, sof);
  }
  if (restart_rows) {
    // The interval counts positions, not rows, and has to fit in 16 bits: 4 rows of 100 columns
    // give 400.
    const std::uint32_t ri = restart_rows * columns;
    segment(0xDD, {static_cast<std::uint8_t>(ri >> 8), static_cast<std::uint8_t>(ri)});
  }
  {
    Bytes sos{static_cast<std::uint8_t>(nc)};
    for (std::uint32_t c = 0; c < nc; ++c) sos.insert(sos.end(), {static_cast<std::uint8_t>(c + 1), 0x00});
    // In a lossless scan the spectral start field carries the predictor, and the low half of the
    // last byte carries the point transform.
    sos.insert(sos.end(), {static_cast<std::uint8_t>(predictor), 0, static_cast<std::uint8_t>(pt)});
    segment(0xDA, sos);
  }
  BitWriter w;
  int marker = 0;
  for (std::size_t y = 0; y < rows; ++y) {
    if (restart_rows && y > 0 && y % restart_rows == 0) {
      // Padding to a whole byte must come first, since markers are byte aligned. The marker goes
      // straight into the output because put() would add a zero after its 0xFF. Its number runs
      // from 0 to 7 and starts over.
      w.flush();
      w.out.push_back(0xFF);
      w.out.push_back(static_cast<std::uint8_t>(0xD0 + (marker++ & 7)));
    }
    for (std::size_t i = 0; i < stride; ++i) {
      const int d = diffs[y * stride + i];
      const int s = category(d);
      w.put(code_of[s], static_cast<int>(size_of[s]));
      // A negative difference is sent as d + 2^s - 1. For -5 the category is 3 and the value 2,
      // bits 010; the leading zero tells a decoder that it is negative. Categories 0 and 16 need
      // no extra bits.
      if (s > 0 && s < 16) w.put(static_cast<std::uint32_t>(d < 0 ? d + (1 << s) - 1 : d), s);
    }
  }
  w.flush();
  out.insert(out.end(), w.out.begin(), w.out.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// ---- Pictures ----

std::vector<std::uint16_t> mosaic(std::uint32_t width, std::uint32_t height, std::uint32_t black, std::uint32_t white,
                                  std::uint32_t seed) {
  std::vector<std::uint16_t> out(std::size_t{width} * height);
  // The generator state comes from the seed alone, so a second call with the same arguments
  // returns the same picture and can serve as the expected result.
  std::uint32_t state = seed * 2654435761u + 1;
  // The subtraction is unsigned, so white must not lie below black.
  const double range = white - black;
  const double gain[3] = {0.55, 0.9, 0.45};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Red, green on even rows and green, blue on odd ones, numbered 0, 1, 2.
      const int c = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
      const double u = (x + 0.5) / width, v = (y + 0.5) / height;
      double f = 0.15 + 0.6 * u * (0.6 + 0.4 * std::sin(6.0 * v + c));
      // A disc centred at 70 % of the width and 40 % of the height, at 0.8, 0.5 or 0.2 by colour,
      // gives sharp edges over the smooth ramp.
      if ((u - 0.7) * (u - 0.7) + (v - 0.4) * (v - 0.4) < 0.03) f = 0.8 - 0.3 * c;
      // A flat dark block at the lower left; the noise is all that varies there.
      if (u < 0.2 && v > 0.6) f = 0.05;
      state = state * 1664525u + 1013904223u;
      const double noise = ((state >> 8) & 0xFF) / 255.0 - 0.5;
      // The clamp keeps every sample between black and white. With black 256 and white 4095, a
      // level of 0.5 gives 256 + 1920 = 2176.
      const double level = std::clamp(f * gain[c] + 0.004 * noise, 0.0, 1.0);
      out[std::size_t{y} * width + x] = static_cast<std::uint16_t>(black + std::lround(level * range));
    }
  return out;
}

// Compresses a simple ramp with libjpeg. `components` is 1 for grey or 3 for RGB, and a non-empty
// `exif` is stored as the APP1 segment.
Bytes baseline_jpeg(std::uint32_t width, std::uint32_t height, std::uint32_t components, std::span<const std::uint8_t> exif) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard libjpeg handler ends the process on a fatal error, so no call below returns a
  // failure to check.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = static_cast<int>(components);
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, so that must be set first; the quality then
  // adjusts the tables made here.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  // An EXIF block comes first, as cameras write it.
  if (!exif.empty()) c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts extra markers only between the start of compression and the first row.
  if (!exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  std::vector<std::uint8_t> row(std::size_t{width} * components);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t k = 0; k < components; ++k)
      {
        // The ramp reaches 255 in the last column. The lower bound of 1 avoids a division by zero
        // for a picture one column wide.
        const std::uint32_t g = x * 255 / std::max(width - 1, 1u);
        row[std::size_t{x} * components + k] = static_cast<std::uint8_t>(k == 0 ? g : k == 1 ? (g + y) / 2 : 255 - g);
      }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The memory destination allocated this buffer, and destroying the compressor does not release
  // it. Hence the copy here and the explicit free below.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

// ---- DNG ----

namespace {

Bytes le_or_be_samples(const Tiff& t, std::span<const std::uint16_t> s) {
  Bytes b;
  b.reserve(s.size() * 2);
  for (std::uint16_t v : s) {
    const Bytes e = t.u16(v);
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

Bytes deflate(const Bytes& in) {
  // compressBound() gives the worst case, so the buffer is large enough. compress2() then sets `n`
  // to the real size and the vector is cut to it.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 6);
  out.resize(n);
  return out;
}

// Any letter other than R and G counts as blue: "RGGB" becomes 0, 1, 1, 2.
std::vector<std::uint32_t> pattern_of(const std::string& p) {
  std::vector<std::uint32_t> out;
  for (char ch : p) out.push_back(ch == 'R' ? 0 : ch == 'G' ? 1 : 2);
  return out;
}

}  // namespace

Bytes dng(const DngSpec& s) {
  Tiff t(!s.big_endian);
  std::vector<std::uint16_t> samples = s.samples;
  // Without samples of its own the picture is drawn here, `spp` times as tall, which yields
  // exactly width × height × spp values to be read as interleaved pixels. Samples supplied by the
  // caller must have that same count.
  if (samples.empty()) {
    samples = mosaic(s.width, s.height * s.spp, s.black, s.white);
    samples.resize(std::size_t{s.width} * s.height * s.spp);
  }
  const int ifd0 = t.ifd();
  t.chain(ifd0);
  // Without a preview the raw image lives in IFD0 itself, so `raw` and `ifd0` are then one
  // directory and its camera and image tags mix.
  int raw = ifd0;
  if (s.preview) {
    Bytes preview = baseline_jpeg(160, 120, 3);
    const auto preview_size = static_cast<std::uint32_t>(preview.size());
    const int jpeg = t.blob(std::move(preview));
    t.longs(ifd0, 254, {1}).longs(ifd0, 256, {160}).longs(ifd0, 257, {120}).shorts(ifd0, 258, {8, 8, 8});
    t.shorts(ifd0, 259, {7}).shorts(ifd0, 262, {6}).shorts(ifd0, 277, {3}).longs(ifd0, 278, {120});
    t.blob_offsets(ifd0, 273, {jpeg}).longs(ifd0, 279, {preview_size});
    raw = t.ifd();
    t.ifd_offsets(ifd0, 330, {raw});
  }
  t.bytes(ifd0, 50706, {1, 4, 0, 0});
  t.ascii(ifd0, 271, "Ostrel").ascii(ifd0, 272, "Test Camera").ascii(ifd0, 50708, "Ostrel Test Camera");
  t.shorts(ifd0, 274, {s.orientation});
  if (s.color_matrix) {
    t.srationals(ifd0, 50721, {0.7546, -0.1435, -0.0929, -0.3846, 1.1488, 0.2692, -0.0332, 0.1209, 0.6370});
    t.srationals(ifd0, 50722, {0.7034, -0.0804, -0.1014, -0.4420, 1.2564, 0.2058, -0.0851, 0.1994, 0.5758});
    t.shorts(ifd0, 50778, {17}).shorts(ifd0, 50779, {21});
    t.rationals(ifd0, 50728, {0.5, 1.0, 0.7});
  }
  t.longs(raw, 254, {0}).longs(raw, 256, {s.width}).longs(raw, 257, {s.height});
  // TIFF wants one bit depth per sample of a pixel, so three planes of 14 bits give 14, 14, 14.
  std::vector<std::uint32_t> bits(s.spp, s.bits);
  t.shorts(raw, 258, bits).shorts(raw, 259, {s.compression});
  t.shorts(raw, 262, {s.linear_raw ? 34892u : 32803u}).shorts(raw, 277, {s.spp}).shorts(raw, 284, {1});
  if (!s.linear_raw) {
    t.shorts(raw, 33421, {2, 2});
    t.bytes(raw, 33422, [&] {
      Bytes b;
      for (std::uint32_t v : pattern_of(s.pattern)) b.push_back(static_cast<std::uint8_t>(v));
      return b;
    }());
  }
  t.longs(raw, 50714, {s.black}).longs(raw, 50717, {s.white});
  // Segments: tiles of `tile` square, or strips of 16 rows.
  const std::uint32_t sw = s.tile ? s.tile : s.width, sh = s.tile ? s.tile : 16;
  // Rounded up so that a partial segment counts: a width of 70 with tiles of 32 gives (70 + 31) /
  // 32 = 3.
  const std::uint32_t across = (s.width + sw - 1) / sw, down = (s.height + sh - 1) / sh;
  std::vector<int> blobs;
  std::vector<std::uint32_t> counts;
  for (std::uint32_t ty = 0; ty < down; ++ty)
    for (std::uint32_t tx = 0; tx < across; ++tx) {
      // The last strip holds just the rows that remain, 2 of 50 with strips of 16. Tiles keep
      // their full height.
      const std::uint32_t rows = s.tile ? sh : std::min(sh, s.height - ty * sh);
      // Starts at zero, which becomes the padding of tiles that reach past the picture.
      std::vector<std::uint16_t> seg(std::size_t{sw} * rows * s.spp, 0);
      for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < sw; ++x) {
          const std::uint32_t gx = tx * sw + x, gy = ty * sh + y;
          if (gx >= s.width || gy >= s.height) continue;
          for (std::uint32_t k = 0; k < s.spp; ++k)
            seg[(std::size_t{y} * sw + x) * s.spp + k] = samples[(std::size_t{gy} * s.width + gx) * s.spp + k];
        }
      Bytes data;
      if (s.compression == 7) {
        // Two components of half the width, as Adobe writes CFA tiles, or one.
        const bool two = s.spp == 1 && sw % 2 == 0 && s.jpeg_components == 2;
        data = ljpeg(seg, two ? sw / 2 : sw, rows, two ? 2 : s.spp, s.bits);
      } else if (s.compression == 8) {
        data = deflate(le_or_be_samples(t, seg));
      } else {
        data = le_or_be_samples(t, seg);
      }
      counts.push_back(static_cast<std::uint32_t>(data.size()));
      blobs.push_back(t.blob(std::move(data)));
    }
  // Runs after the default tags, so it can replace or remove them, and before the segment tags,
  // which are written last and win over its own.
  if (s.extra) s.extra(t, ifd0, raw);
  if (s.tile) {
    t.longs(raw, 322, {sw}).longs(raw, 323, {sh});
    t.blob_offsets(raw, 324, blobs).longs(raw, 325, counts);
  } else {
    t.longs(raw, 278, {sh}).blob_offsets(raw, 273, blobs).longs(raw, 279, counts);
  }
  return t.build();
}

}  // namespace ostrel::raw::fixture

namespace ostrel::raw::fixture {
namespace {

Bytes ordered_bytes(const Tiff& t, std::span<const std::uint16_t> values) {
  Bytes b;
  for (std::uint16_t v : values) {
    const Bytes e = t.u16(v);
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

// Appends in big-endian order whatever the builder's order, for the parts of Nikon and Fujifilm
// data that are big-endian by format.
void put_be16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that must already exist; used for header fields that become known late.
void set_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// Packs bits from the most significant end like BitWriter, but adds no byte after 0xFF and pads
// the last byte with zeros.
struct MsbBits {
  Bytes out;
  std::uint64_t acc = 0;
  int n = 0;
  void put(std::uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++n == 8) out.push_back(static_cast<std::uint8_t>(acc)), acc = 0, n = 0;
    }
  }
  void flush() {
    while (n) put(0, 1);
  }
};

// Nikon's Huffman tables (counts by length, symbols), as the decoder knows them.
struct NikonTable {
  // Entry i counts the codes of length i + 1; `symbols` lists what they stand for, shortest code
  // first.
  std::vector<int> counts;
  std::vector<int> symbols;
};
const NikonTable NIKON[4] = {
    {{0, 1, 4, 2, 3, 1, 2}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}},
    {{0, 1, 4, 2, 2, 3, 1, 2}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}},
    {{0, 1, 5, 1, 1, 1, 1, 1, 1}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 255, 10}},
    {{0, 1, 4, 3, 1, 1, 1, 1, 1}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12}},
};

Bytes nikon_huffman(std::span<const std::uint16_t> samples, std::uint32_t w, std::uint32_t h, std::uint32_t bits, bool curve,
                    std::uint16_t start) {
  // The tables are ordered plain 12 bit, plain 14 bit, curve 12 bit, curve 14 bit.
  const NikonTable& table = NIKON[(curve ? 2 : 0) + (bits == 14 ? 1 : 0)];
  std::uint32_t code_of[17] = {}, len_of[17] = {};
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (std::size_t len = 1; len <= table.counts.size(); ++len) {
    // Codes are handed out in canonical order. In the first table symbol 5 gets 00 and symbol 4
    // gets 010. The entry 255 is no symbol, but it still uses up its code, so those after it keep
    // their places.
    for (int i = 0; i < table.counts[len - 1]; ++i, ++code, ++k)
      if (table.symbols[k] != 255) code_of[table.symbols[k]] = code, len_of[table.symbols[k]] = static_cast<std::uint32_t>(len);
    code <<= 1;
  }
  MsbBits out;
  // The first two columns are predicted from two rows above, which has the same CFA colour, so
  // there is one value for each row parity and column. All four begin at `start`, the value the
  // maker note also records.
  std::int32_t vpred[2][2] = {{start, start}, {start, start}};
  for (std::uint32_t r = 0; r < h; ++r) {
    std::int32_t hpred[2] = {0, 0};
    for (std::uint32_t c = 0; c < w; ++c) {
      const std::int32_t v = samples[std::size_t{r} * w + c];
      std::int32_t diff;
      if (c < 2) {
        diff = v - vpred[r & 1][c];
        vpred[r & 1][c] = v;
        hpred[c] = v;
      } else {
        // Later columns are predicted from two to the left, again the same colour. `hpred` has
        // always been set by then, by columns 0 and 1 of this row.
        diff = v - hpred[c & 1];
        hpred[c & 1] = v;
      }
      int s = 0;
      for (int a = diff < 0 ? -diff : diff; a; a >>= 1) ++s;
      out.put(code_of[s], static_cast<int>(len_of[s]));
      // As in lossless JPEG, a negative difference is sent as diff + 2^s - 1, so its leading bit
      // is 0.
      if (s > 0) out.put(static_cast<std::uint32_t>(diff < 0 ? diff + (1 << s) - 1 : diff), s);
    }
  }
  out.flush();
  return out.out;
}

// Expands an 11-bit value by line segments whose slope doubles at each knee: 1, 2, 4, 8, 16. For v
// = 1250, x is 10000 and f is 8000 + 2 × 2000 = 12000, which gives 3000. The result is held to 14
// bits. The knees must match the ones arw() writes in tag 28688.
std::uint16_t sony_curve(std::uint32_t v) {
  const std::uint32_t x = 8 * v, c0 = 8000, c1 = 10400, c2 = 12900, c3 = 14100;
  std::uint32_t f = std::min(x, c0);
  if (x > c0) f += 2 * (std::min(x, c1) - c0);
  if (x > c1) f += 4 * (std::min(x, c2) - c1);
  if (x > c2) f += 8 * (std::min(x, c3) - c2);
  if (x > c3) f += 16 * (x - c3);
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(f / 4, 16383));
}

// Eight bytes of a little-endian 128-bit number, bit by bit.
struct Bits128 {
  std::uint8_t b[16] = {};
  // Sets bits but never clears them, so fields must not overlap and must be written once. The
  // lowest bit of `v` goes to bit `at`, and at + n must not exceed 128.
  void put(unsigned at, std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      if ((v >> i) & 1) b[(at + i) / 8] |= static_cast<std::uint8_t>(1 << ((at + i) % 8));
  }
};

}  // namespace

// Returns the file and the exact samples it encodes; all of these layouts are lossless.
RawFile nef(std::uint32_t w, std::uint32_t h, NefLayout layout, bool curve, std::uint32_t black) {
  const std::uint32_t bits = layout == NefLayout::Huffman14 ? 14 : layout == NefLayout::Uncompressed ? 14 : 12;
  const std::uint32_t white = (1u << bits) - 1;
  RawFile f;
  // The curve tables code differences of at most 10 or 12 bits: a picture of a narrower range.
  f.samples = mosaic(w, h, black, curve ? black + 1000 : white - 200, 3);
  // The right edge carries eight filler columns of one dark value, as Nikon bodies write them.
  if (w > 255)
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = w - 8; x < w; ++x) f.samples[std::size_t{y} * w + x] = static_cast<std::uint16_t>(black + 3);
  // The 12-bit packing below fills bytes from the low end and goes with a little-endian file; the
  // other layouts use big-endian.
  const bool le = layout == NefLayout::Packed12;
  Tiff t(le);
  const int ifd0 = t.ifd(), raw = t.ifd(), exif = t.ifd();
  t.chain(ifd0);
  t.longs(ifd0, 254, {1}).longs(ifd0, 256, {16}).longs(ifd0, 257, {12}).shorts(ifd0, 258, {8, 8, 8});
  t.shorts(ifd0, 259, {1}).shorts(ifd0, 262, {2}).shorts(ifd0, 277, {3}).shorts(ifd0, 274, {1});
  t.blob_offsets(ifd0, 273, {t.blob(Bytes(16 * 12 * 3, 128))}).longs(ifd0, 279, {16 * 12 * 3});
  t.ascii(ifd0, 271, "NIKON CORPORATION").ascii(ifd0, 272, "NIKON D700");
  t.ifd_offsets(ifd0, 330, {raw}).ifd_offsets(ifd0, 34665, {exif});

  // The maker note: "Nikon", version, then a big-endian TIFF of its own.
  Tiff note(false);
  const int n0 = note.ifd();
  note.chain(n0);
  note.bytes(n0, 0x0001, {'0', '2', '1', '0'}, 7);
  note.rationals(n0, 0x000C, {2.0, 1.5, 1.0, 1.0});
  note.shorts(n0, 0x003D, {black, black, black, black});
  const std::uint32_t nef_compression = layout == NefLayout::Packed12 ? 6 : layout == NefLayout::Uncompressed ? 1 : 3;
  note.shorts(n0, 0x0093, {nef_compression});
  // The first difference in each of the first two columns is taken from this value. With a curve
  // it lies inside the narrow range of the picture, which keeps the differences short enough for
  // those tables; otherwise it is mid-range, 2048 for 12 bits.
  const std::uint16_t start = static_cast<std::uint16_t>(curve ? black + 300 : 1u << (bits - 1));
  if (layout == NefLayout::Huffman12 || layout == NefLayout::Huffman14) {
    Bytes lin{static_cast<std::uint8_t>(curve ? 0x44 : 0x46), static_cast<std::uint8_t>(curve ? 0x20 : 0x30)};
    // Four copies, one for each row parity and column; they must equal the start passed to
    // nikon_huffman().
    for (int i = 0; i < 4; ++i) put_be16(lin, start);
    if (curve) {
      put_be16(lin, 257);
      // The curve points lie on a straight line: point i is i × 2^bits / 256, so for 12 bits they
      // run 0, 16, 32 up to 4096.
      for (std::uint32_t i = 0; i < 257; ++i) put_be16(lin, static_cast<std::uint16_t>(i * (1u << bits) / 256));
    }
    // The curve form takes 2 + 8 + 2 + 514 = 526 bytes, and both forms are padded with zeros to
    // 570.
    lin.resize(std::max<std::size_t>(lin.size(), 570), 0);
    note.bytes(n0, 0x0096, lin, 7);
  }
  Bytes maker{'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
  // The note is built as a complete TIFF, so its offsets count from its own header, which lies 10
  // bytes into the maker note.
  const Bytes inner = note.build();
  maker.insert(maker.end(), inner.begin(), inner.end());
  t.blob_value(exif, 37500, t.blob(maker));
  t.rationals(exif, 33434, {1.0 / 125}).rationals(exif, 33437, {5.6}).shorts(exif, 34855, {200});

  t.longs(raw, 254, {0}).longs(raw, 256, {w}).longs(raw, 257, {h}).shorts(raw, 258, {bits});
  t.shorts(raw, 262, {32803}).shorts(raw, 277, {1}).shorts(raw, 33421, {2, 2}).bytes(raw, 33422, {0, 1, 1, 2});
  Bytes data;
  switch (layout) {
    case NefLayout::Uncompressed:
      t.shorts(raw, 259, {1});
      data = ordered_bytes(t, f.samples);
      break;
    case NefLayout::Packed12: {
      // Compression 34713 is shared with the Huffman layouts; tag 0x0093 in the maker note, 6 here
      // and 3 there, tells them apart.
      t.shorts(raw, 259, {34713});
      for (std::uint32_t y = 0; y < h; ++y) {
        // Packs two samples into three bytes, low bits first: 0xABC and 0x123 become BC 3A 12. The
        // accumulator restarts on every row, so each row begins on a whole byte, and an odd width
        // leaves four zero bits.
        std::uint64_t acc = 0;
        unsigned have = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
          acc |= std::uint64_t{f.samples[std::size_t{y} * w + x]} << have;
          have += 12;
          while (have >= 8) data.push_back(static_cast<std::uint8_t>(acc)), acc >>= 8, have -= 8;
        }
        if (have) data.push_back(static_cast<std::uint8_t>(acc));
      }
      break;
    }
    default:
      t.shorts(raw, 259, {34713});
      data = nikon_huffman(f.samples, w, h, bits, curve, start);
      break;
  }
  // The size is taken before the data is moved into its blob.
  const auto size = static_cast<std::uint32_t>(data.size());
  t.longs(raw, 278, {h}).blob_offsets(raw, 273, {t.blob(std::move(data))}).longs(raw, 279, {size});
  f.bytes = t.build();
  return f;
}

// This coding loses precision, so the expected samples are worked out beside the encoder: each is
// the value a decoder can rebuild, passed through the tone curve. `w` must be a multiple of 32.
RawFile arw(std::uint32_t w, std::uint32_t h) {
  RawFile f;
  const auto base = mosaic(w, h, 0, 2047, 5);
  f.samples.resize(std::size_t{w} * h);
  // One byte per sample on average: each block codes 16 samples in 16 bytes.
  Bytes data(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t p = 0; p < w / 32; ++p)
      for (int half = 0; half < 2; ++half) {
        std::uint32_t v[16];
        // Each run of 32 columns makes two blocks, even columns and odd columns, so a block holds
        // one CFA colour.
        for (int i = 0; i < 16; ++i) v[i] = base[std::size_t{y} * w + 32 * p + 2 * i + half];
        int imax = 0, imin = 0;
        for (int i = 1; i < 16; ++i) {
          if (v[i] > v[imax]) imax = i;
          if (v[i] < v[imin]) imin = i;
        }
        // In a flat block both searches stop at index 0. The format needs two different positions,
        // because the layout has room for 14 deltas: 11 + 11 + 4 + 4 + 14 × 7 = 128 bits.
        if (imin == imax) imin = (imax + 1) % 16;
        const std::uint32_t mx = v[imax], mn = v[imin];
        // The smallest shift that brings the range under 128 steps: a range of 300 gives 2, as 300
        // is not below 256 but is below 512. The block has no field for it, so a decoder must
        // derive it from the maximum and minimum in the same way.
        unsigned sh = 0;
        while (mx - mn >= (128u << sh)) ++sh;
        Bits128 b;
        b.put(0, mx, 11), b.put(11, mn, 11), b.put(22, static_cast<std::uint32_t>(imax), 4), b.put(26, static_cast<std::uint32_t>(imin), 4);
        unsigned at = 30;
        for (int i = 0; i < 16; ++i) {
          std::uint32_t out;
          if (i == imax) {
            out = mx;
          } else if (i == imin) {
            out = mn;
          } else {
            // With a minimum of 100 and a shift of 2, a value of 150 is coded as 12 and comes back
            // as 148. Both caps keep the numbers within 7 and 11 bits.
            const std::uint32_t q = std::min<std::uint32_t>((v[i] - mn) >> sh, 127);
            b.put(at, q, 7);
            at += 7;
            out = std::min<std::uint32_t>(mn + (q << sh), 2047);
          }
          f.samples[std::size_t{y} * w + 32 * p + 2 * i + half] = sony_curve(out);
        }
        std::copy(std::begin(b.b), std::end(b.b), data.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w + 32 * p + 16 * half));
      }
  Tiff t;
  const int ifd0 = t.ifd(), raw = t.ifd();
  t.chain(ifd0);
  t.longs(ifd0, 254, {1}).longs(ifd0, 256, {16}).longs(ifd0, 257, {12}).shorts(ifd0, 259, {1});
  t.ascii(ifd0, 271, "SONY").ascii(ifd0, 272, "ILCE-7M3").shorts(ifd0, 274, {1});
  t.ifd_offsets(ifd0, 330, {raw});
  t.longs(raw, 254, {0}).longs(raw, 256, {w}).longs(raw, 257, {h}).shorts(raw, 258, {8}).shorts(raw, 259, {32767});
  t.shorts(raw, 262, {32803}).shorts(raw, 277, {1}).shorts(raw, 33421, {2, 2}).bytes(raw, 33422, {0, 1, 1, 2});
  t.shorts(raw, 28672, {2}).shorts(raw, 28688, {8000, 10400, 12900, 14100});
  t.shorts(raw, 29459, {2048, 1024, 1024, 1536});
  t.longs(raw, 278, {h}).blob_offsets(raw, 273, {t.blob(data)}).longs(raw, 279, {w * h});
  f.bytes = t.build();
  return f;
}

// `w` must be a multiple of 10, since samples are packed ten at a time into 16 bytes.
RawFile rw2(std::uint32_t w, std::uint32_t h, std::uint32_t black) {
  RawFile f;
  f.samples = mosaic(w, h, black, 4000, 7);
  const std::uint64_t row_size = w / 10 * 16;
  // Rounded up to whole blocks of 16384 bytes, because the shuffle below works on complete blocks.
  const std::uint64_t logical = (row_size * h + 16383) / 16384 * 16384;
  Bytes plain(logical, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t b = 0; b < w / 10; ++b) {
      Bits128 bits;
      // Ten samples of 12 bits take 120 of the 128 bits; the top byte stays zero.
      for (unsigned j = 0; j < 10; ++j) bits.put(12 * j, f.samples[std::size_t{y} * w + 10 * b + j], 12);
      std::copy(std::begin(bits.b), std::end(bits.b), plain.begin() + static_cast<std::ptrdiff_t>(y * row_size + 16 * b));
    }
  Bytes stored(logical);
  // Each block is stored rotated: its byte 0 goes to position 8184, and from byte 8200 on the data
  // wraps round to position 0. A decoder has to undo this before unpacking.
  for (std::uint64_t l = 0; l < logical; ++l) stored[(l - l % 16384) + (l + 8184) % 16384] = plain[l];
  Tiff t;
  t.magic('I', 'I', 'U', 0);
  const int ifd0 = t.ifd();
  t.chain(ifd0);
  t.bytes(ifd0, 1, {'0', '3', '1', '0'}, 7).shorts(ifd0, 2, {w}).shorts(ifd0, 3, {h});
  // Borders of the usable area as top, left, bottom, right, with 2 rows and 4 columns left out on
  // each side.
  t.shorts(ifd0, 4, {2}).shorts(ifd0, 5, {4}).shorts(ifd0, 6, {h - 2}).shorts(ifd0, 7, {w - 4});
  t.shorts(ifd0, 9, {1}).shorts(ifd0, 10, {12});
  t.shorts(ifd0, 28, {black}).shorts(ifd0, 29, {black}).shorts(ifd0, 30, {black});
  t.shorts(ifd0, 36, {500}).shorts(ifd0, 37, {256}).shorts(ifd0, 38, {400});
  t.shorts(ifd0, 45, {5});
  t.ascii(ifd0, 271, "Panasonic").ascii(ifd0, 272, "DC-G9").shorts(ifd0, 274, {1});
  t.blob_offsets(ifd0, 280, {t.blob(stored)});
  // The 0 is a blob handle, not an offset: it names the first blob, just added for tag 280, so
  // both tags point to the same data.
  t.blob_offsets(ifd0, 273, {0}).longs(ifd0, 279, {static_cast<std::uint32_t>(logical)});
  f.bytes = t.build();
  return f;
}

RawFile raf(std::uint32_t w, std::uint32_t h, bool packed12, std::uint32_t black) {
  RawFile f;
  const std::uint32_t bits = packed12 ? 12 : 14;
  f.samples = mosaic(w, h, black, (1u << bits) - 100, 9);
  // The CFA region: a TIFF whose IFD0 points at the Fuji raw directory; its byte order is the
  // samples' too.
  Tiff region(true);
  const int ifd0 = region.ifd(), fuji = region.ifd();
  region.chain(ifd0);
  region.ifd_offsets(ifd0, 0xF000, {fuji}, 13);
  Bytes data;
  if (packed12) {
    // The accumulator runs on through the whole picture, so rows are not aligned to bytes, unlike
    // the packed layout of nef().
    std::uint64_t acc = 0;
    unsigned have = 0;
    for (std::uint16_t v : f.samples) {
      acc |= std::uint64_t{v} << have;
      have += 12;
      while (have >= 8) data.push_back(static_cast<std::uint8_t>(acc)), acc >>= 8, have -= 8;
    }
    if (have) data.push_back(static_cast<std::uint8_t>(acc));
  } else {
    data = ordered_bytes(region, f.samples);
  }
  const auto count = static_cast<std::uint32_t>(data.size());
  region.longs(fuji, 0xF001, {w}).longs(fuji, 0xF002, {h}).longs(fuji, 0xF003, {bits});
  region.blob_offsets(fuji, 0xF007, {region.blob(std::move(data))}).longs(fuji, 0xF008, {count});
  region.longs(fuji, 0xF00A, {black, black, black, black}).longs(fuji, 0xF00E, {302, 604, 453});
  // The region is a complete TIFF, so its offsets count from its own first byte, wherever it is
  // placed in the file.
  const Bytes cfa = region.build();

  // The preview's EXIF: make, model and orientation.
  Tiff exif;
  const int e0 = exif.ifd();
  exif.chain(e0);
  exif.ascii(e0, 271, "FUJIFILM").ascii(e0, 272, "X-T3").shorts(e0, 274, {1});
  // An EXIF segment opens with these six bytes, and offsets in the TIFF after them count from
  // behind this prefix.
  Bytes app1{'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff_bytes = exif.build();
  app1.insert(app1.end(), tiff_bytes.begin(), tiff_bytes.end());
  const Bytes jpeg = baseline_jpeg(160, 120, 3, app1);

  Bytes records;
  // The number of records, which must equal the number of record() calls below.
  put_be32(records, 5);
  auto record = [&](std::uint16_t tag, Bytes d) {
    put_be16(records, tag);
    put_be16(records, static_cast<std::uint16_t>(d.size()));
    records.insert(records.end(), d.begin(), d.end());
  };
  Bytes size_rec, crop_origin, crop_size;
  // Each of these pairs is stored vertical first: height before width, row before column. The crop
  // leaves 2 rows and 4 columns off every side.
  put_be16(size_rec, static_cast<std::uint16_t>(h)), put_be16(size_rec, static_cast<std::uint16_t>(w));
  put_be16(crop_origin, 2), put_be16(crop_origin, 4);
  put_be16(crop_size, static_cast<std::uint16_t>(h - 4)), put_be16(crop_size, static_cast<std::uint16_t>(w - 8));
  record(0x0100, size_rec);
  record(0x0110, crop_origin);
  record(0x0111, crop_size);
  record(0x0130, {2, 1, 1, 0});  // read backwards: red, green, green, blue
  record(0x9650, {0xFF, 0xFE, 0x00, 0x03});  // -2/3 EV under, a bias of 2/3

  // The fixed header starts as zeros. Its offset fields are filled at the end, once the parts
  // behind it have been placed.
  Bytes b(160, 0);
  const std::string magic = "FUJIFILMCCD-RAW 0201FF383501";
  std::copy(magic.begin(), magic.end(), b.begin());
  const std::string model = "X-T3";
  // The magic text is 28 characters long, so the model name starts right behind it.
  std::copy(model.begin(), model.end(), b.begin() + 28);
  const std::size_t jpeg_at = b.size();
  b.insert(b.end(), jpeg.begin(), jpeg.end());
  const std::size_t records_at = b.size();
  b.insert(b.end(), records.begin(), records.end());
  while (b.size() % 16) b.push_back(0);
  const std::size_t cfa_at = b.size();
  b.insert(b.end(), cfa.begin(), cfa.end());
  // Offset and length of the JPEG, the records and the CFA region, each in big-endian order
  // although the region inside is little-endian.
  set_be32(b, 84, static_cast<std::uint32_t>(jpeg_at));
  set_be32(b, 88, static_cast<std::uint32_t>(jpeg.size()));
  set_be32(b, 92, static_cast<std::uint32_t>(records_at));
  set_be32(b, 96, static_cast<std::uint32_t>(records.size()));
  set_be32(b, 100, static_cast<std::uint32_t>(cfa_at));
  set_be32(b, 104, static_cast<std::uint32_t>(cfa.size()));
  f.bytes = std::move(b);
  return f;
}

RawFile orf(std::uint32_t w, std::uint32_t h, std::uint32_t black) {
  RawFile f;
  f.samples = mosaic(w, h, black, 4000, 11);
  Tiff t;
  t.magic('I', 'I', 'R', 'O');
  const int ifd0 = t.ifd(), exif = t.ifd();
  t.chain(ifd0);
  t.longs(ifd0, 256, {w}).longs(ifd0, 257, {h}).shorts(ifd0, 258, {16}).shorts(ifd0, 259, {1});
  t.shorts(ifd0, 262, {32803}).shorts(ifd0, 277, {1}).shorts(ifd0, 33421, {2, 2}).bytes(ifd0, 33422, {1, 0, 2, 1});
  t.ascii(ifd0, 271, "OLYMPUS CORPORATION").ascii(ifd0, 272, "E-M5").shorts(ifd0, 274, {1});
  t.ifd_offsets(ifd0, 34665, {exif});
  // A self-contained maker note: its offsets count from its own first byte.
  Tiff note;
  // This header takes 12 bytes, and the note's first directory follows at byte 12. As it starts
  // with 'O', build() writes no directory offset into it.
  note.header({'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0});
  const int n0 = note.ifd(), ip = note.ifd();
  note.chain(n0);
  note.ifd_offsets(n0, 0x2040, {ip}, 13);
  note.shorts(ip, 0x0600, {black, black, black, black}).shorts(ip, 0x0611, {12});
  note.shorts(ip, 0x0100, {512, 384}).shorts(ip, 0x011F, {256});
  // Starts at 2, 2 and is 4 smaller than the image each way, so a margin of 2 remains on every
  // side.
  note.shorts(ip, 0x0612, {2}).shorts(ip, 0x0613, {2}).shorts(ip, 0x0614, {w - 4}).shorts(ip, 0x0615, {h - 4});
  // The finished note goes in as one blob, so its inner offsets stay relative to the note and need
  // no change when the outer file is laid out.
  t.blob_value(exif, 37500, t.blob(note.build()));
  const Bytes data = ordered_bytes(t, f.samples);
  t.longs(ifd0, 278, {h}).blob_offsets(ifd0, 273, {t.blob(data)}).longs(ifd0, 279, {static_cast<std::uint32_t>(data.size())});
  f.bytes = t.build();
  return f;
}

RawFile cr2(const Cr2Spec& s) {
  RawFile f;
  f.samples = mosaic(s.width, s.height, s.black, 15000, 13);
  // The masked columns hold the black level with a little noise.
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.left_border; ++x)
      f.samples[std::size_t{y} * s.width + x] = static_cast<std::uint16_t>(s.black + ((x * 7 + y * 3) % 5) - 2);
  // The stream: each slice's rows, top to bottom, one slice after another.
  std::vector<std::uint32_t> widths(s.slices, s.slice_width);
  // The last slice takes the columns that remain: width 100 with two slices of 40 gives 40, 40,
  // 20. The equal slices must leave at least one column over.
  widths.push_back(s.width - s.slices * s.slice_width);
  std::vector<std::uint16_t> stream;
  std::uint32_t x0 = 0;
  for (std::uint32_t sw : widths) {
    for (std::uint32_t y = 0; y < s.height; ++y)
      for (std::uint32_t x = 0; x < sw; ++x) stream.push_back(f.samples[std::size_t{y} * s.width + x0 + x]);
    // Moves on to the left edge of the next slice in the picture.
    x0 += sw;
  }
  // The sliced stream is coded as if it were a picture of two components and half the width. Rows
  // of the JPEG therefore differ from rows of the sensor, and a decoder must reorder the samples
  // by slice. The width must be even.
  const Bytes jpeg = ljpeg(stream, s.width / 2, s.height, 2, 14);
  Tiff t;
  const int ifd0 = t.ifd(), exif = t.ifd(), note = t.ifd(), raw = t.ifd();
  // The CR2 mark follows the usual 8-byte header, and its last four bytes are replaced by the
  // offset of the raw directory.
  t.header_extra({'C', 'R', 2, 0, 0, 0, 0, 0}, raw);
  t.chain(ifd0).chain(raw);
  // IFD0 holds the camera's JPEG rendering, as in every CR2.
  const Bytes preview = baseline_jpeg(160, 120, 3);
  t.longs(ifd0, 256, {160}).longs(ifd0, 257, {120}).shorts(ifd0, 259, {6});
  // The second call replaces the entry the first one made for tag 273, so the preview's offset is
  // what gets written.
  t.longs(ifd0, 273, {0}).blob_offsets(ifd0, 273, {t.blob(preview)}).longs(ifd0, 279, {static_cast<std::uint32_t>(preview.size())});
  t.ascii(ifd0, 271, "Canon").ascii(ifd0, 272, "Canon EOS 5D Mark III").shorts(ifd0, 274, {1});
  t.ifd_offsets(ifd0, 34665, {exif});
  t.ifd_value(exif, 37500, note);
  t.longs(note, 0x0010, {0x80000285});
  std::vector<std::uint32_t> info(17, 0);
  // The first value is the size of the record in bytes, 17 shorts of 2. The right and bottom
  // borders are the last usable column and row, hence the - 1.
  info[0] = 34, info[1] = s.width, info[2] = s.height;
  info[5] = s.left_border, info[6] = 0, info[7] = s.width - 1, info[8] = s.height - 1;
  t.shorts(note, 0x00E0, info);
  std::vector<std::uint32_t> colour(80, 0);
  colour[63] = 2100, colour[64] = 1024, colour[65] = 1024, colour[66] = 1600;
  t.shorts(note, 0x4001, colour);
  t.shorts(raw, 259, {6}).blob_offsets(raw, 273, {t.blob(jpeg)}).longs(raw, 279, {static_cast<std::uint32_t>(jpeg.size())});
  // The number of equal slices, their width and the width of the last one, the same numbers that
  // cut the stream above.
  t.shorts(raw, 50752, {s.slices, s.slice_width, widths.back()});
  f.bytes = t.build();
  return f;
}

}  // namespace ostrel::raw::fixture

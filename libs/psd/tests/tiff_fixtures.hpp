#pragma once
// Test helpers for Photoshop data in TIFF files: the payload of one tag of a TIFF's first image
// directory, and a builder that writes the same fields in the big-endian and the byte-swapped
// little-endian layouts at once.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/psd/io.hpp"

namespace ostrel::psd::testing {

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of `tag` in the first directory of a classic little- or big-endian TIFF.
inline std::optional<Bytes> tiff_tag(const Bytes& f, std::uint16_t tag) {
  if (f.size() < 8) return std::nullopt;
  const bool le = f[0] == 'I';
  auto num = [&](std::size_t at, unsigned w) -> std::uint64_t {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < w; ++i) v |= std::uint64_t{f.at(at + (le ? i : w - 1 - i))} << (8 * i);
    return v;
  };
  const std::size_t ifd = num(4, 4);
  const std::size_t n = num(ifd, 2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (num(e, 2) != tag) continue;
    const std::size_t count = num(e + 4, 4);
    const std::size_t at = count <= 4 ? e + 8 : num(e + 8, 4);
    if (at + count > f.size()) return std::nullopt;
    return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + count));
  }
  return std::nullopt;
}

// The same fields in both layouts: numbers in their byte order, codes reversed in the swapped one.
struct Twin {
  Bytes be;
  Bytes le;

  Twin& num(std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) be.push_back(static_cast<std::uint8_t>(v >> (8 * (width - 1 - i))));
    for (unsigned i = 0; i < width; ++i) le.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Twin& u8(std::uint8_t v) { return raw(Bytes{v}); }
  Twin& u16(std::uint64_t v) { return num(v, 2); }
  Twin& u32(std::uint64_t v) { return num(v, 4); }
  Twin& u64(std::uint64_t v) { return num(v, 8); }
  Twin& key(std::string_view k) {
    be.insert(be.end(), k.begin(), k.end());
    le.insert(le.end(), k.rbegin(), k.rend());
    return *this;
  }
  Twin& raw(const Bytes& b) {
    be.insert(be.end(), b.begin(), b.end());
    le.insert(le.end(), b.begin(), b.end());
    return *this;
  }
  Twin& zeros(std::size_t n) { return raw(Bytes(n, 0)); }
  Twin& add(const Twin& t) {
    be.insert(be.end(), t.be.begin(), t.be.end());
    le.insert(le.end(), t.le.begin(), t.le.end());
    return *this;
  }
  // A region behind a length field of `width` bytes that does not count itself.
  Twin& sized(const Twin& body, unsigned width = 4) { return num(body.be.size(), width).add(body); }
  Twin& ustr(std::u16string_view s) {
    u32(s.size());
    for (char16_t c : s) u16(c);
    return *this;
  }
  Twin& block(std::string_view k, const Twin& body, unsigned width = 4, std::string_view sig = "8BIM") {
    return key(sig).key(k).sized(body, width);
  }
};

}  // namespace ostrel::psd::testing

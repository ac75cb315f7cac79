#pragma once
// Hand-made ICC data for the tests: big-endian writers and a profile assembler that lays out a
// header, a tag table and tag data exactly as given, overlaps and all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cms::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

inline void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void set_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

inline std::uint32_t get_be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

inline void put_sig(Bytes& b, std::string_view sig) { b.insert(b.end(), sig.begin(), sig.end()); }

inline void put_s15(Bytes& b, double v) { put32(b, static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0))); }

inline std::uint32_t sig_of(std::string_view s) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

// An element: its type signature, four zero bytes, then `body`.
inline Bytes element(std::string_view type, const Bytes& body = {}) {
  Bytes b;
  put_sig(b, type);
  put32(b, 0);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes xyz(double x, double y, double z) {
  Bytes body;
  put_s15(body, x);
  put_s15(body, y);
  put_s15(body, z);
  return element("XYZ ", body);
}

inline Bytes curv(const std::vector<std::uint16_t>& entries) {
  Bytes body;
  put32(body, static_cast<std::uint32_t>(entries.size()));
  for (auto e : entries) put16(body, e);
  return element("curv", body);
}

inline Bytes para(std::uint16_t type, const std::vector<double>& params) {
  Bytes body;
  put16(body, type);
  put16(body, 0);
  for (double p : params) put_s15(body, p);
  return element("para", body);
}

struct Tag {
  std::string sig;
  Bytes data;
};

// A profile whose tags are laid out one after another (each at a multiple of 4); the header says
// `cls`, `space` and `pcs`.
struct Assembler {
  std::string cls = "mntr";
  std::string space = "RGB ";
  std::string pcs = "XYZ ";
  std::uint32_t intent = 0;
  std::uint8_t major = 4;
  std::vector<Tag> tags;

  Bytes build() const {
    Bytes out(128, 0);
    const auto set_sig = [&](std::size_t at, std::string_view s) { std::copy(s.begin(), s.end(), out.begin() + at); };
    out[8] = major;
    set_sig(12, cls);
    set_sig(16, space);
    set_sig(20, pcs);
    set_sig(36, "acsp");
    set_be32(out, 64, intent);
    put32(out, static_cast<std::uint32_t>(tags.size()));
    std::size_t at = 132 + 12 * tags.size();
    Bytes data;
    for (const Tag& t : tags) {
      put_sig(out, t.sig);
      put32(out, static_cast<std::uint32_t>(at + data.size()));
      put32(out, static_cast<std::uint32_t>(t.data.size()));
      data.insert(data.end(), t.data.begin(), t.data.end());
      while (data.size() % 4) data.push_back(0);
    }
    out.insert(out.end(), data.begin(), data.end());
    set_be32(out, 0, static_cast<std::uint32_t>(out.size()));
    return out;
  }
};

// Overwrites a tag-table entry's offset and size (entry `index`, counted from 0).
inline void point_tag(Bytes& profile, std::size_t index, std::uint32_t offset, std::uint32_t size) {
  const std::size_t at = 132 + 12 * index + 4;
  set_be32(profile, at, offset);
  set_be32(profile, at + 4, size);
}

}  // namespace ostrel::cms::testing

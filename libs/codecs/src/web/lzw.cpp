// The GIF variant of LZW: variable-width codes up to 12 bits, least significant bit first, a clear
// code whenever the table is full.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "ostrel/codecs/web.hpp"

namespace ostrel::codecs::web {
namespace {

// (prefix code × 256 + byte) → code, open addressing over 8192 slots: one 4096-code table never
// fills it past half. Emptied by bumping the generation, not by clearing.
class Dictionary {
 public:
  Dictionary() { slots_.fill({}); }
  void clear() noexcept {
    ++generation_;
    size_ = 0;
  }
  bool empty() const noexcept { return size_ == 0; }
  std::int32_t find(std::uint32_t key) const noexcept {
    for (std::uint32_t i = hash(key);; i = (i + 1) & (N - 1)) {
      const Slot& s = slots_[i];
      if (s.generation != generation_) return -1;
      if (s.key == key) return s.code;
    }
  }
  void insert(std::uint32_t key, std::uint16_t code) noexcept {
    std::uint32_t i = hash(key);
    while (slots_[i].generation == generation_) i = (i + 1) & (N - 1);
    slots_[i] = {key, code, generation_};
    ++size_;
  }

 private:
  static constexpr std::uint32_t N = 8192;
  struct Slot {
    std::uint32_t key = 0;
    std::uint16_t code = 0;
    std::uint32_t generation = 0;
  };
  static std::uint32_t hash(std::uint32_t key) noexcept { return (key * 2654435761u) >> 19; }
  std::array<Slot, N> slots_;
  std::uint32_t generation_ = 1;
  std::uint32_t size_ = 0;
};

struct BitWriter {
  std::vector<std::uint8_t>& out;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  void put(std::uint32_t code, unsigned width) {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  void flush() {
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc));
    acc = 0;
    bits = 0;
  }
};

}  // namespace

std::vector<std::uint8_t> lzw_encode(std::span<const std::uint8_t> data, std::uint8_t min_code_size) {
  const unsigned m = std::clamp<unsigned>(min_code_size, 2, 8);
  const std::uint32_t clear = 1u << m, end = clear + 1;
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 2 + 16);
  BitWriter w{out};
  unsigned width = m + 1;
  w.put(clear, width);
  if (data.empty()) {
    w.put(end, width);
    w.flush();
    return out;
  }
  // Made by the first code of each thread that codes one: a table held in the thread's own storage
  // would be zero-filled for every thread the program starts, whether it ever codes a GIF or not.
  static thread_local std::unique_ptr<Dictionary> held;
  if (!held) held = std::make_unique<Dictionary>();
  Dictionary& dict = *held;
  dict.clear();
  std::uint32_t next = clear + 2;
  std::uint32_t prefix = data[0];
  for (std::size_t i = 1; i < data.size(); ++i) {
    const std::uint8_t b = data[i];
    const std::uint32_t key = prefix * 256 + b;
    if (!dict.empty()) {
      if (const std::int32_t code = dict.find(key); code >= 0) {
        prefix = static_cast<std::uint32_t>(code);
        continue;
      }
    }
    w.put(prefix, width);
    const std::uint32_t t = next;
    if (t >= (1u << width) && width < 12) ++width;
    if (t >= 4096) {
      w.put(clear, width);
      dict.clear();
      next = clear + 2;
      width = m + 1;
    } else {
      dict.insert(key, static_cast<std::uint16_t>(t));
      ++next;
    }
    prefix = b;
  }
  w.put(prefix, width);
  w.put(end, next >= (1u << width) && width < 12 ? width + 1 : width);
  w.flush();
  return out;
}

}  // namespace ostrel::codecs::web

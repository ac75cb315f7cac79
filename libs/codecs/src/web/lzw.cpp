// The GIF variant of LZW: variable-width codes up to 12 bits, least significant bit first, a clear
// code whenever the table is full.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "ostrel/codecs/web.hpp"

namespace ostrel::codecs::web {
// Named outside an unnamed namespace only because the coder's state holds one.
namespace lzw {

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

}  // namespace lzw

// The coder's whole state: what one call over all the bytes keeps between two of them.
struct LzwCoder::State {
  State(std::vector<std::uint8_t>& to, unsigned min_code)
      : out(to), clear(1u << min_code), end(clear + 1), next(clear + 2), m(min_code), width(min_code + 1) {}
  std::vector<std::uint8_t>& out;
  lzw::Dictionary dict;
  std::uint32_t clear, end, next;
  unsigned m, width;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  std::uint32_t prefix = 0;
  bool started = false;

  void put(std::uint32_t code, unsigned w) {
    acc |= code << bits;
    bits += w;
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

LzwCoder::LzwCoder(std::uint8_t min_code_size, std::vector<std::uint8_t>& out)
    : state_(std::make_unique<State>(out, std::clamp<unsigned>(min_code_size, 2, 8))) {
  state_->put(state_->clear, state_->width);
}

LzwCoder::~LzwCoder() = default;

void LzwCoder::put(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  State& st = *state_;
  lzw::Dictionary& dict = st.dict;
  std::size_t i = 0;
  if (!st.started) {
    dict.clear();
    st.prefix = data[0];
    st.started = true;
    i = 1;
  }
  std::uint32_t prefix = st.prefix, next = st.next;
  unsigned width = st.width;
  const std::uint32_t clear = st.clear, m = st.m;
  for (; i < data.size(); ++i) {
    const std::uint8_t b = data[i];
    const std::uint32_t key = prefix * 256 + b;
    if (!dict.empty()) {
      if (const std::int32_t code = dict.find(key); code >= 0) {
        prefix = static_cast<std::uint32_t>(code);
        continue;
      }
    }
    st.put(prefix, width);
    const std::uint32_t t = next;
    if (t >= (1u << width) && width < 12) ++width;
    if (t >= 4096) {
      st.put(clear, width);
      dict.clear();
      next = clear + 2;
      width = m + 1;
    } else {
      dict.insert(key, static_cast<std::uint16_t>(t));
      ++next;
    }
    prefix = b;
  }
  st.prefix = prefix, st.next = next, st.width = width;
}

void LzwCoder::finish() {
  State& st = *state_;
  if (st.started) {
    st.put(st.prefix, st.width);
    st.put(st.end, st.next >= (1u << st.width) && st.width < 12 ? st.width + 1 : st.width);
  } else {
    st.put(st.end, st.width);
  }
  st.flush();
}

std::vector<std::uint8_t> lzw_encode(std::span<const std::uint8_t> data, std::uint8_t min_code_size) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 2 + 16);
  LzwCoder coder(min_code_size, out);
  coder.put(data);
  coder.finish();
  return out;
}

}  // namespace ostrel::codecs::web

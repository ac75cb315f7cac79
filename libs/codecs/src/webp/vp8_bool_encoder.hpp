#pragma once
// The boolean entropy coder of VP8 partitions and the path search through its coding trees.

#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::codecs::vp8 {

// One step of a tree path: the node's array index (or, for the token tree, its probability index)
// and the branch taken.
struct PathStep {
  std::uint8_t index;
  std::uint8_t bit;
};

// A short fixed-capacity path; no tree here is deeper than 11 steps.
struct Path {
  PathStep steps[16];
  std::uint8_t size = 0;
  void push(std::uint8_t index, std::uint8_t bit) { steps[size++] = {index, bit}; }
  void pop() { --size; }
};

class BoolEncoder {
 public:
  BoolEncoder() = default;
  explicit BoolEncoder(std::size_t capacity_hint) { output_.reserve(capacity_hint); }

  // Codes one bit; p is the probability, in 256ths, that the bit is 0.
  void put(std::uint8_t p, bool bit) {
    const std::uint32_t split = 1 + (((range_ - 1) * p) >> 8);
    if (bit) {
      bottom_ += split;
      range_ -= split;
    } else {
      range_ = split;
    }
    // Renormalises by all the doublings the range needs at once (the range is 1..255): each bit
    // that leaves the top of `bottom` carries into the bytes already out, and a byte goes out
    // every eight doublings.
    auto shift = static_cast<std::int32_t>(std::countl_zero(range_)) - 24;
    if (shift <= 0) return;
    range_ <<= shift;
    while (shift >= bit_count_) {
      const std::int32_t s = bit_count_;
      carry_out(bottom_ >> (32 - s));
      bottom_ <<= s;
      output_.push_back(static_cast<std::uint8_t>(bottom_ >> 24));
      bottom_ &= 0xffffff;
      bit_count_ = 8;
      shift -= s;
    }
    if (shift > 0) {
      carry_out(bottom_ >> (32 - shift));
      bottom_ <<= shift;
      bit_count_ -= shift;
    }
  }
  // A literal of `bits` bits, most significant first, each at one bit's cost.
  void put_literal(std::uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) put(128, ((value >> b) & 1) != 0);
  }
  // Codes the path to a mode-tree leaf; the probability of node i is probs[i / 2].
  void put_tree(std::span<const std::int8_t> tree, std::span<const std::uint8_t> probs, std::uint8_t value);

  std::vector<std::uint8_t> finish() &&;
  std::size_t size() const noexcept { return output_.size(); }

  // Depth-first search (0-branch first) for the leaf `value` from node `start`; on success the
  // path holds the steps (node array index, bit), otherwise it is as it was.
  static bool find(std::span<const std::int8_t> tree, std::size_t start, std::uint8_t value, Path& path);

 private:
  void carry();
  // One carry for every set bit of `bits`, the bits that left the top of `bottom`.
  void carry_out(std::uint32_t bits) {
    for (; bits != 0; bits &= bits - 1) carry();
  }

  std::vector<std::uint8_t> output_;
  std::uint32_t range_ = 255;
  std::uint32_t bottom_ = 0;
  std::int32_t bit_count_ = 24;
};

namespace tree_path {
// The path through the coefficient token tree from node `start` (0, or 2 past the end-of-block
// branch) to `token`; each step records the probability index (node / 2).
bool find(std::size_t start, std::uint8_t token, Path& path);
}  // namespace tree_path

}  // namespace ostrel::codecs::vp8

/*
 * Pushes carries back through bytes already emitted, flushes the coder's last bits and turns tree
 * values into coded branches. A value's path is found depth first, then its steps go to put one by
 * one. The token tree has a separate search, whose paths the frame coder keeps and replays.
 */
#include "webp/vp8_bool_encoder.hpp"

#include <algorithm>

#include "webp/vp8_tables.hpp"

namespace ostrel::codecs::vp8 {

// Adds one to the output as a big-endian number: 12 ff ff becomes 13 00 00.
void BoolEncoder::carry() {
  for (auto it = output_.rbegin(); it != output_.rend(); ++it) {
    if (*it != 255) {
      ++*it;
      return;
    }
    *it = 0;
  }
}

std::vector<std::uint8_t> BoolEncoder::finish() && {
  const std::int32_t c = bit_count_;
  std::uint32_t v = bottom_;
  // Bit 32 - c is the one the remaining c shifts would push out of the top, so it is carried
  // first. The shifts below total c: for c = 13, 5 and then 8.
  if ((v & (1u << (32 - c))) != 0) carry();
  v <<= (c & 7);
  for (std::int32_t i = 0; i < (c >> 3); ++i) v <<= 8;
  output_.push_back(static_cast<std::uint8_t>(v >> 24));
  output_.push_back(static_cast<std::uint8_t>(v >> 16));
  output_.push_back(static_cast<std::uint8_t>(v >> 8));
  output_.push_back(static_cast<std::uint8_t>(v));
  return std::move(output_);
}

void BoolEncoder::put_tree(std::span<const std::int8_t> tree, std::span<const std::uint8_t> probs,
                           std::uint8_t value) {
  Path path;
  if (!find(tree, 0, value, path)) return;
  for (std::uint8_t k = 0; k < path.size; ++k) put(probs[path.steps[k].index / 2], path.steps[k].bit != 0);
}

bool BoolEncoder::find(std::span<const std::int8_t> tree, std::size_t start, std::uint8_t value, Path& path) {
  // A positive entry is the next node's index; zero or a negative one is a leaf holding the
  // negated value.
  for (std::uint8_t bit = 0; bit < 2; ++bit) {
    const std::size_t i = start + bit;
    if (i >= tree.size()) break;
    path.push(static_cast<std::uint8_t>(start), bit);
    const int t = tree[i];
    if (t > 0) {
      if (find(tree, static_cast<std::size_t>(t), value, path)) return true;
    } else if (static_cast<std::uint8_t>(-t) == value) {
      return true;
    }
    path.pop();
  }
  return false;
}

namespace tree_path {
namespace {

// Leaves are told by position, not by sign.
constexpr bool is_leaf(std::size_t i) {
  constexpr std::size_t leaves[] = {0, 2, 4, 8, 10, 11, 14, 15, 18, 19, 20, 21};
  return std::find(std::begin(leaves), std::end(leaves), i) != std::end(leaves);
}

bool search(std::size_t node, std::uint8_t token, Path& path) {
  for (std::uint8_t bit = 0; bit < 2; ++bit) {
    const std::size_t i = node + bit;
    if (i >= COEFF_TREE.size()) break;
    // Already halved, unlike the steps of BoolEncoder::find, which put_tree halves itself.
    path.push(static_cast<std::uint8_t>(node / 2), bit);
    if (is_leaf(i)) {
      if (static_cast<std::uint8_t>(-COEFF_TREE[i]) == token) return true;
    } else if (search(static_cast<std::size_t>(COEFF_TREE[i]), token, path)) {
      return true;
    }
    path.pop();
  }
  return false;
}

}  // namespace

bool find(std::size_t start, std::uint8_t token, Path& path) {
  if (start >= COEFF_TREE.size()) return false;
  return search(start, token, path);
}

}  // namespace tree_path
}  // namespace ostrel::codecs::vp8

#pragma once
// A first-in, first-out ring of node indices. Every queue of the solvers holds each node at most
// once at a time, so room for the node count never overflows and nothing grows while solving.

#include <cstdint>
#include <vector>

namespace ostrel::algo::segment::maxflow {

class NodeQueue {
 public:
  explicit NodeQueue(std::size_t nodes) : ring_(nodes + 1) {}
  bool empty() const noexcept { return head_ == tail_; }
  void push_back(std::uint32_t v) noexcept {
    ring_[tail_] = v;
    tail_ = tail_ + 1 == ring_.size() ? 0 : tail_ + 1;
  }
  void push_front(std::uint32_t v) noexcept {
    head_ = head_ == 0 ? ring_.size() - 1 : head_ - 1;
    ring_[head_] = v;
  }
  std::uint32_t pop_front() noexcept {
    const std::uint32_t v = ring_[head_];
    head_ = head_ + 1 == ring_.size() ? 0 : head_ + 1;
    return v;
  }
  void clear() noexcept { head_ = tail_ = 0; }

 private:
  std::vector<std::uint32_t> ring_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

}  // namespace ostrel::algo::segment::maxflow

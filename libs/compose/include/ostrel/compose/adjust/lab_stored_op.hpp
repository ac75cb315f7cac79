#pragma once
// An adjustment as an operation on stored Lab values (L/100, (a+128)/255, (b+128)/255), for the
// stack that composites Lab documents in their own values.

#include <array>
#include <memory>
#include <span>

#include "ostrel/compose/adjust/depth.hpp"

namespace ostrel::doc::adjust {
class Adjustment;
}

namespace ostrel::compose::adjust {

namespace detail {
struct LabOpState;
}

class LabStoredOp {
 public:
  explicit LabStoredOp(std::shared_ptr<const detail::LabOpState> state) : state_(std::move(state)) {}

  // One stored triple in place.
  void operator()(std::array<float, 3>& lab) const;
  // Many triples in place, the operation chosen once for all of them.
  void apply(std::span<std::array<float, 3>> values) const;

 private:
  std::shared_ptr<const detail::LabOpState> state_;
};

// The stored Lab operation of an adjustment, or none when it cannot work on stored Lab values
// (then Lab documents with it are composited through RGB). Brightness/Contrast, Levels and Curves in
// Lab space, Invert, Posterize and Threshold have one.
std::shared_ptr<const LabStoredOp> lab_stored_op(const doc::adjust::Adjustment& adjustment, Depth depth);

}  // namespace ostrel::compose::adjust

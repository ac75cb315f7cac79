/*
 * Applies Invert, Posterize or Threshold in place to one pixel's stored channels; other kinds
 * leave the values as they are.
 */
#include "ostrel/compose/adjust/stored_channels.hpp"

#include "adjust/stored.hpp"

namespace ostrel::compose::adjust {

void stored_channels(const doc::adjust::Adjustment& adjustment, color::ColorMode mode, Depth depth,
                     std::span<float> values) {
  if (adjustment.get_if<doc::adjust::Invert>()) {
    detail::stored_invert(mode, depth, values.data(), values.size());
  } else if (const auto* p = adjustment.get_if<doc::adjust::Posterize>()) {
    detail::stored_posterize(p->levels, mode, depth, values.data(), values.size());
  } else if (const auto* t = adjustment.get_if<doc::adjust::Threshold>()) {
    // Channel order matters here: Lab is decided by index 0 alone, other modes put their result in
    // index 3.
    detail::stored_threshold(t->level, mode, values.data(), values.size());
  }
}

}  // namespace ostrel::compose::adjust

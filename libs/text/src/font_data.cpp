/*
 * Packs four-character tags into integers and back, and builds byte views that either borrow their
 * memory or share its owner; `copy` goes through `take`, and `take` through `shared`.
 */
#include "ostrel/text/font_data.hpp"

namespace ostrel::text {

Tag tag_from_text(std::string_view text) {
  // Short text is padded with spaces, so "cvt" becomes "cvt ", and characters past the fourth are
  // ignored.
  char c[4] = {' ', ' ', ' ', ' '};
  for (std::size_t i = 0; i < 4 && i < text.size(); ++i) c[i] = text[i];
  return make_tag(c[0], c[1], c[2], c[3]);
}

std::string tag_text(Tag tag) {
  return {char(tag >> 24), char((tag >> 16) & 0xFF), char((tag >> 8) & 0xFF), char(tag & 0xFF)};
}

FontData FontData::wrap_static(std::span<const std::uint8_t> bytes) {
  FontData d;
  d.bytes_ = bytes;
  return d;
}

FontData FontData::take(std::vector<std::uint8_t> bytes) {
  return shared(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

FontData FontData::copy(std::span<const std::uint8_t> bytes) {
  return take(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

FontData FontData::shared(std::shared_ptr<const std::vector<std::uint8_t>> owner) {
  FontData d;
  if (!owner) return d;
  // The span is taken before the move, which leaves `owner` null.
  d.bytes_ = std::span<const std::uint8_t>(owner->data(), owner->size());
  d.owner_ = std::move(owner);
  return d;
}

FontData FontData::held(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes) {
  FontData d;
  if (!owner) return d;
  d.bytes_ = bytes;
  d.owner_ = std::move(owner);
  return d;
}

}  // namespace ostrel::text

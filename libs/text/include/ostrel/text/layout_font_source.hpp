#pragma once
// The font collection as the layout sees it: a family name (or a generic name such as
// "sans-serif") and a weight and slant give one face.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/text/font_collection.hpp"
#include "ostrel/text/layout_paragraph.hpp"

namespace ostrel::text {

// A stable 64-bit identity of font bytes for the layout's caches. The bytes are held for the rest
// of the process, so an identity is never handed to other bytes that reuse a freed address.
std::uint64_t font_identity(const FontData& data);

class CollectionFontSource : public LayoutFontSource {
 public:
  explicit CollectionFontSource(const FontCollection& fonts) : fonts_(fonts) {}
  std::optional<LayoutFont> match(std::string_view family, std::uint16_t weight, bool italic) override;

 private:
  const FontCollection& fonts_;
};

}  // namespace ostrel::text

#pragma once
// The manifest judged while it is parsed: the lists that grow with what a file claims (a surface's
// tiles, a layer's Photoshop blocks, the document's channels and layers) are held to what the
// document can have as each element is read, and an element no record can take refuses the file
// there, in the words reading it would give. A manifest of millions of wrong elements is refused at
// the first, before the rest is built.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "ostrel/base/json.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/load_options.hpp"

namespace ostrel::format::store {

// The most Photoshop blocks of a layer, global blocks or image resources (whose ids are 16 bits) a
// manifest holds: no Photoshop file comes near it, and a list past it carries no Photoshop data.
inline constexpr std::uint64_t MAX_PSD_ENTRIES = 65'536;

class ManifestWatch final : public base::json::ParseWatch {
 public:
  explicit ManifestWatch(const LoadOptions& options);

  bool element(const base::json::Keys* record, std::string_view key, std::size_t index,
               const base::json::Value& element) override;

  // Why the parse was stopped; nothing when it was not.
  const std::optional<FormatError>& refusal() const noexcept { return refusal_; }

  // The most tiles one surface holds: every position of the largest canvas the load takes (pixels
  // kept beyond a canvas that a crop made smaller came from one no larger).
  std::uint64_t max_tiles() const noexcept { return max_tiles_; }

 private:
  bool refuse(FormatError error);
  bool tile(std::size_t index, const base::json::Value& element);

  std::uint64_t max_tiles_;
  std::uint32_t max_side_;
  std::optional<FormatError> refusal_;
  // The positions of the surface whose tiles are being read.
  std::unordered_set<std::uint64_t> positions_;
};

}  // namespace ostrel::format::store

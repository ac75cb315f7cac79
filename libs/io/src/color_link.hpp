#pragma once
// Everything the import and export road asks of colour management, in one place: parsing profiles,
// the built-in profiles, "same colours" and linked transforms over float pixels. A build whose
// colour management links nothing answers available() false; the callers then keep colours as
// they are (and CMYK goes through the pixel layer's own formula).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/doc/shared_bytes.hpp"

namespace ostrel::io::color_link {

using ProfilePtr = std::shared_ptr<const cms::Profile>;

enum class Space : std::uint8_t { Rgb, Gray, Cmyk, Lab, Other };
enum class Builtin : std::uint8_t { Srgb, SGray, LinearSrgb, LinearGray, CoatedCmyk };

// Whether profiles can be read and linked in this build.
bool available();

// The profile, or the reader's error text.
std::expected<ProfilePtr, std::string> parse(std::span<const std::uint8_t> bytes);
Space space(const cms::Profile& profile);
// None when this build has no built-in profiles.
std::optional<ProfilePtr> builtin(Builtin id);
// The ICC bytes of a built-in profile, encoded once and shared.
doc::SharedBytes builtin_bytes(Builtin id);
bool same_colors(const cms::Profile& a, const cms::Profile& b);
std::vector<std::uint8_t> bytes_of(const cms::Profile& profile);

// A transform from one profile to another at full precision.
class Link {
 public:
  // `in_stride` and `out_stride` are the values per pixel; with `keep_extras`, the values after the
  // colour channels (alpha) are copied through.
  void convert(const float* in, std::size_t in_stride, float* out, std::size_t out_stride, std::size_t pixels,
               bool keep_extras) const;
  std::size_t in_channels() const noexcept { return in_channels_; }
  std::size_t out_channels() const noexcept { return out_channels_; }

 private:
  friend std::expected<Link, std::string> link(const cms::Profile&, const cms::Profile&, cms::Intent, bool);
  std::shared_ptr<const cms::Transform> transform_;
  std::size_t in_channels_ = 0;
  std::size_t out_channels_ = 0;
};

// The error text of the colour management when the two cannot be linked.
std::expected<Link, std::string> link(const cms::Profile& source, const cms::Profile& destination, cms::Intent intent,
                                      bool black_point);

}  // namespace ostrel::io::color_link

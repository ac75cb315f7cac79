#pragma once
// ICC profiles in memory: read from ICC bytes (versions 2 and 4), built in code by the built-in and
// synthetic profiles, written back by the writer. Immutable once built and shared between threads
// behind shared_ptr<const Profile>; only the content-hash cell fills in, once.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/cms/cms_error.hpp"
#include "ostrel/cms/curve.hpp"
#include "ostrel/cms/lut.hpp"
#include "ostrel/cms/pipeline.hpp"
#include "ostrel/cms/types.hpp"

namespace ostrel::cms {

using IccBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using Xyz = std::array<double, 3>;
using Matrix3 = std::array<double, 9>;

// The PCS white, D50.
inline constexpr Xyz D50 = {0.9642, 1.0, 0.8249};

// A u64 computed at most once; copies carry a value already computed.
class HashCell {
 public:
  HashCell() = default;
  HashCell(const HashCell& other);
  HashCell& operator=(const HashCell& other);
  std::optional<std::uint64_t> get() const noexcept;
  // The value, computed by the first caller while concurrent callers wait.
  template <class F>
  std::uint64_t get_or_compute(F&& compute) const {
    if (auto v = get()) return *v;
    std::lock_guard lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_ = compute();
      ready_.store(true, std::memory_order_release);
    }
    return value_;
  }
  void reset() noexcept { ready_.store(false, std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  mutable std::atomic<bool> ready_{false};
  mutable std::uint64_t value_ = 0;
};

class Profile {
 public:
  ProfileClass profile_class = ProfileClass::Display;
  ColorSpace color_space = ColorSpace::Rgb;
  Pcs pcs = Pcs::Xyz;
  std::array<std::uint8_t, 2> version = {4, 0x30};  // major; minor and revision nibbles
  Intent rendering_intent = Intent::Perceptual;
  Xyz media_white = D50;
  std::optional<Xyz> media_black;
  std::optional<Matrix3> chad;       // rows as stored
  std::optional<Matrix3> colorants;  // rows X, Y, Z; columns red, green, blue
  std::optional<std::array<Curve, 3>> trc;
  std::optional<Curve> gray_trc;
  std::array<std::optional<Lut>, 3> a2b;  // by rendering intent 0..2
  std::array<std::optional<Lut>, 3> b2a;
  std::string description;
  std::string copyright;
  IccBytes bytes;  // the bytes it was read from or encoded as; shared by copies

  Profile() = default;

  // Reads an ICC profile; the input is copied into `bytes`, not retained.
  static std::expected<Profile, CmsError> parse(std::span<const std::uint8_t> bytes);

  // SipHash-1-3 (zero keys) of the byte count and `bytes`, or of the profile's own encoding when
  // it has none: the identity of transform caches and equality shortcuts.
  std::uint64_t content_hash() const;
  // `bytes` when present (shared, not copied), else a fresh encoding.
  IccBytes to_bytes() const;
  // A profile built in code with its own encoding stored as `bytes`.
  static Profile with_encoded_bytes(Profile profile);
  // Forgets `bytes` and the hash, for a copy whose fields are about to change.
  void forget_encoding() noexcept;

  // Stages from device values to the unencoded PCS, and that PCS.
  std::expected<std::pair<std::vector<Stage>, Pcs>, CmsError> device_to_pcs(Intent intent) const;
  // Stages from the unencoded PCS to device values, and the PCS they expect.
  std::expected<std::pair<std::vector<Stage>, Pcs>, CmsError> pcs_to_device(Intent intent) const;
  // An RGB matrix/TRC profile that renders equal R, G and B like this gray profile.
  std::optional<Profile> gray_as_rgb() const;
  // Whether conversions into this profile can be built (perceptual, relative and saturation).
  bool can_be_destination() const;
  // Whether two profiles render the same colours: equal hashes, or the same colour space and
  // every sample of a grid within ΔE 0.5 in Lab.
  static bool same_colors(const Profile& a, const Profile& b);

 private:
  HashCell hash_;
};

// The data of the tag with `signature` in ICC bytes, as stored (its type signature first); none
// when the bytes are no profile, the tag is absent, or it lies past the profile's length.
std::optional<std::span<const std::uint8_t>> raw_tag(std::span<const std::uint8_t> icc,
                                                     std::uint32_t signature);

}  // namespace ostrel::cms

/*
 * Wraps the colour management library for the importers and exporters: profiles are parsed or
 * taken from the built-in set, and a pair of them is turned into a link that converts float
 * pixels. The link records both channel counts when it is made, and conversion relies on them to
 * find the extra channels, such as alpha, behind the colour ones. Library errors come back as
 * message strings.
 */
#include "color_link.hpp"

#include <algorithm>
#include <array>

#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/builtin.hpp"

namespace ostrel::io::color_link {
namespace {

// Rgb, Lab and every other space count as three channels.
std::size_t channels_of(const cms::Profile& p) {
  switch (space(p)) {
    case Space::Gray:
      return 1;
    case Space::Cmyk:
      return 4;
    default:
      return 3;
  }
}

const cms::ProfilePtr& builtin_ptr(Builtin id) {
  switch (id) {
    case Builtin::SGray: return cms::Builtin(cms::Builtin::SGray).profile();
    case Builtin::LinearSrgb: return cms::Builtin(cms::Builtin::LinearSrgb).profile();
    case Builtin::LinearGray: return cms::builtin::linear_gray();
    case Builtin::CoatedCmyk: return cms::Builtin(cms::Builtin::CoatedCmyk).profile();
    // Leaves the switch for the return below, which also serves a value outside the listed ones.
    case Builtin::Srgb: break;
  }
  return cms::Builtin(cms::Builtin::Srgb).profile();
}

}  // namespace

bool available() { return true; }

std::expected<ProfilePtr, std::string> parse(std::span<const std::uint8_t> bytes) {
  auto p = cms::Profile::parse(bytes);
  if (!p) return std::unexpected(p.error().message());
  return std::make_shared<const cms::Profile>(std::move(*p));
}

Space space(const cms::Profile& profile) {
  switch (profile.color_space.kind()) {
    case cms::ColorSpace::Rgb:
      return Space::Rgb;
    case cms::ColorSpace::Gray:
      return Space::Gray;
    case cms::ColorSpace::Cmyk:
      return Space::Cmyk;
    case cms::ColorSpace::Lab:
      return Space::Lab;
    default:
      return Space::Other;
  }
}

// Always holds a profile here, as the lookup has no failing case.
std::optional<ProfilePtr> builtin(Builtin id) {
  return builtin_ptr(id);
}

doc::SharedBytes builtin_bytes(Builtin id) {
  // Serialized once, on the first call, and shared afterwards. The enumerator is the index, so a
  // new one needs a larger array as well as a case in the lookup.
  static const std::array<doc::SharedBytes, 5> bytes = [] {
    std::array<doc::SharedBytes, 5> out;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (auto p = builtin(static_cast<Builtin>(i))) out[i] = doc::share_bytes(bytes_of(**p));
    return out;
  }();
  return bytes[static_cast<std::size_t>(id)];
}

bool same_colors(const cms::Profile& a, const cms::Profile& b) { return a.content_hash() == b.content_hash(); }

std::vector<std::uint8_t> bytes_of(const cms::Profile& profile) { return *profile.to_bytes(); }

std::expected<Link, std::string> link(const cms::Profile& source, const cms::Profile& destination, cms::Intent intent,
                                      bool black_point) {
  auto t = cms::Transform::with_options(source, destination, {intent, black_point, true});
  if (!t) return std::unexpected(t.error().message());
  Link l;
  // Shared and const, so copies of a link use one transform.
  l.transform_ = std::make_shared<const cms::Transform>(std::move(*t));
  l.in_channels_ = channels_of(source);
  l.out_channels_ = channels_of(destination);
  return l;
}

void Link::convert(const float* in, std::size_t in_stride, float* out, std::size_t out_stride, std::size_t pixels,
                   bool keep_extras) const {
  // Strides count floats per pixel and must be no smaller than the channel counts, or the unsigned
  // subtraction wraps. RGBA to CMYK with strides 4 and 5 gives min(4 - 3, 5 - 4) = 1, so alpha
  // moves from index 3 to 4. With an output stride of 4 there is no room and it is dropped.
  const std::size_t extras = keep_extras ? std::min(in_stride - in_channels_, out_stride - out_channels_) : 0;
  // Each pixel depends only on its own input, so ranges can run in parallel.
  base::parallel_for_ranges(pixels, 16384, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      const float* s = in + p * in_stride;
      float* d = out + p * out_stride;
      transform_->eval_fast(s, d);
      for (std::size_t e = 0; e < extras; ++e) d[out_channels_ + e] = s[in_channels_ + e];
    }
  });
}

}  // namespace ostrel::io::color_link

#include "color_link.hpp"

#include <algorithm>
#include <array>

#include "ostrel/base/parallel.hpp"

namespace ostrel::io::color_link {
namespace {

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

std::string_view id_of(Builtin id) {
  switch (id) {
    case Builtin::Srgb:
      return cms::SRGB;
    case Builtin::SGray:
      return "sgray";
    case Builtin::LinearSrgb:
      return "linear-srgb";
    case Builtin::LinearGray:
      return "linear-gray";
    case Builtin::CoatedCmyk:
      return cms::COATED_CMYK;
  }
  return cms::SRGB;
}

}  // namespace

bool available() {
  static const bool yes = cms::builtin_profile(cms::SRGB).has_value();
  return yes;
}

std::expected<ProfilePtr, std::string> parse(std::span<const std::uint8_t> bytes) {
  auto p = cms::Profile::parse(bytes);
  if (!p) return std::unexpected(p.error().message());
  return std::move(*p);
}

Space space(const cms::Profile& profile) {
  switch (profile.color_space()) {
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

std::optional<ProfilePtr> builtin(Builtin id) {
  auto p = cms::builtin_profile(id_of(id));
  if (!p) return std::nullopt;
  return std::move(*p);
}

doc::SharedBytes builtin_bytes(Builtin id) {
  static const std::array<doc::SharedBytes, 5> bytes = [] {
    std::array<doc::SharedBytes, 5> out;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (auto p = builtin(static_cast<Builtin>(i))) out[i] = doc::share_bytes(bytes_of(**p));
    return out;
  }();
  return bytes[static_cast<std::size_t>(id)];
}

bool same_colors(const cms::Profile& a, const cms::Profile& b) { return a.content_hash() == b.content_hash(); }

std::vector<std::uint8_t> bytes_of(const cms::Profile& profile) { return profile.bytes(); }

std::expected<Link, std::string> link(const cms::Profile& source, const cms::Profile& destination, cms::Intent intent,
                                      bool black_point) {
  auto t = cms::Transform::with_options(source, destination, {intent, black_point, true});
  if (!t) return std::unexpected(t.error().message());
  Link l;
  l.transform_ = std::move(*t);
  l.in_channels_ = channels_of(source);
  l.out_channels_ = channels_of(destination);
  return l;
}

void Link::convert(const float* in, std::size_t in_stride, float* out, std::size_t out_stride, std::size_t pixels,
                   bool keep_extras) const {
  const std::size_t extras = keep_extras ? std::min(in_stride - in_channels_, out_stride - out_channels_) : 0;
  base::parallel_for_ranges(pixels, 16384, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      const float* s = in + p * in_stride;
      float* d = out + p * out_stride;
      transform_->eval_fast({s, in_channels_}, {d, out_channels_});
      for (std::size_t e = 0; e < extras; ++e) d[out_channels_ + e] = s[in_channels_ + e];
    }
  });
}

}  // namespace ostrel::io::color_link

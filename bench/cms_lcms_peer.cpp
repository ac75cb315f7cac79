/*
 * Links two ICC profiles held in memory into one lcms2 transform and applies it to interleaved
 * pixels, on the calling thread or split over several. The constructor fixes the pixel formats and
 * records the bytes per pixel of each side, from which run finds where each band starts. All bands
 * go through the same handle and write to separate parts of the destination.
 */
#include "cms_lcms_peer.hpp"

#include <lcms2.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace lcms_peer {
namespace {

cmsUInt32Number format_of(std::size_t channels, Samples s) {
  const bool cmyk = channels == 4;
  switch (s) {
    case Samples::U8:
      return cmyk ? TYPE_CMYK_8 : TYPE_RGB_8;
    case Samples::U16:
      return cmyk ? TYPE_CMYK_16 : TYPE_RGB_16;
    case Samples::F32:
      break;
  }
  return cmyk ? TYPE_CMYK_FLT : TYPE_RGB_FLT;
}

std::size_t sample_bytes(Samples s) { return s == Samples::U8 ? 1 : s == Samples::U16 ? 2 : 4; }

}  // namespace

Transform::Transform(std::span<const std::uint8_t> source, std::size_t in, std::span<const std::uint8_t> destination,
                     std::size_t out, Samples samples)
    : in_bytes_(in * sample_bytes(samples)), out_bytes_(out * sample_bytes(samples)) {
  cmsHPROFILE a = cmsOpenProfileFromMem(source.data(), static_cast<cmsUInt32Number>(source.size()));
  cmsHPROFILE b = cmsOpenProfileFromMem(destination.data(), static_cast<cmsUInt32Number>(destination.size()));
  handle_ = cmsCreateTransform(a, format_of(in, samples), b, format_of(out, samples), INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
  // The finished transform no longer needs the profiles. Closing them before the check releases
  // them on the throwing path too, where the destructor does not run.
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  if (!handle_) throw std::runtime_error("lcms2 could not link the profiles");
}

Transform::~Transform() { cmsDeleteTransform(handle_); }

void Transform::run(const void* source, void* destination, std::size_t pixels, std::size_t threads) const {
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(destination);
  if (threads <= 1) {
    cmsDoTransform(handle_, src, dst, static_cast<cmsUInt32Number>(pixels));
    return;
  }
  std::vector<std::jthread> workers;
  // Rounded up so the bands cover all pixels: 10 pixels on 4 threads give 3, 3, 3 and 1.
  const std::size_t band = (pixels + threads - 1) / threads;
  for (std::size_t t = 0; t < threads; ++t) {
    const std::size_t first = t * band;
    // Rounding up can use up the pixels early: 5 pixels on 4 threads give 2, 2 and 1, and a fourth
    // band would start at 6.
    if (first >= pixels) break;
    const std::size_t n = std::min(band, pixels - first);
    // Captures by copy, since first and n end with each loop pass. The jthreads join when the
    // vector is destroyed, so run returns after the last band is done.
    workers.emplace_back([=, this] {
      cmsDoTransform(handle_, src + first * in_bytes_, dst + first * out_bytes_, static_cast<cmsUInt32Number>(n));
    });
  }
}

}  // namespace lcms_peer

#pragma once
// One stored sample of a flat image read as a normalised float and written back the way the codec
// hub quantizes (integers clamped and rounded, NaN to 0; half floats rounded to nearest even;
// floats as they are). The sample type is chosen once per loop, outside it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ostrel/base/levels.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::io::flat::samples {

using codecs::SampleType;

template <SampleType S>
inline float load(const std::uint8_t* at) {
  if constexpr (S == SampleType::U8) {
    return *at / 255.0f;
  } else if constexpr (S == SampleType::U16) {
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return v / 65535.0f;
  } else if constexpr (S == SampleType::F16) {
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return codecs::f16_to_f32(v);
  } else {
    float v;
    std::memcpy(&v, at, 4);
    return v;
  }
}

template <SampleType S>
inline void store(float v, std::uint8_t* at) {
  if constexpr (S == SampleType::U8) {
    *at = static_cast<std::uint8_t>(base::unit_to_level<255>(v));
  } else if constexpr (S == SampleType::U16) {
    const auto q = static_cast<std::uint16_t>(base::unit_to_level<65535>(v));
    std::memcpy(at, &q, 2);
  } else if constexpr (S == SampleType::F16) {
    const std::uint16_t h = codecs::f32_to_f16(v);
    std::memcpy(at, &h, 2);
  } else {
    std::memcpy(at, &v, 4);
  }
}

// f(std::integral_constant<SampleType, S>{}) for the image's sample type.
template <class F>
inline void with_type(SampleType sample, F&& f) {
  switch (sample) {
    case SampleType::U8:
      f(std::integral_constant<SampleType, SampleType::U8>{});
      break;
    case SampleType::U16:
      f(std::integral_constant<SampleType, SampleType::U16>{});
      break;
    case SampleType::F16:
      f(std::integral_constant<SampleType, SampleType::F16>{});
      break;
    case SampleType::F32:
      f(std::integral_constant<SampleType, SampleType::F32>{});
      break;
  }
}

}  // namespace ostrel::io::flat::samples

#pragma once
// The ICC version 4.3 writer: the only producer of ICC bytes. Never fails; what has no ICC form
// (a table whose stages fit no element) is left out.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/cms/curve.hpp"
#include "ostrel/cms/profile.hpp"

namespace ostrel::cms::write {

std::vector<std::uint8_t> encode(const Profile& profile);

// A tag the profile model has no field for, written as given (its type signature first).
struct RawTag {
  std::uint32_t signature = 0;
  std::vector<std::uint8_t> data;
};
// The profile with these tags after its own.
std::vector<std::uint8_t> encode(const Profile& profile, std::span<const RawTag> extra);

// Tag data elements.
std::vector<std::uint8_t> xyz_type(double x, double y, double z);
std::vector<std::uint8_t> curve_elem(const Curve& curve);
std::vector<std::uint8_t> mluc(std::string_view text);
// Appends a curve set to a lutAtoB or lutBtoA element under construction, each curve padded to a
// multiple of 4 of the element length.
void encode_ab(std::vector<std::uint8_t>& element, const std::vector<Curve>& curves);

}  // namespace ostrel::cms::write

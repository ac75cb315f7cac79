#pragma once
// The constant tables of the VP8 key-frame bitstream (RFC 6386) that the encoder codes against.

#include <array>
#include <cstdint>

namespace ostrel::codecs::vp8 {

inline constexpr std::size_t PLANE_TYPES = 4;
inline constexpr std::size_t BANDS = 8;
inline constexpr std::size_t CONTEXTS = 3;
inline constexpr std::size_t NODES = 11;
inline constexpr std::size_t COEFF_PROB_COUNT = PLANE_TYPES * BANDS * CONTEXTS * NODES;  // 1056

// Flat [plane type][band][context][node].
using CoeffProbs = std::array<std::uint8_t, COEFF_PROB_COUNT>;
constexpr std::size_t prob_index(std::size_t type, std::size_t band, std::size_t ctx, std::size_t node) {
  return ((type * BANDS + band) * CONTEXTS + ctx) * NODES + node;
}

extern const std::array<std::uint8_t, 128> DC_QLOOKUP;
extern const std::array<std::uint16_t, 128> AC_QLOOKUP;
extern const CoeffProbs DEFAULT_COEFF_PROBS;
extern const CoeffProbs COEFF_UPDATE_PROBS;
extern const std::array<std::uint8_t, 900> KF_BMODE_PROBS;

inline constexpr std::array<std::uint8_t, 16> ZIGZAG = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
inline constexpr std::array<std::uint8_t, 17> COEFF_BANDS = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 0};

// Trees in the tree_index form: pairs of branches, a positive entry the next node, else a leaf.
inline constexpr std::array<std::int8_t, 8> KF_YMODE_TREE = {-4, 2, 4, 6, 0, -1, -2, -3};
inline constexpr std::array<std::uint8_t, 4> KF_YMODE_PROBS = {145, 156, 163, 128};
inline constexpr std::array<std::int8_t, 6> UV_MODE_TREE = {0, 2, -1, 4, -2, -3};
inline constexpr std::array<std::uint8_t, 3> KF_UV_MODE_PROBS = {142, 114, 183};
inline constexpr std::array<std::int8_t, 18> BMODE_TREE = {0,  2,  -1, 4,  -2, 6,  8,  12, -3,
                                                           10, -5, -6, -4, 14, -7, 16, -8, -9};
inline constexpr std::array<std::int8_t, 22> COEFF_TREE = {-11, 2,  0,  4,  -1, 6,  8,  12, -2, 10, -3,
                                                           -4,  14, 16, -5, -6, 18, 20, -7, -8, -9, -10};

// Extra-bit probabilities of the six categories, most significant bit first, and their bases.
inline constexpr std::array<std::array<std::uint8_t, 12>, 6> PCAT = {{
    {159, 0},
    {165, 145, 0},
    {173, 148, 140, 0},
    {176, 155, 140, 135, 0},
    {180, 157, 141, 134, 130, 0},
    {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0},
}};
inline constexpr std::array<int, 6> CAT_BASE = {5, 7, 11, 19, 35, 67};

inline constexpr std::uint8_t DCT_EOB = 11;

}  // namespace ostrel::codecs::vp8

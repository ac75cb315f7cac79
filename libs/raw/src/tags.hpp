/*
 * Names numbers as inline constexpr values, so that several sources can include them without
 * clashing definitions at link time. The lookups in tiffep.cpp write their tag numbers as plain
 * literals, so a change here does not reach them.
 */
#pragma once
// The TIFF, EXIF and DNG tag numbers the raw readers look up, and the photometric values of raw
// directories.

#include <cstdint>

namespace ostrel::raw::tags {

// Sixteen unsigned bits match the parameter of Ifd::entry; 52525 would not fit a signed one, which
// ends at 32767.
inline constexpr std::uint16_t NEW_SUBFILE_TYPE = 254, IMAGE_WIDTH = 256, IMAGE_LENGTH = 257, BITS_PER_SAMPLE = 258,
                               COMPRESSION = 259, PHOTOMETRIC = 262, MAKE = 271, MODEL = 272, STRIP_OFFSETS = 273,
                               SAMPLES_PER_PIXEL = 277, ROWS_PER_STRIP = 278, STRIP_BYTE_COUNTS = 279, PLANAR = 284,
                               PREDICTOR = 317, TILE_WIDTH = 322, TILE_LENGTH = 323, TILE_OFFSETS = 324,
                               TILE_BYTE_COUNTS = 325, SAMPLE_FORMAT = 339, SONY_RAW_FILE_TYPE = 28672,
                               CFA_REPEAT = 33421, CFA_PATTERN = 33422, DNG_VERSION = 50706, UNIQUE_MODEL = 50708,
                               CFA_PLANE_COLOR = 50710, CFA_LAYOUT = 50711, LINEARIZATION = 50712, BLACK_REPEAT = 50713,
                               BLACK_LEVEL = 50714, BLACK_DELTA_H = 50715, BLACK_DELTA_V = 50716, WHITE_LEVEL = 50717,
                               DEFAULT_SCALE = 50718, CROP_ORIGIN = 50719, CROP_SIZE = 50720, ANALOG_BALANCE = 50727,
                               AS_SHOT_NEUTRAL = 50728, AS_SHOT_WHITE_XY = 50729, BASELINE_EXPOSURE = 50730,
                               ACTIVE_AREA = 50829, BASELINE_EXPOSURE_OFFSET = 51109, PROFILE_GAIN_TABLE_MAP = 52525;
// These are values stored under tag 262, not tags, and are 32 bits wide like the results of
// Tiff::uint.
inline constexpr std::uint32_t CFA = 32803, LINEAR_RAW = 34892;

}  // namespace ostrel::raw::tags

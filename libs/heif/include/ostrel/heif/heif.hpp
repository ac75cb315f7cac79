#pragma once
// HEIF and AVIF still images: probe the primary image, decode it with or without the file's
// transformations, and collect its ICC profile (or one made from its colour description), EXIF and
// XMP; write AVIF files. The platform's many error kinds come out as four.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/progress_watch.hpp"

namespace ostrel::heif {

struct HeifError {
  // Memory: a coding that needed more memory than it was given (the message says how much).
  enum class Kind : std::uint8_t { Unsupported, Limit, Malformed, Encode, Memory };
  Kind kind = Kind::Malformed;
  std::string message;
  bool operator==(const HeifError&) const = default;
};

// The two families of the container: HEVC-coded HEIF and AV1-coded AVIF. The messages name the
// family, and only an AVIF file is refused as a sequence for carrying a track beside its still.
enum class FileType : std::uint8_t { Heif, Avif };

struct HeifInfo {
  std::uint32_t display_width = 0;  // after rotation and clean-aperture cropping
  std::uint32_t display_height = 0;
  std::uint32_t stored_width = 0;  // of the coded image
  std::uint32_t stored_height = 0;
  bool has_alpha = false;
  bool high_bit_depth = false;  // more than 8 bits per sample
};

struct HeifDecodeOptions {
  std::uint64_t max_pixels = 1ull << 30;
  bool apply_transforms = true;
  FileType type = FileType::Heif;
};

// A colour description (nclx) by its H.273 codes, with the chromaticities of red, green, blue and
// white that the platform derives from the primaries code (zero for a code it does not know). Its
// matrix and range are spent by the decoder turning YCbCr into RGB.
struct Nclx {
  std::uint16_t primaries = 2;
  std::uint16_t transfer = 2;
  std::array<std::array<double, 2>, 4> xy{};
};

struct HeifImage {
  std::vector<std::uint8_t> pixels;  // interleaved RGB or RGBA; 16-bit samples in native order
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
  bool high_bit_depth = false;
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::optional<Nclx> nclx;                       // when the file describes its colour so, and has no profile
  std::optional<std::vector<std::uint8_t>> exif;  // a TIFF structure, without HEIF's offset prefix
  std::optional<std::vector<std::uint8_t>> xmp;
  // What the platform said it decoded past (it is told to try its best rather than fail), in its
  // own words, each once; at most MAX_DECODE_WARNINGS.
  std::vector<std::string> warnings;
};
inline constexpr std::size_t MAX_DECODE_WARNINGS = 32;

// The platform's error as its kind, sub-kind and text.
struct PlatformError {
  int code = 0;
  int subcode = 0;
  std::string message;
};

HeifError err(const PlatformError& error, FileType type = FileType::Heif);
std::expected<HeifInfo, HeifError> probe_unguarded(std::span<const std::uint8_t> bytes,
                                                   FileType type = FileType::Heif);
std::expected<HeifInfo, HeifError> probe(std::span<const std::uint8_t> bytes, FileType type = FileType::Heif);
std::expected<HeifImage, HeifError> decode(std::span<const std::uint8_t> bytes,
                                           const HeifDecodeOptions& options);

// The ICC profile of a grid's first tile that has one, from the file's boxes; the fallback when the
// primary item carries none.
std::optional<std::vector<std::uint8_t>> first_tile_profile(std::span<const std::uint8_t> bytes);
// Whether a box of this type lies at the top level of the file (a track's `moov`, the `mini` box
// of a low-overhead file).
bool has_top_level_box(std::span<const std::uint8_t> bytes, std::string_view type);
// The items the file's top-level `meta` box declares: the larger of its item-information and
// item-location counts; none without a readable `meta` box.
std::optional<std::uint32_t> declared_items(std::span<const std::uint8_t> bytes);

// The platform library reads at most this many items (its security limit); a file with more gets
// its `meta` box thrown away and is then said to have none. Measured on Debian 12's libheif 1.15:
// 20,000 items open, 20,001 do not.
inline constexpr std::uint32_t DECODER_MAX_ITEMS = 20000;

// Sample depth of the AVIF files written from 16-bit images (8-bit images are written at 8 bits).
inline constexpr int AVIF_HIGH_BITS = 12;

struct AvifHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  bool wide = false;  // 16-bit samples in, AVIF_HIGH_BITS written
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::optional<std::vector<std::uint8_t>> exif;  // a TIFF structure
  std::optional<std::string> xmp;
};

struct AvifEncodeOptions {
  std::uint8_t quality = 80;  // 1..100; unused when lossless
  bool lossless = false;
  unsigned threads = 1;
};

// An AVIF file made from rows handed over top to bottom: they go into the encoder's picture as
// they come, and the file is coded when the last one is in.
class AvifWriter {
 public:
  static std::expected<AvifWriter, HeifError> begin(const AvifHeader& header,
                                                    const AvifEncodeOptions& options);
  AvifWriter(AvifWriter&&) noexcept;
  AvifWriter& operator=(AvifWriter&&) noexcept;
  ~AvifWriter();

  // Whole rows of interleaved RGB or RGBA, 8-bit or (wide) 16-bit samples in native order.
  std::expected<void, HeifError> write_rows(std::span<const std::uint8_t> rows);
  // What the picture holds, as far as the encoder's effort, its tools and its working set follow it.
  struct Content {
    // Coded with copies of blocks, as screen content.
    bool copies = true;
    // The share of its pixels unlike both their neighbours to the left and above.
    float busy = 1;
    // How many other 8 x 8 blocks like it (not of one colour) a block has, on average.
    float repeats = 0;
    // The share of its pixels in runs of 2 to 4 like pixels along a row, and of 2 to 8.
    float short_runs = 0;
    float runs_to_eight = 0;
  };
  // The encoder's effort (libaom's speed, 0 to 9) and whether it looks for blocks to copy, for a
  // picture of this content; without one, the library's defaults.
  struct Tuning {
    int speed = 6;
    bool block_copies = true;
    bool operator==(const Tuning&) const = default;
  };
  static Tuning tuning(const AvifEncodeOptions& options, std::optional<Content> content) noexcept;

  // What finish asks and tells while aom codes the picture, which it does in one call that reports
  // nothing and cannot be stopped: in a coder, a process of its own (coding_apart.hpp), asked a few
  // times a second and ended at once when `stop` answers true (the failure then says "cancelled");
  // `progress` hears an estimate of the coding's share done, from the time it has taken against
  // what a picture of its size takes, which slows as it nears the end it never reaches before the
  // coding is done. Both are called from the thread that calls finish.
  using Watch = base::WorkWatch;
  // After the last row: the file, coded as tuning() has it for the content.
  std::expected<std::vector<std::uint8_t>, HeifError> finish(std::optional<Content> content = std::nullopt,
                                                             const Watch& watch = {});

  // How many seconds aom is reckoned to take over this picture on options.threads threads, by its
  // content (without one, that of the slowest): what the estimate of a coding's share done is told
  // against, and what a save weighs the coding by beside making the picture.
  static double expected_seconds(const AvifHeader& header, const AvifEncodeOptions& options,
                                 std::optional<Content> content = std::nullopt) noexcept;

  // What a writer of this picture, the HEIF library and its AV1 encoder hold together at their
  // peak, as measured, with the coder on options.threads threads: the figure a save is admitted
  // against before the writer begins. Without a content, that of the costliest.
  static std::uint64_t peak_bytes(const AvifHeader& header, const AvifEncodeOptions& options,
                                  std::optional<Content> content = std::nullopt) noexcept;

 private:
  struct State;
  explicit AvifWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Test hooks. While set, a picture whose coding may be stopped (AvifWriter::Watch::stop) waits in
// its coder before it is coded until it is stopped, so that a test can stop a coding that is
// certainly still under way. A limit other than 0 is the memory every coder may hold, whatever the
// program's memory account says; a silence other than 0 is how long a coder may send nothing
// before it is taken for stuck (a minute otherwise).
void hold_codings_apart_for_tests(bool hold) noexcept;
void limit_codings_for_tests(std::uint64_t bytes) noexcept;
void coder_silence_for_tests(std::uint32_t milliseconds) noexcept;

// The coder program's work, called by its main with its arguments: the coding it is handed
// (coding_apart.hpp), told to its parent by its exit status. Not for any other program.
[[noreturn]] void coder_main(int argc, char** argv) noexcept;

}  // namespace ostrel::heif

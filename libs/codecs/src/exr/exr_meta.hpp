#pragma once
// The parsed headers of an OpenEXR file held in memory: the OpenEXR library's read context over the
// bytes, with the file-level flags and the per-part facts the readers use.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/exr.hpp"

struct _priv_exr_context_t;

namespace ostrel::codecs::exr {

enum class Storage : std::uint8_t { Scanline, Tiled, DeepScanline, DeepTiled };

struct Box {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive, as the file stores them
};

struct ChannelInfo {
  std::string name;      // as text, one character per byte
  std::string raw_name;  // the file's bytes
  int type = 0;          // 0 uint, 1 half, 2 float
  std::int32_t x_sampling = 1, y_sampling = 1;
};

struct PartHeader {
  Storage storage = Storage::Scanline;
  int compression = 0;
  Box data_window, display_window;
  std::vector<ChannelInfo> channels;
  std::uint32_t tile_width = 0, tile_height = 0;
  int level_mode = 0;  // 0 one level, 1 mip-map, 2 rip-map
  std::int32_t chunk_count = 0;
  std::optional<std::string> name, view;
  std::optional<std::array<float, 8>> chromaticities;
  std::optional<std::vector<std::uint8_t>> icc_profile;  // the "iccProfile" attribute

  std::uint64_t width() const;   // of the data window, 0 when empty
  std::uint64_t height() const;
  bool deep() const { return storage == Storage::DeepScanline || storage == Storage::DeepTiled; }
};

// Collects the library's messages for the calls made on one context.
struct ErrorSink {
  std::mutex mutex;
  std::string first;
};

// What the library's read callbacks are handed.
struct StreamHolder {
  std::span<const std::uint8_t> bytes;
  ErrorSink* sink = nullptr;
};

class Meta {
 public:
  Meta(Meta&&) noexcept;
  Meta& operator=(Meta&&) noexcept;
  ~Meta();

  std::uint32_t version_flags = 0;  // the version field; bit 11 deep data, bit 12 multi-part
  std::vector<PartHeader> parts;

  bool deep_flag() const { return (version_flags & 0x800) != 0; }
  bool multipart() const { return (version_flags & 0x1000) != 0; }
  _priv_exr_context_t* context() const { return ctx_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  // The library's text for a failed call: its message when it gave one, else the code's name.
  std::string library_error(int code) const;
  // Drops the message kept so far, so that the next failed call's own words are the ones given.
  void forget_errors() const;

  friend std::expected<Meta, CodecError> read_meta(std::span<const std::uint8_t> bytes, const Limits& limits);
  friend std::expected<Meta, CodecError> read_headers(std::span<const std::uint8_t> bytes);

 private:
  Meta() = default;
  _priv_exr_context_t* ctx_ = nullptr;
  std::span<const std::uint8_t> bytes_;
  std::unique_ptr<ErrorSink> errors_;
  std::unique_ptr<StreamHolder> stream_;
};

// The header list as the file lays it out, walked without the library, for the faults whose words
// the library's parser does not give: bytes that end inside the list, and a deep part under a
// compression the deep reader cannot undo (the parser refuses the whole file for it).
struct WalkedPart {
  std::string type;                         // the "type" attribute, empty when absent
  std::optional<std::uint8_t> compression;  // the "compression" attribute
};
struct WalkedHeaders {
  std::vector<WalkedPart> parts;
  std::uint64_t end = 0;      // just after the list, when it is complete
  bool cut_short = false;     // the bytes end before the list does
  bool negative_size = false; // an attribute declares a negative size
};
WalkedHeaders walk_headers(std::span<const std::uint8_t> bytes);
// The name of a compression as OpenEXR prints it.
const char* compression_name(int compression);
// The refusal of deep data under a compression other than NONE, RLE and ZIPS.
CodecError deep_compression_refused(int compression);

// The fault of the earliest chunk a parallel read met. Chunks past it are skipped and chunks before
// it still read, so the file's first fault in its own order is the one reported, however the
// workers ran and whichever of them failed first.
template <class Fault>
class EarliestFault {
 public:
  bool reaches(std::size_t chunk) const { return chunk < at_.load(std::memory_order_relaxed); }
  void record(std::size_t chunk, Fault fault) {
    std::lock_guard lock(mutex_);
    if (chunk >= at_.load(std::memory_order_relaxed)) return;
    at_.store(chunk, std::memory_order_relaxed);
    fault_ = std::move(fault);
  }
  // After the pass: the earliest chunk that failed, and its fault.
  std::size_t chunk() const { return at_.load(std::memory_order_relaxed); }
  const std::optional<Fault>& fault() const { return fault_; }

 private:
  std::mutex mutex_;
  std::atomic<std::size_t> at_{SIZE_MAX};
  std::optional<Fault> fault_;
};

// Every part header, without a budget; errors are malformed data with the reader's text.
std::expected<Meta, CodecError> read_headers(std::span<const std::uint8_t> bytes);
// read_headers, then the budget of every part and of all parts together.
std::expected<Meta, CodecError> read_meta(std::span<const std::uint8_t> bytes, const Limits& limits);
ExrPartInfo part_info(std::size_t index, const PartHeader& header);
// The first part of the highest colour rank; 0 for a file without parts.
std::size_t pick_part(const Meta& meta);
// Text of file bytes, one character per byte.
std::string latin1(std::string_view bytes);

}  // namespace ostrel::codecs::exr

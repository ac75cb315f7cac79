#pragma once
// Bytes a PSD or layered TIFF save makes before their place in the file comes: the planes of the
// merged image, composited band by band with every plane at once but stored plane after plane.
// They are kept in memory up to a bound, then in a scratch file beside the file being saved (or,
// for a save with no folder of its own, a nameless file in the system's temporary folder), and
// read back in the order the file wants them; a run of one repeated row (a band no layer reaches)
// is kept as the row and its count, so it costs its written bytes and nothing more.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/io/io_error.hpp"
#include "ostrel/psd/file.hpp"

namespace ostrel::io::psd_export {

class Spool {
 public:
  // `memory` bytes are held before the rest goes to `beside`'s scratch file.
  explicit Spool(std::uint64_t memory, codecs::ByteSink* beside = nullptr);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends `bytes` to `plane` (planes are numbered from 0 and made as they are first named).
  std::expected<void, IoError> append(std::size_t plane, std::span<const std::uint8_t> bytes);
  // Appends `row` `count` times to `plane` without storing it more than once.
  void repeat(std::size_t plane, std::span<const std::uint8_t> row, std::uint64_t count);
  // The bytes of `plane` in the order they were appended, written into `out`.
  std::expected<void, IoError> copy(std::size_t plane, psd::ByteOut& out) const;
  // The bytes `plane` holds.
  std::uint64_t size(std::size_t plane) const;

 private:
  // A stored stretch (`row` is none) or a repeated row.
  struct Extent {
    std::uint64_t offset = 0, size = 0;
    std::size_t row = SIZE_MAX;
    std::uint64_t count = 0;
  };
  std::expected<void, IoError> store(std::span<const std::uint8_t> bytes);
  std::expected<void, IoError> read(std::uint64_t offset, std::span<std::uint8_t> into) const;

  std::uint64_t memory_;
  codecs::ByteSink* beside_;
  std::vector<std::uint8_t> held_;             // the first bytes stored, in memory
  std::unique_ptr<codecs::ScratchFile> file_;  // the rest, once there is one
  std::uint64_t stored_ = 0;                   // bytes stored in all
  std::vector<std::vector<Extent>> planes_;
  std::vector<std::vector<std::uint8_t>> rows_;
};

}  // namespace ostrel::io::psd_export

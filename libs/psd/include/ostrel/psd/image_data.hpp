#pragma once
// The merged image section: one compression code and the planes of every channel of the flattened
// document, kept compressed so that a file can be written back unchanged.

#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/header.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::psd {

struct ImageData {
  Compression compression = Compression::Raw;
  Bytes data;  // every byte after the code: the section runs to the end of the file
  // Instead of `data`, when read with `borrow`: those bytes where they lie in what the reader reads.
  ByteView borrowed;

  // Reads the section at the reader's position after checking its planes against the header.
  static Result<ImageData> read(Reader& r, const Header& header, bool borrow = false);
};

// The flattened picture as 8-bit straight-alpha RGBA rows.
struct Rgba8Image {
  Bytes pixels;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace ostrel::psd

#pragma once
// libpng set up to read from memory, shared by the PNG reader and the palette query. libpng's errors
// jump back into the stage functions of those files; the text of the last one is kept here.

#include <png.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hub/decoder_notes.hpp"
#include "ostrel/codecs/error.hpp"

namespace ostrel::codecs::png {

struct Reader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  char message[256] = {};  // the last libpng error
  // Where libpng's warnings go (none: dropped). Those about the iCCP chunk wait in `iccp` until
  // settle_profile knows whether libpng kept the profile they are about.
  DecoderNotes* notes = nullptr;
  std::vector<std::string> iccp;
  bool profile_settled = false;
  // The first iCCP chunk inflates to less than its profile claims: libpng is kept from it.
  bool profile_unborne = false;
  // libpng met the image stream's check value disagreeing with its bytes where it only warns (past
  // the last row): the file is refused all the same.
  bool data_check_failed = false;
};

struct ReadHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ReadHandle() = default;
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  ~ReadHandle() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// A read struct over the reader's bytes, text chunks skipped, ancillary chunks bounded to
// chunk_max bytes; false when libpng has no memory for it.
bool open_reader(ReadHandle& handle, Reader& reader, std::uint64_t chunk_max);
// Once libpng has read the header chunks: a profile it dropped (too short, a size that does not
// match, no signature… in its words) is the damaged-profile warning; one it kept, its words are
// warnings like any other.
void settle_profile(Reader& reader, bool kept, std::vector<DecodeWarning>& warnings);
// An image stream whose Adler-32 disagrees with its bytes (DATA_CHECK_ERROR) decodes to another
// picture than the one written, which no road may take for it.
CodecError damaged_image_data();
// A memory-limit error becomes the limit error "PNG decoder memory limit", a failed data check the
// damaged image data, every other one malformed data with libpng's text.
CodecError map_png_err(std::string_view text);
bool is_memory_error(std::string_view text);

}  // namespace ostrel::codecs::png

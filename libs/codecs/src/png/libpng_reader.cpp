#include "png/libpng_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "png/idat_rows.hpp"

namespace ostrel::codecs::png {

namespace {

void read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->size - r->pos) png_error(png, "unexpected end of file");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void error_fn(png_structp png, png_const_charp message) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", message);
  png_longjmp(png, 1);
}

void warning_fn(png_structp png, png_const_charp message) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  if (!message) return;
  const std::string_view text(message);
  if (text == DATA_CHECK_ERROR) {
    r->data_check_failed = true;
    return;
  }
  if (!r->notes) return;
  try {
    if (!r->profile_settled && text.starts_with("iCCP: ")) {
      if (r->iccp.size() < MAX_DECODER_WARNINGS) r->iccp.emplace_back(text);
    } else {
      r->notes->add(text);
    }
  } catch (const std::bad_alloc&) {
    // Nothing may unwind through libpng's frames; a warning lost to a full memory is the lesser harm.
  }
}

}  // namespace

bool open_reader(ReadHandle& h, Reader& reader, std::uint64_t chunk_max) {
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, error_fn, warning_fn);
  if (!h.png) return false;
  h.info = png_create_info_struct(h.png);
  if (!h.info) return false;
  png_set_read_fn(h.png, &reader, read_fn);
  png_set_chunk_malloc_max(h.png, static_cast<png_alloc_size_t>(std::min<std::uint64_t>(chunk_max, SIZE_MAX)));
  static constexpr png_byte TEXT_CHUNKS[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
  png_set_keep_unknown_chunks(h.png, PNG_HANDLE_CHUNK_NEVER, TEXT_CHUNKS, 3);
  return true;
}

void settle_profile(Reader& reader, bool kept, std::vector<DecodeWarning>& warnings) {
  reader.profile_settled = true;
  if (reader.iccp.empty()) return;
  if (!kept) {
    note_damaged_profile(warnings);
  } else if (reader.notes) {
    for (const std::string& text : reader.iccp) reader.notes->add(text);
  }
  reader.iccp.clear();
}

bool is_memory_error(std::string_view text) {
  return text.find("memory") != std::string_view::npos || text.find("exceeds") != std::string_view::npos ||
         text.find("too large") != std::string_view::npos;
}

CodecError damaged_image_data() {
  return CodecError::malformed(Format::Png, "the PNG's image data are damaged");
}

CodecError map_png_err(std::string_view text) {
  if (text == DATA_CHECK_ERROR) return damaged_image_data();
  if (is_memory_error(text)) return CodecError::limit("PNG decoder memory limit");
  return CodecError::malformed(Format::Png, std::string(text));
}

}  // namespace ostrel::codecs::png

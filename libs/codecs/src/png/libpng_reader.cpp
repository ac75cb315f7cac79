#include "png/libpng_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"
#include "png/idat_rows.hpp"
#include "png/png.hpp"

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

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether the first iCCP chunk's stream inflates to the size its profile's header claims. libpng
// allocates the profile at that claim before it inflates a byte: a claim of gigabytes that a few
// hundred bytes follow would cost gigabytes of memory for nothing, and a claim past what one chunk
// may inflate to (MAX_CHUNK_BYTES) would cost it in earnest. The stream is inflated here into a
// window, as far as the claim and no further.
enum class Profile { None, Borne, Unborne, PastCap };

Profile first_profile(const std::uint8_t* b, std::size_t size, std::uint32_t* claim) {
  for (std::size_t at = 8; at <= size && size - at >= 12;) {
    const std::uint32_t len = be32(b + at);
    if (len >= 0x80000000u || size - at - 12 < len) return Profile::None;
    const std::string_view type(reinterpret_cast<const char*>(b + at + 4), 4);
    if (type == "IDAT" || type == "IEND") return Profile::None;
    if (type != "iCCP") {
      at += 12 + std::size_t{len};
      continue;
    }
    const std::uint8_t* data = b + at + 8;
    const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, len));
    // libpng refuses a chunk of this shape itself, before it allocates anything.
    if (!nul || data + len - nul < 2) return Profile::None;
    std::uint64_t out = 0;
    std::uint8_t head[4];
    *claim = 0;
    inflate_window({nul + 2, static_cast<std::size_t>(data + len - (nul + 2))},
                   [&](std::span<const std::uint8_t> piece) {
                     for (std::size_t k = 0; k < piece.size() && out + k < 4; ++k) head[out + k] = piece[k];
                     out += piece.size();
                     if (out < 4) return true;
                     *claim = be32(head);
                     return out < std::min<std::uint64_t>(*claim, MAX_CHUNK_BYTES + 1);
                   });
    if (out >= 4 && out >= *claim) return Profile::Borne;
    return out > MAX_CHUNK_BYTES ? Profile::PastCap : Profile::Unborne;
  }
  return Profile::None;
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
  std::uint32_t claim = 0;
  const Profile profile = first_profile(reader.data, reader.size, &claim);
  if (profile == Profile::Unborne || profile == Profile::PastCap) {
    static constexpr png_byte ICCP[] = {'i', 'C', 'C', 'P', 0};
    png_set_keep_unknown_chunks(h.png, PNG_HANDLE_CHUNK_NEVER, ICCP, 1);
    reader.profile_unborne = profile == Profile::Unborne;
    if (profile == Profile::PastCap && reader.notes) {
      try {
        reader.notes->add(fmt::format("iCCP: a profile of {} bytes passes the {} one chunk may hold; ignored",
                                      base::format_number(claim), base::format_number(MAX_CHUNK_BYTES)));
      } catch (const std::bad_alloc&) {
      }
    }
  }
  return true;
}

void settle_profile(Reader& reader, bool kept, std::vector<DecodeWarning>& warnings) {
  reader.profile_settled = true;
  if (reader.profile_unborne) note_damaged_profile(warnings);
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

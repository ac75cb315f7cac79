// OpenEXR headers through the OpenEXR library's core reader, over the bytes in memory, and the
// budget every decode of the file passes before a pixel is read.

#include "exr/exr_meta.hpp"
#include "exr/exr_core.hpp"

#include <openexr.h>

#include <cstring>

#include "bytes/bytes.hpp"

namespace ostrel::codecs::exr {
namespace {

std::unexpected<CodecError> malformed(std::string message) {
  return std::unexpected(CodecError::malformed(Format::OpenExr, std::move(message)));
}

// The library's read callback over the bytes in memory. A read across the end is shortened: with
// 100 bytes, 20 asked for at offset 90 return 10. The offset is tested first because the
// subtraction below would otherwise wrap.
int64_t read_memory(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                    exr_stream_error_func_ptr_t) {
  const std::span<const std::uint8_t>* bytes = &static_cast<const StreamHolder*>(user)->bytes;
  if (offset >= bytes->size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(size, bytes->size() - offset);
  std::memcpy(buffer, bytes->data() + offset, n);
  return static_cast<int64_t>(n);
}

int64_t size_of_memory(exr_const_context_t, void* user) {
  return static_cast<int64_t>(static_cast<const StreamHolder*>(user)->bytes.size());
}

// The library's error callback. Only the first message is kept, for library_error to return, until
// forget_errors clears it. The sink is reached through the context's user data, which read_headers
// sets to the StreamHolder, and is locked because contexts may be used from several threads.
void keep_error(exr_const_context_t ctxt, exr_result_t, const char* message) {
  void* user = nullptr;
  if (core().get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || !user) return;
  ErrorSink* sink = static_cast<StreamHolder*>(user)->sink;
  std::lock_guard lock(sink->mutex);
  if (sink->first.empty() && message) sink->first = message;
}

// The version field's tests, worded as the reader reports them.
std::optional<std::string> version_fault(std::span<const std::uint8_t> bytes) {
  // These tests run before the library sees the file. Passing them also guarantees at least 8
  // bytes, which read_headers relies on when it loads the version field.
  if (bytes.size() < 4 || bytes::le32(bytes.data()) != 20000630) return "invalid: file identifier missing";
  if (bytes.size() < 8) return "invalid: reference to missing bytes";
  const std::uint32_t v = bytes::le32(bytes.data() + 4);
  if ((v & 0xFF) != 2) return "not supported: file versions other than 2.0 are not supported";
  // The mask covers the version byte and the flag bits 8 to 12; a bit set above those belongs to a
  // feature this reader does not know.
  if (v & ~std::uint32_t(0x1FFF)) return "not supported: too new file feature flags";
  // Bit 0x200 marks a single-part tiled file, so it cannot stand beside the deep (0x800) or
  // multi-part (0x1000) bit: 0x1202 is refused, 0x1002 accepted.
  if ((v & 0x200) && (v & 0x1800)) return "invalid: file feature flags";
  return std::nullopt;
}

bool deep_compression_fits(int compression) {
  return compression == EXR_COMPRESSION_NONE || compression == EXR_COMPRESSION_RLE ||
         compression == EXR_COMPRESSION_ZIPS;
}

// Why the library's parser refused the file, in the reader's words where they differ from the
// library's.
std::optional<CodecError> walked_fault(std::span<const std::uint8_t> bytes, std::uint32_t version) {
  // Called only once start_read has failed. A result of none makes the caller report the library's
  // own message, as happens for a negative attribute size.
  const WalkedHeaders walked = walk_headers(bytes);
  if (walked.cut_short) return CodecError::malformed(Format::OpenExr, "invalid: reference to missing bytes");
  if (walked.negative_size) return std::nullopt;
  const bool multipart = (version & 0x1000) != 0, deep_file = (version & 0x800) != 0;
  for (const WalkedPart& part : walked.parts) {
    // The type attribute settles whether a part is deep. A single-part file may lack it, and then
    // the version field's deep flag decides.
    const bool deep = part.type.starts_with("deep") || (!multipart && deep_file && part.type.empty());
    if (deep && part.compression && !deep_compression_fits(*part.compression))
      return deep_compression_refused(*part.compression);
  }
  return std::nullopt;
}

}  // namespace

// Walks the raw header bytes without the library, so it works on files the library refuses. After
// the 8 bytes of identifier and version, each attribute is a NUL-ended name, a NUL-ended type, a
// 32-bit little-endian size and the value; an empty name closes a header. The cursor never passes
// the end of the bytes, which keeps every "bytes.size() - at" from wrapping.
WalkedHeaders walk_headers(std::span<const std::uint8_t> bytes) {
  WalkedHeaders out;
  if (bytes.size() < 8) {
    out.cut_short = true;
    return out;
  }
  const bool multipart = (bytes::le32(bytes.data() + 4) & 0x1000) != 0;
  std::size_t at = 8;
  // A NUL-ended text at the cursor; false when the bytes end first.
  auto text = [&](std::string_view& s) {
    const void* nul = std::memchr(bytes.data() + at, 0, bytes.size() - at);
    if (!nul) return false;
    // The view points into the caller's bytes, so what outlives the walk must be copied, as
    // part.type is.
    s = std::string_view(reinterpret_cast<const char*>(bytes.data() + at),
                         static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (bytes.data() + at)));
    at += s.size() + 1;
    return true;
  };
  for (;;) {
    WalkedPart part;
    bool empty = true;
    for (;;) {
      std::string_view name, type;
      if (!text(name)) {
        out.cut_short = true;
        return out;
      }
      if (name.empty()) break;
      empty = false;
      if (!text(type) || bytes.size() - at < 4) {
        out.cut_short = true;
        return out;
      }
      const auto size = static_cast<std::int32_t>(bytes::le32(bytes.data() + at));
      at += 4;
      // Tested before the conversion to size_t, which would turn a negative size into a huge one.
      if (size < 0) {
        out.negative_size = true;
        return out;
      }
      if (bytes.size() - at < static_cast<std::size_t>(size)) {
        out.cut_short = true;
        return out;
      }
      const auto* value = bytes.data() + at;
      if (name == "type" && type == "string") part.type.assign(reinterpret_cast<const char*>(value), std::size_t(size));
      if (name == "compression" && size == 1) part.compression = value[0];
      // Unknown attributes are stepped over by their size. A "compression" attribute takes 12 + 12
      // + 4 + 1 = 29 bytes in all.
      at += static_cast<std::size_t>(size);
    }
    // In a multi-part file an empty header ends the list.
    if (empty && multipart) break;
    // A single-part file has exactly one header, kept even when it is empty.
    out.parts.push_back(std::move(part));
    if (!multipart) break;
  }
  // Set only when the walk completes: the offset just past the last header, including the empty
  // one that ends a multi-part list.
  out.end = at;
  return out;
}

// The table is indexed by the compression code stored in the file, so its order must not change: 5
// is PXR24. Codes outside 0 to 9 give "unknown", which lets unchecked header values be passed in.
const char* compression_name(int compression) {
  static constexpr const char* names[] = {"NONE", "RLE", "ZIPS", "ZIP", "PIZ", "PXR24", "B44", "B44A", "DWAA", "DWAB"};
  return compression >= 0 && compression < 10 ? names[compression] : "unknown";
}

CodecError deep_compression_refused(int compression) {
  return CodecError::unsupported(Format::OpenExr, std::string("deep data with ") + compression_name(compression) +
                                                      " compression (NONE, RLE and ZIPS are supported)");
}

// Turns the file's bytes into UTF-8, one character per byte, so any input gives valid text. Byte
// E9 becomes C3 A9; to_latin1 in the Cryptomatte code reverses this for lookups by name.
std::string latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Window corners are inclusive, so 0 to 1919 is 1920 wide, and an inverted window counts as 0. The
// sum is done in 64 bits because the widest window spans 2^32 pixels, one more than 32 bits hold;
// hence the clamps wherever this is narrowed.
std::uint64_t PartHeader::width() const {
  return data_window.x1 < data_window.x0 ? 0 : std::uint64_t(std::int64_t(data_window.x1) - data_window.x0 + 1);
}
std::uint64_t PartHeader::height() const {
  return data_window.y1 < data_window.y0 ? 0 : std::uint64_t(std::int64_t(data_window.y1) - data_window.y0 + 1);
}

// The context has a single owner: the source is left with a null one, so its destructor does not
// finish it a second time.
Meta::Meta(Meta&& o) noexcept
    : version_flags(o.version_flags),
      parts(std::move(o.parts)),
      ctx_(std::exchange(o.ctx_, nullptr)),
      bytes_(o.bytes_),
      errors_(std::move(o.errors_)),
      stream_(std::move(o.stream_)) {}

Meta& Meta::operator=(Meta&& o) noexcept {
  if (this != &o) {
    // The old context is finished while the holder and sink its callbacks use still exist; they
    // are replaced further down.
    if (ctx_) core().finish(&ctx_);
    version_flags = o.version_flags;
    parts = std::move(o.parts);
    ctx_ = std::exchange(o.ctx_, nullptr);
    bytes_ = o.bytes_;
    errors_ = std::move(o.errors_);
    stream_ = std::move(o.stream_);
  }
  return *this;
}

// The body runs before the members are destroyed, so the stream and error sink outlive the context
// that points to them.
Meta::~Meta() {
  if (ctx_) core().finish(&ctx_);
}

// Prefers the first message the library reported, which is more specific than the generic text for
// the code. The message is copied under the lock, since keep_error may be writing it.
std::string Meta::library_error(int code) const {
  if (errors_) {
    std::lock_guard lock(errors_->mutex);
    if (!errors_->first.empty()) return errors_->first;
  }
  return core().get_error_code_as_string(code);
}

// Since only the first message is kept, an old one must be cleared before a new operation or
// library_error would report it for a later failure.
void Meta::forget_errors() const {
  if (!errors_) return;
  std::lock_guard lock(errors_->mutex);
  errors_->first.clear();
}

// Parses the headers only and applies no limits; read_meta adds the budget. The bytes are not
// copied, so they must outlive the returned Meta.
std::expected<Meta, CodecError> read_headers(std::span<const std::uint8_t> bytes) {
  if (auto fault = version_fault(bytes)) return malformed(*fault);
  Meta meta;
  meta.bytes_ = bytes;
  meta.version_flags = bytes::le32(bytes.data() + 4);
  meta.errors_ = std::make_unique<ErrorSink>();
  // The holder lives on the heap so that the callbacks' pointer stays valid when the Meta moves.
  auto holder = std::make_unique<StreamHolder>(StreamHolder{bytes, meta.errors_.get()});
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = holder.get();
  init.read_fn = read_memory;
  init.size_fn = size_of_memory;
  init.error_handler_fn = keep_error;
  // Keeps the library from scanning the file to rebuild a damaged chunk offset table.
  init.flags = EXR_CONTEXT_FLAG_DISABLE_CHUNK_RECONSTRUCTION;
  // The Meta owns the holder before the context is opened, so on every return the two are torn
  // down in the right order. Moving the unique_ptr leaves the address in init.user_data unchanged.
  meta.stream_ = std::move(holder);
  // "memory" is only a label in place of a file name; all reading goes through the callbacks.
  const exr_result_t rv = core().start_read(&meta.ctx_, "memory", &init);
  if (rv != EXR_ERR_SUCCESS) {
    // The walk's diagnosis goes first, because it can name a truncated file or a refused deep
    // compression; the library's message is the fallback.
    if (auto fault = walked_fault(bytes, meta.version_flags)) return std::unexpected(std::move(*fault));
    return malformed("invalid: " + meta.library_error(rv));
  }
  int count = 0;
  core().get_count(meta.ctx_, &count);
  for (int p = 0; p < count; ++p) {
    PartHeader h;
    exr_storage_t storage = EXR_STORAGE_SCANLINE;
    core().get_storage(meta.ctx_, p, &storage);
    h.storage = static_cast<Storage>(storage);
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    core().get_compression(meta.ctx_, p, &compression);
    h.compression = compression;
    exr_attr_box2i_t box{};
    // Results are copied only on success, so a part without a readable window keeps the defaults
    // of PartHeader, and the display window never picks up the data window left in box.
    if (core().get_data_window(meta.ctx_, p, &box) == EXR_ERR_SUCCESS) {
      h.data_window = {box.min.x, box.min.y, box.max.x, box.max.y};
    }
    if (core().get_display_window(meta.ctx_, p, &box) == EXR_ERR_SUCCESS) {
      h.display_window = {box.min.x, box.min.y, box.max.x, box.max.y};
    }
    const exr_attr_chlist_t* list = nullptr;
    if (core().get_channels(meta.ctx_, p, &list) == EXR_ERR_SUCCESS && list) {
      for (int c = 0; c < list->num_channels; ++c) {
        const exr_attr_chlist_entry_t& e = list->entries[c];
        ChannelInfo ch;
        // Both spellings are kept: the raw bytes for asking the library for the channel, the UTF-8
        // name for showing and matching.
        ch.raw_name.assign(e.name.str, static_cast<std::size_t>(e.name.length));
        ch.name = latin1(ch.raw_name);
        ch.type = e.pixel_type;
        ch.x_sampling = e.x_sampling;
        ch.y_sampling = e.y_sampling;
        h.channels.push_back(std::move(ch));
      }
    }
    if (h.storage == Storage::Tiled || h.storage == Storage::DeepTiled) {
      uint32_t tx = 0, ty = 0;
      exr_tile_level_mode_t level = EXR_TILE_ONE_LEVEL;
      exr_tile_round_mode_t round = EXR_TILE_ROUND_DOWN;
      if (core().get_tile_descriptor(meta.ctx_, p, &tx, &ty, &level, &round) == EXR_ERR_SUCCESS) {
        h.tile_width = tx;
        h.tile_height = ty;
        h.level_mode = level;
      }
    }
    core().get_chunk_count(meta.ctx_, p, &h.chunk_count);
    const exr_attribute_t* attr = nullptr;
    if (core().get_attribute_by_name(meta.ctx_, p, "name", &attr) == EXR_ERR_SUCCESS && attr &&
        attr->type == EXR_ATTR_STRING && attr->string) {
      h.name = latin1(std::string_view(attr->string->str, static_cast<std::size_t>(attr->string->length)));
    }
    // Cleared so that a pointer from the previous lookup cannot be mistaken for this one's result.
    attr = nullptr;
    if (core().get_attribute_by_name(meta.ctx_, p, "view", &attr) == EXR_ERR_SUCCESS && attr &&
        attr->type == EXR_ATTR_STRING && attr->string) {
      h.view = latin1(std::string_view(attr->string->str, static_cast<std::size_t>(attr->string->length)));
    }
    attr = nullptr;
    if (core().get_attribute_by_name(meta.ctx_, p, "chromaticities", &attr) == EXR_ERR_SUCCESS && attr &&
        attr->type == EXR_ATTR_CHROMATICITIES && attr->chromaticities) {
      const exr_attr_chromaticities_t& c = *attr->chromaticities;
      h.chromaticities =
          std::array{c.red_x, c.red_y, c.green_x, c.green_y, c.blue_x, c.blue_y, c.white_x, c.white_y};
    }
    attr = nullptr;
    if (core().get_attribute_by_name(meta.ctx_, p, "iccProfile", &attr) == EXR_ERR_SUCCESS && attr &&
        attr->type == EXR_ATTR_OPAQUE && attr->opaque && attr->opaque->packed_data &&
        attr->opaque->size > 0) {
      const auto* data = static_cast<const std::uint8_t*>(attr->opaque->packed_data);
      // Copied out, because the packed data belongs to the context and goes away with it.
      h.icc_profile.emplace(data, data + attr->opaque->size);
    }
    meta.parts.push_back(std::move(h));
  }
  return meta;
}

// Checks each part on its own and then the sum of all parts. Two 1920 × 1080 parts of four
// channels count 33177600 bytes each, so a max_alloc of 50000000 refuses the file although either
// part would fit.
std::expected<Meta, CodecError> read_meta(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto meta = read_headers(bytes);
  if (!meta) return meta;
  std::uint64_t total = 0;
  for (const PartHeader& h : meta->parts) {
    const auto w = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.width(), 0xFFFFFFFFu));
    const auto ht = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.height(), 0xFFFFFFFFu));
    // Each channel counts as 4 bytes whatever its type, so half-float parts are charged at their
    // size as 32-bit floats. A part with no channels counts as one, so its area is still bounded.
    const std::uint64_t bpp = 4 * std::max<std::uint64_t>(h.channels.size(), 1);
    if (auto ok = limits.check_bytes(w, ht, bpp); !ok) return std::unexpected(ok.error());
    // An overflowing product or sum becomes the largest 64-bit value instead of wrapping to a
    // small total that would pass.
    const std::uint64_t part = bytes::mul(std::uint64_t(w) * ht, bpp).value_or(~std::uint64_t(0));
    total = bytes::add(total, part).value_or(~std::uint64_t(0));
  }
  if (total > limits.max_alloc) {
    return std::unexpected(CodecError::limit(std::to_string(total) + " bytes across " +
                                             std::to_string(meta->parts.size()) + " parts exceed max_alloc " +
                                             std::to_string(limits.max_alloc)));
  }
  return meta;
}

ExrPartInfo part_info(std::size_t index, const PartHeader& h) {
  ExrPartInfo info;
  info.index = index;
  info.name = h.name;
  info.view = h.view;
  info.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.width(), 0xFFFFFFFFu));
  info.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.height(), 0xFFFFFFFFu));
  for (const ChannelInfo& c : h.channels) {
    // Anything that is not half float is reported as F32, unsigned integer channels included.
    info.channels.emplace_back(c.name, c.type == EXR_PIXEL_HALF ? SampleType::F16 : SampleType::F32);
  }
  info.deep = h.deep();
  info.tiled = h.storage == Storage::Tiled || h.storage == Storage::DeepTiled;
  return info;
}

std::size_t pick_part(const Meta& meta) {
  std::size_t best = 0;
  std::uint8_t rank = meta.parts.empty() ? 0 : part_info(0, meta.parts[0]).color_rank();
  for (std::size_t p = 1; p < meta.parts.size(); ++p) {
    const std::uint8_t r = part_info(p, meta.parts[p]).color_rank();
    // Strictly greater, so the earliest part wins a tie: ranks 1, 3, 3 pick index 1. A file
    // without parts also gives 0, so callers must check for parts before indexing.
    if (r > rank) {
      best = p;
      rank = r;
    }
  }
  return best;
}

}  // namespace ostrel::codecs::exr

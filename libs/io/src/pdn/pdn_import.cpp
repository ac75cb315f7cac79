// Paint.NET documents open as 8-bit RGB documents of bitmap layers: the object graph names the
// layers, their properties and the memory blocks of their pixels, whose chunked, mostly gzip-packed
// data follows the graph. Every size is held against its limit before the memory it guards is taken.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>
#include <zlib.h>

#include "flat/pixels.hpp"
#include "ostrel/doc/document.hpp"
#include "pdn/nrbf.hpp"
#include "readers.hpp"

namespace ostrel::io {
namespace pdn {
namespace {

using color::blend::BlendMode;
using nrbf::Graph;
using nrbf::Value;

// Applied to the canvas and, separately, to the sum of all memory blocks.
constexpr std::uint64_t MAX_PIXEL_BYTES = std::uint64_t{1} << 30;
constexpr std::uint64_t MAX_CHUNKS = 1'000'000;
// Output asked of one inflate call, so cancellation is noticed at least once per MiB unpacked.
constexpr std::size_t PIECE = 1 << 20;

#define TRY(var, expr)                                   \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

// The position in this table is the number stored in newer-style properties, so the order must not
// change: 2 is Additive. The names serve the lookup by class name.
constexpr std::pair<std::string_view, BlendMode> BLENDS[] = {
    {"Normal", BlendMode::Normal},
    {"Multiply", BlendMode::Multiply},
    {"Additive", BlendMode::LinearDodge},
    {"ColorBurn", BlendMode::PaintNetColorBurn},
    {"ColorDodge", BlendMode::PaintNetColorDodge},
    {"Reflect", BlendMode::Reflect},
    {"Glow", BlendMode::Glow},
    {"Overlay", BlendMode::Overlay},
    {"Difference", BlendMode::Difference},
    {"Negation", BlendMode::Negation},
    {"Lighten", BlendMode::Lighten},
    {"Darken", BlendMode::Darken},
    {"Screen", BlendMode::Screen},
    {"Xor", BlendMode::Xor},
};

}  // namespace

IoError invalid(std::string text) {
  return IoError::pdn(std::move(text));
}

// Reads a member as a size. Negative integers are refused before the cast, which would turn them
// into huge values.
std::expected<std::uint64_t, IoError> count(const Graph& graph, const Value& object,
                                            std::string_view member) {
  TRY(field, graph.field(object, member));
  TRY(v, graph.integer(*field));
  if (v < 0) return std::unexpected(invalid(fmt::format("invalid {}", member)));
  return static_cast<std::uint64_t>(v);
}

// The mode comes in one of two forms: a blendMode member in the shared layer properties, as a
// plain integer or an object wrapping value__, or else the class name of the blendOp object in the
// bitmap layer's own properties.
std::expected<BlendMode, IoError> blend(const Graph& graph, const Value& layer, const Value& properties) {
  TRY(mode, graph.optional_field(properties, "blendMode"));
  if (mode) {
    TRY(resolved, graph.resolve(*mode));
    std::int64_t n = 0;
    if (const auto* i = std::get_if<std::int64_t>(&resolved->v)) {
      n = *i;
    } else {
      TRY(inner, graph.field(*resolved, "value__"));
      TRY(v, graph.integer(*inner));
      n = v;
    }
    if (n < 0) return std::unexpected(invalid("invalid blend mode"));
    // 13 is the last index of the table, so this check also guards the lookup below.
    if (n > 13) return std::unexpected(invalid(fmt::format("unsupported blend mode {}", n)));
    return BLENDS[n].second;
  }
  TRY(bitmap_properties, graph.field(layer, "properties"));
  TRY(op, graph.field(*bitmap_properties, "blendOp"));
  TRY(name, graph.class_name(*op));
  constexpr std::string_view prefix = "PaintDotNet.UserBlendOps+", suffix = "BlendOp";
  // Prefix and suffix are 25 and 7 characters long. Requiring 32 keeps them from overlapping and
  // the length below from wrapping.
  if (name.size() < 32 || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::unexpected(invalid(fmt::format("unsupported blend operation {}", name)));
  // "PaintDotNet.UserBlendOps+MultiplyBlendOp" has 40 characters, which leaves the 8 of
  // "Multiply".
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  for (const auto& [n, m] : BLENDS)
    if (n == middle) return m;
  return std::unexpected(invalid(fmt::format("unsupported blend operation {}", middle)));
}

namespace {

// One gzip member into exactly `out`, its trailer checked, nothing after it.
std::expected<void, IoError> gunzip(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    const ExportCallbacks& callbacks) {
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer and verify the
  // checksum itself.
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return std::unexpected(invalid("invalid gzip pixel chunk: no memory"));
  // Frees zlib's state on each of the many returns below; it is declared after inflateInit2 has
  // succeeded.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = const_cast<Bytef*>(in.data());
  // The cast loses nothing, as the chunk's length was read as a 32-bit number.
  z.avail_in = static_cast<uInt>(in.size());
  std::size_t done = 0;
  bool ended = false;
  while (done < out.size()) {
    if (callbacks.stop()) return std::unexpected(IoError::cancelled());
    const std::size_t piece = std::min(PIECE, out.size() - done);
    z.next_out = out.data() + done;
    z.avail_out = static_cast<uInt>(piece);
    const int rc = inflate(&z, Z_NO_FLUSH);
    done += piece - z.avail_out;
    // The member may end exactly when the buffer is full, with its trailer already verified.
    // Ending sooner means the chunk holds too few pixels.
    if (rc == Z_STREAM_END) {
      ended = true;
      if (done < out.size())
        return std::unexpected(invalid("invalid gzip pixel chunk: failed to fill whole buffer"));
      break;
    }
    // No progress and no input left: the chunk was cut off before it filled its range.
    if (rc == Z_BUF_ERROR && z.avail_in == 0)
      return std::unexpected(invalid("invalid gzip pixel chunk: failed to fill whole buffer"));
    // With every byte out, what is left to check is the trailer's CRC-32 and size.
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return std::unexpected(
          invalid(fmt::format("invalid gzip pixel {}: {}", done == out.size() ? "checksum" : "chunk",
                              z.msg ? z.msg : "corrupt deflate stream")));
  }
  // The buffer can be full before zlib has read the trailer. Another call is needed to reach the
  // end, and it needs somewhere to put a byte so that surplus data shows up.
  if (!ended) {
    // One more byte: the trailer's CRC-32 and size are checked on the way to the member's end.
    std::uint8_t extra = 0;
    z.next_out = &extra;
    z.avail_out = 1;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_OK && z.avail_out == 0) return std::unexpected(invalid("pixel chunk has excess data"));
    if (rc != Z_STREAM_END)
      return std::unexpected(invalid(fmt::format("invalid gzip pixel checksum: {}",
                                                 z.msg ? z.msg : "the stream ends before its trailer")));
  }
  // Input left after the trailer, such as a second gzip member, counts as excess.
  if (z.avail_in != 0) return std::unexpected(invalid("pixel chunk has excess data"));
  return {};
}

}  // namespace

// Reads the pixel section of one memory block: a compression byte, a chunk size, then chunks that
// may come in any order and name their place by index. A length of 0 has no chunks, but its
// compression byte and chunk size are still read.
std::expected<std::vector<std::uint8_t>, IoError> pixels(nrbf::Reader& reader, std::uint64_t length,
                                                         const ExportCallbacks& callbacks) {
  TRY(compression, reader.byte());
  if (compression > 1)
    return std::unexpected(invalid(fmt::format("unsupported pixel compression {}", compression)));
  TRY(chunk_size, reader.be_u32());
  if (chunk_size == 0) return std::unexpected(invalid("zero pixel chunk size"));
  // Division rounded up without an addition that could overflow: 10 bytes in chunks of 4 make 3
  // chunks.
  const std::uint64_t chunks = length / chunk_size + (length % chunk_size != 0);
  if (chunks > MAX_CHUNKS) return std::unexpected(invalid("too many pixel chunks"));
  const bool stored = compression == 1;
  // Stored data takes at least its own length in the file, so a short file is refused before the
  // buffer is allocated.
  if (stored && reader.remaining() < length)
    return std::unexpected(invalid("uncompressed pixel data is truncated"));
  auto reserved = flat::detail::reserve(length);
  if (!reserved) return std::unexpected(reserved.error());
  std::vector<std::uint8_t> out = std::move(*reserved);
  // As many chunks are read as there are places, and no index may repeat or lie outside, so on
  // success each place has been filled exactly once.
  std::vector<bool> seen(chunks, false);
  for (std::uint64_t i = 0; i < chunks; ++i) {
    if (callbacks.stop()) return std::unexpected(IoError::cancelled());
    TRY(index, reader.be_u32());
    if (index >= chunks) return std::unexpected(invalid("pixel chunk index out of bounds"));
    if (seen[index]) return std::unexpected(invalid("duplicate pixel chunk"));
    seen[index] = true;
    TRY(data_length, reader.be_u32());
    TRY(data, reader.take(data_length));
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(std::uint64_t{index}, std::uint64_t{chunk_size}, &offset))
      return std::unexpected(invalid("pixel offset overflow"));
    // The last chunk covers just the remainder: with length 10 and chunk size 4, index 2 starts at
    // 8 and expects 2 bytes.
    const std::uint64_t expected = offset < length ? std::min<std::uint64_t>(chunk_size, length - offset) : 0;
    if (offset > length || expected > length - offset)
      return std::unexpected(invalid("invalid pixel chunk range"));
    const std::span<std::uint8_t> target(out.data() + offset, expected);
    if (stored) {
      // The sizes must agree exactly, since the copy below takes its length from the target and
      // not from the data.
      if (data.size() != expected) return std::unexpected(invalid("incorrect uncompressed pixel chunk size"));
      std::memcpy(target.data(), data.data(), expected);
    } else if (auto unpacked = gunzip(data, target, callbacks); !unpacked) {
      return std::unexpected(unpacked.error());
    }
  }
  return out;
}

}  // namespace pdn

namespace branches {

using pdn::invalid;
using pdn::nrbf::Value;

// Works in stages: file header, object graph, layers, memory blocks, pixels, document. Dimensions,
// strides and block lengths are all checked before the first pixel is unpacked, so a bad file
// fails before the large allocations.
std::expected<ImportResult, IoError> import_pdn(std::string_view path, std::span<const std::uint8_t> bytes,
                                                const ExportCallbacks& callbacks) {
  if (bytes.size() < 4) return std::unexpected(invalid("truncated document"));
  if (std::memcmp(bytes.data(), "PDN3", 4) != 0)
    return std::unexpected(invalid("unsupported document signature (expected PDN3)"));
  if (bytes.size() < 7) return std::unexpected(invalid("truncated document"));
  // A 24-bit little-endian length of a header that is skipped unread. Signature and length take 7
  // bytes and the two version bytes follow the header, so a header of 256 bytes puts the graph at
  // offset 265.
  const std::size_t header = bytes[4] | std::size_t{bytes[5]} << 8 | std::size_t{bytes[6]} << 16;
  if (bytes.size() < header + 9) return std::unexpected(invalid("truncated document"));
  if (bytes[header + 7] != 0x00 || bytes[header + 8] != 0x01)
    return std::unexpected(invalid("unsupported PDN3 serialization version"));

  // This reader is kept after the parse: it then stands at the first pixel section.
  pdn::nrbf::Reader reader(bytes, header + 9);
  TRY(graph, pdn::nrbf::parse(reader, callbacks));
  const Value& root = graph.root;
  TRY(root_class, graph.class_name(root));
  if (root_class != "PaintDotNet.Document")
    return std::unexpected(invalid("root object is not a Paint.NET document"));
  TRY(width, pdn::count(graph, root, "width"));
  TRY(height, pdn::count(graph, root, "height"));
  std::uint64_t canvas_bytes = 0;
  // Up to this width the multiplication by 4 fits in 64 bits; the product with the height is
  // checked on its own.
  if (width > (std::uint64_t{1} << 62) - 1 || __builtin_mul_overflow(width * 4, height, &canvas_bytes))
    return std::unexpected(invalid("canvas size overflow"));
  // Rows are written through rectangles with signed 32-bit coordinates, hence the limit on each
  // side. A canvas of 16384 by 16384 takes exactly 1 GiB and still passes.
  if (width == 0 || height == 0 || width > 2147483647u || height > 2147483647u ||
      canvas_bytes > pdn::MAX_PIXEL_BYTES)
    return std::unexpected(invalid("canvas is empty or exceeds the 1 GiB pixel limit"));

  TRY(list, graph.field(root, "layers"));
  TRY(items_field, graph.field(*list, "ArrayList+_items"));
  TRY(items, graph.array(*items_field));
  // An ArrayList's backing array may be longer than the list. The size member says how many
  // entries count, and the rest are ignored.
  TRY(n, pdn::count(graph, *list, "ArrayList+_size"));
  if (n < 1 || n > 1024) return std::unexpected(invalid("document must have 1..1024 bitmap layers"));
  if (items->size() < n) return std::unexpected(invalid("layer list count exceeds its array"));

  // Stride by the object id of the memory block. The block checks below use it both to know which
  // blocks are referenced and to compute their lengths.
  std::map<std::int32_t, std::uint64_t> strides;
  // Each layer waits here with the id of its block until the pixels have been read.
  std::vector<std::pair<std::int32_t, doc::Layer>> layers;
  const color::PixelFormat format{color::ColorMode::Rgb, color::SampleType::U8, true};
  for (std::uint64_t i = 0; i < n; ++i) {
    if (callbacks.stop()) return std::unexpected(IoError::cancelled());
    const Value& item = (*items)[i];
    // Not unwrapped with TRY, so a null entry and a layer of another class give the same message.
    auto item_class = graph.class_name(item);
    if (!item_class || *item_class != "PaintDotNet.BitmapLayer")
      return std::unexpected(invalid("only PDN3 bitmap layers are supported"));
    TRY(lw, pdn::count(graph, item, "Layer+width"));
    TRY(lh, pdn::count(graph, item, "Layer+height"));
    if (lw != width || lh != height)
      return std::unexpected(invalid("layer dimensions do not match the canvas"));
    TRY(surface, graph.field(item, "surface"));
    auto surface_class = graph.class_name(*surface);
    if (!surface_class || *surface_class != "PaintDotNet.Surface")
      return std::unexpected(invalid("invalid bitmap surface"));
    TRY(sw, pdn::count(graph, *surface, "width"));
    TRY(sh, pdn::count(graph, *surface, "height"));
    if (sw != width || sh != height) return std::unexpected(invalid("invalid bitmap surface"));
    TRY(stride, pdn::count(graph, *surface, "stride"));
    // A longer stride is fine: the bytes past the visible pixels are skipped when the rows are
    // copied.
    if (stride < width * 4) return std::unexpected(invalid("surface stride is too short for BGRA32 pixels"));
    TRY(scan0, graph.field(*surface, "scan0"));
    // Taken unresolved on purpose, because the id in the reference is the key that ties layer,
    // stride and memory block together.
    const auto* ref = std::get_if<pdn::nrbf::Ref>(&scan0->v);
    if (!ref) return std::unexpected(invalid("missing pixel memory reference"));
    // Several layers may use one block, but then they must agree on how its rows are laid out.
    if (const auto [at, inserted] = strides.emplace(ref->id, stride); !inserted && at->second != stride)
      return std::unexpected(invalid("shared pixel memory has inconsistent strides"));
    TRY(properties, graph.field(item, "Layer+properties"));
    TRY(opacity, pdn::count(graph, *properties, "opacity"));
    if (opacity > 255) return std::unexpected(invalid("opacity exceeds 255"));
    TRY(name_field, graph.field(*properties, "name"));
    TRY(name, graph.string(*name_field));
    doc::Layer layer = doc::Layer::raster(std::string(name), format);
    TRY(visible_field, graph.field(*properties, "visible"));
    TRY(visible, graph.boolean(*visible_field));
    layer.visible = visible;
    // Maps 0..255 to 0..1, so 128 becomes about 0.502.
    layer.opacity = static_cast<float>(opacity) / 255.0f;
    TRY(mode, pdn::blend(graph, item, *properties));
    layer.blend = mode;
    layers.emplace_back(ref->id, std::move(layer));
  }

  // In definition order, which is the order in which the pixel sections follow the graph.
  const auto blocks = graph.objects_of_class("PaintDotNet.MemoryBlock");
  std::uint64_t total = 0;
  for (const auto& [id, block] : blocks) {
    TRY(length, pdn::count(graph, *block, "length64"));
    const auto stride = strides.find(id);
    // Each block has a pixel section in the file, and without a stride from a layer its length
    // could not be checked.
    if (stride == strides.end()) return std::unexpected(invalid("unreferenced pixel memory block"));
    std::uint64_t expected = 0;
    // The length has to be exactly stride times height, padding included, which makes the row
    // count below equal to the canvas height.
    if (__builtin_mul_overflow(stride->second, height, &expected))
      return std::unexpected(invalid("pixel length overflow"));
    if (length != expected) return std::unexpected(invalid("pixel memory length does not match the surface"));
    TRY(parent_field, graph.field(*block, "hasParent"));
    TRY(has_parent, graph.boolean(*parent_field));
    TRY(deferred_field, graph.field(*block, "deferred"));
    TRY(deferred, graph.boolean(*deferred_field));
    // Just the blocks whose pixels follow the graph, and which are no part of another block, are
    // handled.
    if (has_parent || !deferred)
      return std::unexpected(invalid("unsupported non-deferred or parented pixel memory"));
    if (__builtin_add_overflow(total, length, &total))
      return std::unexpected(invalid("pixel length overflow"));
    // Many layers can each fit the canvas limit and still be too much together, so the sum is
    // limited too.
    if (total > pdn::MAX_PIXEL_BYTES)
      return std::unexpected(invalid("decoded pixels exceed the 1 GiB limit"));
  }

  std::map<std::int32_t, raster::Surface> surfaces;
  std::vector<std::uint8_t> row;
  std::size_t done = 0;
  // The sections carry no block id, so this loop must visit the blocks in the same order and read
  // each one completely, or the next would start in the wrong place.
  for (const auto& [id, block] : blocks) {
    TRY(length, pdn::count(graph, *block, "length64"));
    TRY(data, pdn::pixels(reader, length, callbacks));
    const auto stride = strides.find(id);
    if (stride == strides.end()) return std::unexpected(invalid("missing surface layout"));
    raster::Surface surface(format);
    // The division is exact, and the stride cannot be 0 because it was required to cover a row of
    // a non-empty canvas.
    const std::uint64_t rows = length / stride->second;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    row.resize(row_bytes);
    for (std::uint64_t r = 0; r < rows; ++r) {
      if (callbacks.stop()) return std::unexpected(IoError::cancelled());
      if (stride->second < row_bytes) return std::unexpected(invalid("invalid pixel row"));
      const std::uint8_t* from = data.data() + r * stride->second;
      // Swaps the first and third byte to turn BGRA into RGBA: 10, 20, 30, 255 becomes 30, 20, 10,
      // 255.
      for (std::size_t p = 0; p < row_bytes; p += 4) {
        row[p] = from[p + 2];
        row[p + 1] = from[p + 1];
        row[p + 2] = from[p];
        row[p + 3] = from[p + 3];
      }
      const auto y = static_cast<std::int32_t>(r);
      surface.write_interleaved(geom::Rect{0, y, static_cast<std::int32_t>(width), y + 1}, row);
    }
    surfaces.insert_or_assign(id, std::move(surface));
    ++done;
    // Parsing counts as the first 5 percent and the blocks share the rest: with two blocks the
    // reports are about 0.525 and 1.
    const float p = static_cast<float>(done) * 0.95f / static_cast<float>(blocks.size()) + 0.05f;
    if (std::isfinite(p)) callbacks.report(std::min(p, 1.0f));
  }
  // The last pixel section must end with the file; leftover bytes mean that the blocks and the
  // data disagree.
  if (reader.remaining() != 0) return std::unexpected(invalid("unexpected trailing data"));

  doc::Document document(std::string(path), static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height), color::ColorMode::Rgb, color::SampleType::U8);
  for (auto& [id, layer] : layers) {
    const auto surface = surfaces.find(id);
    // Reached when a layer's reference leads to something other than a memory block, which the
    // loops over the blocks cannot notice.
    if (surface == surfaces.end()) return std::unexpected(invalid("missing pixel memory block"));
    layer.content = surface->second;  // layers of one block share its tiles
    document.layers.push_back(std::move(layer));
  }
  std::vector<std::string> warnings;
  TRY(metadata, graph.optional_field(root, "userMetadataItems"));
  // Absent, null and empty metadata pass silently; the warning appears when there were entries
  // that are left out.
  if (metadata) {
    TRY(resolved, graph.resolve(*metadata));
    if (!std::holds_alternative<pdn::nrbf::Null>(resolved->v)) {
      TRY(entries, graph.array(*resolved));
      if (!entries->empty()) warnings.emplace_back("Paint.NET document metadata was not imported");
    }
  }
  return ImportResult{std::move(document), std::move(warnings), true, false};
}

}  // namespace branches
}  // namespace ostrel::io

/*
 * Parses a block of filter-effect items, writes it back, and expands the planes inside it on
 * request. FilterEffects::parse walks length-prefixed runs and hands each to read_item, which
 * pulls planes through read_plane; to_bytes writes the same layout with write_plane. Planes stay
 * compressed in memory, and only EffectsPlane::decode expands them.
 * FilterEffectsItem::decoded_mask is the path that reaches it for an item's extra plane.
 */
#include "ostrel/psd/filter_effects.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::psd::filter_effects {
namespace {

void write_plane(Bytes& out, const EffectsPlane& p) {
  // The stored length covers the two-byte compression code as well as the data, so 10 data bytes
  // are written as 12. read_plane takes the same 2 off again.
  put_u64(out, static_cast<std::uint64_t>(p.data.size()) + 2);
  put_u16(out, code_of(p.compression));
  put(out, p.data);
}

// Takes one item from the front of the run and leaves the reader at the next one. The rectangle,
// depth and channels sit in a length-bounded body, while the optional extra plane follows outside
// it.
Result<FilterEffectsItem> read_item(Reader& run) {
  FilterEffectsItem item;
  auto id = read_pascal(run, 1);
  if (!id) return std::unexpected(id.error());
  item.id = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(id->data()), id->size()));
  auto version = run.u32();
  if (!version) return std::unexpected(version.error());
  item.version = *version;
  auto len = run.u64();
  if (!len) return std::unexpected(len.error());
  auto body = run.sub(*len);
  if (!body) return std::unexpected(body.error());
  auto rect = Rect::read(*body);
  if (!rect) return std::unexpected(rect.error());
  item.rect = *rect;
  auto depth = body->u32();
  if (!depth) return std::unexpected(depth.error());
  item.depth = *depth;
  auto channels = body->u32();
  if (!channels) return std::unexpected(channels.error());
  // The count comes straight from the input, so it is limited before it sizes the reserve and
  // drives the loop below.
  if (*channels > kMaxChannels) return std::unexpected(PsdError::limit("filter effects: too many channels"));
  item.max_channels = *channels;
  item.channels.reserve(*channels + 2);
  // There are two more slots than the channel count: a count of 3 gives five. Absent slots are
  // stored as empty entries so that an index keeps its meaning and to_bytes can write each one
  // back in place.
  for (std::uint32_t i = 0; i < *channels + 2; ++i) {
    auto present = body->u32();
    if (!present) return std::unexpected(present.error());
    if (*present == 0) {
      item.channels.emplace_back();
      continue;
    }
    auto plane = read_plane(*body);
    if (!plane) return std::unexpected(plane.error());
    item.channels.emplace_back(std::move(*plane));
  }
  // The body must be used up exactly; leftover bytes mean its length and its contents disagree.
  if (!body->at_end()) {
    return std::unexpected(
        PsdError::invalid(fmt::format("filter effects item {}: {} unexpected bytes", item.id, body->remaining())));
  }
  // The flag byte may be missing only when the item ends its run. If bytes remain, the next one is
  // taken as the flag, even when it is followed by another item.
  if (!run.at_end()) {
    auto flag = run.u8();
    if (!flag) return std::unexpected(flag.error());
    if (*flag != 0) {
      auto extra_rect = Rect::read(run);
      if (!extra_rect) return std::unexpected(extra_rect.error());
      item.extra_rect = *extra_rect;
      auto plane = read_plane(run);
      if (!plane) return std::unexpected(plane.error());
      item.extra = std::move(*plane);
    }
  }
  return item;
}

}  // namespace

void write_rect(Bytes& out, const Rect& rect) { rect.write(out); }

// Reads the length, the compression code and the data. A length of 12 means a code and 10 data
// bytes, and anything below 2 could not hold the code. The data is copied, so the plane does not
// depend on the reader's buffer.
Result<EffectsPlane> read_plane(Reader& r) {
  auto len = r.u64();
  if (!len) return std::unexpected(len.error());
  if (*len < 2) return std::unexpected(PsdError::invalid("filter effects: plane shorter than its compression field"));
  // Checked before the code is read, so the error reports the shortage for the whole plane.
  if (*len > r.remaining()) return std::unexpected(r.short_by(*len));
  auto code = r.u16();
  if (!code) return std::unexpected(code.error());
  auto data = r.bytes_u64(*len - 2);
  if (!data) return std::unexpected(data.error());
  return EffectsPlane{compression_from_code(*code), Bytes(data->begin(), data->end())};
}

Result<FilterEffects> FilterEffects::parse(ByteView bytes) {
  Reader r(bytes);
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  if (*version < 1 || *version > 3) {
    return std::unexpected(PsdError::invalid(fmt::format("filter effects version {}", *version)));
  }
  FilterEffects fx;
  fx.version = *version;
  // The version takes 4 bytes and the first run length 8, so 12 is the smallest input, which is
  // also what to_bytes writes for an empty list.
  if (bytes.size() < 12) return std::unexpected(PsdError::unexpected_end(4, 12 - bytes.size()));
  for (;;) {
    auto len = r.u64();
    if (!len) return std::unexpected(len.error());
    auto run = r.sub(*len);
    if (!run) return std::unexpected(run.error());
    // One run may carry several items back to back, and a run of length 0 adds none.
    while (!run->at_end()) {
      auto item = read_item(*run);
      if (!item) return std::unexpected(item.error());
      fx.items.push_back(std::move(*item));
    }
    // Runs are padded to a multiple of four: a length of 10 skips 2 bytes, a length of 8 none. The
    // last run may lack its padding, so the skip is capped at what remains and cannot fail.
    const std::uint64_t pad = std::min<std::uint64_t>((4 - *len % 4) % 4, r.remaining());
    (void)r.skip(pad);
    const ByteView left = r.rest();
    // Up to three trailing zero bytes count as the end. Anything else must be long enough for
    // another 8-byte length, so four to seven bytes are rejected even when they are all zero.
    if (left.empty() || (left.size() < 4 && std::all_of(left.begin(), left.end(), [](std::uint8_t b) { return b == 0; }))) {
      return fx;
    }
    if (left.size() < 8) {
      return std::unexpected(
          PsdError::invalid(fmt::format("filter effects: {} unexpected bytes after the data", left.size())));
    }
  }
}

// Writes one run for each item, so items that shared a run when parsed come out in separate runs.
// Every run starts on a multiple of four, which makes padding by total size agree with the padding
// parse derives from the run length.
Bytes FilterEffects::to_bytes() const {
  Bytes out;
  put_u32(out, version);
  if (items.empty()) {
    put_u64(out, 0);
    return out;
  }
  for (const FilterEffectsItem& item : items) {
    const std::size_t run_at = begin_len(out, true);
    write_pascal(out, ByteView(reinterpret_cast<const std::uint8_t*>(item.id.data()), item.id.size()), 1);
    put_u32(out, item.version);
    const std::size_t item_at = begin_len(out, true);
    item.rect.write(out);
    put_u32(out, item.depth);
    put_u32(out, item.max_channels);
    // The slot count follows max_channels, not the size of the list: missing entries are written
    // as absent and surplus ones are left out. Adding 2 in 64 bits cannot wrap.
    for (std::uint64_t i = 0; i < std::uint64_t{item.max_channels} + 2; ++i) {
      if (i >= item.channels.size() || !item.channels[i]) {
        put_u32(out, 0);
        continue;
      }
      put_u32(out, 1);
      write_plane(out, *item.channels[i]);
    }
    (void)end_len(out, item_at, true);
    // The inner length is closed before this point because the flag and the extra plane belong to
    // the run, not to the body.
    if (item.extra) {
      put_u8(out, 1);
      item.extra_rect.write(out);
      write_plane(out, *item.extra);
    } else {
      put_u8(out, 0);
    }
    (void)end_len(out, run_at, true);
    while (out.size() % 4 != 0) out.push_back(0);
  }
  return out;
}

// Works out the decoded size first and refuses planes whose data could not possibly fill it,
// before any decoding starts.
Result<Bytes> EffectsPlane::decode(std::uint64_t width, std::uint64_t height, std::uint16_t depth) const {
  std::uint64_t row = width;
  if (depth == 1) {
    // One-bit rows are rounded up to whole bytes, so 10 pixels take 2 bytes.
    row = width / 8 + (width % 8 != 0 ? 1 : 0);
  } else if (depth >= 16) {
    row = base::sat_mul<std::uint64_t>(width, depth / 8);
  }
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(height, row, &total)) return std::unexpected(PsdError::limit("decoded size overflow"));
  const std::uint64_t n = data.size();
  // Upper bound on what n bytes can expand to. Two run-length bytes give at most 128, a factor of
  // 64, and deflate reaches about 1032 to 1. With 100 bytes of RLE data the bound is 6400, so a
  // 100x100 plane at 8 bits, needing 10000, is rejected.
  std::uint64_t most = n;
  if (compression == Compression::Rle) {
    most = base::sat_mul<std::uint64_t>(n, 64);
  } else if (compression != Compression::Raw) {
    most = base::sat_add<std::uint64_t>(base::sat_mul<std::uint64_t>(n, 1032), 64);
  }
  if (most < total) return std::unexpected(PsdError::invalid("filter effects: plane larger than its data can hold"));
  return decode_planes(compression, data, PlaneLayout{1, width, height, depth, true});
}

// Gives nothing both when there is no extra plane and when its size, depth or data is unusable, so
// callers cannot tell these cases apart.
std::optional<std::pair<Rect, Bytes>> FilterEffectsItem::decoded_mask() const {
  if (!extra) return std::nullopt;
  // Subtracting in 64 bits keeps extreme coordinates from overflowing; an inverted rectangle shows
  // up as a negative size and is turned away below.
  const std::int64_t w = std::int64_t{extra_rect.right} - extra_rect.left;
  const std::int64_t h = std::int64_t{extra_rect.bottom} - extra_rect.top;
  if (w < 0 || h < 0 || w > 300000 || h > 300000 || depth >= 65536) return std::nullopt;
  auto plane = extra->decode(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                             static_cast<std::uint16_t>(depth));
  if (!plane) return std::nullopt;
  return std::pair{extra_rect, std::move(*plane)};
}

}  // namespace ostrel::psd::filter_effects

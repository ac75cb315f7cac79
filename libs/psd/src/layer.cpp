/*
 * Reads and writes the layer section of a PSD or PSB document: a signed count, the layer records,
 * then the channel data in the same order. Reading goes through read_info, where read_record fills
 * one record at a time and puts the channel lengths in a side list that later cuts the data into
 * channels. Writing runs write_records and then write_channel_data, and unpadded_len predicts
 * their size, so a layout change has to be made in all of them. Masks that end early and unusual
 * trailing bytes are kept raw so they can be written back. Channels stay encoded until a caller
 * asks for a decode or a check.
 */
#include "ostrel/psd/layer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::psd {
namespace {

constexpr std::uint64_t kMaxChannelsRead = 64;
constexpr std::uint64_t kMinRecordBytes = 34;

// Stops at the largest 64-bit value instead of wrapping, so an enormous length still fails a later
// limit check rather than looking small.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Bytes that follow a parameter flag byte, not counting that byte: bits 1 and 4 add one each, bits
// 2 and 8 add eight each. Flags of 3 give 9, flags of 15 give 18.
unsigned param_size(std::uint8_t b) {
  return ((b & 1) ? 1 : 0) + ((b & 2) ? 8 : 0) + ((b & 4) ? 1 : 0) + ((b & 8) ? 8 : 0);
}

std::optional<RealMask> read_real(Reader& r) {
  RealMask m;
  auto f = r.u8();
  auto b = r.u8();
  if (!f || !b) return std::nullopt;
  auto rect = Rect::read(r);
  if (!rect) return std::nullopt;
  m.flags = *f;
  m.background = *b;
  m.rect = *rect;
  return m;
}

// The flag byte says which values follow, in ascending bit order, with no gaps for absent ones.
// The byte is kept whole, so bits above 8 survive a rewrite.
std::optional<MaskParams> read_params(Reader& r) {
  MaskParams p;
  auto flags = r.u8();
  if (!flags) return std::nullopt;
  p.param_flags = *flags;
  if (p.param_flags & 1) {
    auto v = r.u8();
    if (!v) return std::nullopt;
    p.user_density = *v;
  }
  if (p.param_flags & 2) {
    auto v = r.f64();
    if (!v) return std::nullopt;
    p.user_feather = *v;
  }
  if (p.param_flags & 4) {
    auto v = r.u8();
    if (!v) return std::nullopt;
    p.vector_density = *v;
  }
  if (p.param_flags & 8) {
    auto v = r.f64();
    if (!v) return std::nullopt;
    p.vector_feather = *v;
  }
  return p;
}

// A mask body; anything that ends inside a field keeps the whole body raw.
MaskData read_mask(ByteView d) {
  Reader r(d);
  LayerMask m;
  // The fallback copies the full body, not just the unread part, so write_mask can reproduce it
  // exactly.
  const auto raw = [&] { return MaskData(MaskRaw{Bytes(d.begin(), d.end())}); };
  auto rect = Rect::read(r);
  if (!rect) return raw();
  m.rect = *rect;
  auto dc = r.u8();
  auto fl = r.u8();
  if (!dc || !fl) return raw();
  m.default_color = *dc;
  m.flags = *fl;
  bool real_came_first = true;
  if (!(m.flags & 0x10)) {
    // A real mask takes 18 bytes: flags, background and a 16-byte rectangle. Fewer bytes than that
    // are not an error but end up in `extra`; a 20-byte body, for example, has 2 bytes left after
    // the first 18 and keeps them there.
    if (r.remaining() >= 18) {
      m.real = read_real(r);
      if (!m.real) return raw();
    }
  } else if (LayerMask::real_before_parameters(d)) {
    if (r.remaining() >= 18) {
      m.real = read_real(r);
      if (!m.real) return raw();
    }
    m.params = read_params(r);
    if (!m.params) return raw();
  } else {
    m.params = read_params(r);
    if (!m.params) return raw();
    if (r.remaining() >= 18) {
      m.real = read_real(r);
      if (!m.real) return raw();
      real_came_first = false;
    }
  }
  // The order matters only when both parts exist. With one or none of them the flag is set to
  // true, so equal masks don't differ by a meaningless value.
  m.real_first = !m.real || !m.params || real_came_first;
  const ByteView rest = r.rest();
  m.extra.assign(rest.begin(), rest.end());
  return m;
}

void write_real(Bytes& out, const RealMask& m) {
  put_u8(out, m.flags);
  put_u8(out, m.background);
  m.rect.write(out);
}

// Presence of the optionals, not the flag bits, decides what is written. Code that adds or removes
// a value must change the matching bit in `param_flags` too, because read_params follows the bits
// alone.
void write_params(Bytes& out, const MaskParams& p) {
  put_u8(out, p.param_flags);
  if (p.user_density) put_u8(out, *p.user_density);
  if (p.user_feather) put_f64(out, *p.user_feather);
  if (p.vector_density) put_u8(out, *p.vector_density);
  if (p.vector_feather) put_f64(out, *p.vector_feather);
}

std::uint64_t params_len(const MaskParams& p) {
  return 1 + (p.user_density ? 1 : 0) + (p.user_feather ? 8 : 0) + (p.vector_density ? 1 : 0) + (p.vector_feather ? 8 : 0);
}

// Must agree with write_mask byte for byte: 18 fixed bytes, 18 more for a real mask, then the
// parameters and the leftover bytes. An empty mask counts 0 here and writes nothing there.
std::uint64_t mask_len(const MaskData& mask) {
  if (std::holds_alternative<MaskEmpty>(mask)) return 0;
  if (const auto* raw = std::get_if<MaskRaw>(&mask)) return raw->bytes.size();
  const auto& m = std::get<LayerMask>(mask);
  std::uint64_t n = 18;
  if (m.real) n += 18;
  if (m.params) n += params_len(*m.params);
  return sat_add(n, m.extra.size());
}

void write_mask(Bytes& out, const MaskData& mask) {
  if (const auto* raw = std::get_if<MaskRaw>(&mask)) {
    put(out, raw->bytes);
    return;
  }
  const auto* m = std::get_if<LayerMask>(&mask);
  if (!m) return;
  m->rect.write(out);
  put_u8(out, m->default_color);
  put_u8(out, m->flags);
  if (m->real && m->real_first) write_real(out, *m->real);
  if (m->params) write_params(out, *m->params);
  if (m->real && !m->real_first) write_real(out, *m->real);
  put(out, m->extra);
}

// Appends one entry to `lengths` for each channel it adds, so the list runs in record and channel
// order over all layers. The channels stay empty here because their data comes after the last
// record.
Result<LayerRecord> read_record(Reader& r, bool psb, std::vector<std::uint64_t>& lengths) {
  LayerRecord rec;
  auto rect = Rect::read(r);
  if (!rect) return std::unexpected(rect.error());
  rec.rect = *rect;
  auto count = r.u16();
  if (!count) return std::unexpected(count.error());
  // Checked before the reserve and the loop, so a large count costs nothing.
  if (*count > kMaxChannelsRead) return std::unexpected(PsdError::limit("too many channels in layer"));
  rec.channels.reserve(*count);
  for (unsigned c = 0; c < *count; ++c) {
    auto id = r.i16();
    if (!id) return std::unexpected(id.error());
    auto len = r.len_field(psb);
    if (!len) return std::unexpected(len.error());
    rec.channels.emplace_back(*id, ChannelData{});
    lengths.push_back(*len);
  }
  auto sig = r.array();
  if (!sig) return std::unexpected(sig.error());
  if (*sig != code("8BIM")) return std::unexpected(PsdError::bad_signature(*sig, "8BIM (layer blend mode)"));
  auto key = r.array();
  if (!key) return std::unexpected(key.error());
  rec.blend = BlendKey::from_code(*key);
  std::uint8_t* bytes[] = {&rec.opacity, &rec.clipping, &rec.flags, &rec.filler};
  for (auto* b : bytes) {
    auto v = r.u8();
    if (!v) return std::unexpected(v.error());
    *b = *v;
  }
  auto extra_len = r.u32();
  if (!extra_len) return std::unexpected(extra_len.error());
  // The mask, ranges, name and blocks are read through a reader limited to the declared extra
  // length. None of them can run into the next record.
  auto extra = r.sub(*extra_len);
  if (!extra) return std::unexpected(extra.error());
  auto mask_len_field = extra->u32();
  if (!mask_len_field) return std::unexpected(mask_len_field.error());
  if (*mask_len_field == 0) {
    rec.mask = MaskEmpty{};
  } else {
    auto mask = extra->bytes_u64(*mask_len_field);
    if (!mask) return std::unexpected(mask.error());
    rec.mask = read_mask(*mask);
  }
  auto ranges_len = extra->u32();
  if (!ranges_len) return std::unexpected(ranges_len.error());
  auto ranges = extra->bytes_u64(*ranges_len);
  if (!ranges) return std::unexpected(ranges.error());
  rec.blending_ranges.assign(ranges->begin(), ranges->end());
  auto name = read_pascal(*extra, 4);
  if (!name) return std::unexpected(name.error());
  rec.name = std::move(*name);
  // Whatever read_blocks could not take as blocks is kept in `tail` and written back after them.
  auto run = read_blocks(*extra, psb);
  if (!run) return std::unexpected(run.error());
  rec.blocks = std::move(run->blocks);
  rec.tail = std::move(run->tail);
  return rec;
}

Status check_u32(std::uint64_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(PsdError::limit(kSectionTooLarge));
  return {};
}

// The decoder replaces bad sequences rather than stopping, so its `valid` flag has to be tested at
// every step. An empty string counts as valid.
bool valid_utf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const auto c = base::decode_utf8(s, at, base::Utf8Invalid::Replace);
    if (!c.valid) return false;
    at += c.length;
  }
  return true;
}

}  // namespace

// Either all four values are read or the reader is put back where it started, so a caller can
// still treat the bytes as something else.
Result<Rect> Rect::read(Reader& r) {
  const Reader start = r;
  Rect out;
  for (std::int32_t* v : {&out.top, &out.left, &out.bottom, &out.right}) {
    auto x = r.i32();
    if (!x) {
      r = start;
      return std::unexpected(x.error());
    }
    *v = *x;
  }
  return out;
}

void Rect::write(Bytes& out) const {
  put_i32(out, top);
  put_i32(out, left);
  put_i32(out, bottom);
  put_i32(out, right);
}

// Returns width first, then height. The subtraction is done in 64 bits because two 32-bit edges
// can lie up to 4294967295 apart. Zero sizes are accepted, and so is exactly 300000.
Result<std::pair<std::uint32_t, std::uint32_t>> Rect::size() const {
  const std::int64_t w = std::int64_t{right} - left;
  const std::int64_t h = std::int64_t{bottom} - top;
  if (w < 0 || h < 0) return std::unexpected(PsdError::invalid("rectangle has negative size"));
  if (w > 300000 || h > 300000) return std::unexpected(PsdError::limit("layer dimensions exceed 300000"));
  return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

namespace {

// A channel stored with no code at all decodes only for an empty rectangle.
Status check_uncoded(const PlaneLayout& layout) {
  auto size = layout.decoded_len();
  if (!size) return std::unexpected(size.error());
  if (*size != 0) return std::unexpected(PsdError::invalid("channel has no data"));
  return {};
}

}  // namespace

// `compression` is empty when the file gave the channel a length of 0. Such a channel gives empty
// bytes if its layout also decodes to nothing, and an error otherwise.
Result<Bytes> ChannelData::decode(std::uint64_t width, std::uint64_t height, std::uint16_t depth, bool psb) const {
  const PlaneLayout layout = this->layout(width, height, depth, psb);
  if (compression) return decode_planes(*compression, bytes(), layout);
  if (auto ok = check_uncoded(layout); !ok) return std::unexpected(ok.error());
  return Bytes{};
}

// Takes the same branches as decode but returns only a status, so the two must be kept in step.
Status ChannelData::check(std::uint64_t width, std::uint64_t height, std::uint16_t depth, bool psb) const {
  const PlaneLayout layout = this->layout(width, height, depth, psb);
  if (compression) return check_planes(*compression, bytes(), layout);
  return check_uncoded(layout);
}

// Tests both possible orders against the body size, allowing up to 3 spare bytes at the end. Byte
// 18 is the parameter flags if parameters come first, and byte 36 is if the real mask does. A
// 38-byte body with one density byte fits both ways, since 18 + 18 + 2 is 38 in either order, so
// the background bytes have to decide.
bool LayerMask::real_before_parameters(ByteView d) {
  const std::size_t len = d.size();
  if (len < 19) return false;
  const std::uint8_t a = d[18];
  const std::size_t pa = param_size(a);
  // At 36 bytes or fewer there is no room for a real mask and a flag byte after the first 18. The
  // second test catches a body that the parameters alone already fill.
  if (len <= 36 || (pa + 19 <= len && len <= pa + 22)) return false;
  const std::uint8_t c = d[36];
  const std::size_t pc = param_size(c);
  // With the real mask first, the parameter values start at 37. If they don't end within 3 bytes
  // of the end of the body, that order is ruled out.
  if (!(pc + 37 <= len && len <= pc + 40)) return false;
  // A mask background is expected to be 0 or 255, and byte 19 is the background if the real mask
  // comes first.
  const bool real_first_plausible = c < 16 && (d[19] == 0 || d[19] == 255);
  // Only the low four bits have a parameter size, so a value above 15 is taken to be the real
  // mask's flags instead.
  if (a > 15) return true;
  // Where the real mask would start if the parameters came first. When its 18 bytes don't fit the
  // remaining size, the other order is the only one left.
  const std::size_t r = pa + 19;
  if (len > r + 21 || len < r + 18) return true;
  // Both orders fit in size and this one has a believable background too, so the real mask goes
  // first only if its own values also look right.
  if (d[r + 1] == 0 || d[r + 1] == 255) return real_first_plausible;
  return true;
}

// Builds one 8-byte entry more than there are channels, each made of two identical 4-byte ranges.
// Three channels give 32 bytes.
Bytes BlendingRanges::full(std::size_t channels) {
  Bytes out;
  out.reserve((channels + 1) * 8);
  for (std::size_t i = 0; i < channels + 1; ++i) {
    for (int k = 0; k < 2; ++k) {
      put(out, Bytes{0x00, 0x00, 0xFF, 0xFF});
    }
  }
  return out;
}

namespace {

// The first channel with the id and the size of the rectangle it covers.
template <class F>
auto with_channel(const LayerRecord& record, std::int16_t id, F&& f)
    -> decltype(f(ChannelData{}, std::uint64_t{}, std::uint64_t{})) {
  const auto& channels = record.channels;
  const auto it = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.first == id; });
  if (it == channels.end()) return std::unexpected(PsdError::invalid(fmt::format("layer has no channel {}", id)));
  Rect area = record.rect;
  if (const auto* m = std::get_if<LayerMask>(&record.mask)) {
    // Mask channels have their own rectangles: id -2 uses the mask's, and id -3 the real mask's,
    // or the mask's when there is no real one. If the mask is empty or raw, the layer rectangle
    // stays in use.
    if (id == -2) area = m->rect;
    if (id == -3) area = m->real ? m->real->rect : m->rect;
  }
  auto size = area.size();
  if (!size) return std::unexpected(size.error());
  return f(it->second, size->first, size->second);
}

}  // namespace

Result<Bytes> LayerRecord::decode_channel(std::int16_t id, std::uint16_t depth, bool psb) const {
  return with_channel(*this, id, [&](const ChannelData& c, std::uint64_t w, std::uint64_t h) {
    return c.decode(w, h, depth, psb);
  });
}

Status LayerRecord::check_channel(std::int16_t id, std::uint16_t depth, bool psb) const {
  return with_channel(*this, id, [&](const ChannelData& c, std::uint64_t w, std::uint64_t h) {
    return c.check(w, h, depth, psb);
  });
}

// Results come back in channel order, and a channel that fails holds its error without stopping
// the others. Each task writes only its own slot, so no lock is needed. The slots are optional
// because they start out with no result, and the final loop relies on every index having run.
std::vector<Result<Bytes>> LayerRecord::decode_channels(std::uint16_t depth, bool psb) const {
  std::vector<std::optional<Result<Bytes>>> slots(channels.size());
  base::parallel_for(channels.size(), [&](std::size_t i) { slots[i].emplace(decode_channel(channels[i].first, depth, psb)); });
  std::vector<Result<Bytes>> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Prefers the Unicode name block. Without one that parses, the record's own name is used as it is
// if it is valid UTF-8, and otherwise each byte becomes the code point of the same value. A lone
// byte 0xE9 then comes out as U+00E9, the two bytes C3 A9.
std::string LayerRecord::display_name() const {
  for (const auto& b : blocks) {
    if (b.key != code("luni")) continue;
    auto parsed = b.parsed();
    if (parsed && *parsed) return std::get<block_data::UnicodeName>(**parsed).text;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(name.data()), name.size());
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (const auto c : name) base::append_utf8(out, c);
  return out;
}

// Tries `lsct` before `lsdk` and looks only at the first block with each key. A block that fails
// to parse is passed over, so the second key can still supply the answer.
std::optional<SectionDivider> LayerRecord::section_divider() const {
  for (const auto& key : {code("lsct"), code("lsdk")}) {
    const auto it = std::find_if(blocks.begin(), blocks.end(), [&](const TaggedBlock& b) { return b.key == key; });
    if (it == blocks.end()) continue;
    if (auto d = parse_section(it->data)) return *d;
  }
  return std::nullopt;
}

std::uint32_t LayerRecord::section_type() const {
  const auto d = section_divider();
  return d ? static_cast<std::uint32_t>(d->kind) : 0;
}

namespace {

// The records from `heads`, then the channel data from `data`, which is `heads` itself unless the
// data lies apart; channels apart are always borrowed, their codes in the byte order of `data` and
// their first row lengths as `little_endian_rows` says.
Result<LayerInfo> read_info(Reader& heads, Reader& data, bool psb, bool borrow,
                            std::span<const std::uint64_t> little_endian_rows = {}) {
  // Passing the same reader twice is how a caller says the channel data follows the records, so
  // the test compares addresses, not contents.
  const bool apart = &heads != &data;
  const auto left = [&] { return heads.remaining() + (apart ? data.remaining() : 0); };
  if (heads.remaining() < 2) return std::unexpected(PsdError::unexpected_end(0, 2 - heads.remaining()));
  const std::int16_t count = *heads.i16();
  LayerInfo info;
  // The sign of the count is a flag, and its magnitude is the number of layers.
  info.merged_alpha = count < 0;
  // Widened before abs because -32768 has no positive 16-bit counterpart.
  const std::uint64_t n = static_cast<std::uint64_t>(std::abs(static_cast<std::int32_t>(count)));
  // Every record takes at least 34 bytes: a forged count is refused before anything is reserved.
  if (left() < kMinRecordBytes * n) {
    return std::unexpected(PsdError::unexpected_end(2, kMinRecordBytes * n - left()));
  }
  info.records.reserve(n);
  std::vector<std::uint64_t> lengths;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto rec = read_record(heads, psb, lengths);
    if (!rec) return std::unexpected(rec.error());
    info.records.push_back(std::move(*rec));
  }
  std::size_t at = 0;
  // The channels' bytes are found in one pass and copied out on the pool: most of a large file is
  // channel data, and its copy (page faults on fresh memory above all) would be the read's longest
  // serial step.
  std::vector<std::pair<ChannelData*, ByteView>> copies;
  copies.reserve(lengths.size());
  for (auto& rec : info.records) {
    for (auto& [id, ch] : rec.channels) {
      const std::uint64_t len = lengths[at++];
      // A length of 0 means there is not even a compression code. `compression` stays empty, which
      // makes the writer put 0 back.
      if (len == 0) continue;
      // A stored length includes the 2-byte compression code, so 1 cannot be split into a code and
      // data.
      if (len == 1) return std::unexpected(PsdError::invalid("channel data length 1"));
      auto c = data.u16();
      if (!c) return std::unexpected(c.error());
      auto bytes = data.bytes_u64(len - 2);
      if (!bytes) return std::unexpected(bytes.error());
      ch.compression = compression_from_code(*c);
      // The index counts channels that have data, since empty ones were skipped above. The
      // caller's list must leave them out as well.
      if (copies.size() < little_endian_rows.size()) ch.little_endian_rows = little_endian_rows[copies.size()];
      // The pointers into the records hold because neither the records nor their channel lists
      // grow after this point.
      copies.emplace_back(&ch, *bytes);
    }
  }
  if (borrow || apart) {
    // Only views are stored, so the input buffer must outlive the returned records.
    for (auto& [channel, bytes] : copies) channel->borrowed = bytes;
  } else {
    base::parallel_for(copies.size(), [&](std::size_t i) {
      copies[i].first->data.assign(copies[i].second.begin(), copies[i].second.end());
    });
  }
  const ByteView rest = heads.rest();
  const std::uint64_t end = heads.pos() + (apart ? data.pos() : 0);
  // Standard padding is one zero byte after an odd length and nothing after an even one. That form
  // leaves `tail` unset and the writer works it out again; anything else, such as two zero bytes,
  // is stored and written back as it was.
  const bool canonical = rest.size() == end % 2 && std::all_of(rest.begin(), rest.end(), [](std::uint8_t v) { return v == 0; });
  if (!canonical) info.tail.emplace(rest.begin(), rest.end());
  return info;
}

}  // namespace

Result<LayerInfo> LayerInfo::read_body(ByteView body, bool psb, bool borrow) {
  Reader r(body);
  return read_info(r, r, psb, borrow);
}

Result<LayerInfo> LayerInfo::read_apart(ByteView heads, ByteView channels, bool psb,
                                        std::span<const std::uint64_t> little_endian_rows) {
  Reader h(heads);
  // The second argument makes this reader little-endian, while the record headers keep the default
  // order.
  Reader c(channels, true);
  return read_info(h, c, psb, true, little_endian_rows);
}

namespace {

// Every channel's data in record order; `release` (the same records) lets each go once written.
void write_channel_data(Bytes& out, const std::vector<LayerRecord>& records,
                        std::vector<LayerRecord>* release) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t c = 0; c < records[i].channels.size(); ++c) {
      const ChannelData& ch = records[i].channels[c].second;
      // Must match the length rule in write_records, which gives 0 for a channel without
      // compression.
      if (!ch.compression) continue;
      put_u16(out, code_of(*ch.compression));
      put(out, ch.bytes());
      if (!release) continue;
      // This is the same object as `ch`, so it may be emptied only after its bytes are in `out`.
      // Swapping with a fresh buffer gives the memory back at once, which clearing would not do.
      ChannelData& data = (*release)[i].channels[c].second;
      Bytes().swap(data.data);
      data.borrowed = {};
    }
  }
}

// Everything before the channel data: the count and every record. `length_at`, when given, gets
// where each channel's length field lies in `out`, in record and channel order.
Status write_records(Bytes& out, const LayerInfo& info, bool psb,
                     std::vector<std::size_t>* length_at = nullptr) {
  const auto& records = info.records;
  const bool merged_alpha = info.merged_alpha;
  // The count shares its signed 16-bit field with the alpha flag, which leaves 32767 as the
  // largest magnitude.
  if (records.size() > 32767) return std::unexpected(PsdError::limit("more than 32767 layers"));
  const auto count = static_cast<std::int16_t>(records.size());
  put_i16(out, merged_alpha ? static_cast<std::int16_t>(-count) : count);
  for (const auto& rec : records) {
    rec.rect.write(out);
    if (rec.channels.size() > 65535) return std::unexpected(PsdError::limit("too many channels"));
    put_u16(out, static_cast<std::uint16_t>(rec.channels.size()));
    for (const auto& [id, ch] : rec.channels) {
      put_i16(out, id);
      const std::uint64_t len = ch.compression ? sat_add(2, ch.bytes().size()) : 0;
      // Taken before the field is written, so it is the offset of the field's first byte from the
      // start of `out`.
      if (length_at) length_at->push_back(out.size());
      if (psb) {
        put_u64(out, len);
      } else {
        // The limit leaves room for the compression code: 4294967293 + 2 is the largest value a
        // 32-bit field holds. The test comes before the cast, which would otherwise drop the high
        // bits.
        if (ch.compression && ch.bytes().size() > 4294967293ull)
          return std::unexpected(PsdError::limit(kSectionTooLarge));
        put_u32(out, static_cast<std::uint32_t>(len));
      }
    }
    put(out, code("8BIM"));
    put(out, rec.blend.code());
    put_u8(out, rec.opacity);
    put_u8(out, rec.clipping);
    put_u8(out, rec.flags);
    put_u8(out, rec.filler);
    // Two nested lengths are opened here and filled in once their contents are written. The inner
    // one covers the mask alone, the outer one everything up to the record's tail. Both are 32-bit
    // fields even in PSB.
    const std::size_t extra = begin_len(out, false);
    const std::size_t mask = begin_len(out, false);
    write_mask(out, rec.mask);
    if (auto ok = end_len(out, mask, false); !ok) return ok;
    if (auto ok = check_u32(rec.blending_ranges.size()); !ok) return ok;
    put_u32(out, static_cast<std::uint32_t>(rec.blending_ranges.size()));
    put(out, rec.blending_ranges);
    write_pascal(out, rec.name, 4);
    for (const auto& b : rec.blocks) {
      if (auto ok = b.write(out, psb, 2); !ok) return ok;
    }
    put(out, rec.tail);
    if (auto ok = end_len(out, extra, false); !ok) return ok;
  }
  return {};
}

}  // namespace

// Frees each channel's bytes as soon as they are written, which keeps peak memory down on large
// documents. Afterwards the records have lost their channel data, so this object must not be
// written again.
Status LayerInfo::write_body_releasing(Bytes& out, bool psb) {
  const std::size_t start = out.size();
  // The headers first, while every length is still known.
  if (auto ok = write_records(out, *this, psb); !ok) return ok;
  write_channel_data(out, records, &records);
  if (tail) {
    put(out, *tail);
  } else if ((out.size() - start) % 2 == 1) {
    out.push_back(0);
  }
  return {};
}

// Stops before the channel data. The caller gets the place of each length field and can fill in
// other lengths later.
Status LayerInfo::write_headers(Bytes& out, bool psb, std::vector<std::size_t>& length_at) const {
  return write_records(out, *this, psb, &length_at);
}

Status LayerInfo::write_unpadded(Bytes& out, bool psb) const {
  if (auto ok = write_records(out, *this, psb); !ok) return ok;
  write_channel_data(out, records, nullptr);
  return {};
}

Status LayerInfo::write_body(Bytes& out, bool psb) const {
  const std::size_t start = out.size();
  if (auto ok = write_unpadded(out, psb); !ok) return ok;
  // The same ending rule as in write_body_releasing; the two must produce identical bytes.
  if (tail) {
    put(out, *tail);
  } else if ((out.size() - start) % 2 == 1) {
    out.push_back(0);
  }
  return {};
}

// Computes what write_unpadded would append without building it, and applies the same size limits.
// The tail and the even padding are not included.
Result<std::uint64_t> LayerInfo::unpadded_len(bool psb) const {
  std::uint64_t n = 2;
  for (const auto& rec : records) {
    if (rec.channels.size() > 65535) return std::unexpected(PsdError::limit("too many channels"));
    std::uint64_t extra = 0;
    const std::uint64_t m = mask_len(rec.mask);
    if (auto ok = check_u32(m); !ok) return std::unexpected(ok.error());
    if (auto ok = check_u32(rec.blending_ranges.size()); !ok) return std::unexpected(ok.error());
    // The two 4-byte length fields in front of the mask and the blending ranges.
    extra = sat_add(extra, 8);
    extra = sat_add(extra, m);
    extra = sat_add(extra, rec.blending_ranges.size());
    // One length byte plus at most 255 name bytes, rounded up to a multiple of 4. A 5-byte name
    // takes 8 bytes and an empty one takes 4.
    extra = sat_add(extra, (1 + std::min<std::uint64_t>(rec.name.size(), 255) + 3) / 4 * 4);
    for (const auto& b : rec.blocks) {
      const bool wide = uses_long_length(psb, b.key);
      if (!wide) {
        if (auto ok = check_u32(b.data.size()); !ok) return std::unexpected(ok.error());
      }
      // A block header is a 4-byte signature, a 4-byte key and a length of 8 or 4 bytes. Padding
      // kept from reading counts as it is; otherwise odd data gets one byte.
      std::uint64_t size = sat_add(wide ? 16 : 12, b.data.size());
      size = sat_add(size, b.padding ? b.padding->size() : b.data.size() % 2);
      extra = sat_add(extra, size);
    }
    extra = sat_add(extra, rec.tail.size());
    if (auto ok = check_u32(extra); !ok) return std::unexpected(ok.error());
    n = sat_add(n, 34);
    // Each channel entry has a 2-byte id and a length of 8 bytes in PSB or 4 in PSD.
    n = sat_add(n, (psb ? 10 : 6) * rec.channels.size());
    n = sat_add(n, extra);
    for (const auto& [id, ch] : rec.channels) {
      if (!ch.compression) continue;
      if (!psb && ch.bytes().size() > 4294967293ull)
        return std::unexpected(PsdError::limit(kSectionTooLarge));
      n = sat_add(n, sat_add(2, ch.bytes().size()));
    }
  }
  return n;
}

// Replaces any earlier tail with zeros up to the next multiple of `n`: a length of 101 with `n` 4
// gets 3 bytes. Setting a tail also turns off the usual even padding, so `n` of 0 or 1 leaves an
// odd length odd. A length that can't be computed counts as 0 and gives an empty tail.
void LayerInfo::pad_to(bool psb, std::uint64_t n) {
  const std::uint64_t len = unpadded_len(psb).value_or(0);
  const std::uint64_t a = n < 2 ? 1 : n;
  tail = Bytes(static_cast<std::size_t>((a - len % a) % a), 0);
}

}  // namespace ostrel::psd

/*
 * Converts tagged blocks and image resources between byte orders with a cursor, Tx, that reads
 * fields in the input's order and appends them to an output vector. blocks() reads a block's head,
 * lets a child Tx on the same vector run the layout for its key, and fills in the length once the
 * body is written. Layouts call back into the field methods and into blocks() itself, so a depth
 * count bounds the recursion. A body that cannot be converted is undone by cutting the output
 * back, then copied, marked as foreign, dropped or reported as an error.
 */
#include "tiff_tx.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ostrel/base/utf8.hpp"
#include "ostrel/psd/tiff_transcode.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::psd::tiff::transcode {
namespace {

constexpr const char* kDescriptorTooDeep = "descriptor nesting too deep";
constexpr const char* kBlocksTooDeep = "tagged block nesting too deep";
// Bounds descriptors, lists and nested blocks together, since they share depth_. The tests use
// "greater than", so depth 64 is still accepted.
constexpr std::uint64_t kMaxDepth = 64;

// Bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
std::uint64_t decode(ByteView b, bool little) {
  std::uint64_t v = 0;
  if (little) {
    for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  } else {
    for (std::uint8_t c : b) v = (v << 8) | c;
  }
  return v;
}

bool is(const Code4& k, const char (&s)[5]) { return k == code(s); }

bool is_layer_key(const Code4& k) { return is(k, "Layr") || is(k, "Lr16") || is(k, "Lr32"); }

std::string quoted(const Code4& k) { return base::debug_quoted(key_text(k)); }

// Whether 4 input bytes at `at` begin a signature this walk recognises.
bool signature_at(ByteView rest, std::uint64_t at, bool in_le) {
  if (rest.size() < at + 4) return false;
  const Code4 c{rest[at], rest[at + 1], rest[at + 2], rest[at + 3]};
  if (is(c, "MIB8") || is(c, "46B8")) return true;
  // Big-endian input may contain blocks of both kinds, so all four signatures count there;
  // little-endian input has just the reversed ones.
  return !in_le && (is(c, "8BIM") || is(c, "8B64"));
}

// Padding after a block body that its length does not count: up to 3 bytes, ending at the input's
// end or at the next recognised signature.
std::uint64_t gap_after(ByteView rest, bool in_le) {
  // The smallest fit wins: a signature right after the body gives 0, three filler bytes before one
  // give 3.
  for (std::uint64_t n = 0; n <= 3; ++n) {
    if (rest.size() == n || signature_at(rest, n, in_le)) return n;
  }
  // Nothing fits, so no padding is assumed; blocks() then finds no signature at this place and
  // copies the remainder.
  return 0;
}

}  // namespace

std::string key_text(const Code4& key) {
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(key.data()), 4));
}

// Overwrites bytes that are already in the output, so the caller must have made room at that
// offset. The value 258 in 4 bytes becomes 02 01 00 00 in little-endian and 00 00 01 02 in
// big-endian output.
void Tx::put_number(std::size_t at, std::uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned shift = out_le_ ? 8 * i : 8 * (width - 1 - i);
    (*out_)[at + i] = static_cast<std::uint8_t>(v >> shift);
  }
}

// Reads a number without writing it, for lengths and counts whose output value is settled later
// with put_number.
Result<std::uint64_t> Tx::unit_in(unsigned width) {
  auto b = reader_.bytes_u64(width);
  if (!b) return std::unexpected(b.error());
  return decode(*b, in_le_);
}

Result<std::uint64_t> Tx::unit(unsigned width) {
  auto b = reader_.bytes_u64(width);
  if (!b) return std::unexpected(b.error());
  // The bytes are turned as they are, without regard to what they mean, so integers and
  // floating-point values take the same path.
  if (swapped()) {
    out_->insert(out_->end(), b->rbegin(), b->rend());
  } else {
    out_->insert(out_->end(), b->begin(), b->end());
  }
  return decode(*b, in_le_);
}

Result<std::uint64_t> Tx::peek(unsigned width) const {
  if (reader_.remaining() < width) return std::unexpected(reader_.short_by(width));
  return decode(reader_.rest().first(width), in_le_);
}

Result<std::uint8_t> Tx::u8() {
  auto b = reader_.u8();
  if (!b) return std::unexpected(b.error());
  out_->push_back(*b);
  return *b;
}

// Returns the key in reading order whatever the input order, so it can be compared with literals:
// little-endian input MIB8 comes back as 8BIM. The output gets it in the output's order.
Result<Code4> Tx::key() {
  auto b = reader_.array();
  if (!b) return std::unexpected(b.error());
  Code4 canonical = *b;
  if (in_le_) std::reverse(canonical.begin(), canonical.end());
  if (out_le_) {
    out_->insert(out_->end(), canonical.rbegin(), canonical.rend());
  } else {
    out_->insert(out_->end(), canonical.begin(), canonical.end());
  }
  return canonical;
}

Status Tx::raw(std::uint64_t n) {
  auto b = reader_.bytes_u64(n);
  if (!b) return std::unexpected(b.error());
  out_->insert(out_->end(), b->begin(), b->end());
  return {};
}

void Tx::rest() {
  const ByteView r = reader_.rest();
  out_->insert(out_->end(), r.begin(), r.end());
  (void)reader_.skip(r.size());
}

Status Tx::units(unsigned width, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (auto v = unit(width); !v) return std::unexpected(v.error());
  }
  return {};
}

// A last odd byte cannot form a unit and is copied by rest(). The results can be ignored because
// the loop has checked that the bytes are there.
void Tx::u16s_to_end() {
  while (remaining() >= 2) (void)unit(2);
  rest();
}

void Tx::u32s_to_end() {
  while (remaining() >= 4) (void)unit(4);
  rest();
}

// Unlike the two methods above, this leaves what remains in the reader for the caller.
void Tx::u16s_upto(std::uint64_t n) {
  for (std::uint64_t i = 0; i < n && remaining() >= 2; ++i) (void)unit(2);
}

Status Tx::pascal(unsigned align) {
  if (remaining() == 0) return std::unexpected(PsdError::unexpected_end(reader_.len(), 1));
  auto len = u8();
  if (!len) return std::unexpected(len.error());
  if (auto ok = raw(*len); !ok) return ok;
  // Pads the length byte and the text together: with alignment 4 and 5 characters, 6 bytes need 2
  // more. Alignment 1 gives no padding.
  const unsigned pad = (align - (1u + *len) % align) % align;
  return raw(pad);
}

Status Tx::unicode() {
  auto n = i32();
  if (!n) return std::unexpected(n.error());
  const std::uint64_t need = std::uint64_t{*n} * 2;
  // Checked before any unit is converted, so a huge count fails at once instead of first filling
  // the output.
  if (remaining() < need) return std::unexpected(reader_.short_by(need));
  return units(2, *n);
}

Status Tx::id() {
  auto len = i32();
  if (!len) return std::unexpected(len.error());
  // Length 0 means a four-byte key follows, which has a byte order. Any other length is that many
  // characters, which are copied unchanged.
  if (*len == 0) {
    auto k = key();
    if (!k) return std::unexpected(k.error());
    return {};
  }
  return raw(*len);
}

Status Tx::cls() {
  if (auto ok = unicode(); !ok) return ok;
  return id();
}

Status Tx::descriptor() {
  if (depth_ > kMaxDepth) return std::unexpected(PsdError::limit(kDescriptorTooDeep));
  // An error below returns with depth_ still raised. descriptor_shaped, which carries on after a
  // failure, puts back the value it saved.
  ++depth_;
  if (auto ok = unicode(); !ok) return ok;
  if (auto ok = id(); !ok) return ok;
  auto count = i32();
  if (!count) return std::unexpected(count.error());
  // An item takes at least 10 bytes: a 4-byte id length, 1 character, a 4-byte type and 1 byte of
  // value. This refuses impossible counts before the loop.
  const std::uint64_t need = std::uint64_t{*count} * 10;
  if (remaining() < need) return std::unexpected(reader_.short_by(need));
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (auto ok = id(); !ok) return ok;
    if (auto ok = value(); !ok) return ok;
  }
  --depth_;
  return {};
}

Status Tx::versioned_descriptor() {
  if (auto v = i32(); !v) return std::unexpected(v.error());
  return descriptor();
}

// Converts one value according to its type key, and may come back to itself through lists and
// descriptors. Since the types set the sizes, it has to recognise each one to find where the next
// begins.
Status Tx::value() {
  if (depth_ > kMaxDepth) return std::unexpected(PsdError::limit(kDescriptorTooDeep));
  auto tag = key();
  if (!tag) return std::unexpected(tag.error());
  const Code4& t = *tag;
  // Reads a count and refuses it if that many elements of the smallest size cannot fit. A
  // reference item needs at least 8 bytes, a list element at least its 4-byte type.
  auto counted = [this](std::uint64_t unit_size) -> Result<std::uint32_t> {
    auto count = i32();
    if (!count) return count;
    const std::uint64_t need = std::uint64_t{*count} * unit_size;
    if (remaining() < need) return std::unexpected(reader_.short_by(need));
    return count;
  };
  if (is(t, "obj ")) {
    auto c = counted(8);
    if (!c) return std::unexpected(c.error());
    for (std::uint32_t i = 0; i < *c; ++i) {
      if (auto ok = reference_item(); !ok) return ok;
    }
    return {};
  }
  if (is(t, "Objc") || is(t, "GlbO")) return descriptor();
  if (is(t, "ObAr")) {
    if (auto v = i32(); !v) return std::unexpected(v.error());
    return descriptor();
  }
  if (is(t, "VlLs")) {
    auto c = counted(4);
    if (!c) return std::unexpected(c.error());
    // Lists call value() directly, without passing through descriptor(), so the depth has to be
    // raised here for lists within lists to reach the limit.
    ++depth_;
    for (std::uint32_t i = 0; i < *c; ++i) {
      if (auto ok = value(); !ok) return ok;
    }
    --depth_;
    return {};
  }
  if (is(t, "doub") || is(t, "comp")) return drop(unit(8));
  if (is(t, "UntF")) {
    if (auto k = key(); !k) return std::unexpected(k.error());
    return drop(unit(8));
  }
  if (is(t, "UnFl")) {
    if (auto k = key(); !k) return std::unexpected(k.error());
    auto c = counted(8);
    if (!c) return std::unexpected(c.error());
    return units(8, *c);
  }
  if (is(t, "TEXT")) return unicode();
  if (is(t, "enum")) {
    if (auto ok = id(); !ok) return ok;
    return id();
  }
  if (is(t, "long")) return drop(unit(4));
  if (is(t, "bool")) {
    if (auto b = u8(); !b) return std::unexpected(b.error());
    return {};
  }
  if (is(t, "type") || is(t, "GlbC")) return cls();
  // Just the length is a number to convert; the content is copied as stored.
  if (is(t, "alis") || is(t, "Pth ") || is(t, "tdta")) {
    auto len = i32();
    if (!len) return std::unexpected(len.error());
    return raw(*len);
  }
  // An unknown type has no known size, so neither it nor what comes after it could be converted.
  return std::unexpected(PsdError::unsupported(fmt::format("descriptor OSType {}", quoted(t))));
}

Status Tx::reference_item() {
  auto tag = key();
  if (!tag) return std::unexpected(tag.error());
  const Code4& t = *tag;
  if (is(t, "Idnt") || is(t, "indx")) return drop(unit(4));
  const bool known = is(t, "prop") || is(t, "Clss") || is(t, "Enmr") || is(t, "rele") || is(t, "name");
  if (!known) return std::unexpected(PsdError::unsupported(fmt::format("reference item type {}", quoted(t))));
  // The types left here all begin with a class, and Clss ends with it; Idnt and indx, handled
  // above, have just a number.
  if (auto ok = cls(); !ok) return ok;
  if (is(t, "prop")) return id();
  if (is(t, "Enmr")) {
    if (auto ok = id(); !ok) return ok;
    return id();
  }
  if (is(t, "rele")) return drop(unit(4));
  if (is(t, "name")) return unicode();
  return {};
}

// Finds out by trying: it converts the data as a versioned descriptor, then again with one more
// 32-bit number in front. On success the converted bytes stay in the output and the cursor stays
// advanced, so the caller must not convert again; on failure reader, output size and depth are put
// back.
bool Tx::descriptor_shaped() {
  const Reader saved_reader = reader_;
  const std::size_t saved_out = out_->size();
  const std::uint64_t saved_depth = depth_;
  auto fits = [this] {
    const ByteView r = reader_.rest();
    // Up to 3 zero bytes may be left as padding. Anything else means the parse matched by chance
    // or stopped short.
    return r.size() <= 3 && std::all_of(r.begin(), r.end(), [](std::uint8_t b) { return b == 0; });
  };
  auto restore = [&] {
    reader_ = saved_reader;
    out_->resize(saved_out);
    depth_ = saved_depth;
  };
  if (versioned_descriptor() && fits()) return true;
  restore();
  if (remaining() >= 4) {
    if (unit(4) && versioned_descriptor() && fits()) return true;
    restore();
  }
  return false;
}

Status Tx::rle_counts(std::uint64_t rows, unsigned width) {
  // Data that ends before the last row is accepted; the row lengths that are there are converted.
  for (std::uint64_t i = 0; i < rows && remaining() >= width; ++i) (void)unit(width);
  return {};
}

Status Tx::channel_data(std::uint64_t rows, bool four_byte_counts) {
  auto c = u16();
  if (!c) return std::unexpected(c.error());
  // Code 1 data starts with a table of row lengths, 4 bytes wide in PSB or on request and
  // otherwise 2. With other codes nothing after the code is converted.
  if (*c == 1) return rle_counts(rows, (psb_ || four_byte_counts) ? 4 : 2);
  return {};
}

Status Tx::blocks() {
  // The smallest block is 12 bytes: signature, key and a 4-byte length.
  while (remaining() >= 12) {
    const ByteView head = reader_.rest();
    const Code4 sig{head[0], head[1], head[2], head[3]};
    const bool ordinary = in_le_ ? (is(sig, "MIB8") || is(sig, "46B8")) : (is(sig, "8BIM") || is(sig, "8B64"));
    const bool foreign = !in_le_ && (is(sig, "MIB8") || is(sig, "46B8"));
    if (!ordinary && !foreign) break;

    if (foreign) {
      // A block still in little-endian layout inside big-endian data: only its key and length move.
      if (auto ok = raw(4); !ok) return ok;
      // In a foreign block the key is already in reading order, so it is read directly; key()
      // would handle it the same way for big-endian input but the write below is spelled out. The
      // body is little-endian already, so with little-endian output the result is an ordinary
      // block.
      auto k = reader_.array();
      if (!k) return std::unexpected(k.error());
      if (out_le_) {
        out_->insert(out_->end(), k->rbegin(), k->rend());
      } else {
        out_->insert(out_->end(), k->begin(), k->end());
      }
      const unsigned width = uses_long_length(psb_, *k) ? 8 : 4;
      auto len = unit_in(width);
      if (!len) return std::unexpected(len.error());
      const std::size_t at = out_->size();
      out_->resize(at + width, 0);
      put_number(at, *len, width);
      if (*len > remaining()) return std::unexpected(reader_.short_by(*len));
      if (auto ok = raw(*len); !ok) return ok;
      if (auto ok = raw(gap_after(reader_.rest(), in_le_)); !ok) return ok;
      continue;
    }

    const std::size_t sig_at = out_->size();
    auto sig_canon = key();
    if (!sig_canon) return std::unexpected(sig_canon.error());
    auto k = key();
    if (!k) return std::unexpected(k.error());
    const unsigned width = uses_long_length(psb_, *k) ? 8 : 4;
    auto stored = unit_in(width);
    if (!stored) return std::unexpected(stored.error());
    const std::size_t len_at = out_->size();
    // Holds the place of the length, which is written once the body's fate is known. Offsets are
    // kept instead of pointers because the vector may move as it grows.
    out_->resize(len_at + width, 0);
    if (*stored > remaining()) return std::unexpected(reader_.short_by(*stored));
    auto body = reader_.sub(*stored);
    if (!body) return std::unexpected(body.error());

    // The child writes to the same output but sees just this body, so a layout cannot read into
    // the next block. Its warnings stay apart and are taken over if the conversion succeeds.
    Tx child(out_, *body, depth_ + 1, in_le_, out_le_, psb_);
    Result<Outcome> result = Outcome::Converted;
    // Just the first layer block is lifted; once *lifted_ holds one, later ones are converted in
    // place.
    const bool lift = lifted_ && !*lifted_ && is_layer_key(*k);
    LayerBlock lifting;
    if (child.depth_ > kMaxDepth) {
      result = std::unexpected(PsdError::limit(kBlocksTooDeep));
    } else if (body->len() != 0) {
      if (lift) {
        result = layer_info_leaving_channels(child, lifting);
      } else if (Layout layout = layout_for(*k)) {
        result = layout(child);
      } else if (!swapped()) {
        result = Outcome::NotConverted;
      } else {
        result = child.descriptor_shaped() ? Outcome::Converted : Outcome::NotConverted;
      }
      // Copies whatever the layout did not read, so trailing bytes of a converted block are kept.
      if (result && *result == Outcome::Converted) child.rest();
    }
    // Removes what a failed or refused attempt has written and keeps the signature, key and length
    // field.
    if (!result || *result != Outcome::Converted) out_->resize(len_at + width);
    const std::uint64_t gap = gap_after(reader_.rest(), in_le_);
    const std::string ktext = key_text(*k);

    if (lift) {
      LayerBlock& taken = lifted_->emplace(std::move(lifting));
      taken.key = *k;
      taken.at = len_at + width;
      taken.length = *stored;
      if (result && *result == Outcome::Converted) {
        taken.converted = true;
        // The converted records are saved before the output is cut back below, which would
        // otherwise lose them.
        taken.heads.assign(out_->begin() + static_cast<std::ptrdiff_t>(len_at + width), out_->end());
        warnings_.insert(warnings_.end(), child.warnings_.begin(), child.warnings_.end());
      } else {
        // Starts afresh, so no row counts from a half-finished attempt remain beside the stored
        // body.
        taken = LayerBlock{*k, len_at + width, *stored};
        taken.stored = body->data();
        if (!result)
          warnings_.push_back(fmt::format("{} block ({} bytes) kept as stored, in little-endian layout: {}", ktext,
                                          *stored, result.error().message()));
      }
      // It stays in the bytes with data of its length's parity, so that a reader of them finds the
      // padding around it it would find around the block itself.
      out_->resize(len_at + width);
      // A block of 7 bytes leaves length 1 and one zero byte, a block of 8 leaves length 0 and no
      // data.
      put_number(len_at, *stored % 2, width);
      if (*stored % 2 == 1) out_->push_back(0);
      if (auto ok = raw(gap); !ok) return ok;
      continue;
    }

    if (result && *result == Outcome::Converted) {
      const std::uint64_t written = out_->size() - len_at - width;
      if (width == 4 && written > 0xFFFFFFFFull) return std::unexpected(PsdError::limit(kTooLargeFor32));
      put_number(len_at, written, width);
      warnings_.insert(warnings_.end(), child.warnings_.begin(), child.warnings_.end());
      if (auto ok = raw(gap); !ok) return ok;
      continue;
    }
    // With the byte order unchanged there is no fallback: a body that breaks its layout fails the
    // whole walk.
    if (!result && !swapped()) {
      return std::unexpected(PsdError::invalid(fmt::format("{} block: {}", ktext, result.error().message())));
    }
    if (!out_le_ && in_le_) {
      // Kept as a foreign-order block: big-endian key and length, the body as stored.
      const Code4 mark = is(*sig_canon, "8B64") ? code("46B8") : code("MIB8");
      // key() has already written the usual signature, so it is replaced by the reversed form. A
      // later walk over this big-endian output then knows the block as foreign and leaves its body
      // alone.
      std::copy(mark.begin(), mark.end(), out_->begin() + static_cast<std::ptrdiff_t>(sig_at));
      put_number(len_at, *stored, width);
      out_->insert(out_->end(), body->data().begin(), body->data().end());
      if (auto ok = raw(gap); !ok) return ok;
      if (!result) {
        warnings_.push_back(fmt::format("{} block ({} bytes) kept as stored, in little-endian layout: {}", ktext,
                                        *stored, result.error().message()));
      }
      continue;
    }
    // Reached when the order is unchanged and the key has no layout: the body is valid as stored.
    if (!swapped()) {
      put_number(len_at, *stored, width);
      out_->insert(out_->end(), body->data().begin(), body->data().end());
      if (auto ok = raw(gap); !ok) return ok;
      continue;
    }
    // Big-endian in, little-endian out: a block that cannot be converted has no place in the file.
    out_->resize(sig_at);
    // The block is gone from the output, so its padding is passed over as well and not written.
    if (auto ok = reader_.skip(gap); !ok) return ok;
    if (!result) {
      warnings_.push_back(fmt::format("{} block ({} bytes) dropped: {}", ktext, *stored, result.error().message()));
    } else {
      warnings_.push_back(
          fmt::format("{} block ({} bytes) dropped: its layout is unknown and cannot be converted to the file's "
                      "byte order",
                      ktext, *stored));
    }
  }
  rest();
  return {};
}

Result<Transcoded> transcode_blocks(ByteView bytes, bool psb, bool in_little_endian, bool out_little_endian) {
  Transcoded t;
  t.bytes.reserve(bytes.size());
  Tx tx(&t.bytes, Reader(bytes, in_little_endian), 0, in_little_endian, out_little_endian, psb);
  if (auto ok = tx.blocks(); !ok) return std::unexpected(ok.error());
  t.warnings = std::move(tx.warnings());
  return t;
}

Result<TranscodedLeavingChannels> transcode_blocks_leaving_channels(ByteView bytes, bool psb) {
  TranscodedLeavingChannels t;
  // Nothing is reserved: the bytes written are the few the channel data leaves.
  Tx tx(&t.rest.bytes, Reader(bytes, true), 0, true, false, psb);
  // Has to be set before blocks() runs, as that is where the layer block is recognised and put
  // into t.layers.
  tx.lift_layers(&t.layers);
  if (auto ok = tx.blocks(); !ok) return std::unexpected(ok.error());
  t.rest.warnings = std::move(tx.warnings());
  return t;
}

Result<Transcoded> transcode_resources(ByteView bytes, bool in_little_endian, bool out_little_endian) {
  Transcoded t;
  t.bytes.reserve(bytes.size());
  Tx tx(&t.bytes, Reader(bytes, in_little_endian), 0, in_little_endian, out_little_endian, false);
  // A resource needs at least 12 bytes: signature 4, id 2, an empty name padded to 2 and a 4-byte
  // length.
  while (tx.remaining() >= 12) {
    const ByteView head = tx.reader().rest();
    const Code4 sig{head[0], head[1], head[2], head[3]};
    const bool ok_sig = is(sig, "MIB8") || is(sig, "46B8") || (!in_little_endian && (is(sig, "8BIM") || is(sig, "8B64")));
    if (!ok_sig) break;
    if (auto k = tx.key(); !k) return std::unexpected(k.error());
    auto id = tx.u16();
    if (!id) return std::unexpected(id.error());
    if (auto ok = tx.pascal(2); !ok) return std::unexpected(ok.error());
    // Peeked because region() reads the length itself, while its parity is needed afterwards.
    auto stored = tx.peek(4);
    if (!stored) return std::unexpected(stored.error());
    const std::uint16_t rid = *id;
    if (auto ok = tx.region(4, false, [rid](Tx& c) { return resource_layout(c, rid); }); !ok) {
      return std::unexpected(ok.error());
    }
    // A body of odd size is followed by one padding byte that its length does not count; the last
    // resource may lack it.
    if (*stored % 2 == 1 && tx.remaining() > 0) {
      if (auto ok = tx.raw(1); !ok) return std::unexpected(ok.error());
    }
  }
  tx.rest();
  t.warnings = std::move(tx.warnings());
  return t;
}

}  // namespace ostrel::psd::tiff::transcode

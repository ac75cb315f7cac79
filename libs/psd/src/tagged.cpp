/*
 * Reads, compares and writes runs of tagged blocks, each made of a signature, a key, a length,
 * data and padding. One loop, read_run, serves the three public readers, which differ in alignment
 * and in whether a hook sees a block before its data is copied. Bytes that do not start a block
 * end the run and are kept as its tail, and unusual padding stays with its block, so both can be
 * written back. A block's content lies in `data` or, if there are any, in `spans`; sizes,
 * comparison and writing handle both. The remaining functions decode and build the content of
 * particular keys.
 */
#include "ostrel/psd/tagged.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel::psd {
namespace {

// The order is fixed: a key's index here is its BlendKind value, so "norm" at index 1 must be
// enumerator 1. An entry added or moved here needs the same change in the enum.
constexpr Code kBlendKeys[] = {code("pass"), code("norm"), code("diss"), code("dark"), code("mul "), code("idiv"),
                               code("lbrn"), code("dkCl"), code("lite"), code("scrn"), code("div "), code("lddg"),
                               code("lgCl"), code("over"), code("sLit"), code("hLit"), code("vLit"), code("lLit"),
                               code("pLit"), code("hMix"), code("diff"), code("smud"), code("fsub"), code("fdiv"),
                               code("hue "), code("sat "), code("colr"), code("lum ")};

// Keys whose length field takes eight bytes in a PSB; uses_long_length serves reading and writing,
// so both sides agree on the width.
constexpr Code kLongKeys[] = {code("LMsk"), code("Lr16"), code("Lr32"), code("Layr"), code("Mt16"), code("Mt32"),
                              code("Mtrn"), code("Alph"), code("FMsk"), code("lnk2"), code("FEid"), code("FXid"),
                              code("PxSD"), code("artd"), code("cinf"), code("extd"), code("extn"), code("lnk3"),
                              code("lnkE"), code("pths"), code("FELS")};

bool sig_at(ByteView rest, std::size_t k) { return rest.size() >= k + 4 && is_sig(rest.subspan(k)); }

// `four` selects padding to a multiple of four instead of two. On an error the reader is put back
// to the start of the failing block. A hook that returns true has dealt with the block, which is
// then left out of the run.
Result<BlockRun> read_run(Reader& r, bool psb, bool four, GlobalViewHook* view) {
  BlockRun run;
  for (;;) {
    // Twelve bytes are the shortest header: signature, key and a four-byte length. The check also
    // makes it valid to dereference the two array reads below without testing them.
    if (r.remaining() < 12 || !is_sig(r.rest())) {
      const ByteView rest = r.rest();
      run.tail.assign(rest.begin(), rest.end());
      (void)r.skip(rest.size());
      return run;
    }
    const Reader start = r;
    TaggedBlock b;
    b.signature = *r.array();
    b.key = *r.array();
    auto len = r.len_field(uses_long_length(psb, b.key));
    if (!len) {
      r = start;
      return std::unexpected(len.error());
    }
    auto data = r.bytes_u64(*len);
    if (!data) {
      r = start;
      return std::unexpected(data.error());
    }
    // The padding the rule asks for: five bytes of data need three with `four` and one without.
    // Since files may differ from it, what follows the data decides how much is taken.
    const std::uint64_t p = four ? (4 - *len % 4) % 4 : *len % 2;
    const ByteView rest = r.rest();
    const std::size_t w = rest.size();
    std::size_t pad = 0;
    if (w == 0) {
      pad = 0;
    } else if (w <= 3) {
      // Three bytes or fewer cannot hold another signature, so they all count as padding.
      pad = w;
    } else if (sig_at(rest, 0)) {
      pad = 0;
    } else if (sig_at(rest, 1)) {
      pad = 1;
    } else if (sig_at(rest, 2)) {
      pad = 2;
    } else if (sig_at(rest, 3)) {
      pad = 3;
    } else if (!four) {
      // No signature is near. After odd data a zero byte is taken as its padding, while any other
      // byte is left for the tail; after even data `p` is 0 already.
      pad = (*len % 2 == 0 || rest[0] == 0) ? static_cast<std::size_t>(p) : 0;
    } else {
      // At least four bytes remain here and `p` is at most three, so the range stays inside
      // `rest`.
      const bool clean = std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(p), [](std::uint8_t v) { return v == 0; });
      pad = clean ? static_cast<std::size_t>(p) : 0;
    }
    const ByteView padding = rest.first(pad);
    (void)r.skip(pad);
    const bool canonical = pad == p && std::all_of(padding.begin(), padding.end(), [](std::uint8_t v) { return v == 0; });
    // Only departures from the rule are stored. An empty value is one of them: it says that
    // padding was due but absent, whereas no value lets the writer work it out.
    if (!canonical) b.padding.emplace(padding.begin(), padding.end());

    // The hook runs before the copy, so a large body it takes over is never duplicated. It sees
    // `b` with empty data but with its padding set; the index counts the blocks kept so far, not
    // those taken.
    if (view && (*view)(b, *data, run.blocks.size())) continue;
    b.data.assign(data->begin(), data->end());
    run.blocks.push_back(std::move(b));
  }
}

Result<std::uint8_t> first_byte(const Bytes& data) {
  if (data.empty()) return std::unexpected(PsdError::unexpected_end(0, 1));
  return data[0];
}

}  // namespace

// A key outside the table is kept as Other with its four bytes, so code() returns it unchanged.
BlendKey BlendKey::from_code(Code key) noexcept {
  for (std::size_t i = 0; i < std::size(kBlendKeys); ++i) {
    if (kBlendKeys[i] == key) return BlendKey(static_cast<BlendKind>(i));
  }
  BlendKey k(BlendKind::Other);
  k.other = key;
  return k;
}

Code BlendKey::code() const noexcept {
  if (kind == BlendKind::Other) return other;
  return kBlendKeys[static_cast<std::size_t>(kind)];
}

bool uses_long_length(bool psb, Code key) noexcept {
  return psb && std::find(std::begin(kLongKeys), std::end(kLongKeys), key) != std::end(kLongKeys);
}

// The last two signatures are the first two with their bytes reversed, as little-endian data has
// them.
bool is_sig(ByteView bytes) noexcept {
  if (bytes.size() < 4) return false;
  Code c;
  std::memcpy(c.data(), bytes.data(), 4);
  return c == code("8BIM") || c == code("8B64") || c == code("MIB8") || c == code("46B8");
}

Result<BlockRun> read_blocks(Reader& r, bool psb) { return read_run(r, psb, false, nullptr); }

Result<BlockRun> read_blocks_viewing(Reader& r, bool psb, BlockViewHook hook) {
  // Adapts the two-argument hook to read_run by dropping the index.
  const auto offered = [&](TaggedBlock& b, ByteView data, std::size_t) { return hook(b, data); };
  GlobalViewHook offer = offered;
  return read_run(r, psb, false, &offer);
}

Result<BlockRun> read_global_blocks_viewing(Reader& r, bool psb, GlobalViewHook hook) {
  return read_run(r, psb, true, &hook);
}

// Writes a block from loose parts, so a caller need not build a TaggedBlock around its data.
// Stored padding wins over `align`, and the length field never includes the padding.
Status TaggedBlock::write_parts(Bytes& out, Code signature, Code key, ByteView data,
                                const std::optional<Bytes>& padding, bool psb, unsigned align) {
  const bool wide = uses_long_length(psb, key);
  // Tested before anything is written, so a failure adds nothing to `out`. With an eight-byte
  // length the limit does not apply.
  if (!wide && data.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(PsdError::limit(kSectionTooLarge));
  }
  put(out, signature);
  put(out, key);
  if (wide) {
    put_u64(out, data.size());
  } else {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
  }
  put(out, data);
  if (padding) {
    put(out, *padding);
  } else {
    const unsigned a = align == 0 ? 1 : align;
    // Ten bytes with an alignment of 4 get (4 - 2) % 4 = 2 zeros; the outer modulo turns a full
    // step into none. An alignment of 0 means no padding.
    out.resize(out.size() + (a - data.size() % a) % a, 0);
  }
  return {};
}

// Spans take precedence: once there is one, `data` is not counted.
std::uint64_t TaggedBlock::size() const noexcept {
  if (spans.empty()) return data.size();
  std::uint64_t n = 0;
  for (const SharedSpan& s : spans) n += s.size;
  return n;
}

Bytes TaggedBlock::joined() const {
  if (spans.empty()) return data;
  Bytes out;
  out.reserve(static_cast<std::size_t>(size()));
  for (const SharedSpan& s : spans) put(out, s.view());
  return out;
}

// Blocks are equal if their bytes are, however they are held, so one span can match several. Sizes
// are compared first, which avoids joining spans of different total length.
bool operator==(const TaggedBlock& a, const TaggedBlock& b) {
  if (a.signature != b.signature || a.key != b.key || a.padding != b.padding || a.size() != b.size())
    return false;
  if (a.spans.empty() && b.spans.empty()) return a.data == b.data;
  return a.joined() == b.joined();
}

Status TaggedBlock::write_head(Bytes& out, bool psb) const {
  const bool wide = uses_long_length(psb, key);
  const std::uint64_t n = size();
  if (!wide && n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(PsdError::limit(kSectionTooLarge));
  put(out, signature);
  put(out, key);
  if (wide) {
    put_u64(out, n);
  } else {
    put_u32(out, static_cast<std::uint32_t>(n));
  }
  return {};
}

void TaggedBlock::write_padding(Bytes& out, unsigned align) const {
  if (padding) {
    put(out, *padding);
    return;
  }
  const unsigned a = align == 0 ? 1 : align;
  out.resize(out.size() + static_cast<std::size_t>((a - size() % a) % a), 0);
}

// Both paths give the same layout; the second writes the spans one by one without joining them.
// Head, content and padding must stay in this order.
Status TaggedBlock::write(Bytes& out, bool psb, unsigned align) const {
  if (spans.empty()) return write_parts(out, signature, key, data, padding, psb, align);
  if (auto ok = write_head(out, psb); !ok) return ok;
  for (const SharedSpan& s : spans) put(out, s.view());
  write_padding(out, align);
  return {};
}

// Pads to four bytes and stops at the first error, with the blocks before it already in `out`.
Status write_blocks(Bytes& out, std::span<const TaggedBlock> blocks, bool psb) {
  for (const auto& b : blocks) {
    if (auto ok = b.write(out, psb, 4); !ok) return ok;
  }
  return {};
}

// The size decides which fields exist: the kind from 4 bytes, signature and blend key from 12, the
// sub-type from 16. With 8 bytes only the kind is read.
Result<SectionDivider> parse_section(ByteView data) {
  if (data.size() < 4) return std::unexpected(PsdError::unexpected_end(0, 4 - data.size()));
  Reader r(data);
  SectionDivider d;
  d.kind = static_cast<SectionKind>(*r.u32());
  if (data.size() >= 12) {
    const Code sig = *r.array();
    if (sig != code("8BIM")) return std::unexpected(PsdError::bad_signature(sig, "8BIM"));
    d.blend = BlendKey::from_code(*r.array());
  }
  if (data.size() >= 16) d.sub_type = *r.u32();
  return d;
}

// Three outcomes: a decoded value, an empty optional for a key not handled here, which is no
// error, or an error when the data is too short for its key.
Result<std::optional<BlockData>> TaggedBlock::parsed() const {
  using namespace block_data;
  Reader r(data);
  const auto flag = [&]() -> Result<bool> {
    auto b = first_byte(data);
    if (!b) return std::unexpected(b.error());
    return *b != 0;
  };
  const auto wrap = [](auto&& v) -> Result<std::optional<BlockData>> { return std::optional<BlockData>(BlockData(v)); };
  if (key == code("luni")) {
    auto units = read_unicode_units(r);
    if (!units) return std::unexpected(units.error());
    while (!units->empty() && units->back() == 0) units->pop_back();
    return wrap(UnicodeName{utf16_to_utf8(*units)});
  }
  if (key == code("lsct") || key == code("lsdk")) {
    auto d = parse_section(data);
    if (!d) return std::unexpected(d.error());
    return wrap(*d);
  }
  if (key == code("lyid") || key == code("lspf")) {
    auto v = r.u32();
    if (!v) return std::unexpected(v.error());
    if (key == code("lyid")) return wrap(PsdLayerId{*v});
    return wrap(Protection{*v});
  }
  if (key == code("lnsr")) {
    auto v = r.array();
    if (!v) return std::unexpected(v.error());
    return wrap(NameSource{*v});
  }
  if (key == code("lclr")) {
    auto v = r.u16();
    if (!v) return std::unexpected(v.error());
    return wrap(SheetColor{*v});
  }
  if (key == code("knko") || key == code("iOpa")) {
    auto b = first_byte(data);
    if (!b) return std::unexpected(b.error());
    if (key == code("knko")) return wrap(Knockout{*b});
    return wrap(FillOpacity{*b});
  }
  const std::pair<Code, int> flags[] = {{code("clbl"), 0}, {code("infx"), 1}, {code("tsly"), 2},
                                        {code("lmgm"), 3}, {code("vmgm"), 4}};
  for (const auto& [k, which] : flags) {
    if (key != k) continue;
    auto on = flag();
    if (!on) return std::unexpected(on.error());
    switch (which) {
      case 0:
        return wrap(BlendClippedElements{*on});
      case 1:
        return wrap(BlendInteriorElements{*on});
      case 2:
        return wrap(TransparencyShapes{*on});
      case 3:
        return wrap(LayerMaskHidesEffects{*on});
      default:
        return wrap(VectorMaskHidesEffects{*on});
    }
  }
  if (key == code("shmd")) return wrap(MetadataSettings{data});
  return std::optional<BlockData>();
}

// The zeros that round the size up to four are part of the data and so of the block's length, but
// not of the unit count: three units take 4 + 6 = 10 bytes and grow to 12.
TaggedBlock TaggedBlock::unicode_name(std::string_view text) {
  TaggedBlock b;
  b.key = code("luni");
  const auto units = utf8_to_utf16(text);
  put_u32(b.data, static_cast<std::uint32_t>(units.size()));
  for (const auto u : units) put_u16(b.data, u);
  b.data.resize(b.data.size() + (4 - b.data.size() % 4) % 4, 0);
  return b;
}

// Yields 4, 12 or 16 bytes, the sizes at which parse_section finds more fields. The sub-type sits
// behind the blend key, so without a blend it is not written.
TaggedBlock TaggedBlock::section_divider(SectionKind kind, std::optional<BlendKey> blend,
                                         std::optional<std::uint32_t> sub_type) {
  TaggedBlock b;
  b.key = code("lsct");
  put_u32(b.data, static_cast<std::uint32_t>(kind));
  if (blend) {
    put(b.data, code("8BIM"));
    put(b.data, blend->code());
    if (sub_type) put_u32(b.data, *sub_type);
  }
  return b;
}

TaggedBlock TaggedBlock::sheet_color(std::uint16_t index) {
  TaggedBlock b;
  b.key = code("lclr");
  put_u16(b.data, index);
  // The two-byte index is followed by six zero bytes.
  b.data.resize(8, 0);
  return b;
}

}  // namespace ostrel::psd

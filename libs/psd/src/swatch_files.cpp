/*
 * Converts two swatch formats, .aco in namespace aco and .ase in namespace ase, between raw bytes
 * and swatch lists. An aco file holds counted sections of five-word colors, a version 2 section
 * adding names; an ase file is a header and a run of typed blocks with their lengths, where start
 * and end blocks enclose groups. Both parsers compare declared counts with the bytes left before
 * they loop, and both formats share the UTF-16 name helpers with their cap of 1,024 units. A
 * failed read leaves through TRY, so a parse gives a complete result or an error.
 */
#include "ostrel/psd/swatch_files.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "ostrel/psd/io.hpp"

namespace ostrel::psd {
namespace {

// Evaluates `expr` once, then either leaves the enclosing function or lambda with its error or
// defines `var` as a copy of the value. It expands to several statements plus a helper variable
// named after `var`, so it needs a braced scope in which that name is still free.
#define TRY(var, expr)                                   \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

constexpr std::size_t MAX_NAME_UNITS = 1024;

// `count` UTF-16 units that must all be in the data; the first 1,024 are kept, trailing zeros
// dropped, unpaired surrogates replaced.
Result<std::string> read_units(Reader& r, std::uint64_t count) {
  // With nine bytes left, 9 / 2 gives 4, so a count of 5 is refused before any unit is read.
  if (r.remaining() / 2 < count) return std::unexpected(r.short_by(count * 2));
  std::vector<std::uint16_t> units;
  units.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, MAX_NAME_UNITS)));
  // Units past the cap are still read, so that the reader ends up behind the whole name, where the
  // next field starts.
  for (std::uint64_t i = 0; i < count; ++i) {
    TRY(u, r.u16());
    if (i < MAX_NAME_UNITS) units.push_back(u);
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  return utf16_to_utf8(units);
}

// A name's UTF-16 units, at most 1,024 and never half a surrogate pair.
std::vector<std::uint16_t> name_units(std::string_view name) {
  std::vector<std::uint16_t> units = utf8_to_utf16(name);
  if (units.size() > MAX_NAME_UNITS) {
    std::size_t keep = MAX_NAME_UNITS;
    // A high surrogate as the last kept unit would have its partner behind the cut, so it goes too
    // and 1,023 units remain.
    if (units[keep - 1] >= 0xD800 && units[keep - 1] < 0xDC00) --keep;
    units.resize(keep);
  }
  return units;
}

}  // namespace

namespace aco {
namespace {

// Takes ten bytes whatever the color space: one word for the space, four for components. Words a
// listed space does not use are dropped here and written as zero later; an unlisted space keeps
// all four in Other, so write_color can put them back unchanged.
Result<Color> read_color(Reader& r) {
  std::array<std::uint16_t, 5> w{};
  for (auto& v : w) {
    TRY(x, r.u16());
    v = x;
  }
  // Ink is stored inverted: 0 in the file becomes 65535 and 65535 becomes 0. The same subtraction
  // in write_color undoes it.
  const auto ink = [](std::uint16_t stored) { return static_cast<std::uint16_t>(65535 - stored); };
  switch (w[0]) {
    case 0:
      return Rgb{{w[1], w[2], w[3]}};
    case 1:
      return Hsb{{w[1], w[2], w[3]}};
    case 2:
      return Cmyk{{ink(w[1]), ink(w[2]), ink(w[3]), ink(w[4])}};
    case 7:
      // The a and b words are signed, so a stored 0xFFFF is read as -1.
      return Lab{w[1], std::bit_cast<std::int16_t>(w[2]), std::bit_cast<std::int16_t>(w[3])};
    case 8:
      return Gray{w[1]};
    default:
      return Other{w[0], {w[1], w[2], w[3], w[4]}};
  }
}

// Inverse of read_color. The branch for the alternative held fills `w`, and all five words go out
// even where a space uses fewer, because read_section relies on entries of a fixed ten bytes.
void write_color(Bytes& out, const Color& color) {
  std::array<std::uint16_t, 5> w{};
  std::visit(
      [&](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        const auto ink = [](std::uint16_t amount) { return static_cast<std::uint16_t>(65535 - amount); };
        if constexpr (std::is_same_v<C, Rgb>) w = {0, c.w[0], c.w[1], c.w[2], 0};
        if constexpr (std::is_same_v<C, Hsb>) w = {1, c.w[0], c.w[1], c.w[2], 0};
        if constexpr (std::is_same_v<C, Cmyk>) w = {2, ink(c.w[0]), ink(c.w[1]), ink(c.w[2]), ink(c.w[3])};
        if constexpr (std::is_same_v<C, Lab>)
          w = {7, c.l, std::bit_cast<std::uint16_t>(c.a), std::bit_cast<std::uint16_t>(c.b), 0};
        if constexpr (std::is_same_v<C, Gray>) w = {8, c.w, 0, 0, 0};
        if constexpr (std::is_same_v<C, Other>) w = {c.space, c.w[0], c.w[1], c.w[2], c.w[3]};
      },
      color);
  for (std::uint16_t v : w) put_u16(out, v);
}

}  // namespace

// Expects the reader just behind the version word, since the caller has used that to choose
// `names`.
Result<std::vector<AcoSwatch>> read_section(Reader& r, bool names) {
  TRY(count, r.u16());
  // The shortest entry is ten bytes, fourteen with its name: a count the data cannot hold is refused
  // before anything is reserved.
  const std::uint64_t least = std::uint64_t{count} * (names ? 14 : 10);
  if (r.remaining() < least) return std::unexpected(r.short_by(least));
  std::vector<AcoSwatch> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TRY(color, read_color(r));
    AcoSwatch s{std::string(), color};
    if (names) {
      TRY(units, r.u32());
      TRY(name, read_units(r, units));
      s.name = std::move(name);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Accepts a version 2 section alone, or a version 1 section that a version 2 section may follow.
// The named list then replaces the plain one, and an error inside it fails the whole parse instead
// of falling back to the plain list.
Result<AcoFile> parse(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  if (bytes.size() < 2) return std::unexpected(PsdError::unexpected_end(0, 2 - bytes.size()));
  TRY(version, r.u16());
  if (version == 2) {
    TRY(named, read_section(r, true));
    return AcoFile{std::move(named), true};
  }
  if (version != 1) return std::unexpected(PsdError::unsupported_version(version));
  TRY(plain, read_section(r, false));
  if (r.remaining() >= 4) {
    // Looks ahead on a copy of the reader. Four bytes are the least that a version and a count
    // take; trailing bytes that do not start with version 2 are ignored.
    Reader peek = r;
    if (auto next = peek.u16(); next && *next == 2) {
      TRY(named, read_section(peek, true));
      return AcoFile{std::move(named), true};
    }
  }
  return AcoFile{std::move(plain), false};
}

// Writes the list twice, plain as version 1 and then named as version 2, the pair that parse looks
// for. Both counts are 16 bits wide, so the size is checked before the casts.
Result<Bytes> write(const std::vector<AcoSwatch>& swatches) {
  if (swatches.size() > 65535)
    return std::unexpected(PsdError::limit("an .aco file holds at most 65535 swatches"));
  Bytes out;
  put_u16(out, 1);
  put_u16(out, static_cast<std::uint16_t>(swatches.size()));
  for (const AcoSwatch& s : swatches) write_color(out, s.color);
  put_u16(out, 2);
  put_u16(out, static_cast<std::uint16_t>(swatches.size()));
  for (const AcoSwatch& s : swatches) {
    write_color(out, s.color);
    const std::vector<std::uint16_t> name = name_units(s.name);
    // The count includes the closing zero: "Red" is stored as 4, three units and a 0. A name at
    // the cap gives 1,025, of which read_units leaves out just that zero.
    put_u32(out, static_cast<std::uint32_t>(name.size() + 1));
    for (std::uint16_t u : name) put_u16(out, u);
    put_u16(out, 0);
  }
  return out;
}

}  // namespace aco

namespace ase {
namespace {

constexpr std::uint16_t GROUP_START = 0xC001;
constexpr std::uint16_t GROUP_END = 0xC002;
constexpr std::uint16_t COLOR_ENTRY = 0x0001;

}  // namespace

// An empty body means an empty name, not an error. The unit count is 16 bits wide here, against 32
// in an .aco file.
Result<std::string> read_name(Reader& r) {
  if (r.at_end()) return std::string();
  TRY(units, r.u16());
  return read_units(r, units);
}

// Infinities and NaNs become 0, so that later arithmetic never meets them: 0x3F800000 gives 1.0,
// 0x7F800000 gives 0.0.
float f32_be(std::uint32_t bits) {
  const float v = std::bit_cast<float>(bits);
  return std::isfinite(v) ? v : 0.0f;
}

// Needs a reader that covers one block's body only, because the data of an unknown model is
// measured back from the end of that body.
Result<AseSwatch> read_color(Reader& r) {
  AseSwatch s;
  TRY(name, read_name(r));
  s.name = std::move(name);
  TRY(code, r.array());
  // A short read returns from this lambda alone, so its status is kept in `ok` and tested once
  // after the model branches.
  const auto floats = [&](auto& values) -> Status {
    for (float& v : values) {
      TRY(bits, r.u32());
      v = f32_be(bits);
    }
    return {};
  };
  Status ok;
  // The local `code` hides the function of that name, hence the qualified calls.
  if (code == psd::code("RGB ")) {
    Rgb c;
    ok = floats(c.v);
    s.color = c;
  } else if (code == psd::code("CMYK")) {
    Cmyk c;
    ok = floats(c.v);
    s.color = c;
  } else if (code == psd::code("LAB ")) {
    Lab c;
    ok = floats(c.v);
    s.color = c;
  } else if (code == psd::code("Gray")) {
    std::array<float, 1> g{};
    ok = floats(g);
    s.color = Gray{g[0]};
  } else {
    Unknown u;
    std::memcpy(u.model.data(), code.data(), 4);
    // The last two bytes are left for the type: with 20 bytes remaining, 18 become raw data. With
    // two or fewer there is no raw data at all.
    const std::uint64_t raw = r.remaining() > 2 ? r.remaining() - 2 : 0;
    TRY(data, r.bytes_u64(raw));
    u.data.assign(data.begin(), data.end());
    s.color = std::move(u);
  }
  if (!ok) return std::unexpected(ok.error());
  if (r.remaining() >= 2) {
    TRY(type, r.u16());
    // Types 0 and 1 are kept; a larger value, like a missing one below, becomes 2.
    s.type = type <= 1 ? type : 2;
  } else {
    s.type = 2;
  }
  return s;
}

// The size is tested before each header field, so the error names the field that was cut: a 7-byte
// file with the right signature fails at offset 6 with one byte missing.
Result<AseFile> parse(std::span<const std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  if (size < 4) return std::unexpected(PsdError::unexpected_end(0, 4 - size));
  Reader r(bytes);
  TRY(magic, r.array());
  if (magic != psd::code("ASEF")) return std::unexpected(PsdError::bad_signature(magic, "ASEF"));
  if (size < 6) return std::unexpected(PsdError::unexpected_end(4, 6 - size));
  TRY(major, r.u16());
  if (size < 8) return std::unexpected(PsdError::unexpected_end(6, 8 - size));
  TRY(minor, r.u16());
  (void)minor;
  if (major != 1) return std::unexpected(PsdError::unsupported_version(major));
  if (size < 12) return std::unexpected(PsdError::unexpected_end(8, 12 - size));
  TRY(blocks, r.u32());
  // Every block takes at least its six-byte header.
  const std::uint64_t least = std::uint64_t{blocks} * 6;
  if (r.remaining() < least) return std::unexpected(PsdError::unexpected_end(12, least - r.remaining()));
  AseFile file;
  // The group being filled. Colors go into it while it is set and straight into the entries
  // otherwise. It is appended when it closes, which still keeps file order because nothing else is
  // appended in between.
  std::optional<Group> open;
  std::size_t swatches = 0;
  std::size_t groups = 0;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    TRY(type, r.u16());
    TRY(length, r.u32());
    // The body gets a reader of its own, so bytes that a branch leaves unread, and blocks of other
    // types, do not disturb the position of the next block.
    TRY(body, r.sub(length));
    if (type == GROUP_START) {
      if (++groups > MAX_GROUPS) return std::unexpected(PsdError::limit("too many groups in an .ase file"));
      TRY(name, read_name(body));
      // Groups do not nest: a start block inside an open group closes that group first.
      if (open) file.entries.emplace_back(std::move(*open));
      open = Group{std::move(name), {}};
    } else if (type == GROUP_END) {
      // An end block with no group open has no effect.
      if (open) file.entries.emplace_back(std::move(*open));
      open.reset();
    } else if (type == COLOR_ENTRY) {
      if (++swatches > MAX_SWATCHES)
        return std::unexpected(PsdError::limit("too many swatches in an .ase file"));
      TRY(s, read_color(body));
      if (open)
        open->swatches.push_back(std::move(s));
      else
        file.entries.emplace_back(std::move(s));
    }
  }
  // A group whose end block never came is kept with the colors it has.
  if (open) file.entries.emplace_back(std::move(*open));
  return file;
}

// The name cap keeps the count at 1,025 or less, closing zero included, so the cast to 16 bits
// cannot lose anything.
void put_name(Bytes& out, std::string_view name) {
  const std::vector<std::uint16_t> units = name_units(name);
  put_u16(out, static_cast<std::uint16_t>(units.size() + 1));
  for (std::uint16_t u : units) put_u16(out, u);
  put_u16(out, 0);
}

// Writes the fields in the order read_color takes them. An unknown model goes out as its stored
// code and raw bytes, with the type behind them.
void put_color(Bytes& out, const AseSwatch& s) {
  put_name(out, s.name);
  std::visit(
      [&](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        const auto floats = [&](const char(&code)[5], const auto& values) {
          put(out, psd::code(code));
          for (float v : values) put_u32(out, std::bit_cast<std::uint32_t>(v));
        };
        if constexpr (std::is_same_v<C, Rgb>) floats("RGB ", c.v);
        if constexpr (std::is_same_v<C, Cmyk>) floats("CMYK", c.v);
        if constexpr (std::is_same_v<C, Lab>) floats("LAB ", c.v);
        if constexpr (std::is_same_v<C, Gray>) floats("Gray", std::array<float, 1>{c.v});
        if constexpr (std::is_same_v<C, Unknown>) {
          out.insert(out.end(), c.model.begin(), c.model.end());
          out.insert(out.end(), c.data.begin(), c.data.end());
        }
      },
      s.color);
  put_u16(out, s.type);
}

// The length covers the body without the six header bytes. The size is tested first, so a refused
// block leaves `out` as it was.
Status put_block(Bytes& out, std::uint16_t type, ByteView data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(PsdError::limit("swatch block too large"));
  put_u16(out, type);
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  put(out, data);
  return {};
}

Result<Bytes> write(const AseFile& file) {
  std::size_t swatches = 0;
  std::size_t groups = 0;
  std::uint64_t blocks = 0;
  for (const Entry& e : file.entries) {
    if (const Group* g = std::get_if<Group>(&e)) {
      ++groups;
      swatches += g->swatches.size();
      // A group adds a start and an end block: one with three colors, plus one loose swatch, makes
      // 5 + 1 = 6. The total is needed up front because the header holds it ahead of the blocks.
      blocks += 2 + g->swatches.size();
    } else {
      ++swatches;
      ++blocks;
    }
  }
  if (swatches > MAX_SWATCHES) return std::unexpected(PsdError::limit("too many swatches for an .ase file"));
  if (groups > MAX_GROUPS) return std::unexpected(PsdError::limit("too many groups for an .ase file"));
  if (blocks > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(PsdError::limit("too many blocks"));
  Bytes out;
  put(out, psd::code("ASEF"));
  put_u16(out, 1);
  put_u16(out, 0);
  put_u32(out, static_cast<std::uint32_t>(blocks));
  // The color is built in its own buffer because its length has to be written before it.
  const auto color_block = [&](const AseSwatch& s) {
    Bytes data;
    put_color(data, s);
    return put_block(out, COLOR_ENTRY, data);
  };
  for (const Entry& e : file.entries) {
    if (const Group* g = std::get_if<Group>(&e)) {
      Bytes head;
      put_name(head, g->name);
      if (auto ok = put_block(out, GROUP_START, head); !ok) return std::unexpected(ok.error());
      for (const AseSwatch& s : g->swatches)
        if (auto ok = color_block(s); !ok) return std::unexpected(ok.error());
      if (auto ok = put_block(out, GROUP_END, {}); !ok) return std::unexpected(ok.error());
    } else if (auto ok = color_block(std::get<AseSwatch>(e)); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return out;
}

}  // namespace ase

#undef TRY

}  // namespace ostrel::psd

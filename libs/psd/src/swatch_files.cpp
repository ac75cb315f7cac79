#include "ostrel/psd/swatch_files.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <optional>
#include <string_view>

#include "ostrel/base/utf8.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::psd {
namespace {

class SwatchReader {
 public:
  explicit SwatchReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t offset() const noexcept { return at_; }
  std::size_t remaining() const noexcept { return bytes_.size() - at_; }
  bool done() const noexcept { return at_ == bytes_.size(); }

  std::expected<void, PsdError> need(std::size_t n) const {
    if (remaining() < n) {
      return std::unexpected(PsdError(
          fmt::format("unexpected end of data at offset {} (needed {} more bytes)", at_, n - remaining())));
    }
    return {};
  }
  std::expected<std::uint16_t, PsdError> u16() {
    if (auto ok = need(2); !ok) return std::unexpected(ok.error());
    const auto v = static_cast<std::uint16_t>((bytes_[at_] << 8) | bytes_[at_ + 1]);
    at_ += 2;
    return v;
  }
  std::expected<std::uint32_t, PsdError> u32() {
    if (auto ok = need(4); !ok) return std::unexpected(ok.error());
    const std::uint32_t v = (static_cast<std::uint32_t>(bytes_[at_]) << 24) |
                            (static_cast<std::uint32_t>(bytes_[at_ + 1]) << 16) |
                            (static_cast<std::uint32_t>(bytes_[at_ + 2]) << 8) | bytes_[at_ + 3];
    at_ += 4;
    return v;
  }
  std::expected<float, PsdError> f32() {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    return std::bit_cast<float>(*v);
  }
  std::expected<std::span<const std::uint8_t>, PsdError> take(std::size_t n) {
    if (auto ok = need(n); !ok) return std::unexpected(ok.error());
    auto out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
  }
  // `units` UTF-16 code units, big-endian, up to the first terminating zero; unpaired surrogates
  // become U+FFFD.
  std::expected<std::string, PsdError> utf16(std::size_t units) {
    if (units > remaining() / 2) return std::unexpected(need(units * 2).error());
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
      char32_t c = static_cast<char32_t>((bytes_[at_ + 2 * i] << 8) | bytes_[at_ + 2 * i + 1]);
      if (c == 0) break;
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
        const char32_t lo = static_cast<char32_t>((bytes_[at_ + 2 * i + 2] << 8) | bytes_[at_ + 2 * i + 3]);
        if (lo >= 0xDC00 && lo < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        } else {
          c = 0xFFFD;
        }
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
      }
      base::append_utf8(out, c);
    }
    at_ += units * 2;
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

}  // namespace

namespace aco {
namespace {

constexpr std::size_t RECORD = 10;

std::expected<Color, PsdError> read_color(SwatchReader& r) {
  std::array<std::uint16_t, 5> w{};
  for (auto& v : w) {
    auto x = r.u16();
    if (!x) return std::unexpected(x.error());
    v = *x;
  }
  switch (w[0]) {
    case 0:
      return Rgb{{w[1], w[2], w[3]}};
    case 1:
      return Hsb{{w[1], w[2], w[3]}};
    case 2:
      return Cmyk{{static_cast<std::uint16_t>(65535 - w[1]), static_cast<std::uint16_t>(65535 - w[2]),
                   static_cast<std::uint16_t>(65535 - w[3]), static_cast<std::uint16_t>(65535 - w[4])}};
    case 7:
      return Lab{w[1], static_cast<std::int16_t>(w[2]), static_cast<std::int16_t>(w[3])};
    case 8:
      return Gray{w[1]};
    default:
      return Other{w[0], {w[1], w[2], w[3], w[4]}};
  }
}

void write_color(std::vector<std::uint8_t>& out, const Color& color) {
  std::array<std::uint16_t, 5> w{};
  std::visit(
      [&](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Rgb>) w = {0, c.w[0], c.w[1], c.w[2], 0};
        if constexpr (std::is_same_v<C, Hsb>) w = {1, c.w[0], c.w[1], c.w[2], 0};
        if constexpr (std::is_same_v<C, Cmyk>) {
          w = {2, static_cast<std::uint16_t>(65535 - c.w[0]), static_cast<std::uint16_t>(65535 - c.w[1]),
               static_cast<std::uint16_t>(65535 - c.w[2]), static_cast<std::uint16_t>(65535 - c.w[3])};
        }
        if constexpr (std::is_same_v<C, Lab>) {
          w = {7, c.l, static_cast<std::uint16_t>(c.a), static_cast<std::uint16_t>(c.b), 0};
        }
        if constexpr (std::is_same_v<C, Gray>) w = {8, c.w, 0, 0, 0};
        if constexpr (std::is_same_v<C, Other>) w = {c.space, c.w[0], c.w[1], c.w[2], c.w[3]};
      },
      color);
  for (std::uint16_t v : w) put16(out, v);
}

// One section: its version and records; names only in version 2.
std::expected<std::vector<AcoSwatch>, PsdError> read_section(SwatchReader& r, std::uint16_t version) {
  auto count = r.u16();
  if (!count) return std::unexpected(count.error());
  // Each record takes at least ten bytes: a count the data cannot hold is refused before reserving.
  if (*count > r.remaining() / RECORD) return std::unexpected(r.need(static_cast<std::size_t>(*count) * RECORD).error());
  std::vector<AcoSwatch> out;
  out.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    auto color = read_color(r);
    if (!color) return std::unexpected(color.error());
    AcoSwatch s{std::string(), *color};
    if (version == 2) {
      auto units = r.u32();
      if (!units) return std::unexpected(units.error());
      auto name = r.utf16(*units);
      if (!name) return std::unexpected(name.error());
      s.name = std::move(*name);
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::expected<std::vector<AcoSwatch>, PsdError> parse(std::span<const std::uint8_t> bytes) {
  SwatchReader r(bytes);
  auto version = r.u16();
  if (!version) return std::unexpected(version.error());
  if (*version != 1 && *version != 2)
    return std::unexpected(PsdError(fmt::format("unsupported .aco version {}", *version)));
  auto first = read_section(r, *version);
  if (!first) return std::unexpected(first.error());
  if (*version == 1 && r.remaining() >= 4) {
    auto next = r.u16();
    if (next && *next == 2) {
      auto second = read_section(r, 2);
      if (!second) return std::unexpected(second.error());
      return std::move(*second);
    }
  }
  return std::move(*first);
}

std::expected<std::vector<std::uint8_t>, PsdError> write(const std::vector<AcoSwatch>& swatches) {
  if (swatches.size() > 65535) return std::unexpected(PsdError("an .aco file holds at most 65535 swatches"));
  std::vector<std::uint8_t> out;
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(swatches.size()));
  for (const AcoSwatch& s : swatches) write_color(out, s.color);
  put16(out, 2);
  put16(out, static_cast<std::uint16_t>(swatches.size()));
  for (const AcoSwatch& s : swatches) {
    write_color(out, s.color);
    const std::vector<std::uint16_t> name = utf8_to_utf16(s.name);
    put32(out, static_cast<std::uint32_t>(name.size() + 1));
    for (std::uint16_t u : name) put16(out, u);
    put16(out, 0);
  }
  return out;
}

}  // namespace aco

namespace ase {
namespace {

constexpr std::uint16_t GROUP_START = 0xC001;
constexpr std::uint16_t GROUP_END = 0xC002;
constexpr std::uint16_t COLOR_ENTRY = 0x0001;

std::expected<AseSwatch, PsdError> read_swatch(SwatchReader& r, std::size_t end) {
  auto units = r.u16();
  if (!units) return std::unexpected(units.error());
  auto name = r.utf16(*units);
  if (!name) return std::unexpected(name.error());
  auto code = r.take(4);
  if (!code) return std::unexpected(code.error());
  const std::string_view model(reinterpret_cast<const char*>(code->data()), 4);
  AseSwatch s;
  s.name = std::move(*name);
  const auto floats = [&](auto& values) -> std::expected<void, PsdError> {
    for (float& v : values) {
      auto f = r.f32();
      if (!f) return std::unexpected(f.error());
      v = *f;
    }
    return {};
  };
  std::expected<void, PsdError> ok;
  if (model == "RGB ") {
    Rgb c;
    ok = floats(c.v);
    s.color = c;
  } else if (model == "CMYK") {
    Cmyk c;
    ok = floats(c.v);
    s.color = c;
  } else if (model == "LAB ") {
    Lab c;
    ok = floats(c.v);
    s.color = c;
  } else if (model == "Gray") {
    std::array<float, 1> g{};
    ok = floats(g);
    s.color = Gray{g[0]};
  } else {
    Unknown u;
    std::memcpy(u.model.data(), code->data(), 4);
    const std::size_t rest = end > r.offset() + 2 ? end - r.offset() - 2 : 0;
    auto data = r.take(rest);
    if (!data) return std::unexpected(data.error());
    u.data.assign(data->begin(), data->end());
    s.color = std::move(u);
  }
  if (!ok) return std::unexpected(ok.error());
  auto type = r.u16();
  if (!type) return std::unexpected(type.error());
  s.type = *type <= 2 ? *type : 2;
  return s;
}

}  // namespace

std::expected<AseFile, PsdError> parse(std::span<const std::uint8_t> bytes) {
  SwatchReader r(bytes);
  auto magic = r.take(4);
  if (!magic) return std::unexpected(magic.error());
  if (std::memcmp(magic->data(), "ASEF", 4) != 0) return std::unexpected(PsdError("not an .ase file (no ASEF signature)"));
  auto major = r.u16();
  if (!major) return std::unexpected(major.error());
  auto minor = r.u16();
  if (!minor) return std::unexpected(minor.error());
  if (*major != 1) return std::unexpected(PsdError(fmt::format("unsupported .ase version {}.{}", *major, *minor)));
  auto blocks = r.u32();
  if (!blocks) return std::unexpected(blocks.error());
  AseFile file;
  std::optional<Group> open;
  std::size_t swatches = 0;
  std::size_t groups = 0;
  for (std::uint32_t b = 0; b < *blocks && !r.done(); ++b) {
    auto type = r.u16();
    if (!type) return std::unexpected(type.error());
    auto length = r.u32();
    if (!length) return std::unexpected(length.error());
    if (auto ok = r.need(*length); !ok) return std::unexpected(ok.error());
    const std::size_t end = r.offset() + *length;
    if (*type == GROUP_START) {
      if (++groups > MAX_GROUPS) return std::unexpected(PsdError("too many groups in an .ase file"));
      auto units = r.u16();
      if (!units) return std::unexpected(units.error());
      auto name = r.utf16(*units);
      if (!name) return std::unexpected(name.error());
      if (open) file.entries.emplace_back(std::move(*open));
      open = Group{std::move(*name), {}};
    } else if (*type == GROUP_END) {
      if (open) file.entries.emplace_back(std::move(*open));
      open.reset();
    } else if (*type == COLOR_ENTRY) {
      if (++swatches > MAX_SWATCHES) return std::unexpected(PsdError("too many swatches in an .ase file"));
      auto s = read_swatch(r, end);
      if (!s) return std::unexpected(s.error());
      if (open) open->swatches.push_back(std::move(*s));
      else file.entries.emplace_back(std::move(*s));
    }
    // Blocks of other types, and whatever a block holds beyond what was read, are skipped.
    if (r.offset() > end) return std::unexpected(PsdError(fmt::format("block at offset {} overruns its length", end - *length)));
    (void)r.take(end - r.offset());
  }
  if (open) file.entries.emplace_back(std::move(*open));
  return file;
}

namespace {

void put_name(std::vector<std::uint8_t>& out, std::string_view name) {
  std::vector<std::uint16_t> units = utf8_to_utf16(name);
  if (units.size() > 65534) units.resize(65534);
  put16(out, static_cast<std::uint16_t>(units.size() + 1));
  for (std::uint16_t u : units) put16(out, u);
  put16(out, 0);
}

std::expected<void, PsdError> put_block(std::vector<std::uint8_t>& out, std::uint16_t type,
                                        const std::vector<std::uint8_t>& body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(PsdError("too many blocks"));
  put16(out, type);
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return {};
}

std::vector<std::uint8_t> swatch_body(const AseSwatch& s) {
  std::vector<std::uint8_t> body;
  put_name(body, s.name);
  std::visit(
      [&](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        const auto floats = [&](std::string_view code, const auto& values) {
          body.insert(body.end(), code.begin(), code.end());
          for (float v : values) put32(body, std::bit_cast<std::uint32_t>(v));
        };
        if constexpr (std::is_same_v<C, Rgb>) floats("RGB ", c.v);
        if constexpr (std::is_same_v<C, Cmyk>) floats("CMYK", c.v);
        if constexpr (std::is_same_v<C, Lab>) floats("LAB ", c.v);
        if constexpr (std::is_same_v<C, Gray>) floats("Gray", std::array<float, 1>{c.v});
        if constexpr (std::is_same_v<C, Unknown>) {
          body.insert(body.end(), c.model.begin(), c.model.end());
          body.insert(body.end(), c.data.begin(), c.data.end());
        }
      },
      s.color);
  put16(body, s.type);
  return body;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, PsdError> write(const AseFile& file) {
  std::size_t swatches = 0;
  std::size_t groups = 0;
  std::uint64_t blocks = 0;
  for (const Entry& e : file.entries) {
    if (const Group* g = std::get_if<Group>(&e)) {
      ++groups;
      swatches += g->swatches.size();
      blocks += 2 + g->swatches.size();
    } else {
      ++swatches;
      ++blocks;
    }
  }
  if (swatches > MAX_SWATCHES) return std::unexpected(PsdError("too many swatches for an .ase file"));
  if (groups > MAX_GROUPS) return std::unexpected(PsdError("too many groups for an .ase file"));
  if (blocks > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(PsdError("too many blocks"));
  std::vector<std::uint8_t> out = {'A', 'S', 'E', 'F'};
  put16(out, 1);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(blocks));
  for (const Entry& e : file.entries) {
    if (const Group* g = std::get_if<Group>(&e)) {
      std::vector<std::uint8_t> head;
      put_name(head, g->name);
      if (auto ok = put_block(out, GROUP_START, head); !ok) return std::unexpected(ok.error());
      for (const AseSwatch& s : g->swatches) {
        if (auto ok = put_block(out, COLOR_ENTRY, swatch_body(s)); !ok) return std::unexpected(ok.error());
      }
      if (auto ok = put_block(out, GROUP_END, {}); !ok) return std::unexpected(ok.error());
    } else if (auto ok = put_block(out, COLOR_ENTRY, swatch_body(std::get<AseSwatch>(e))); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return out;
}

}  // namespace ase

}  // namespace ostrel::psd

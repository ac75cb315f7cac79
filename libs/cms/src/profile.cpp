/*
 * Reads an ICC profile into a Profile, and gives back its bytes, its content hash or a single raw
 * tag. Parsing checks the header, loads the tag table into a Reader, pulls each known tag through
 * it with bounds checks, and finally compares the tables' channel counts with the header. A parsed
 * profile keeps its input bytes, and both the hash and the output come from them; a profile
 * without bytes is encoded on demand. Code that edits a profile must therefore drop the kept bytes
 * and the cached hash together.
 */
#include "ostrel/cms/profile.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "bytes.hpp"
#include "decode_budget.hpp"
#include "ostrel/base/siphash.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cms/write.hpp"
#include "text.hpp"

namespace ostrel::cms {
namespace {

using detail::be16;
using detail::be32;
using detail::Bytes;

constexpr std::size_t HEADER = 128;
constexpr std::size_t MAX_TAGS = 1024;

using detail::sig;

struct TagEntry {
  std::uint32_t sig;
  std::uint32_t offset;
  std::uint32_t size;
};

// The tag table and the effective length every bound is checked against.
struct Reader {
  Bytes data;  // the effective length only
  std::vector<TagEntry> tags;

  // With duplicate signatures the first entry in the table wins.
  const TagEntry* find(std::uint32_t s) const {
    for (const TagEntry& t : tags) {
      if (t.sig == s) return &t;
    }
    return nullptr;
  }

  // The bytes of a present tag, or Truncated when they leave the effective length; none when the
  // table lacks the tag.
  std::expected<std::optional<Bytes>, CmsError> tag(std::uint32_t s) const {
    const TagEntry* t = find(s);
    if (!t) return std::nullopt;
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
    // and pass the check.
    const std::uint64_t end = std::uint64_t{t->offset} + t->size;
    if (end > data.size()) return std::unexpected(CmsError::truncated());
    return data.subspan(t->offset, t->size);
  }

  // Three outcomes, as in tag: an error, an absent tag (nullopt) or a value. The 20 bytes are an
  // 8-byte type header and three 4-byte fixed-point numbers.
  std::expected<std::optional<Xyz>, CmsError> xyz(std::uint32_t s) const {
    auto b = tag(s);
    if (!b) return std::unexpected(b.error());
    if (!*b) return std::nullopt;
    const Bytes t = **b;
    if (t.size() < 20 || be32(t, 0) != sig("XYZ "))
      return std::unexpected(CmsError::invalid(fmt::format("tag {} is not XYZType", sig_text(s))));
    return Xyz{detail::s15f16(t, 8), detail::s15f16(t, 12), detail::s15f16(t, 16)};
  }

  std::expected<std::optional<Curve>, CmsError> curve(std::uint32_t s) const {
    auto b = tag(s);
    if (!b) return std::unexpected(b.error());
    if (!*b) return std::nullopt;
    auto c = parse_curve(**b);
    if (!c) return std::unexpected(c.error());
    return std::move(c->first);
  }

  std::expected<std::optional<Lut>, CmsError> lut(std::uint32_t s, LutDirection direction) const {
    auto b = tag(s);
    if (!b) return std::unexpected(b.error());
    if (!*b) return std::nullopt;
    auto l = parse_lut(**b, direction);
    if (!l) return std::unexpected(l.error());
    return std::move(*l);
  }
};

// Cuts at the first NUL. Without one, find gives npos and substr keeps the whole text.
std::string trimmed(std::string_view raw) {
  return std::string(detail::trim(base::utf8_lossy(raw.substr(0, raw.find('\0')))));
}

// Descriptive text of 'desc', 'mluc' or 'text'; any problem gives empty text.
std::string text_of(Bytes t) {
  if (t.size() < 4) return {};
  const std::uint32_t type = be32(t, 0);
  const auto chars = [&](std::size_t from, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(t.data()) + from, n);
  };
  if (type == sig("desc")) {
    // For a tag shorter than 12 bytes count stays 0, and the next test then returns empty text.
    const std::uint64_t count = t.size() >= 12 ? be32(t, 8) : 0;
    if (t.size() < 12 + count) return {};
    return trimmed(chars(12, count));
  }
  if (type == sig("text")) return t.size() < 8 ? std::string() : trimmed(chars(8, t.size() - 8));
  if (type != sig("mluc") || t.size() < 16) return {};
  const std::uint64_t count = be32(t, 8), record = be32(t, 12);
  if (count == 0 || t.size() < 28) return {};
  // Starts at the first record, so that one is used when no "en" record turns up.
  std::uint64_t chosen = 16;
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, 256); ++i) {
    // A record's fields take 12 bytes, so record i must end by 28 + i · record. With 12-byte
    // records, record 1 starts at 28 and ends at 40.
    if (28 + i * record > t.size()) break;
    const std::uint64_t at = 16 + i * record;
    if (t[at] == 'e' && t[at + 1] == 'n') {
      chosen = at;
      break;
    }
  }
  // The length is in bytes, hence length / 2 UTF-16 units below. The offset counts from the start
  // of the tag.
  const std::uint64_t length = be32(t, chosen + 4), offset = be32(t, chosen + 8);
  if (offset + length > t.size()) return {};
  const std::string text = detail::utf16be_to_utf8(t.data() + offset, length / 2);
  // Terminating NULs and blanks may alternate at the end ("x\0 "): strip both until neither is
  // left, or the text read back from our own writing would lose one more each time.
  std::string_view kept = text;
  // Starting one above the size forces a first pass. For "x\0 ", pass one removes the blank, pass
  // two the NUL, and pass three changes nothing and ends the loop.
  for (std::size_t before = kept.size() + 1; kept.size() != before;) {
    before = kept.size();
    while (!kept.empty() && kept.back() == '\0') kept.remove_suffix(1);
    kept = detail::trim(kept);
  }
  return std::string(kept);
}

std::uint64_t hash_with_length(std::span<const std::uint8_t> bytes) {
  base::SipHasher13 h;
  h.write_u64(bytes.size());
  h.write(bytes.data(), bytes.size());
  return h.finish();
}

// d is the device side and c the connection side, which is 3 unless the profile is a device link.
// With d = 4 and c = 3, an AToB table must be 4→3 and a BToA table 3→4. A count of 0 turns off the
// check for that side.
std::expected<void, CmsError> check_channels(const Profile& p, std::uint32_t pcs_sig) {
  const std::size_t d = p.color_space.channels();
  const std::size_t c =
      p.profile_class.kind() == ProfileClass::DeviceLink ? ColorSpace::from_sig(pcs_sig).channels() : 3;
  for (const auto& lut : p.a2b) {
    if (lut && ((d != 0 && lut->inputs != d) || (c != 0 && lut->outputs != c))) {
      return std::unexpected(CmsError::invalid(fmt::format("AToB tag has {}\u2192{} channels for a {} profile",
                                                           lut->inputs, lut->outputs,
                                                           p.color_space.debug_string())));
    }
  }
  for (const auto& lut : p.b2a) {
    if (lut && ((c != 0 && lut->inputs != c) || (d != 0 && lut->outputs != d))) {
      return std::unexpected(CmsError::invalid(fmt::format("BToA tag has {}\u2192{} channels for a {} profile",
                                                           lut->inputs, lut->outputs,
                                                           p.color_space.debug_string())));
    }
  }
  return {};
}

}  // namespace

HashCell::HashCell(const HashCell& other) {
  if (auto v = other.get()) {
    value_ = *v;
    ready_.store(true, std::memory_order_release);
  }
}

// Reads the other cell before locking this one; get takes no lock, so two cells assigned to each
// other cannot deadlock. An empty source leaves this cell empty as well.
HashCell& HashCell::operator=(const HashCell& other) {
  if (this != &other) {
    const auto v = other.get();
    std::lock_guard lock(mutex_);
    value_ = v.value_or(0);
    ready_.store(v.has_value(), std::memory_order_release);
  }
  return *this;
}

// The acquire load pairs with the release stores of ready_, so a reader that sees true also sees
// the value_ written before it.
std::optional<std::uint64_t> HashCell::get() const noexcept {
  if (ready_.load(std::memory_order_acquire)) return value_;
  return std::nullopt;
}

// Fails on a structural error, but lets some optional tags be malformed. Fields whose tag is
// absent keep the defaults of Profile.
std::expected<Profile, CmsError> Profile::parse(std::span<const std::uint8_t> input) {
  if (input.size() < HEADER + 4) return std::unexpected(CmsError::truncated());
  if (be32(input, 36) != sig("acsp")) return std::unexpected(CmsError::not_icc());
  const std::uint32_t declared = be32(input, 0);
  // A declared size too small for the header and tag count is ignored in favour of the input's
  // size. Otherwise the smaller of the two counts: 500 declared in a 600-byte input puts the last
  // 100 bytes out of reach of tags.
  const std::size_t effective = declared >= HEADER + 4 ? std::min<std::size_t>(declared, input.size()) : input.size();

  Profile p;
  p.profile_class = ProfileClass::from_sig(be32(input, 12));
  p.color_space = ColorSpace::from_sig(be32(input, 16));
  const std::uint32_t pcs_sig = be32(input, 20);
  p.pcs = pcs_sig == sig("Lab ") ? Pcs::Lab : Pcs::Xyz;
  p.version = {input[8], input[9]};
  // The low half of the four-byte intent field at 64. Values above 3 fall back to Perceptual.
  const std::uint16_t intent = be16(input, 66);
  p.rendering_intent = intent <= 3 ? static_cast<Intent>(intent) : Intent::Perceptual;

  const std::uint32_t count = be32(input, HEADER);
  // Tested before the reserve below, so a huge count cannot cause a huge allocation. Ten tags need
  // 128 + 4 + 120 = 252 bytes.
  if (count > MAX_TAGS) return std::unexpected(CmsError::invalid(fmt::format("{} tags", count)));
  if (HEADER + 4 + std::size_t{count} * 12 > effective) return std::unexpected(CmsError::truncated());
  Reader r{input.first(effective), {}};
  r.tags.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = HEADER + 4 + 12 * i;
    r.tags.push_back({be32(input, at), be32(input, at + 4), be32(input, at + 8)});
  }
  // Not used by name again, but it lives until parse returns and so spans every curve and table
  // decode below.
  const detail::DecodeBudget budget;

  auto white = r.xyz(sig("wtpt"));
  if (!white) return std::unexpected(white.error());
  if (*white) p.media_white = **white;
  // Unlike the white point, a broken black point is ignored rather than failing the parse.
  if (auto black = r.xyz(sig("bkpt")); black && *black) p.media_black = **black;
  auto chad = r.tag(sig("chad"));
  if (!chad) return std::unexpected(chad.error());
  // 44 bytes are the 8-byte type header and nine 4-byte numbers. A shorter tag or one of another
  // type is skipped, while one that leaves the profile is an error.
  if (*chad && (*chad)->size() >= 44 && be32(**chad, 0) == sig("sf32")) {
    Matrix3 m{};
    for (std::size_t k = 0; k < 9; ++k) m[k] = detail::s15f16(**chad, 8 + 4 * k);
    p.chad = m;
  }
  std::array<std::optional<Xyz>, 3> columns;
  const std::uint32_t colorant_sigs[3] = {sig("rXYZ"), sig("gXYZ"), sig("bXYZ")};
  for (int k = 0; k < 3; ++k) {
    auto c = r.xyz(colorant_sigs[k]);
    if (!c) return std::unexpected(c.error());
    columns[k] = *c;
  }
  // The matrix needs all three colorants; a partial set is dropped without an error, and the same
  // goes for the curves below.
  if (columns[0] && columns[1] && columns[2]) {
    Matrix3 m{};
    for (int k = 0; k < 3; ++k) {
      // Each colorant fills a column, so that the matrix times an RGB vector gives XYZ.
      for (int row = 0; row < 3; ++row) m[row * 3 + k] = (*columns[k])[row];
    }
    p.colorants = m;
  }
  std::array<std::optional<Curve>, 3> trc;
  const std::uint32_t trc_sigs[3] = {sig("rTRC"), sig("gTRC"), sig("bTRC")};
  for (int k = 0; k < 3; ++k) {
    auto c = r.curve(trc_sigs[k]);
    if (!c) return std::unexpected(c.error());
    trc[k] = std::move(*c);
  }
  if (trc[0] && trc[1] && trc[2]) p.trc = std::array<Curve, 3>{std::move(*trc[0]), std::move(*trc[1]), std::move(*trc[2])};
  auto gray = r.curve(sig("kTRC"));
  if (!gray) return std::unexpected(gray.error());
  p.gray_trc = std::move(*gray);
  const std::uint32_t a2b_sigs[3] = {sig("A2B0"), sig("A2B1"), sig("A2B2")};
  const std::uint32_t b2a_sigs[3] = {sig("B2A0"), sig("B2A1"), sig("B2A2")};
  for (int k = 0; k < 3; ++k) {
    auto l = r.lut(a2b_sigs[k], LutDirection::DeviceToPcs);
    if (!l) return std::unexpected(l.error());
    p.a2b[k] = std::move(*l);
  }
  for (int k = 0; k < 3; ++k) {
    auto l = r.lut(b2a_sigs[k], LutDirection::PcsToDevice);
    if (!l) return std::unexpected(l.error());
    p.b2a[k] = std::move(*l);
  }
  for (auto [s, field] : {std::pair{sig("desc"), &p.description}, std::pair{sig("cprt"), &p.copyright}}) {
    auto t = r.tag(s);
    if (!t) return std::unexpected(t.error());
    // Unreadable text just leaves an empty string; only a tag out of bounds fails the parse.
    if (*t) *field = text_of(**t);
  }
  if (auto checked = check_channels(p, pcs_sig); !checked) return std::unexpected(checked.error());
  // Keeps the whole input, including anything after the declared size, so to_bytes returns exactly
  // what was parsed.
  p.bytes = std::make_shared<const std::vector<std::uint8_t>>(input.begin(), input.end());
  return p;
}

// Covers the kept bytes if there are any, otherwise a fresh encoding. The result is held in hash_,
// so an edit made afterwards shows only once forget_encoding has run.
std::uint64_t Profile::content_hash() const {
  return hash_.get_or_compute([this] {
    if (bytes) return hash_with_length(*bytes);
    return hash_with_length(write::encode(*this));
  });
}

// Hands out the shared buffer without copying when there is one. Otherwise each call encodes anew
// and stores nothing.
IccBytes Profile::to_bytes() const {
  if (bytes) return bytes;
  return std::make_shared<const std::vector<std::uint8_t>>(write::encode(*this));
}

// Works on its own copy of the profile. Clearing first also drops the old hash, which would
// otherwise outlive the bytes it was computed from.
Profile Profile::with_encoded_bytes(Profile profile) {
  profile.forget_encoding();
  profile.bytes = std::make_shared<const std::vector<std::uint8_t>>(write::encode(profile));
  return profile;
}

// Call this after changing a field, or to_bytes and content_hash go on describing the profile as
// it was before.
void Profile::forget_encoding() noexcept {
  bytes.reset();
  hash_.reset();
}

// Looks up one tag without a full parse, using the same size rules as Profile::parse, but answers
// nullopt for every failure. The span points into icc and is valid only as long as that memory. A
// tag of size 0 gives an empty span, not nullopt.
std::optional<std::span<const std::uint8_t>> raw_tag(std::span<const std::uint8_t> icc,
                                                     std::uint32_t signature) {
  if (icc.size() < HEADER + 4 || be32(icc, 36) != sig("acsp")) return std::nullopt;
  const std::uint32_t declared = be32(icc, 0);
  const std::size_t effective =
      declared >= HEADER + 4 ? std::min<std::size_t>(declared, icc.size()) : icc.size();
  const std::uint32_t count = be32(icc, HEADER);
  if (count > MAX_TAGS || HEADER + 4 + std::size_t{count} * 12 > effective) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = HEADER + 4 + 12 * i;
    if (be32(icc, at) != signature) continue;
    const std::uint64_t offset = be32(icc, at + 4), size = be32(icc, at + 8);
    // The first match decides: if it is out of bounds, later duplicates are not tried.
    if (offset + size > effective) return std::nullopt;
    return icc.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
  return std::nullopt;
}

}  // namespace ostrel::cms

/*
 * Serialises a Profile into the bytes of an ICC profile, with multi-byte numbers in big-endian
 * order. encode gathers one buffer per tag, then lays out the header, the tag table and the data.
 * Lookup tables are matched stage by stage against the layouts their type allows; one that doesn't
 * fit gives nullopt, and its tag is left out. Offsets inside an element count from that element's
 * start, those in the tag table from the start of the profile. Both are read off the buffer sizes,
 * so the order of appending and the padding to four bytes matter.
 */
#include "ostrel/cms/write.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "text.hpp"

namespace ostrel::cms::write {
namespace {

using Buf = std::vector<std::uint8_t>;

void put16(Buf& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void put32(Buf& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Overwrites bytes that are already there, so b must hold at least at + 4 bytes.
void set32(Buf& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

void put_s15f16(Buf& b, double v) {
  const double scaled = std::round(v * 65536.0);
  std::int32_t i;
  // Written as a negation so that NaN, which fails every comparison, lands here and becomes 0. The
  // range checks must precede the cast, because converting an out-of-range double to int32_t is
  // undefined. 0.9642 scales to 63189.8 and is stored as 63190.
  if (!(scaled >= -2147483648.0)) {
    i = std::isnan(scaled) ? 0 : std::numeric_limits<std::int32_t>::min();
  } else if (scaled >= 2147483647.0) {
    i = std::numeric_limits<std::int32_t>::max();
  } else {
    i = static_cast<std::int32_t>(scaled);
  }
  put32(b, static_cast<std::uint32_t>(i));
}

// A sample computed in single precision: clamped (NaN to 0), scaled, rounded half up, limited.
std::uint16_t sample(float v, float scale) {
  if (!(v > 0.0f)) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  const auto limit = static_cast<std::uint32_t>(scale);
  // With scale 65535, 0.5 gives 32767.5 + 0.5 = 32768, and 1 gives 65535.5, cut to 65535.
  return static_cast<std::uint16_t>(std::min(static_cast<std::uint32_t>(v * scale + 0.5f), limit));
}

void put_sample(Buf& b, float v, bool wide) {
  if (wide) {
    put16(b, sample(v, 65535.0f));
  } else {
    b.push_back(static_cast<std::uint8_t>(sample(v, 255.0f)));
  }
}

// The array type admits only five-char literals, so a signature of another length doesn't compile.
// The terminating zero isn't copied; with the reserved word the header takes 8 bytes.
void type_header(Buf& b, const char (&sig)[5]) {
  b.insert(b.end(), sig, sig + 4);
  put32(b, 0);
}

// Aligns relative to the start of b, so b itself has to be placed on a multiple of four.
void pad4(Buf& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// The length a curve contributes to a lut8 or lut16 table.
std::size_t natural_length(const Curve& c) {
  // Two points describe the identity exactly. A curve that is neither identity nor table has no
  // length of its own and counts as 1024.
  if (c.is_identity()) return 2;
  if (const auto* t = c.as_table()) return t->t.size();
  return 1024;
}

std::size_t table_length(const std::vector<Curve>& curves) {
  if (curves.empty()) return 2;
  std::size_t n = 0;
  for (const Curve& c : curves) n = std::max(n, natural_length(c));
  // The lower bound keeps put_tables from dividing by n - 1 = 0. Curves of 256 and 1024 entries
  // give 1024, and the shorter one is resampled.
  return std::clamp<std::size_t>(n, 2, 4096);
}

void put_tables(Buf& b, const std::vector<Curve>& curves, std::size_t n, bool wide) {
  for (const Curve& c : curves) {
    const auto* t = c.as_table();
    // A table that already has n entries is copied without interpolation. Other curves are
    // evaluated at j / (n - 1), so the end samples fall exactly on 0 and 1.
    if (t && t->t.size() == n) {
      for (float v : t->t) put_sample(b, v, wide);
      continue;
    }
    for (std::size_t j = 0; j < n; ++j) {
      const double x = static_cast<double>(j) / static_cast<double>(n - 1);
      put_sample(b, static_cast<float>(c.eval64(x)), wide);
    }
  }
}

void put_clut_values(Buf& b, const Clut& clut, bool wide) {
  for (float v : clut.data()) put_sample(b, v, wide);
}

// The lut8 and lut16 layouts have a single byte for the grid size, so a 17 × 17 × 9 table can't be
// expressed in them.
bool equal_grid(const Clut& clut) {
  const auto& g = clut.grid();
  return !g.empty() && std::ranges::all_of(g, [&](std::size_t n) { return n == g[0]; });
}

// Accepts exactly curves, CLUT, curves, optionally after a 3 × 3 matrix. The stage count is
// checked before the three stages are indexed.
std::optional<Buf> lut8_16(const Lut& lut) {
  const std::vector<Stage>& s = lut.stages;
  std::size_t at = 0;
  const Stage::Matrix* matrix = nullptr;
  if (!s.empty()) {
    if (const auto* m = s[0].as<Stage::Matrix>(); m && m->rows == 3 && m->cols == 3) {
      matrix = m;
      at = 1;
    }
  }
  if (s.size() != at + 3) return std::nullopt;
  const auto* in = s[at].as<Stage::Curves>();
  const auto* clut = s[at + 1].as<Stage::Clut>();
  const auto* out = s[at + 2].as<Stage::Curves>();
  if (!in || !clut || !out || !equal_grid(clut->table)) return std::nullopt;
  const bool wide = lut.kind == LutKind::Lut16;
  Buf b;
  type_header(b, wide ? "mft2" : "mft1");
  b.push_back(static_cast<std::uint8_t>(clut->table.inputs()));
  b.push_back(static_cast<std::uint8_t>(clut->table.outputs()));
  b.push_back(static_cast<std::uint8_t>(clut->table.grid()[0]));
  b.push_back(0);
  // The matrix field is present even without a matrix stage; it then holds the identity, with k =
  // 0, 4 and 8 on the diagonal.
  for (std::size_t k = 0; k < 9; ++k) put_s15f16(b, matrix ? matrix->m[k] : (k % 4 == 0 ? 1.0 : 0.0));
  // The mft1 layout has no length fields and fixes its tables at 256 entries. mft2 stores both
  // lengths ahead of the tables.
  std::size_t n = 256, m = 256;
  if (wide) {
    n = table_length(in->curves);
    m = table_length(out->curves);
    put16(b, static_cast<std::uint16_t>(n));
    put16(b, static_cast<std::uint16_t>(m));
  }
  put_tables(b, in->curves, n, wide);
  put_clut_values(b, clut->table, wide);
  put_tables(b, out->curves, m, wide);
  return b;
}

void put_ab_clut(Buf& b, const Clut& clut) {
  // Sixteen grid bytes are written whatever the number of inputs, with 0 for the unused ones. The
  // 2 that follows is the bytes per sample and must agree with the wide samples below.
  for (std::size_t k = 0; k < 16; ++k) b.push_back(k < clut.grid().size() ? static_cast<std::uint8_t>(clut.grid()[k]) : 0);
  b.push_back(2);
  b.insert(b.end(), 3, 0);
  put_clut_values(b, clut, true);
  pad4(b);
}

void put_ab_matrix(Buf& b, const Stage::Matrix& m) {
  for (double v : m.m) put_s15f16(b, v);
  for (double v : m.offset) put_s15f16(b, v);
}

// Assigns the stages to parts before writing anything. A to B runs A curves, CLUT, M curves,
// matrix, B curves; B to A runs the reverse. Only the B curves are required. The CLUT is set
// together with the A curves and the matrix together with the M curves, so testing clut and matrix
// is enough before the curve pointers are dereferenced. All these pointers refer into lut.
std::optional<Buf> lut_ab(const Lut& lut, bool a_to_b) {
  const std::vector<Stage>& s = lut.stages;
  const std::vector<Curve>*b_curves = nullptr, *m_curves = nullptr, *a_curves = nullptr;
  const Stage::Matrix* matrix = nullptr;
  const Clut* clut = nullptr;
  std::size_t at = 0;
  // Gives null past the end as well as for another kind of stage, so curves_at(0) also rejects an
  // empty list.
  auto curves_at = [&](std::size_t i) -> const std::vector<Curve>* {
    const auto* c = i < s.size() ? s[i].as<Stage::Curves>() : nullptr;
    return c ? &c->curves : nullptr;
  };
  if (a_to_b) {
    // Leading curves are A curves only when a CLUT follows; otherwise the number of stages left
    // decides between M and B curves.
    if (s.size() >= 2 && curves_at(0) && s[1].is<Stage::Clut>()) {
      a_curves = curves_at(0);
      clut = &s[1].as<Stage::Clut>()->table;
      at = 2;
    }
    if (at + 1 == s.size() && curves_at(at)) {
      b_curves = curves_at(at);
    } else if (at + 3 == s.size() && curves_at(at) && s[at + 1].is<Stage::Matrix>() && curves_at(at + 2)) {
      m_curves = curves_at(at);
      matrix = s[at + 1].as<Stage::Matrix>();
      b_curves = curves_at(at + 2);
    } else {
      return std::nullopt;
    }
  } else {
    if (!curves_at(0)) return std::nullopt;
    b_curves = curves_at(0);
    at = 1;
    if (at + 1 < s.size() && s[at].is<Stage::Matrix>() && curves_at(at + 1)) {
      matrix = s[at].as<Stage::Matrix>();
      m_curves = curves_at(at + 1);
      at += 2;
    }
    if (at + 1 < s.size() && s[at].is<Stage::Clut>() && curves_at(at + 1)) {
      clut = &s[at].as<Stage::Clut>()->table;
      a_curves = curves_at(at + 1);
      at += 2;
    }
    // A stage that no part took, such as a matrix without curves after it, leaves at short of the
    // end.
    if (at != s.size()) return std::nullopt;
  }
  Buf b;
  if (a_to_b) {
    type_header(b, "mAB ");
  } else {
    type_header(b, "mBA ");
  }
  b.push_back(static_cast<std::uint8_t>(lut.inputs));
  b.push_back(static_cast<std::uint8_t>(lut.outputs));
  b.insert(b.end(), 2, 0);
  b.insert(b.end(), 20, 0);  // the five offsets, filled in below
  // The header is 8 + 2 + 2 + 20 = 32 bytes, so the B curves start at 32. Each offset is recorded
  // just before its part is appended: three identity B curves of 12 bytes each put a matrix at 68.
  // Absent parts keep offset 0.
  set32(b, 12, static_cast<std::uint32_t>(b.size()));
  encode_ab(b, *b_curves);
  if (matrix) {
    set32(b, 16, static_cast<std::uint32_t>(b.size()));
    put_ab_matrix(b, *matrix);
    set32(b, 20, static_cast<std::uint32_t>(b.size()));
    encode_ab(b, *m_curves);
  }
  if (clut) {
    set32(b, 24, static_cast<std::uint32_t>(b.size()));
    put_ab_clut(b, *clut);
    set32(b, 28, static_cast<std::uint32_t>(b.size()));
    encode_ab(b, *a_curves);
  }
  return b;
}

std::optional<Buf> lut_elem(const Lut& lut, bool a_to_b) {
  if (lut.kind == LutKind::LutAb) return lut_ab(lut, a_to_b);
  return lut8_16(lut);
}

std::uint32_t sig_of(const char* s) {
  // The step through unsigned char matters where char is signed: a negative value would spread its
  // sign over the higher bytes.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

}  // namespace

std::vector<std::uint8_t> xyz_type(double x, double y, double z) {
  Buf b;
  type_header(b, "XYZ ");
  put_s15f16(b, x);
  put_s15f16(b, y);
  put_s15f16(b, z);
  return b;
}

std::vector<std::uint8_t> curve_elem(const Curve& curve) {
  Buf b;
  const Curve::Value& v = curve.value();
  if (std::holds_alternative<Curve::Identity>(v)) {
    type_header(b, "curv");
    // A count of 0 marks the identity, so no samples follow.
    put32(b, 0);
  } else if (const auto* g = std::get_if<Curve::Gamma>(&v)) {
    type_header(b, "para");
    // Function type 0 takes the exponent alone. A gamma of 2.2 is stored as 144179, or 0x00023333.
    put16(b, 0);
    put16(b, 0);
    put_s15f16(b, g->g);
  } else if (const auto* p = std::get_if<Curve::Parametric>(&v)) {
    static constexpr std::size_t COUNTS[] = {1, 3, 4, 5, 7};
    type_header(b, "para");
    put16(b, p->kind);
    put16(b, 0);
    // The kind selects how many parameters are stored: kind 3 writes the first five.
    for (std::size_t k = 0; k < COUNTS[std::min<std::uint16_t>(p->kind, 4)]; ++k) put_s15f16(b, p->params[k]);
  } else {
    const std::vector<float>& t = std::get<Curve::Table>(v).t;
    type_header(b, "curv");
    put32(b, static_cast<std::uint32_t>(t.size()));
    for (float s : t) put16(b, sample(s, 65535.0f));
  }
  return b;
}

std::vector<std::uint8_t> mluc(std::string_view text) {
  const std::vector<std::uint16_t> units = detail::utf8_to_utf16(text);
  Buf b;
  type_header(b, "mluc");
  put32(b, 1);
  put32(b, 12);
  b.push_back('e');
  b.push_back('n');
  b.push_back('U');
  b.push_back('S');
  // The length is in bytes: "sRGB" is 4 units, so 8. The text offset 28 is the 8-byte header,
  // count, record size and one 12-byte record.
  put32(b, static_cast<std::uint32_t>(units.size() * 2));
  put32(b, 28);
  for (std::uint16_t u : units) put16(b, u);
  return b;
}

// The last curve is padded too, so the next offset lut_ab records is again a multiple of four.
void encode_ab(std::vector<std::uint8_t>& element, const std::vector<Curve>& curves) {
  for (const Curve& c : curves) {
    const Buf e = curve_elem(c);
    element.insert(element.end(), e.begin(), e.end());
    pad4(element);
  }
}

std::vector<std::uint8_t> encode(const Profile& p) {
  return encode(p, {});
}

std::vector<std::uint8_t> encode(const Profile& p, std::span<const RawTag> extra) {
  std::vector<std::pair<std::uint32_t, Buf>> tags;
  tags.emplace_back(sig_of("desc"), mluc(p.description));
  tags.emplace_back(sig_of("cprt"), mluc(p.copyright));
  tags.emplace_back(sig_of("wtpt"), xyz_type(p.media_white[0], p.media_white[1], p.media_white[2]));
  if (p.media_black) tags.emplace_back(sig_of("bkpt"), xyz_type((*p.media_black)[0], (*p.media_black)[1], (*p.media_black)[2]));
  if (p.chad) {
    Buf b;
    type_header(b, "sf32");
    for (double v : *p.chad) put_s15f16(b, v);
    tags.emplace_back(sig_of("chad"), std::move(b));
  }
  if (p.colorants) {
    const Matrix3& m = *p.colorants;
    const char* names[3] = {"rXYZ", "gXYZ", "bXYZ"};
    // A colorant is a column of the row-major matrix: red takes m[0], m[3] and m[6].
    for (int k = 0; k < 3; ++k) tags.emplace_back(sig_of(names[k]), xyz_type(m[k], m[3 + k], m[6 + k]));
  }
  if (p.trc) {
    const char* names[3] = {"rTRC", "gTRC", "bTRC"};
    for (int k = 0; k < 3; ++k) tags.emplace_back(sig_of(names[k]), curve_elem((*p.trc)[k]));
  }
  if (p.gray_trc) tags.emplace_back(sig_of("kTRC"), curve_elem(*p.gray_trc));
  const char* a2b[3] = {"A2B0", "A2B1", "A2B2"};
  const char* b2a[3] = {"B2A0", "B2A1", "B2A2"};
  for (int k = 0; k < 3; ++k) {
    if (!p.a2b[k]) continue;
    if (auto e = lut_elem(*p.a2b[k], true)) tags.emplace_back(sig_of(a2b[k]), std::move(*e));
  }
  for (int k = 0; k < 3; ++k) {
    if (!p.b2a[k]) continue;
    if (auto e = lut_elem(*p.b2a[k], false)) tags.emplace_back(sig_of(b2a[k]), std::move(*e));
  }
  // Raw tags come last, in the caller's order, and go through the same block sharing as the
  // others.
  for (const RawTag& t : extra) tags.emplace_back(t.signature, t.data);

  const std::size_t count = tags.size();
  // 128 header bytes, 4 for the count and 12 per entry: nine tags put the data at 240. The tag
  // list must be complete by now, since every offset depends on its length.
  const std::size_t data_start = 132 + 12 * count;
  Buf table, data;
  std::vector<std::uint32_t> offsets(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Buf& bytes = tags[i].second;
    // Finds the first earlier tag with identical bytes. Its offset is reused and no data is added,
    // so three equal tone curves keep three entries but take one block.
    std::size_t same = 0;
    while (same < i && tags[same].second != bytes) ++same;
    if (same < i) {
      offsets[i] = offsets[same];
    } else {
      offsets[i] = static_cast<std::uint32_t>(data_start + data.size());
      data.insert(data.end(), bytes.begin(), bytes.end());
      pad4(data);
    }
    put32(table, tags[i].first);
    put32(table, offsets[i]);
    // The size leaves out the padding, which belongs to no tag.
    put32(table, static_cast<std::uint32_t>(bytes.size()));
  }

  Buf out;
  out.reserve(data_start + data.size());
  put32(out, static_cast<std::uint32_t>(data_start + data.size()));
  put32(out, 0);
  out.insert(out.end(), {0x04, 0x30, 0x00, 0x00});
  put32(out, p.profile_class.signature());
  put32(out, p.color_space.signature());
  put32(out, p.pcs == Pcs::Lab ? sig_of("Lab ") : sig_of("XYZ "));
  // The date is constant, so encoding the same input again gives the same bytes.
  for (std::uint16_t v : {2026, 1, 1, 0, 0, 0}) put16(out, v);
  put32(out, sig_of("acsp"));
  out.insert(out.end(), 24, 0);  // platform, flags, manufacturer, model, attributes
  put32(out, static_cast<std::uint32_t>(p.rendering_intent));
  // The D50 white, stored as 63190, 65536 and 54061.
  put_s15f16(out, 0.9642);
  put_s15f16(out, 1.0);
  put_s15f16(out, 0.8249);
  // Completes the 128 bytes that data_start counts on; a change in the header's length would shift
  // every tag offset.
  out.insert(out.end(), 4 + 16 + 28, 0);  // creator, profile ID, reserved
  put32(out, static_cast<std::uint32_t>(count));
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace ostrel::cms::write

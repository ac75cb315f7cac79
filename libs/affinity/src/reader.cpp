/*
 * Keeps the tally of import warnings, reads an object's matrix, names layer kinds for messages and
 * does the affine arithmetic on paths. Warnings are keyed by their full text, so a repeat raises a
 * count instead of adding an entry.
 */
#include "reader.hpp"

#include <cmath>

#include <fmt/format.h>

namespace ostrel::affinity {

void Reader::warn(std::string_view text) {
  if (auto it = warnings.find(text); it != warnings.end()) {
    ++it->second;
  } else {
    warnings.emplace(std::string(text), 1);
  }
}

std::vector<std::string> Reader::warning_list() const {
  std::vector<std::string> out;
  out.reserve(warnings.size());
  for (const auto& [text, count] : warnings)
    out.push_back(count == 1 ? text : fmt::format("{} ({}\u00D7)", text, count));
  return out;
}

model::Affine Reader::xfrm(std::uint32_t index) const {
  const auto v = stream.floats(index, tag("Xfrm"), 6);
  if (!v) return {};
  const auto& m = *v;
  // Stored row by row, while the struct goes column by column: 1 0 10 0 1 20 becomes e = 10, f =
  // 20, a shift.
  return {m[0], m[3], m[1], m[4], m[2], m[5]};
}

std::string describe(Tag t) {
  switch (t) {
    case tag("PCrv"): return "curve";
    case tag("ShpN"):
    case tag("ShRN"):
    case tag("SNEN"):
    case tag("SNRR"): return "shape";
    case tag("Slic"):
    case tag("SlcP"): return "slice";
    case tag("Rstr"): return "pixel";
    case tag("ImgN"): return "image";
    case tag("EmbN"): return "embedded document";
    case tag("MPIN"): return "master page instance";
    case tag("3DLA"): return "3D";
    case tag("Comp"): return "compound";
    case tag("FRst"): return "fill";
    case tag("MRst"): return "mask";
    default: break;
  }
  // Reached for tags not listed above, so a listed tag keeps its own name.
  if (tag_char(t, 2) == 'R' && tag_char(t, 3) == 'A') return "adjustment";
  return "unknown";
}

}  // namespace ostrel::affinity

namespace ostrel::affinity::model {

// This map first, then `o`: scaling by 2 and then shifting by 10 gives e = 10, the reverse order
// 20.
Affine Affine::then(const Affine& o) const noexcept {
  return {o.a * a + o.c * b, o.b * a + o.d * b, o.a * c + o.c * d,
          o.b * c + o.d * d, o.a * e + o.c * f + o.e, o.b * e + o.d * f + o.f};
}

bool Affine::finite() const noexcept {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
         std::isfinite(f);
}

// Mapping the control points is enough, since an affine image of a cubic is the cubic of the
// mapped points.
Path transformed(const Path& path, const Affine& m) {
  Path out = path;
  for (SubPath& s : out) {
    s.start = m.apply(s.start);
    for (Segment& seg : s.segments)
      for (Point& p : seg) p = m.apply(p);
  }
  return out;
}

}  // namespace ostrel::affinity::model

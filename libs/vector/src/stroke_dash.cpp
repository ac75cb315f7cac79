/*
 * Walks a polyline edge by edge while stepping through a dash pattern in which even entries draw
 * and odd entries skip. The pattern index and the length left in the current entry carry over from
 * edge to edge, so a dash can bend around a corner. Finished dashes are appended to the caller's
 * deque, and on a closed outline the last and first dash are merged if they meet at the start
 * point.
 */
#include "stroke_dash.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace ostrel::vector::stroke::detail {
namespace {

using flatten::Polyline;
using geom::Point;

constexpr std::size_t kMaxDashValues = 32;

// A point without a stored flag counts as an anchor.
bool flag_of(const Polyline& pl, std::size_t i) {
  return i < pl.anchors.size() ? bool(pl.anchors[i]) : true;
}

Polyline start_at(Point p) {
  Polyline piece;
  piece.points.push_back(p);
  piece.anchors.push_back(true);
  return piece;
}

}  // namespace

void dash_polyline(const Polyline& polyline, const StrokeStyle& style, std::uint64_t& steps,
                   std::deque<Polyline>& pieces) {
  if (style.dashes.size() > kMaxDashValues || !std::isfinite(style.dash_offset)) return;
  for (double v : style.dashes) {
    if (!std::isfinite(v)) return;
  }
  std::vector<double> pattern = style.dashes;
  // Repeating an odd list keeps the parity of the index meaning dash or gap in every round: {5, 3,
  // 2} becomes {5, 3, 2, 5, 3, 2}.
  if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), style.dashes.begin(), style.dashes.end());
  double total = 0;
  for (double v : pattern) total += v;
  // An empty pattern sums to 0 and leaves here, so pattern[0] below exists.
  if (!std::isfinite(total) || !(total > 1e-9) || polyline.points.size() < 2) return;
  const std::size_t n = pattern.size();

  // The walk covers the closing edge of a closed polyline too.
  std::vector<Point> pts = polyline.points;
  std::vector<bool> flags(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) flags[i] = flag_of(polyline, i);
  if (polyline.closed) {
    pts.push_back(pts.front());
    flags.push_back(flags.front());
  }

  // fmod keeps the sign of the offset, so a negative one is shifted up: with that total of 20, -3
  // becomes 17, which uses up 5, 3, 2 and 5 and starts in entry 4 with 1 left.
  double phase = std::fmod(style.dash_offset, total);
  if (phase < 0) phase += total;
  std::size_t index = 0;
  double remain = pattern[0];
  // A pattern of lengths that are not negative is consumed within two rounds; the cap only guards
  // against patterns whose negative entries keep the phase from shrinking.
  for (std::size_t guard = 4 * n + 4; phase > 0 && guard > 0; --guard) {
    if (remain <= phase) {
      phase -= remain;
      index = (index + 1) % n;
      remain = pattern[index];
    } else {
      remain -= phase;
      phase = 0;
    }
  }

  const std::size_t first_piece = pieces.size();
  std::optional<Polyline> current;
  if (index % 2 == 0) current = start_at(pts.front());

  bool solid = false;
  for (std::size_t i = 0; i + 1 < pts.size() && !solid; ++i) {
    const Point a = pts[i];
    const Point b = pts[i + 1];
    const double len = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    if (len <= 1e-12) continue;
    double pos = 0;
    for (;;) {
      const double step = std::min(remain, len - pos);
      const double next = pos + step;
      // A step of exactly 0 is let through, so a zero-length dash entry yields a piece of two
      // equal points.
      if (steps == 0 || (step != 0 && !(next > pos))) {
        // Too dense to dash (or stuck in floating point): the rest of this polyline is drawn solid.
        const Point here{a.x + (b.x - a.x) * (pos / len), a.y + (b.y - a.y) * (pos / len)};
        if (!current) current = start_at(here);
        for (std::size_t k = i + 1; k < pts.size(); ++k) {
          current->points.push_back(pts[k]);
          current->anchors.push_back(flags[k]);
        }
        solid = true;
        break;
      }
      --steps;
      // Snapping to b keeps vertices exact, which the equality test for joining relies on.
      const bool at_end = len - next <= 1e-12;
      const Point p = at_end ? b : Point{a.x + (b.x - a.x) * (next / len), a.y + (b.y - a.y) * (next / len)};
      if (current) {
        current->points.push_back(p);
        current->anchors.push_back(at_end ? bool(flags[i + 1]) : true);
      }
      remain -= step;
      pos = next;
      if (remain <= 1e-12) {
        index = (index + 1) % n;
        remain = pattern[index];
        if (index % 2 == 1) {
          if (current) pieces.push_back(std::move(*current));
          current.reset();
        } else {
          current = start_at(p);
        }
      }
      if (at_end) break;
    }
  }
  // A dash that begins right at the end of the path has one point and is dropped.
  if (current && current->points.size() >= 2) pieces.push_back(std::move(*current));

  // A closed outline whose dash runs through its start point draws that dash in one piece.
  if (polyline.closed && pieces.size() > first_piece) {
    Polyline& first = pieces[first_piece];
    Polyline& last = pieces.back();
    const Point start = pts.front();
    if (first.points.front() == start && last.points.back() == start) {
      if (&first == &last) {
        first.closed = true;
      } else {
        // The last dash runs into the first, so it goes in front, and the first one's copy of the
        // start point is skipped.
        Polyline joined = std::move(last);
        joined.points.insert(joined.points.end(), first.points.begin() + 1, first.points.end());
        joined.anchors.insert(joined.anchors.end(), first.anchors.begin() + 1, first.anchors.end());
        first = std::move(joined);
        pieces.pop_back();
      }
    }
  }
}

}  // namespace ostrel::vector::stroke::detail

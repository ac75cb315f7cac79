/*
 * Converts a mesh's points to and from a JSON array of number pairs, one pair per point in order,
 * and instantiates the record codecs of the geometry types.
 */
#include "ostrel/geom/json.hpp"

namespace ostrel::base::json {

Result<std::vector<geom::Point>> MeshPointsCodec::read(const Value& v) {
  auto pairs = Codec<std::vector<Pair>>::read(v);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::vector<geom::Point> out;
  out.reserve(pairs->size());
  for (const auto& [x, y] : *pairs) out.push_back({x, y});
  return out;
}

void MeshPointsCodec::write(Writer& w, const std::vector<geom::Point>& ps) {
  w.begin_array();
  for (const auto& p : ps) Codec<Pair>::write(w, {p.x, p.y});
  w.end_array();
}

void MeshPointsCodec::walk(FloatWalk& w, const std::vector<geom::Point>& ps) {
  // Stops at the first failure; each pushed index is popped again so the path stays balanced.
  for (std::size_t i = 0; i < ps.size() && !w.failed(); ++i) {
    w.push_index(i);
    Codec<Pair>::walk(w, {ps[i].x, ps[i].y});
    w.pop();
  }
}


template struct RecordCodec<geom::Rect>;
template struct RecordCodec<geom::Point>;
template struct RecordCodec<geom::Size>;
template struct RecordCodec<geom::Affine>;
template struct RecordCodec<geom::BezierMesh>;
template struct RecordCodec<geom::Warp>;

}  // namespace ostrel::base::json

// The pen sample's JSON form and the whole-stroke entry.

#include "ostrel/paint/stroke.hpp"

#include "ostrel/paint/dynamics.hpp"

namespace ostrel::base::json {

// Listed in the order of the array form, which is not the order of the object's keys.
template <>
struct Record<paint::StrokePoint> {
  using P = paint::StrokePoint;
  static constexpr std::string_view name = "StrokePoint";
  static constexpr auto fields =
      field_list(field("x", &P::x), field("y", &P::y), field("pressure", &P::pressure, Presence::Default),
                 field("tiltX", &P::tiltX, Presence::Default), field("tiltY", &P::tiltY, Presence::Default),
                 field("rotation", &P::rotation, Presence::Default),
                 field("time", &P::time, Presence::Default), field("wheel", &P::wheel, Presence::Default));
};

Result<paint::StrokePoint> Codec<paint::StrokePoint>::read(const Value& v) {
  return RecordCodec<paint::StrokePoint>::read(v);
}
void Codec<paint::StrokePoint>::write(Writer& w, const paint::StrokePoint& p) {
  RecordCodec<paint::StrokePoint>::write(w, p);
}
void Codec<paint::StrokePoint>::walk(FloatWalk& w, const paint::StrokePoint& p) {
  RecordCodec<paint::StrokePoint>::walk(w, p);
}

}  // namespace ostrel::base::json

namespace ostrel::paint {

std::vector<Dab> dabs(const Stroke& stroke) {
  DabGenerator generator(stroke.brush, 1.0f);
  std::vector<Dab> out;
  std::vector<Dab> dual;
  generator.push(stroke.points, out, dual);
  generator.finish(out, dual);
  return out;
}

}  // namespace ostrel::paint

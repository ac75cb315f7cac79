// Record Measurements and Analysis Info.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis_cmds.hpp"
#include "ostrel/algo/measure.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utc_time.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::analysis {
namespace {

using algo::measure::Feature;
using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

constexpr std::uint64_t MAX_PIXELS = 400'000'000;
constexpr double FOUR_PI = 12.566370614359172;

double depth_max(color::SampleType depth) {
  switch (depth) {
    case color::SampleType::U8:
      return 255;
    case color::SampleType::U16:
      return 32768;
    default:
      return 1;
  }
}

// The values that all rows of one recording share, whatever the source. base_row copies them into
// each row and the measured values are added on top.
struct Base {
  std::string label, date, document, source, scale, units;
  double factor = 1;
};

Value base_row(const Base& b) {
  return Value{{"dateTime", b.date},   {"document", b.document}, {"label", b.label},       {"scale", b.scale},
               {"scaleFactor", finite(b.factor)}, {"scaleUnits", b.units},  {"source", b.source}};
}

// The selection mask over the rectangle and the gray image of the composite there, a band of rows at
// a time so that no more than one band of float pixels is held.
EngineResult<std::pair<std::vector<std::uint8_t>, std::vector<float>>> mask_and_gray(const doc::Document& document,
                                                                                       const geom::Rect& rect) {
  const std::size_t width = static_cast<std::size_t>(rect.width()), pixels = width * static_cast<std::size_t>(rect.height());
  // Admission is asked for before either buffer is allocated, so a refusal comes back as an
  // ordinary error. The request is for nine bytes a pixel; the two buffers here take five, one for
  // the mask and four for the gray value.
  if (auto room = engine::allocation::admit_bytes(std::uint64_t{pixels} * 9, "measuring the selection"); !room)
    return fail(std::move(room.error()));
  // Starts as all ones, so without a selection the whole rectangle counts as selected.
  std::vector<std::uint8_t> mask(pixels, 1);
  std::vector<float> gray(pixels);
  const compose::pattern::PreparedPatterns patterns(document);
  const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  const std::int32_t rows = compose::band_rows(static_cast<std::uint32_t>(width));
  compose::Buffer band;
  std::vector<float> selected;
  // y is 64-bit so that adding a band's height near the top of the int32 range cannot overflow;
  // the last band is cut off at rect.y1.
  for (std::int64_t y = rect.y0; y < rect.y1; y += rows) {
    const geom::Rect part{rect.x0, static_cast<std::int32_t>(y), rect.x1,
                          static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, y + rows))};
    // Bands land one after another in the full buffers: at width 100, a band starting 64 rows
    // below rect.y0 writes from element 6400.
    const std::size_t offset = static_cast<std::size_t>(y - rect.y0) * width;
    if (auto rendered = compose::render_tiled_into(document, part, 256, ctx, band); !rendered)
      return fail(EngineError::failed(rendered.error().message()));
    const std::vector<float> g = algo::measure::gray_image({band.pixels.data(), band.pixels.size()});
    std::ranges::copy(g, gray.begin() + static_cast<std::ptrdiff_t>(offset));
    if (document.selection) {
      const std::size_t stride = document.selection->format().channels();
      document.selection->read_region_into(part, selected);
      // Only the first channel of each selection pixel counts, and partial coverage becomes a yes
      // or no: 0.5 is inside, 0.49 is outside.
      for (std::size_t i = 0; i * stride < selected.size(); ++i) mask[offset + i] = selected[i * stride] >= 0.5f;
    }
  }
  return std::pair{std::move(mask), std::move(gray)};
}

EngineResult<std::vector<Value>> selection_rows(const doc::Document& document, const Base& base) {
  geom::Rect canvas = doc::canvas_of(document);
  // A selection can reach past the canvas, so it is clipped first; one that lies wholly outside
  // leaves an empty rectangle and ends in the error below.
  geom::Rect rect = document.selection ? document.selection->content_bounds().intersect(canvas) : canvas;
  if (rect.is_empty()) return fail(EngineError::failed("the selection is empty"));
  const std::uint64_t w = static_cast<std::uint64_t>(rect.width()), h = static_cast<std::uint64_t>(rect.height());
  // Two 32-bit sides multiply without overflow in 64 bits. An area of 20,000 × 20,000 is exactly
  // the limit and still accepted.
  if (w * h > MAX_PIXELS) {
    return fail(EngineError::failed(fmt::format(
        "the area is too large to measure ({}×{} px; max {} megapixels): select a smaller region", w, h, MAX_PIXELS / 1000000)));
  }
  auto buffers = mask_and_gray(document, rect);
  if (!buffers) return fail(std::move(buffers.error()));
  const algo::measure::Features measured = algo::measure::measure_features(
      buffers->first, buffers->second, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), rect.x0, rect.y0,
      depth_max(document.depth));
  // A faint selection can have bounds and yet no pixel that reaches half coverage, so emptiness is
  // tested again after measuring.
  if (measured.features.empty()) return fail(EngineError::failed("the selection is empty"));
  std::vector<Value> rows;
  Value summary = base_row(base);
  feature_values(summary, measured.summary, measured.features.size(), base.factor);
  rows.push_back(std::move(summary));
  // The summary row comes first. A single feature would only repeat it, so feature rows are added
  // from two features up: three features give four rows.
  if (measured.features.size() >= 2) {
    for (std::size_t k = 0; k < measured.features.size(); ++k) {
      Value row = base_row(base);
      row["label"] = fmt::format("Feature {}", k + 1);
      feature_values(row, measured.features[k], 1, base.factor);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace

// Adds the measured values to a row that already holds the shared ones. Lengths are multiplied by
// the factor and the area by its square: at 0.5, an area of 200 pixels becomes 50. Circularity,
// gray values and integrated density stay unscaled.
void feature_values(Value& row, const Feature& f, std::uint64_t count, double factor) {
  const auto put = [&](const char* key, double v) { row[key] = finite(round4(v)); };
  row["count"] = count;
  put("area", factor * factor * f.area);
  put("perimeter", factor * f.perimeter);
  // Circularity is 4π·area / perimeter²: a 10 × 10 square with perimeter 40 gives about 0.785. The
  // result is capped at 1, and a zero perimeter gives 0 instead of a division by zero.
  put("circularity", f.perimeter > 0 ? std::min(FOUR_PI * f.area / (f.perimeter * f.perimeter), 1.0) : 0.0);
  const bool empty = f.bounds.is_empty();
  // Converting the first operand makes the subtraction run in double, where extreme bounds cannot
  // overflow an int32.
  put("height", empty ? 0.0 : factor * (double(f.bounds.y1) - f.bounds.y0));
  put("width", empty ? 0.0 : factor * (double(f.bounds.x1) - f.bounds.x0));
  put("grayMin", f.gray_min);
  put("grayMax", f.gray_max);
  put("grayMean", f.gray_mean);
  put("grayMedian", f.gray_median);
  put("integratedDensity", f.area * f.gray_mean);
  row["histogram"] = f.histogram;
}

EngineResult<Value> record_measurements(Session& session, const Value& params) {
  auto found = active_document(session);
  if (!found) return fail(std::move(found.error()));
  const doc::Document& document = **found;
  const doc::analysis::Measurement& m = document.measurement;
  std::size_t markers = 0;
  for (const auto& group : m.count_groups) markers += group.points.size();
  std::string source = "auto";
  if (const Value* s = member(params, "source"); s && s->is_string()) source = s->get<std::string>();
  if (source == "auto") {
    // The automatic choice prefers a selection, then a ruler, then markers. With none of them it
    // falls back to "selection", which then measures the whole canvas.
    source = document.selection ? "selection" : m.ruler ? "ruler" : markers > 0 ? "count" : "selection";
  } else if (source != "selection" && source != "ruler" && source != "count") {
    return fail(bad("image.analysis.recordMeasurements", fmt::format("unknown source `{}` (auto|selection|ruler|count)", base::echoed(source))));
  }
  Base base;
  // Uses the next number without taking it yet. The counter is raised only after the measuring has
  // succeeded, so a failed attempt leaves no gap in the labels.
  base.label = fmt::format("Measurement {}", session.analysis.measurement_count + 1);
  const Value* date = member(params, "dateTime");
  base.date = date && date->is_string() ? date->get<std::string>() : base::now_iso();
  base.document = document.name;
  base.source = source == "selection" ? "Selection" : source == "ruler" ? "Ruler Tool" : "Count Tool";
  base.scale = scale_text(m.scale);
  base.units = m.scale.units;
  base.factor = length_factor(m.scale);

  std::vector<Value> rows;
  if (source == "count") {
    Value row = base_row(base);
    row["count"] = markers;
    rows.push_back(std::move(row));
  } else if (source == "ruler") {
    if (!m.ruler) return fail(EngineError::failed("no ruler line to measure"));
    const Value info = ruler_info(*m.ruler, m.scale);
    Value row = base_row(base);
    row["length"] = info.value("length", Value());
    row["angle"] = info.value("angle", Value());
    rows.push_back(std::move(row));
  } else {
    auto measured = selection_rows(document, base);
    if (!measured) return fail(std::move(measured.error()));
    rows = std::move(*measured);
  }

  ++session.analysis.measurement_count;
  // By now `source` is one of three names, so the last branch can only mean "count".
  const std::size_t index = source == "selection" ? 0 : source == "ruler" ? 1 : 2;
  const std::vector<std::string> keep = data_points(session, index);
  Value appended = Value::array();
  for (Value& row : rows) {
    Value kept = Value::object();
    for (const std::string& key : keep) {
      // A chosen key that this source did not produce is left out of the row, not stored as null.
      if (const auto it = row.find(key); it != row.end()) kept[key] = *it;
    }
    // Ids only count upwards, and log_delete does not turn the counter back, so a deleted row's id
    // is not given to a later one.
    engine::LogRow logged{++session.analysis.last_row_id, engine::JsonBox(std::move(kept))};
    // The reply copy has to be made here, before the row is moved into the log.
    appended.push_back(row_json(logged));
    session.analysis.log.push_back(std::move(logged));
  }
  return Value{{"rows", std::move(appended)}, {"source", source}};
}

EngineResult<Value> analysis_info(Session& session, const Value&) {
  auto found = active_document(session);
  if (!found) return fail(std::move(found.error()));
  const doc::analysis::Measurement& m = (*found)->measurement;
  // Stays null when there is no ruler, so the reply has the same keys either way.
  Value ruler;
  if (m.ruler) {
    const auto point = [](const geom::Point& p) { return Value::array({p.x, p.y}); };
    ruler = Value{{"end", point(m.ruler->end)},
                  {"info", ruler_info(*m.ruler, m.scale)},
                  {"protractor", m.ruler->protractor ? point(*m.ruler->protractor) : Value()},
                  {"start", point(m.ruler->start)}};
  }
  return Value{{"count", count_json(m)},
               {"logRows", session.analysis.log.size()},
               {"notes", (*found)->notes.size()},
               {"ruler", std::move(ruler)},
               {"scale", scale_json(m.scale)}};
}

}  // namespace ostrel::cmds::analysis

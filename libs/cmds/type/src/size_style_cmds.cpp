// Rasterize Type, the type size steps, Set Type Style and the default type styles.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "formatting.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "text_edit.hpp"
#include "type_cmds.hpp"
#include "type_predicates.hpp"

namespace ostrel::cmds::type {

using base::json::Value;
using doc::text::CharStyle;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

namespace {

constexpr std::string_view SET_STYLE = "type.setStyle";

// How much larger the text shows than its points say: the square root of the transform's area
// factor; 1 where that is unusable.
float apparent_scale(const geom::Affine& transform) {
  const auto& m = transform.m;
  // This is the determinant of the 2 by 2 part, so rotation and skew do not count as growth, and
  // the absolute value lets a mirrored layer scale like a plain one. Doubling both axes gives an
  // area of 4 and a scale of 2; doubling one and halving the other gives 1.
  const double area = std::abs(m[0] * m[3] - m[1] * m[2]);
  const double s = std::sqrt(area);
  const auto narrowed = static_cast<float>(s);
  // Callers divide by the result, so it must never be zero or non-finite. The narrowed value is
  // tested because a double can be finite and still not fit a float, and the negated comparison
  // also turns NaN away.
  if (!std::isfinite(narrowed) || !(s > 0.001)) return 1.0f;
  return narrowed;
}

// A null pointer is accepted, so the result of a member lookup can be passed in directly.
bool is_finite_number(const Value* v) { return v && v->is_number() && std::isfinite(v->get<double>()); }

// The relative steps of Set Type Style, present only where their key is a finite number.
struct Steps {
  std::optional<float> leading, baseline_shift, tracking;
  // A step of 0 counts as present. With leadingBy 0, automatic leading still becomes a fixed
  // value.
  bool any() const { return leading || baseline_shift || tracking; }
};

Steps steps_of(const Value& params) {
  Steps out;
  const auto get = [&](std::string_view key) -> std::optional<float> {
    const Value* v = engine::params::member(params, key);
    if (!is_finite_number(v)) return std::nullopt;
    return static_cast<float>(v->get<double>());
  };
  out.leading = get("leadingBy");
  out.baseline_shift = get("baselineShiftBy");
  out.tracking = get("trackingBy");
  return out;
}

// Each step moves the character's own value; automatic leading starts from what the layout gives
// it, `auto_leading` times the size.
void apply_steps(CharStyle& style, const Steps& steps, float auto_leading) {
  // Automatic leading ends here, as the result is stored as a fixed value. At 12 points with a
  // factor of 1.2 the base is 14.4, and a step of 2 stores 16.4.
  if (steps.leading) {
    const float factor = std::isfinite(auto_leading) && auto_leading > 0 ? auto_leading : 1.2f;
    float base = style.leading_pt ? *style.leading_pt : factor * style.size_pt;
    // std::clamp passes NaN through, so a base that is not finite is replaced before the sum.
    // Baseline shift and tracking do the same below.
    if (!std::isfinite(base)) base = 0;
    style.leading_pt = std::clamp(base + *steps.leading, 0.01f, 5000.0f);
  }
  if (steps.baseline_shift) {
    const float base = std::isfinite(style.baseline_shift_pt) ? style.baseline_shift_pt : 0.0f;
    style.baseline_shift_pt = std::clamp(base + *steps.baseline_shift, -5000.0f, 5000.0f);
  }
  if (steps.tracking) {
    const float base = std::isfinite(style.tracking) ? style.tracking : 0.0f;
    style.tracking = std::clamp(base + *steps.tracking, -1000.0f, 10000.0f);
  }
}

// The params with "size", "leading" and "leadingBy" brought from shown values to the layer's points.
EngineResult<Value> shown_to_points(const Value& params, float scale) {
  Value out = params;
  engine::params::reads_as_params(out, params);
  for (const char* key : {"size", "leading", "leadingBy"}) {
    const auto it = out.find(key);
    // Keys that are absent or hold something other than a number stay as they are.
    if (it == out.end() || !it->is_number()) continue;
    // On a layer shown at twice its size, a requested 24 is stored as 12.
    const double q = it->get<double>() / static_cast<double>(scale);
    // The style fields are floats, so a quotient that fits only a double is refused here.
    if (!std::isfinite(q) || std::abs(q) > std::numeric_limits<float>::max())
      return fail(bad(SET_STYLE, "shown size and leading must convert to finite point values"));
    *it = q;
  }
  return out;
}

// Applies absolute character settings first, then the relative steps, then paragraph settings. The
// steps therefore start from the new values: a size sent together with leadingBy moves automatic
// leading from the new size.
EngineResult<void> restyle_layer(const doc::Document& document, doc::TextLayer& text, const Value& params,
                                 bool whole) {
  // Offsets are bytes. With `whole` set, a range in the params is not read.
  const auto [a, b] = whole ? std::pair<std::size_t, std::size_t>{0, text.text.size()} : range_param(text.text, params);
  Value effective = params;
  engine::params::reads_as_params(effective, params);
  if (const Value* shown = engine::params::member(params, "metricsAsShown"); shown && shown->is_boolean() && shown->get<bool>()) {
    auto converted = shown_to_points(params, apparent_scale(text.transform));
    if (!converted) return fail(converted.error());
    effective = std::move(*converted);
  }
  // Checked after the conversion, so the limits are held against the points that will be stored.
  if (auto m = check_size_tracking(effective)) return fail(bad(SET_STYLE, *m));
  CharStyle scratch;
  const color::light::ColorIntake intake = doc::color_intake(document);
  // The trial run on a scratch style tells whether the params hold any character property; without
  // one the runs are not touched.
  if (apply_char_props(scratch, effective))
    style_range(text, a, b, [&](CharStyle& style) { apply_char_props(style, effective, intake); });
  if (const Steps steps = steps_of(effective); steps.any()) {
    const std::vector<doc::text::ParagraphRun> paras = text.paragraph_runs();
    // Empty text has no span for the loop to overlap, so the step goes to the empty range, with
    // the first paragraph's factor.
    if (text.text.empty()) {
      const float f = paras.empty() ? 1.2f : paras.front().style.auto_leading;
      style_range(text, 0, 0, [&](CharStyle& style) { apply_steps(style, steps, f); });
    } else {
      std::uint64_t g = 0;
      for (const doc::text::ParagraphRun& run : paras) {
        const std::uint64_t e = g + run.len;
        // Each paragraph run has its own automatic leading, so the range is cut at the run
        // borders. For bytes 3 to 12 over runs of 5 and 10 bytes, the pieces are 3 to 5 and 5 to
        // 12.
        if (g < b && a < e) {
          const float f = run.style.auto_leading;
          style_range(text, std::max<std::uint64_t>(a, g), std::min<std::uint64_t>(b, e),
                      [&](CharStyle& style) { apply_steps(style, steps, f); });
        }
        g = e;
      }
      // Text beyond the last paragraph run has no factor of its own and uses 1.2.
      if (b > g) {
        style_range(text, std::max<std::uint64_t>(a, g), b, [&](CharStyle& style) { apply_steps(style, steps, 1.2f); });
      }
    }
  }
  doc::text::ParagraphStyle scratch_para;
  // Paragraph settings read the params as they were sent; the conversion from shown values applies
  // to character settings only.
  if (apply_para_props(scratch_para, params))
    style_paragraphs(text, a, b, [&](doc::text::ParagraphStyle& style) { apply_para_props(style, params); });
  return {};
}

// The styles saved as defaults: the link to a named style goes, for the sheet it names belongs to
// the document they were saved from, not to the documents they will be used in.
engine::TypeDefaults defaults_from(const doc::TextLayer& text) {
  // The first character run and the first paragraph run speak for the whole layer. Where there is
  // none, the member keeps its default value.
  engine::TypeDefaults out;
  const auto chars = text.char_runs();
  const auto paras = text.paragraph_runs();
  if (!chars.empty()) out.character = chars.front().style;
  if (!paras.empty()) out.paragraph = paras.front().style;
  out.character.style_sheet.reset();
  out.paragraph.style_sheet.reset();
  return out;
}

Value defaults_answer(const engine::TypeDefaults& saved) {
  const float size = saved.character.size_pt;
  // JSON has no number for NaN or infinity, so such a size is answered as null.
  return Value{{"font", saved.character.font_family},
               {"size", std::isfinite(size) ? Value(static_cast<double>(size)) : Value(nullptr)}};
}

}  // namespace

TypeResult rasterize(engine::Session& session, const Value& params) {
  const auto id = target_layer(session, params);
  if (!id) return fail(id.error());
  if (!session.active_doc()) return fail(EngineError::no_document());
  const std::uint64_t room = text_room(session);
  auto done = session.edit("Rasterize Type", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = document.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    doc::TextLayer* text = layer->content.text();
    if (!text) return fail(EngineError::failed(fmt::format("layer {} is not a type layer", id->value)));
    // Pixels already cached are used as they are; the text is laid out again only without them.
    if (!text->cache) {
      if (auto ok = refresh(document, *text, room); !ok) return ok;
    }
    const color::PixelFormat format = text_format(document);
    // When refreshing left no cache, the layer becomes an empty surface. Moving the pixels out is
    // fine because the text layer is about to be replaced.
    raster::Surface pixels = text->cache ? std::move(*text->cache) : raster::Surface(format);
    if (pixels.format() != format) {
      auto converted = pixels.try_convert(format);
      if (!converted) {
        return fail(EngineError::failed(fmt::format(
            "not enough memory for rasterizing the type ({}); the document was not changed", converted.error().message())));
      }
      pixels = std::move(*converted);
    }
    // This destroys the text layer, so `text` must not be used from here on.
    layer->content = doc::LayerContent(std::move(pixels));
    // TySh is the PSD key for type data. Left in place, it would describe text on a layer that now
    // holds pixels.
    std::erase_if(layer->psd_blocks, [](const doc::PsdBlock& block) {
      return block.key == std::array<std::uint8_t, 4>{'T', 'y', 'S', 'h'};
    });
    return {};
  });
  if (!done) return fail(done.error());
  return Value{{"layer", id->value}};
}

TypeResult rasterize_alias(engine::Session& session, const Value& params) {
  auto ran = session.dispatch("type.rasterize", params, true);
  if (!ran) return fail(std::move(ran.error()));
  // A rasterize that runs as a job is waited for, so the caller gets the finished value either
  // way.
  if (ran->kind == engine::Dispatched::Kind::Job) return session.wait_job(ran->job);
  return std::move(ran->value.get());
}

TypeResult step_size(engine::Session& session, const Value& params, SizeStep direction, float default_step) {
  const Value* by = engine::params::member(params, "by");
  // The direction alone decides the sign: "by" of -3 with Smaller still shrinks by 3.
  float step = is_finite_number(by) ? std::abs(static_cast<float>(by->get<double>())) : default_step;
  step = std::min(step, 1296.0f);
  const float signed_step = direction == SizeStep::Larger ? step : -step;
  auto id = with_text_layer(session, params, "Change Type Size", std::nullopt,
                            [&](doc::Document&, doc::Layer&, doc::TextLayer& text) -> EngineResult<void> {
                              // The step is in shown points, so on a layer shown at twice its size
                              // a step of 2 adds 1 point. Each run moves from its own size, which
                              // keeps mixed sizes apart.
                              const float delta = signed_step / apparent_scale(text.transform);
                              const auto [a, b] = range_param(text.text, params);
                              style_range(text, a, b, [&](CharStyle& style) {
                                float size = style.size_pt + delta;
                                // Written as a negation so that a NaN size also lands on the
                                // minimum.
                                if (!(size >= 0.1f)) size = 0.1f;
                                if (size > 1296.0f) size = 1296.0f;
                                style.size_pt = size;
                              });
                              return {};
                            });
  if (!id) return fail(id.error());
  return info(session, Value{{"layer", id->value}});
}

TypeResult set_style(engine::Session& session, const Value& params) {
  if (auto m = check_kerning(params)) return fail(bad(SET_STYLE, *m));
  if (auto m = check_steps(params)) return fail(bad(SET_STYLE, *m));
  const auto targets = format_targets(session, params);
  if (!targets) return fail(targets.error());
  // "layers" without "layer" restyles whole texts, since one range cannot describe several of
  // them.
  const bool whole = engine::params::member(params, "layers") && !engine::params::member(params, "layer");
  auto done = edit_text_layers(session, "Set Type Style", *targets, DamageRule::Noted,
                               [&](doc::Document& document, doc::Layer&, doc::TextLayer& text) {
                                 return restyle_layer(document, text, params, whole);
                               });
  if (!done) return fail(done.error());
  // The answer describes the first target, so the target list must not be empty here.
  return info(session, Value{{"layer", targets->front().value}});
}

TypeResult save_defaults(engine::Session& session, const Value&) {
  const auto text = active_text(session);
  if (!text) return fail(EngineError::failed(text.error()));
  // The defaults live in the session, not in the document, so no edit is opened.
  session.default_type_styles = defaults_from(**text);
  return defaults_answer(*session.default_type_styles);
}

TypeResult load_defaults(engine::Session& session, const Value& params) {
  if (!session.default_type_styles) return fail(EngineError::failed("no default type styles have been saved"));
  // Copied before the edit, so what is applied and what is answered come from the same pair.
  const engine::TypeDefaults saved = *session.default_type_styles;
  // The saved pair goes onto whole layers: this command takes no range.
  const auto targets = format_targets(session, params, false);
  if (!targets) return fail(targets.error());
  auto done = edit_text_layers(session, "Load Default Type Styles", *targets, DamageRule::AllCached,
                               [&](doc::Document&, doc::Layer&, doc::TextLayer& text) -> EngineResult<void> {
                                 const std::size_t end = text.text.size();
                                 // The whole style is replaced, not merged. As the saved pair
                                 // carries no named style, the text also loses its links to the
                                 // document's styles.
                                 style_range(text, 0, end, [&](CharStyle& style) { style = saved.character; });
                                 style_paragraphs(text, 0, end,
                                                  [&](doc::text::ParagraphStyle& style) { style = saved.paragraph; });
                                 return {};
                               });
  if (!done) return fail(done.error());
  return defaults_answer(saved);
}

std::expected<void, std::string> has_defaults(const engine::Session& session) {
  // Checked first, so with neither a target nor saved defaults the user is told about the target.
  if (auto ok = has_format_target(session); !ok) return ok;
  if (!session.default_type_styles) return std::unexpected(std::string("no default type styles have been saved"));
  return {};
}

}  // namespace ostrel::cmds::type

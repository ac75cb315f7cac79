// Image Assets: layers named like files ("200% logo.png", "48x48 icons/a.png8") are written as web
// images of their own into the document's assets folder; a layer named "default …" adds scaled
// variants, sub-folders and name suffixes to every asset.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/ops/tiles.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::white_space::trim;

namespace {

// A floating-point number as the whole text: an optional sign, then what from_chars reads
// (digits with a point and exponent, "inf", "nan").
std::optional<double> parse_float(std::string_view text) {
  // from_chars takes no leading plus, so it is dropped here; a second sign is refused, or "+-5"
  // would read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Leftover text fails as a bad number does, so "12abc" is no number rather than 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "+"? digits, within 32 bits.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  // from_chars reads no minus into an unsigned type, so "-5" and "+-5" both fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Changes A to Z and leaves other bytes alone, so UTF-8 sequences come through whole.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// The first white-space character's position and length; npos when there is none.
std::pair<std::size_t, std::size_t> first_white(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, i, base::Utf8Invalid::Replace);
    if (engine::white_space::detail::is_white(c.value)) return {i, c.length};
    i += c.length;
  }
  return {std::string_view::npos, 0};
}

// The pieces are views into the text passed in, not copies; parse_size relies on this to find
// where a word ends in its own text.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  s = trim(s);
  while (!s.empty()) {
    const auto [at, len] = first_white(s);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s = trim(s.substr(at + len));
  }
  return out;
}

// Keeps empty pieces, so "a.png,+b.png" gives "a.png", "" and "b.png", and empty text gives one
// empty piece. Both callers drop a piece that comes to nothing.
std::vector<std::string_view> split_specs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(",+", start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

bool sized(const AssetSize& s) { return s.scale || s.width.pixels || s.height.pixels; }

// (w, h) through a size: a scale, both sides, one side keeping the aspect ratio, or as it is.
std::pair<double, double> apply(const AssetSize& s, double w, double h) {
  if (s.scale) return {*s.scale * w, *s.scale * h};
  // An empty side is one written as "?". With 200 x ? on a 100 × 50 layer the height becomes 200 *
  // 50 / 100 = 100. A layer side of zero can make the quotient infinite or not a number, which
  // side_param takes care of.
  const auto& W = s.width.pixels;
  const auto& H = s.height.pixels;
  if (W && H) return {*W, *H};
  if (W) return {*W, *W * h / w};
  if (H) return {*H * w / h, *H};
  return {w, h};
}

// Turns a computed side into a parameter: infinity becomes null, 0.4 becomes 1 and 2.5 becomes 3.
Value side_param(double v) {
  if (std::isinf(v)) return nullptr;
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // up as 1.
  if (!(v >= 1.0)) return 1.0;
  return std::round(v);
}

// "png32" and "webp" match no branch and keep the WebSettings defaults apart from the metadata
// level.
WebSettings asset_settings(const AssetSpec& spec) {
  WebSettings s;
  s.metadata = WebMetadata::None;
  const std::array<float, 3> white{1.0f, 1.0f, 1.0f};
  if (spec.format_word == "png8" || spec.format_word == "gif") {
    s.format = spec.format_word == "gif" ? WebFormat::Gif : WebFormat::Png8;
    s.dither = WebDither::None;
  } else if (spec.format_word == "jpg") {
    s.format = WebFormat::Jpeg;
    s.matte = white;
    s.quality = spec.quality.value_or(90);
  } else if (spec.format_word == "png24") {
    s.format = WebFormat::Png24;
    // Without transparency optimize lays the pixels over the matte and writes three channels,
    // which is what sets png24 apart from png32 here.
    s.transparency = false;
    s.matte = white;
  }
  return s;
}

}  // namespace

// An empty result means the text is no dimension, while "?" gives a dimension without pixels, a
// side left open. At 300 dpi "1in" and "2.54cm" both come to 300 pixels; a bare number counts as
// pixels.
std::optional<AssetDim> unit_px(std::string_view text, double resolution) {
  if (text == "?") return AssetDim{};
  double factor = 1;
  if (text.ends_with("px")) {
    text.remove_suffix(2);
  } else if (text.ends_with("in")) {
    text.remove_suffix(2), factor = resolution;
  } else if (text.ends_with("cm")) {
    text.remove_suffix(2), factor = resolution / 2.54;
  } else if (text.ends_with("mm")) {
    text.remove_suffix(2), factor = resolution / 25.4;
  }
  const auto v = parse_float(trim(text));
  // The negated test refuses zero, negative numbers and NaN together.
  if (!v || !(*v > 0)) return std::nullopt;
  return AssetDim{factor * *v};
}

// Tries a percentage, then "WxH" as one word, then "W x H" as separate words; what follows the
// size is returned as the name. Text that fits none of these comes back whole with an empty size,
// so a failed size is not an error but part of a name.
std::pair<AssetSize, std::string> parse_size(std::string_view spec, double resolution) {
  spec = trim(spec);
  const auto [at, len] = first_white(spec);
  const std::string_view token = spec.substr(0, at);
  const std::string_view rest = at == std::string_view::npos ? std::string_view() : trim(spec.substr(at + len));
  if (token.ends_with('%')) {
    // "0%" or "abc%" falls through and stays part of the name.
    if (auto v = parse_float(token.substr(0, token.size() - 1)); v && *v > 0)
      return {AssetSize{*v / 100.0, {}, {}}, std::string(rest)};
  }
  const std::size_t x = token.find_first_of("xX");
  // An x at either end cannot separate two sides. This also lets "100px x 50px a.png" pass on to
  // the spaced form, since the first word's x is its last letter.
  if (x != std::string_view::npos && x != 0 && x + 1 != token.size()) {
    auto w = unit_px(token.substr(0, x), resolution), h = unit_px(token.substr(x + 1), resolution);
    // Both halves must be dimensions: "box.png" splits into "bo" and ".png" and so remains a name.
    if (w && h) return {AssetSize{std::nullopt, *w, *h}, std::string(rest)};
  }
  const std::vector<std::string_view> list = words(spec);
  // Four words are required because a name has to follow the size; "10 x 20" alone is taken as a
  // name.
  if (list.size() >= 4 && (list[1] == "x" || list[1] == "X")) {
    auto w = unit_px(list[0], resolution), h = unit_px(list[2], resolution);
    if (w && h) {
      // The third word is a view into spec, so the pointer difference is the offset just past it.
      // Cutting there, instead of joining the remaining words, keeps the name's inner spaces as
      // typed.
      const std::size_t after = static_cast<std::size_t>(list[2].data() + list[2].size() - spec.data());
      return {AssetSize{std::nullopt, *w, *h}, std::string(trim(spec.substr(after)))};
    }
  }
  return {AssetSize{}, std::string(spec)};
}

// One layer name can ask for several files, as in "a.png, 50% b.jpg". Pieces without a known
// extension are skipped without an error, so an ordinary layer name gives an empty list, which
// generate_assets takes to mean no asset.
std::vector<AssetSpec> parse_asset_name(std::string_view name, double resolution) {
  std::vector<AssetSpec> out;
  for (std::string_view piece : split_specs(name)) {
    auto [size, rest_owned] = parse_size(piece, resolution);
    // The stem and rest below are views into rest_owned, which must stay alive and unchanged until
    // the file name is built.
    const std::string_view rest = trim(rest_owned);
    const std::size_t dot = rest.rfind('.');
    // A leading dot leaves no stem to name the file, so ".png" is skipped as well.
    if (dot == std::string_view::npos || dot == 0) continue;
    const std::string_view stem = rest.substr(0, dot);
    const std::string ext = ascii_lower(rest.substr(dot + 1));
    AssetSpec spec{size, {}, {}, std::nullopt};
    std::string file_ext;
    if (ext.starts_with("jpeg") || ext.starts_with("jpg")) {
      file_ext = ext.starts_with("jpeg") ? "jpeg" : "jpg";
      spec.format_word = "jpg";
      const std::string_view suffix = trim(std::string_view(ext).substr(file_ext.size()));
      if (!suffix.empty()) {
        // With a percent sign the number is the quality itself, held to 1..100; without one it is
        // a scale of ten. "a.jpg80%" and "a.jpg8" both give 80, "a.jpg0" gives 10 and "a.jpg12"
        // gives 100.
        if (suffix.ends_with('%')) {
          auto v = parse_count(suffix.substr(0, suffix.size() - 1));
          // An unreadable suffix, as in "a.jpgx", drops the whole piece instead of falling back to
          // the default quality.
          if (!v) continue;
          spec.quality = static_cast<std::uint8_t>(*v == 0 ? 1 : std::min<std::uint32_t>(*v, 100));
        } else {
          auto v = parse_count(suffix);
          if (!v) continue;
          spec.quality = static_cast<std::uint8_t>(*v == 0 ? 10 : 10 * std::min<std::uint32_t>(*v, 10));
        }
      }
    } else if (ext == "png" || ext == "png32") {
      spec.format_word = "png32", file_ext = "png";
    } else if (ext == "gif") {
      spec.format_word = "gif", file_ext = "gif";
    } else if (ext == "png8") {
      spec.format_word = "png8", file_ext = "png";
    } else if (ext == "webp") {
      spec.format_word = "webp", file_ext = "webp";
    } else if (ext == "png24") {
      spec.format_word = "png24", file_ext = "png";
    } else {
      continue;
    }
    // The stem keeps its case and any folders, while the extension is the plain lower-case one:
    // "Logo.PNG24" becomes "Logo.png".
    spec.file_name = std::string(stem) + "." + file_ext;
    out.push_back(std::move(spec));
  }
  return out;
}

// No value means the layer is not a defaults layer; an empty list means it is one but names no
// variant. generate_assets depends on the difference, because a defaults layer is not read as an
// asset.
std::optional<std::vector<AssetDefault>> parse_defaults(std::string_view name, double resolution) {
  const std::string_view t = trim(name);
  if (!t.starts_with("default")) return std::nullopt;
  const std::string_view after = t.substr(7);
  // White space or the end must follow the word, so "defaults.png" is still an ordinary asset
  // name.
  if (!after.empty() && first_white(after).first != 0) return std::nullopt;
  std::vector<AssetDefault> out;
  for (std::string_view piece : split_specs(after)) {
    auto [size, rest_owned] = parse_size(piece, resolution);
    const std::string_view rest = trim(rest_owned);
    // Splits at the last slash: "200% retina/@2x" gives the scale 2, the prefix "retina/" and the
    // suffix "@2x".
    const std::size_t slash = rest.rfind('/');
    AssetDefault d{size, {}, {}};
    if (slash == std::string_view::npos) {
      d.suffix = rest;
    } else {
      d.prefix = rest.substr(0, slash + 1);
      d.suffix = rest.substr(slash + 1);
    }
    if (!sized(size) && d.prefix.empty() && d.suffix.empty()) continue;
    out.push_back(std::move(d));
  }
  return out;
}

// Collects the named layers first and writes afterwards, since a defaults layer met late in the
// walk applies to every asset. A failure is recorded for its asset and the remaining ones still
// run.
std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>> generate_assets(
    const doc::Document& document, std::string_view folder, std::optional<std::uint64_t> memory_budget) {
  const double resolution = std::isnan(document.resolution_dpi) ? 1.0 : std::max<double>(document.resolution_dpi, 1.0);
  std::optional<std::vector<AssetDefault>> defaults;
  std::vector<std::vector<std::pair<AssetSpec, doc::LayerId>>> groups;
  for (const doc::WalkEntry& entry : document.walk()) {
    const std::string& name = entry.layer->name.str();
    if (auto d = parse_defaults(name, resolution)) {
      // If several layers are defaults layers, the last one walked replaces the earlier ones, even
      // when its list is empty.
      defaults = std::move(*d);
      continue;
    }
    if (entry.layer->content.adjustment()) continue;
    std::vector<std::pair<AssetSpec, doc::LayerId>> group;
    for (AssetSpec& spec : parse_asset_name(name, resolution)) group.emplace_back(std::move(spec), entry.layer->id);
    if (!group.empty()) groups.push_back(std::move(group));
  }
  std::vector<AssetDefault> variants;
  if (defaults && !defaults->empty()) {
    variants = std::move(*defaults);
  } else {
    // A single blank variant keeps names and sizes as they are, so the loop below writes each
    // asset once.
    variants.push_back(AssetDefault{});
  }

  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> errors;
  std::set<std::string> written;
  // Goes against the walk order, so when two layers name the same file, the one walked later gets
  // it and the earlier one is reported.
  for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
    for (const auto& [spec, layer] : *group) {
      for (const AssetDefault& variant : variants) {
        // A lambda, so that each failing step can return early and end this variant alone, not the
        // loops around it.
        const auto done = [&]() -> EngineResult<std::pair<std::string, std::string>> {
          const std::size_t dot = spec.file_name.rfind('.');
          const std::string name = variant.prefix + spec.file_name.substr(0, dot) + variant.suffix + "." +
                                   spec.file_name.substr(dot + 1);
          auto components = asset_path_components(name);
          if (!components) return fail(std::move(components.error()));
          std::string joined;
          for (const std::string& c : *components) joined += (joined.empty() ? "" : "/") + c;
          // The lower-case path makes "Logo.png" and "logo.png" clash, as they would on a file
          // system that ignores case.
          std::string key = file_routines::unicode_lower(joined);
          if (written.contains(key))
            return fail(other(name + ": another layer already writes this file; rename one of the layers"));
          auto alone = engine::services().layer_document(document, layer);
          if (!alone) return fail(std::move(alone.error()));
          alone->metadata = {};
          const double w0 = alone->size.width, h0 = alone->size.height;
          // The layer's own size comes first and the variant's works on its result: a 100 × 50
          // layer at 200% is 200 × 100, and a 50% variant of that is 100 × 50. Rounding waits for
          // side_param, so it happens once.
          const auto [W, H] = apply(spec.size, w0, h0);
          const auto [w, h] = apply(variant.size, W, H);
          const Value params{{"width", side_param(w)}, {"height", side_param(h)}};
          const WebSettings settings = asset_settings(spec);
          auto web = web_document(*alone, params, settings);
          if (!web) return fail(std::move(web.error()));
          std::vector<std::uint8_t> bytes;
          if (spec.format_word != "webp") {
            auto rendered = WebPixels::render(web->document);
            if (!rendered) return fail(std::move(rendered.error()));
            rendered->read_once();
            const geom::Rect whole{0, 0, static_cast<std::int32_t>(rendered->width()),
                                   static_cast<std::int32_t>(rendered->rows())};
            auto made = optimize(*rendered, whole, settings, std::nullopt, {}, web->document.resolution_dpi);
            if (!made) return fail(std::move(made.error()));
            bytes = std::move(made->bytes);
          }
          auto target = asset_output_path(folder, name);
          if (!target) return fail(std::move(target.error()));
          if (spec.format_word == "webp") {
            // Lossless, as the document writer makes WebP without a quality; weighed beside the
            // layer's copies this holds.
            file_routines::SaveOpts lossless = file_routines::SaveOpts::with_quality(std::nullopt);
            if (memory_budget) {
              ops::SeenSet seen;
              const std::uint64_t copies =
                  base::sat_add(ops::held_bytes(*alone, seen), ops::held_bytes(web->document, seen));
              // Taking the smaller of the two keeps the unsigned subtraction from wrapping: copies
              // larger than the budget leave 0.
              lossless.memory_budget = *memory_budget - std::min(*memory_budget, copies);
            }
            auto encoded = file_routines::encode(web->document, target->write_path(), lossless);
            if (!encoded) return fail(std::move(encoded.error()));
            bytes = std::move(encoded->bytes);
          }
          if (auto stored = target->write(bytes); !stored) return fail(std::move(stored.error()));
          return std::pair{std::move(key), target->report_path()};
        }();
        if (done) {
          // Recorded after a successful write, so an asset that failed does not block another
          // layer with the same file name.
          written.insert(done->first);
          files.push_back(done->second);
        } else {
          errors.emplace_back(spec.file_name, done.error().message());
        }
      }
    }
  }
  return {std::move(files), std::move(errors)};
}

// Switches asset writing for the active document by its id in the session's list. Without a
// boolean "on" it toggles. Switching on also writes the assets at once if a folder is known, from
// "dir" or else from the document's path.
EngineResult<Value> image_assets(Session& session, const Value& params) {
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::uint64_t id = state->document().id;
  auto& enabled = session.file_menu.image_assets;
  const bool was_on = std::find(enabled.begin(), enabled.end(), id) != enabled.end();
  const Value* on_v = engine::params::member(params, "on");
  const bool on = on_v && on_v->is_boolean() ? on_v->get<bool>() : !was_on;
  if (!on) {
    std::erase(enabled, id);
    return Value{{"enabled", false}};
  }
  if (!was_on) enabled.push_back(id);
  std::optional<std::string> folder;
  if (const Value* dir = engine::params::member(params, "dir"); dir && dir->is_string()) {
    folder = dir->get<std::string>();
  } else if (state->path) {
    folder = assets_dir(state->path->string());
  }
  if (!folder)
    return Value{{"enabled", true}, {"dir", nullptr}, {"files", Value::array()},
                 {"note", "assets are written when the document is saved"}};
  // Written by a job when the caller does not wait.
  return session.save_job(
      "Image Assets",
      [document = state->doc, folder = *folder,
       room = engine::allocation::documents_room(session)](const engine::JobCtx&) -> EngineResult<Value> {
        // Runs in the job on the captured document and folder, without touching the session.
        auto [files, errors] = generate_assets(*document, folder, room);
        Value error_list = Value::array();
        for (auto& [asset, message] : errors)
          error_list.push_back(Value{{"asset", asset}, {"error", message}});
        // Assets that failed are listed in "errors" while the command itself still succeeds.
        return Value{{"enabled", true}, {"dir", folder}, {"files", files}, {"errors", std::move(error_list)}};
      },
      [](Session&, Value written) -> EngineResult<Value> { return written; });
}

}  // namespace ostrel::cmds::web_cmds

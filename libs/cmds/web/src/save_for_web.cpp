// Save for Web (Legacy): a web copy of the active document rendered once, then an estimate, one
// file, or one file per slice with an HTML table that puts them together again.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/codecs/web.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/slices/auto_slices.hpp"
#include "ostrel/doc/slices/resolve.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::prefs::html_escape;
using geom::Rect;

namespace {

// Finds a param of one JSON type. A value of another type is treated as if it were absent, so a
// width of "300" in quotes is ignored and not refused. The pointer leads into `params` and is good
// only as long as they are.
const Value* typed(const Value& params, std::string_view key, bool (Value::*is)() const) {
  const Value* v = engine::params::member(params, key);
  return v && (v->*is)() ? v : nullptr;
}

std::optional<std::string> non_empty(const Value& params, std::string_view key) {
  const Value* v = typed(params, key, &Value::is_string);
  if (!v || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// Zero, negative numbers and NaN fail the comparison and count as not given, so web_size never
// divides or scales by them.
std::optional<double> positive(const Value& params, std::string_view key) {
  const Value* v = typed(params, key, &Value::is_number);
  if (!v) return std::nullopt;
  const double d = v->get<double>();
  return d > 0 ? std::optional(d) : std::nullopt;
}

// Rounds a computed side to whole pixels and keeps it in range: 0.4 gives 1, 2.5 gives 3. The test
// is written as a negation so that NaN ends up at 1 too.
std::uint32_t side(double v) {
  if (!(v >= 1.0)) return 1;
  // Clamped before the cast, because converting a double beyond the range of the integer type is
  // undefined.
  return static_cast<std::uint32_t>(std::min(std::round(v), 4294967295.0));
}

std::string hex_colour(const Rgb8& c) { return fmt::format("#{:02x}{:02x}{:02x}", c[0], c[1], c[2]); }

Value or_null(const std::optional<std::size_t>& v) { return v ? Value(*v) : Value(nullptr); }

// Keeps the params for the dialog's next use, less those that belong to one export: where it went,
// and the leave to put cell text into the page as HTML. The revision is raised to mark the
// preferences as changed.
void remember_web_settings(Session& session, Value params) {
  if (params.is_object()) {
    params.erase("path");
    params.erase("dir");
    params.erase("trustedSliceHtml");
  }
  session.prefs.prefs.dialogs[std::string(SAVE_FOR_WEB)] = engine::PrefsJson(std::move(params));
  ++session.prefs_revision;
}

// The 1 × 1 transparent GIF that holds the table's rows and columns to their sizes.
EngineResult<std::vector<std::uint8_t>> spacer_gif() {
  const std::uint8_t index = 0;
  const std::array<std::uint8_t, 3> black{0, 0, 0};
  auto gif = codecs::web::encode_gif_indexed(1, 1, std::span(&index, 1), std::span(&black, 1), 0, false);
  if (!gif) return fail(other(gif.error().message()));
  return std::move(*gif);
}

// The C0 controls, DEL and the C1 controls. acceptable_link asks this of decoded characters, not
// bytes, since bytes from 0x80 to 0x9F also occur inside ordinary UTF-8 sequences.
bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// What a file had no place for, added to `warnings` where it is not there yet.
void keep_once(Value& warnings, const Optimized& made) {
  for (const std::string& w : made.warnings)
    if (std::find(warnings.begin(), warnings.end(), Value(w)) == warnings.end()) warnings.push_back(w);
}

// After Save for Web wrote its files: the settings remembered and the export told.
void files_written(Session& session, Value remembered) {
  remember_web_settings(session, std::move(remembered));
  engine::services().fire_event(session, "export");
}

// What Save for Web says of the one file it wrote at `path`, `bytes` long.
Value one_file_written(const std::string& path, std::uint64_t bytes, const Optimized& made) {
  Value result{{"files", Value::array({path})},
               {"bytes", bytes},
               {"width", made.width},
               {"height", made.height},
               {"colors", or_null(made.colors)}};
  Value warnings = Value::array();
  keep_once(warnings, made);
  if (!warnings.empty()) result["warnings"] = std::move(warnings);
  return result;
}

// One file of the whole canvas coded straight into the file at `path`.
EngineResult<Value> streamed_file(const std::string& path,
                                  base::FunctionRef<EngineResult<Optimized>(codecs::ByteSink&)> code) {
  std::optional<Optimized> made;
  std::uint64_t bytes = 0;
  // `code` writes into the sink, and its result and the sink's size are carried out through the
  // captures. `made` is set only when coding succeeded, and a failed `code` fails the write, so
  // the dereference at the end rests on `written` having been checked.
  auto written = file_routines::write_file_into(path, [&](codecs::ByteSink& sink) -> EngineResult<void> {
    auto coded = code(sink);
    if (!coded) return fail(std::move(coded.error()));
    bytes = sink.size();
    made = std::move(*coded);
    return {};
  });
  if (!written) return fail(std::move(written.error()));
  return one_file_written(path, bytes, *made);
}

// The 8-bit RGB rows handed to an encoder put through a colour transform first (when there is
// one), and gathered into pieces of at least `gather` bytes (when that is not 0): a writer that
// compresses each piece's bands side by side on the pool is then handed enough of them at once.
// Rows not gathered are converted in place by the tasks that code them, where the encoder has such
// tasks, so that the thread handing them over only copies them.
class WebRows final : public codecs::BandEncoder {
 public:
  // Holds the encoder by reference and the transform by plain pointer, so both must outlive this
  // object.
  WebRows(codecs::BandEncoder& inner, const cms::Transform* transform, std::size_t gather)
      : inner_(inner), transform_(transform), gather_(gather) {
    // Converting in the encoder's tasks is asked for only when nothing is gathered. With gathering
    // the rows are copied into a buffer anyway and are converted on the way in. If the encoder has
    // no such tasks, in_tasks_ stays false and write_rows converts instead.
    if (transform && gather == 0)
      in_tasks_ = inner_.change_rows_in_tasks([transform](std::span<std::uint8_t> rows) {
        transform->run_u8(rows.data(), 3, rows.data(), 3, rows.size() / 3, 0);
      });
  }
  std::expected<void, codecs::CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    // Nothing to do here: no colours to change, or the encoder's tasks change them, and no
    // gathering. The rows go through without a copy.
    if ((!transform_ || in_tasks_) && gather_ == 0) return inner_.write_rows(rows);
    const std::size_t at = gathered_;
    gathered_ += rows.size();
    // Grows to at least `gather_` at once, so that small bands do not each cause a new allocation.
    // Just the `at` bytes gathered so far are carried over; the buffer is kept for the next piece
    // after it is handed on.
    if (held_.size() < gathered_) {
      base::RawBytes grown;
      base::size_for_writing(grown, std::max(gathered_, gather_));
      std::copy_n(held_.data(), at, grown.data());
      held_ = std::move(grown);
    }
    // Taken after the growth above, which replaces held_ and would leave an earlier span pointing
    // at freed memory.
    const std::span<std::uint8_t> into(held_.data() + at, rows.size());
    if (transform_) {
      transform_->convert_u8(rows, 3, into, 3, false);
    } else {
      std::copy(rows.begin(), rows.end(), into.begin());
    }
    // With a gather of 1048576 and bands of 300000 bytes, the fourth band brings the total to
    // 1200000 and the whole piece goes on. With a gather of 0 the test holds for each band, so
    // converted rows go on at once.
    return gathered_ >= gather_ ? hand_on() : std::expected<void, codecs::CodecError>{};
  }
  // The rows still gathered, handed on after the last.
  EngineResult<void> hand_over() {
    if (auto handed = hand_on(); !handed) return fail(other(handed.error().message()));
    return {};
  }
  // Whatever is gathered must reach the encoder before it is finished, or the last rows of the
  // picture would be missing.
  std::expected<void, codecs::CodecError> finish() override {
    if (auto handed = hand_on(); !handed) return handed;
    return inner_.finish();
  }
  bool streams() const override { return inner_.streams(); }

 private:
  std::expected<void, codecs::CodecError> hand_on() {
    // The count is set to zero before the rows are written, so a hand_over followed by finish does
    // not write the same rows twice. An empty buffer is no error.
    const std::size_t n = std::exchange(gathered_, 0);
    if (n == 0) return {};
    return inner_.write_rows(std::span<const std::uint8_t>(held_.data(), n));
  }

  codecs::BandEncoder& inner_;
  const cms::Transform* transform_;
  std::size_t gather_;
  bool in_tasks_ = false;
  base::RawBytes held_;
  std::size_t gathered_ = 0;
};

// The params as the settings remember them.
Value remembered_params(const Value& params) {
  Value remembered = params;
  if (remembered.is_object()) remembered.erase("trustedSliceHtml");
  return remembered;
}

}  // namespace

// The size of the web copy. `percent` wins over width and height; both sides given are taken as
// they are, even if that stretches the picture; one side alone keeps the proportions. An 800 × 600
// document gives 400 × 300 for a percent of 50 as well as for a width of 400. Without any of them
// the size stays.
std::pair<std::uint32_t, std::uint32_t> web_size(geom::Size size, const Value& params) {
  const double w = size.width, h = size.height;
  double nw = w, nh = h;
  const auto W = positive(params, "width"), H = positive(params, "height");
  if (auto p = positive(params, "percent")) {
    nw = w * *p / 100.0, nh = h * *p / 100.0;
  } else if (W && H) {
    nw = *W, nh = *H;
  } else if (W) {
    nw = *W, nh = *W * h / w;
  } else if (H) {
    nw = *H * w / h, nh = *H;
  }
  // A very flat picture keeps at least one row or column: 1000 × 1 at a width of 100 would have a
  // height of 0.1, which becomes 1.
  return {side(nw), side(nh)};
}

// The ICC bytes of the document's sample space taken at 8 bits, the depth the web files are coded
// from. May be null, and callers test for that.
doc::SharedBytes web_profile(const doc::Document& document) {
  return doc::sample_space(document).at_depth(color::SampleType::U8).icc();
}

// Makes the web copy by running the ordinary commands on a session of its own: to RGB if needed,
// then to sRGB if asked, then to the new size. The caller's document is taken as const and its
// session is not involved, so a job can call this.
EngineResult<WebDocument> web_document(const doc::Document& source, const Value& params,
                                       const WebSettings& settings) {
  Session scratch;
  scratch.add_document(source, std::nullopt);
  const auto run = [&](std::string_view id, Value p) -> EngineResult<void> {
    auto done = scratch.execute(id, std::move(p));
    if (!done) return fail(std::move(done.error()));
    return {};
  };
  // Has to come first, since the profile asked for next is that of the RGB copy and not of the
  // source in its old mode.
  if (source.mode != color::ColorMode::Rgb)
    if (auto done = run("image.mode.rgb", Value::object()); !done) return fail(std::move(done.error()));
  // The layers keep their depth, so that the web image is the document's own composite: a 32-bit
  // copy is converted and resized in linear light, and asked whether its encoded samples are tagged.
  if (settings.convert_to_srgb && web_profile(scratch.active_doc()->document()))
    if (auto done = run("edit.convertToProfile", Value{{"profile", "srgb"}, {"intent", "perceptual"}}); !done)
      return fail(std::move(done.error()));
  const double w = source.size.width, h = source.size.height;
  const auto [tw, th] = web_size(source.size, params);
  // The target sides are whole numbers, so a difference is either 0 or at least 1; an unchanged
  // size runs no resampling.
  if (std::fabs(tw - w) >= 1.0 || std::fabs(th - h) >= 1.0) {
    const Value* r = typed(params, "resample", &Value::is_string);
    if (auto done = run("image.imageSize",
                        Value{{"width", tw}, {"height", th}, {"resample", r ? r->get<std::string>() : "bicubic"}});
        !done)
      return fail(std::move(done.error()));
  }
  WebDocument out{scratch.active_doc()->document(), 1, 1};
  // The scale is taken from the size actually reached. web_files multiplies slice rectangles,
  // which are in source pixels, by it.
  out.sx = out.document.size.width / w;
  out.sy = out.document.size.height / h;
  return out;
}

// Gives the transform by itself, for pixels converted as rows and not as a document. It must stay
// in step with the conversion in web_document, otherwise the same export would differ in colour
// depending on the road it took.
EngineResult<SrgbConversion> srgb_conversion(const doc::Document& document) {
  // As web_document's conversion asks it of a fresh session: to its "srgb", perceptually, with the
  // session's black-point compensation, from the profile the document's pixels are in.
  Session scratch;
  auto destination = scratch.color.resolve("srgb", &document);
  if (!destination) return fail(std::move(destination.error()));
  auto transform = cms::transform::cached(
      *engine::document_profile(document), **destination,
      cms::TransformOptions{cms::Intent::Perceptual, scratch.color.settings.bpc, true});
  if (!transform)
    return fail(EngineError::failed(fmt::format("colour management: {}", transform.error().message())));
  // The destination's own bytes go along with the transform, as the file has to be tagged with the
  // profile its pixels have been converted to.
  return SrgbConversion{std::move(*transform), (*destination)->to_bytes()};
}

// The file name part for a slice, without extension. An empty name becomes "slice", and a name
// that Windows keeps for a device gets an underscore. Names are not made unique here; web_files
// does that.
std::string slice_file(std::string_view name) {
  std::string out = name.empty() ? std::string("slice") : file_routines::data_set_file_part(name);
  if (is_windows_device_asset_name(out)) out += '_';
  return out;
}

// Turns the `imagesFolder` param into a relative folder with forward slashes. Empty text is
// allowed and puts the images beside the page. Trailing separators are dropped, so "img/" gives
// "img", but text made of separators alone is an error and does not count as empty.
EngineResult<std::string> web_images_folder(std::string_view text) {
  if (text.empty()) return std::string();
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  if (text.empty()) return fail(bad(SAVE_FOR_WEB, "imagesFolder must be a relative folder name"));
  auto components = asset_path_components(text);
  if (!components) return fail(bad(SAVE_FOR_WEB, "imagesFolder: " + components.error().message()));
  std::string out;
  for (const std::string& c : *components) out += (out.empty() ? "" : "/") + c;
  return out;
}

// Decides whether a slice's URL becomes a link. Relative addresses and a short list of schemes
// pass; for anything else web_files writes the image without an anchor.
bool acceptable_link(std::string_view url) {
  if (url.empty()) return false;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // Blanks at either end are refused and not trimmed, since the URL is written into the page as it
  // stands.
  if (blank(url.front()) || blank(url.back())) return false;
  if (url.find('\\') != std::string_view::npos) return false;
  // Steps by the decoded length of each character. Invalid bytes are decoded to the replacement
  // character, so they do not end the loop.
  for (std::size_t i = 0; i < url.size();) {
    const base::Utf8Char c = base::decode_utf8(url, i, base::Utf8Invalid::Replace);
    if (control(c.value)) return false;
    i += c.length;
  }
  const std::size_t colon = url.find(':');
  const std::size_t stop = url.find_first_of("/?#");
  // A colon names a scheme only if it comes before the first slash, question mark or hash.
  // "pages/a:b" has its slash first and is therefore relative, while "a:b" goes on to the scheme
  // check.
  if (colon == std::string_view::npos || (stop != std::string_view::npos && stop < colon)) return true;
  std::string scheme(url.substr(0, colon));
  for (char& ch : scheme) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  const std::string_view rest = url.substr(colon + 1);
  // These need two slashes and then a host: "//a" passes, while "//" is too short and "///a" has a
  // slash where the host should start.
  if (scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps")
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

std::string html_table(std::string_view title, std::uint32_t width, std::uint32_t height, std::span<const Cell> cells,
                       const std::optional<std::string>& spacer) {
  std::vector<std::int32_t> xs, ys;
  for (const Cell& c : cells) {
    xs.push_back(c.rect.x0), xs.push_back(c.rect.x1);
    ys.push_back(c.rect.y0), ys.push_back(c.rect.y1);
  }
  const auto edges = [](std::vector<std::int32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  edges(xs), edges(ys);
  // There is one square fewer than there are lines. The test for empty keeps the unsigned
  // subtraction from wrapping when there are no cells.
  const std::size_t cols = xs.empty() ? 0 : xs.size() - 1, rows = ys.empty() ? 0 : ys.size() - 1;
  std::vector<char> taken(cols * rows, 0);
  std::vector<std::vector<std::pair<std::size_t, std::string>>> row_cells(rows);
  // The edge is known to be in the sorted list, since it was collected from the same cells, so
  // lower_bound finds its exact index.
  const auto at = [](const std::vector<std::int32_t>& v, std::int32_t e) {
    return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), e) - v.begin());
  };
  for (const Cell& c : cells) {
    const std::size_t c0 = at(xs, c.rect.x0), c1 = at(xs, c.rect.x1), r0 = at(ys, c.rect.y0), r1 = at(ys, c.rect.y1);
    bool free = true;
    for (std::size_t r = r0; r < r1 && free; ++r)
      for (std::size_t k = c0; k < c1 && free; ++k) free = !taken[r * cols + k];
    // The first cell to claim a square keeps it. A later cell that overlaps it, or one without
    // area, is left out whole, because a table cannot show overlapping cells.
    if (!free || r0 >= r1 || c0 >= c1) continue;
    for (std::size_t r = r0; r < r1; ++r)
      for (std::size_t k = c0; k < c1; ++k) taken[r * cols + k] = 1;
    std::string text = "\t\t<td";
    if (c1 - c0 >= 2) text += fmt::format(" colspan=\"{}\"", c1 - c0);
    if (r1 - r0 >= 2) text += fmt::format(" rowspan=\"{}\"", r1 - r0);
    text += c.attributes + ">" + c.content + "</td>\n";
    // A cell is written in the row where it begins; the rows below that it spans do not mention it
    // again.
    row_cells[r0].emplace_back(c0, std::move(text));
  }
  const std::string t = html_escape(title);
  std::string page = fmt::format(
      "<html>\n<head>\n<title>{}</title>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
      "</head>\n<body bgcolor=\"#FFFFFF\" leftmargin=\"0\" topmargin=\"0\" marginwidth=\"0\" marginheight=\"0\">\n"
      "<!-- Save for Web Slices ({}) -->\n<table id=\"Table_01\" width=\"{}\" height=\"{}\" border=\"0\" "
      "cellpadding=\"0\" cellspacing=\"0\">\n",
      t, t, width, height);
  const std::string sp = spacer ? html_escape(*spacer) : std::string();
  for (std::size_t r = 0; r < rows; ++r) {
    page += "\t<tr>\n";
    auto& list = row_cells[r];
    // Cells arrive in the caller's order, but HTML places them from left to right, so each row is
    // sorted by its starting column.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [col, text] : list) page += text;
    // With a spacer each row ends in an extra column, one pixel wide, whose image has the row's
    // height. That holds the row open even when it contains only spanned cells.
    if (spacer)
      page += fmt::format("\t\t<td>\n\t\t\t<img src=\"{}\" width=\"1\" height=\"{}\" alt=\"\"></td>\n", sp,
                          ys[r + 1] - ys[r]);
    page += "\t</tr>\n";
  }
  // The last row does the same for the column widths. Its empty cell at the end fills the corner
  // where the extra row and the extra column meet.
  if (spacer) {
    page += "\t<tr>\n";
    for (std::size_t k = 0; k < cols; ++k)
      page += fmt::format("\t\t<td>\n\t\t\t<img src=\"{}\" width=\"{}\" height=\"1\" alt=\"\"></td>\n", sp,
                          xs[k + 1] - xs[k]);
    page += "\t\t<td></td>\n\t</tr>\n";
  }
  page += "</table>\n<!-- End Save for Web Slices -->\n</body>\n</html>\n";
  return page;
}

namespace {

// Save for Web's files, or with neither a path nor a folder its estimate, made from the document
// without the session.
EngineResult<Value> web_files(const doc::Document& source, const Value& params, const WebSettings& chosen) {
  const WebSettings* const settings = &chosen;
  auto web = web_document(source, params, *settings);
  if (!web) return fail(std::move(web.error()));
  // Resolved from the source and not from the web copy: the rectangles stay in source pixels until
  // `scaled` brings them over.
  const std::vector<doc::slices::ResolvedSlice> resolved =
      doc::slices::resolve(source.name.str(), source.size, source.slices);
  std::vector<const doc::slices::ResolvedSlice*> selected;
  const Value* numbers = typed(params, "numbers", &Value::is_array);
  const Value* slices_key = typed(params, "slices", &Value::is_string);
  const bool user_only = slices_key && slices_key->get_ref<const std::string&>() == "user";
  for (const auto& r : resolved) {
    bool keep = true;
    // A `numbers` array takes precedence over `slices`, and an empty array selects nothing.
    // Negative and fractional entries match no slice; the sign is tested before the value is read
    // as unsigned.
    if (numbers) {
      keep = std::any_of(numbers->begin(), numbers->end(), [&](const Value& n) {
        return (n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0)) &&
               n.get<std::uint64_t>() == r.number;
      });
    } else if (user_only) {
      keep = r.origin != doc::slices::SliceOrigin::Auto;
    }
    if (keep) selected.push_back(&r);
  }

  const std::optional<std::string> path = non_empty(params, "path");
  const std::optional<std::string> dir = non_empty(params, "dir");
  // A `path` alone means one file of the whole canvas, even if the document has many slices,
  // unless a `slices` string asks for them. A `dir` leads to sliced output even if there is just
  // one slice.
  const bool one_file = path && !dir && (resolved.size() == 1 || !slices_key);
  const bool whole_only = (!path && !dir) || one_file;

  const doc::SharedBytes profile = web_profile(web->document);
  std::optional<std::span<const std::uint8_t>> icc;
  if (profile) icc = std::span<const std::uint8_t>(*profile);
  const float resolution = web->document.resolution_dpi;
  const WebSideData side = web_side_data(source, settings->metadata);
  // A JPEG of the whole canvas is written as the canvas renders, a band at a time, and a PNG-24 of
  // an opaque picture of one layer as its tiles are read; a GIF or PNG-8 of a picture that is its
  // one 8-bit layer reads the layer's tiles wherever a pass needs rows; every other file of the
  // whole canvas renders it a band at a time in its first pass over its rows, which keeps the bands
  // for the passes after it, and slices are cut from the render held whole.
  const bool streamed =
      whole_only && (settings->format == WebFormat::Jpeg || png24_from_layer(web->document, *settings));
  // Stays empty when the file is streamed, since the coders then read the web copy themselves.
  // When it is made from a layer, that layer belongs to `web`, which lives until this function
  // returns.
  WebPixels buffer;
  const raster::Surface* layer =
      settings->format == WebFormat::Gif || settings->format == WebFormat::Png8 ? rgb8_layer(web->document) : nullptr;
  if (layer) {
    buffer = WebPixels::of_layer(*layer, web->document.size.width, web->document.size.height);
  } else if (whole_only && !streamed) {
    auto banded = WebPixels::banded(web->document);
    if (!banded) return fail(std::move(banded.error()));
    buffer = std::move(*banded);
  } else if (!streamed) {
    auto rendered = WebPixels::render(web->document);
    if (!rendered) return fail(std::move(rendered.error()));
    buffer = std::move(*rendered);
  }
  // Rectangles have signed 32-bit edges, so the unsigned sides are capped before the cast.
  const auto W = static_cast<std::int32_t>(std::min<std::uint32_t>(web->document.size.width, INT32_MAX));
  const auto H = static_cast<std::int32_t>(std::min<std::uint32_t>(web->document.size.height, INT32_MAX));
  // What a file had no place for, said once for the export however many slices lost it.
  Value warnings = Value::array();
  // The one way to code in memory, shared by the estimate, the whole file and the slices, so that
  // their warnings gather in one list. A streamed format ignores `rect` and codes the whole
  // canvas, which is sound because streaming is chosen only when nothing is sliced.
  const auto encode = [&](const Rect& rect) {
    auto made = !streamed ? optimize(buffer, rect, *settings, icc, side, resolution)
                : settings->format == WebFormat::Jpeg
                    ? optimize_jpeg(web->document, *settings, icc, side, resolution)
                    : optimize_png24_layer(web->document, *settings, icc, side, resolution);
    if (made) keep_once(warnings, *made);
    return made;
  };
  const auto with_warnings = [&](Value result) {
    if (!warnings.empty()) result["warnings"] = warnings;
    return result;
  };
  const Rect whole{0, 0, W, H};

  if (!path && !dir) {
    // The estimate codes the picture once, so the buffer has no second reader. The sliced road
    // below encodes once per piece from the same buffer and must not say this.
    buffer.read_once();
    auto made = encode(whole);
    if (!made) return fail(std::move(made.error()));
    Value table = Value::array();
    for (const Rgb8& c : made->color_table) table.push_back(hex_colour(c));
    return with_warnings(Value{{"format", made->extension},
                               {"bytes", made->bytes.size()},
                               {"width", made->width},
                               {"height", made->height},
                               {"colors", or_null(made->colors)},
                               {"colorTable", std::move(table)},
                               {"transparentIndex", or_null(made->transparent_index)}});
  }
  if (one_file) {
    // A file streamed goes into the file as it is coded; any other file is made first.
    if (streamed)
      return streamed_file(*path, [&](codecs::ByteSink& sink) {
        // The same two coders as in `encode`, now with a sink, so that the bytes go to the file.
        // Warnings come back with the result and are gathered by one_file_written.
        if (settings->format == WebFormat::Png24)
          return optimize_png24_layer(web->document, *settings, icc, side, resolution, &sink);
        return optimize_jpeg(web->document, *settings, icc, side, resolution, &sink);
      });
    // Formats that optimize is given a sink for: PNG-24 and GIF when not interlaced, and PNG-8
    // either way. What remains is coded in memory below and written in one go.
    if (((settings->format == WebFormat::Png24 || settings->format == WebFormat::Gif) && !settings->interlaced) ||
        settings->format == WebFormat::Png8)
      return streamed_file(*path, [&](codecs::ByteSink& sink) {
        return optimize(buffer, whole, *settings, icc, side, resolution, &sink);
      });
    buffer.read_once();
    auto made = encode(whole);
    if (!made) return fail(std::move(made.error()));
    if (auto written = file_routines::write_file(*path, made->bytes); !written)
      return fail(std::move(written.error()));
    return one_file_written(*path, made->bytes.size(), *made);
  }

  // Sliced.
  std::string folder;
  if (dir) {
    folder = *dir;
  } else {
    const std::size_t cut = path->find_last_of("/\\");
    // A bare file name has no folder part and gives an empty folder. For "out/page.html" the
    // folder is "out" and the stem below "page", so the page is out/page.html and the images go to
    // out/images unless `imagesFolder` says otherwise.
    folder = cut == std::string::npos ? std::string() : path->substr(0, cut);
  }
  const Value* images_v = typed(params, "imagesFolder", &Value::is_string);
  auto images = web_images_folder(images_v ? images_v->get_ref<const std::string&>() : std::string_view("images"));
  if (!images) return fail(std::move(images.error()));
  const std::string stem = portable_generated_stem(path ? file_routines::stem(*path)
                                                        : doc::slices::base_name(source.name.str()));
  const Value* html_v = typed(params, "html", &Value::is_boolean);
  const bool html = html_v && html_v->get<bool>();
  const Value* trusted_v = typed(params, "trustedSliceHtml", &Value::is_boolean);
  const bool trusted = trusted_v && trusted_v->get<bool>();
  std::set<std::string> used;
  // Reserved before the slices are named, so that a slice called "spacer" written as a GIF becomes
  // spacer_2.gif and is not replaced by the spacer written later.
  if (html) used.insert("spacer.gif");
  const auto lower = [](const std::string& s) { return file_routines::unicode_lower(s); };
  const auto relative_of = [&](const std::string& name) { return images->empty() ? name : *images + "/" + name; };
  // Rounds edges and not widths, so slices that share an edge in the source still share it
  // afterwards, without a gap or an overlap. At a scale of 0.5 the edge 101 becomes 51 for both
  // neighbours. The result is cut to the canvas.
  const auto scaled = [&](const Rect& r) {
    return Rect{std::max(static_cast<std::int32_t>(std::round(r.x0 * web->sx)), 0),
                std::max(static_cast<std::int32_t>(std::round(r.y0 * web->sy)), 0),
                std::min(static_cast<std::int32_t>(std::round(r.x1 * web->sx)), W),
                std::min(static_cast<std::int32_t>(std::round(r.y1 * web->sy)), H)};
  };
  // The slice's position in the document's own list, which serves as its stacking order below.
  // Slices without an id, or whose id is not in the list, have none.
  const auto list_index = [&](const doc::slices::ResolvedSlice& r) -> std::optional<std::size_t> {
    if (!r.id) return std::nullopt;
    for (std::size_t i = 0; i < source.slices.list.size(); ++i)
      if (source.slices.list[i].id == *r.id) return i;
    return std::nullopt;
  };

  Value files = Value::array();
  std::uint64_t total = 0;
  std::vector<Cell> cells;
  for (const doc::slices::ResolvedSlice* slice : selected) {
    const Rect rect = scaled(slice->rect);
    // A thin slice can vanish in scaling: from 10 to 11 at 0.25 both edges round to 3. It gets no
    // file and no cell.
    if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) continue;
    std::vector<Rect> pieces;
    // Without a page, slices may overlap and each is written whole. With one, the cells must not
    // overlap, so a slice is split around those lying above it.
    if (!html) {
      pieces.push_back(rect);
    } else {
      const std::optional<std::size_t> mine = list_index(*slice);
      std::vector<Rect> covering;
      for (const doc::slices::ResolvedSlice* o : selected) {
        if (o == slice) continue;
        const std::optional<std::size_t> theirs = list_index(*o);
        // Only slices later in the list cover this one. A slice that is not in the list is covered
        // by all those that are, and covers none itself.
        if (!theirs || (mine && *theirs <= *mine)) continue;
        const Rect r = scaled(o->rect);
        if (r.x1 > r.x0 && r.y1 > r.y0) covering.push_back(r);
      }
      pieces = doc::slices::auto_slices(rect, covering);
    }
    // The record holds what the page needs and the resolved slice lacks here: link, alt text, cell
    // text and background. It is null for a slice outside the list, so each use below tests it.
    const doc::slices::Slice* record = nullptr;
    if (auto i = list_index(*slice)) record = &source.slices.list[*i];
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const Rect& piece = pieces[k];
      if (slice->kind == doc::slices::SliceKind::NoImage) {
        Cell cell{piece, {}, {}};
        if (record && record->background) {
          const auto& b = *record->background;
          cell.attributes = fmt::format(" bgcolor=\"#{:02X}{:02X}{:02X}\"", b[1], b[2], b[3]);
        }
        // The text goes into the first piece only, or a slice cut in several would repeat it. It
        // is escaped unless both the call's `trustedSliceHtml` and the slice's own flag say that
        // it is HTML.
        if (k == 0 && record)
          cell.content = trusted && record->cellTextIsHtml ? record->cellText : html_escape(record->cellText);
        cells.push_back(std::move(cell));
        continue;
      }
      auto made = encode(piece);
      if (!made) return fail(std::move(made.error()));
      // A slice that stays whole keeps its plain name; one cut in pieces numbers them from 1, as
      // nav_01 and nav_02.
      const std::string file_stem =
          pieces.size() == 1 ? slice_file(slice->name) : fmt::format("{}_{:02}", slice_file(slice->name), k + 1);
      std::string name = fmt::format("{}.{}", file_stem, made->extension);
      // Names are compared in lower case, because on a file system that ignores case "Nav.gif" and
      // "nav.gif" are the same file. A second "nav.gif" becomes nav_2.gif, a third nav_3.gif.
      for (std::size_t n = 2; used.contains(lower(name)); ++n) name = fmt::format("{}_{}.{}", file_stem, n, made->extension);
      used.insert(lower(name));
      const std::string relative = relative_of(name);
      auto target = web_derived_path(folder, relative);
      if (!target) return fail(std::move(target.error()));
      if (auto written = target->write(made->bytes); !written) return fail(std::move(written.error()));
      files.push_back(file_routines::join(folder, relative));
      total += made->bytes.size();
      // The page gets the relative name, so it can be moved together with its images, while the
      // `files` list gets the name joined to the folder. Width and height are those of the coded
      // image.
      std::string content = fmt::format("\n\t\t\t<img src=\"{}\" width=\"{}\" height=\"{}\" alt=\"{}\">",
                                        html_escape(relative), made->width, made->height,
                                        record ? html_escape(record->alt) : std::string());
      // The link is wrapped around the finished image tag, so the alt text and sizes remain. The
      // `target` attribute is written only when the slice has one.
      if (record && acceptable_link(record->url)) {
        const std::string target_attr =
            record->target.empty() ? std::string() : fmt::format(" target=\"{}\"", html_escape(record->target));
        content = fmt::format("\n\t\t\t<a href=\"{}\"{}>{}</a>", html_escape(record->url), target_attr, content);
      }
      cells.push_back(Cell{piece, {}, std::move(content)});
    }
  }

  Value html_path = nullptr;
  if (html) {
    std::optional<std::string> spacer;
    // A single cell needs nothing to hold rows and columns in place, so the page then has no
    // spacer and the file is not written. The spacer is not counted in `files` or `bytes`.
    if (cells.size() >= 2) {
      spacer = relative_of("spacer.gif");
      auto gif = spacer_gif();
      if (!gif) return fail(std::move(gif.error()));
      auto target = web_derived_path(folder, *spacer);
      if (!target) return fail(std::move(target.error()));
      if (auto written = target->write(*gif); !written) return fail(std::move(written.error()));
    }
    const std::string page = html_table(stem, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), cells, spacer);
    // The page is written after the images it refers to, so an export that fails on an image does
    // not leave a new page pointing at it.
    auto target = web_derived_path(folder, stem + ".html");
    if (!target) return fail(std::move(target.error()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(page.data());
    if (auto written = target->write(std::span(bytes, page.size())); !written) return fail(std::move(written.error()));
    html_path = file_routines::join(folder, stem + ".html");
  }
  // `slices` counts the slices selected, which can differ from the number of files: a slice
  // without image writes none, and a split one writes several.
  return with_warnings(Value{{"files", std::move(files)}, {"html", std::move(html_path)}, {"bytes", total},
                             {"slices", selected.size()}, {"width", W}, {"height", H}});
}

}  // namespace

// Params are checked before the document is looked for, so wrong settings are reported even when
// nothing is open. An estimate neither stores the settings nor fires the export event; both happen
// only once files are written.
EngineResult<Value> save_for_web(Session& session, const Value& params) {
  auto settings = WebSettings::from_params(params, SAVE_FOR_WEB);
  if (!settings) return fail(std::move(settings.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // The estimate writes nothing and answers here; files are made and written by a job when the
  // caller does not wait.
  if (!non_empty(params, "path") && !non_empty(params, "dir"))
    return web_files(state->document(), params, *settings);
  return session.save_job(
      "Save for Web",
      [source = state->doc, params, settings = *settings](const engine::JobCtx&) {
        return web_files(*source, params, settings);
      },
      [remembered = remembered_params(params)](Session& s, Value written) mutable -> EngineResult<Value> {
        // Runs with the session after the files are made. The lambda is mutable so that the
        // remembered params can be moved out, which also means it is good for one call.
        files_written(s, std::move(remembered));
        return written;
      });
}

// Offers Save for Web as an export fed by rows, for a document that need not be opened in the
// session first. Nullopt means that this call cannot be done so, including when its params are
// wrong. The answer has two parts: `takes` judges the document and `run` writes the file.
std::optional<engine::BandExport> save_for_web_band(std::string_view id, const Value& params) {
  if (id != SAVE_FOR_WEB) return std::nullopt;
  auto settings = WebSettings::from_params(params, SAVE_FOR_WEB);
  const std::optional<std::string> path = non_empty(params, "path");
  // One JPEG or PNG-24 of the whole canvas, the files Save for Web codes as their rows come (an
  // interlaced PNG is written from the whole picture).
  if (!settings || !path || non_empty(params, "dir")) return std::nullopt;
  if (settings->format != WebFormat::Jpeg && (settings->format != WebFormat::Png24 || settings->interlaced))
    return std::nullopt;
  // The colours the web copy is converted to, found when the document is seen.
  struct Colours {
    cms::TransformPtr transform;
    doc::SharedBytes icc;
  };
  // Shared between the two lambdas: `takes` puts the conversion here and `run` reads it. `takes`
  // must therefore have accepted the same document before `run` is called.
  auto colours = std::make_shared<std::optional<Colours>>();
  engine::BandExport band;
  // Accepts only documents for which the rows can be coded just as they come. Each refusal is a
  // plain false, without an error.
  band.takes = [settings = *settings, params, colours](const doc::Document& document) {
    // The web copy is then the document itself, in RGB already, its size kept, and its colours
    // either left or converted pixel by pixel as the rows come.
    if (document.mode != color::ColorMode::Rgb || document.depth != color::SampleType::U8) return false;
    // Compares the finished size and not the presence of params, so a percent of 100 is accepted
    // and one of 50, which would need resampling, is not.
    if (web_size(document.size, params) != std::pair{document.size.width, document.size.height}) return false;
    // The same condition as `one_file` in web_files, turned round: several slices together with a
    // `slices` string mean sliced output.
    if (doc::slices::resolve(document.name.str(), document.size, document.slices).size() != 1 &&
        typed(params, "slices", &Value::is_string))
      return false;
    // Cleared first, so that a conversion found for an earlier document is not applied to this
    // one.
    colours->reset();
    // Without a profile there is nothing to convert from, and the rows are left as they are, as
    // web_document does too.
    if (settings.convert_to_srgb && document.icc_profile) {
      auto conversion = srgb_conversion(document);
      // WebRows handles three bytes per pixel on both sides, so a transform with other channel
      // counts would misread the rows.
      if (!conversion || conversion->transform->in_channels != 3 || conversion->transform->out_channels != 3)
        return false;
      *colours = Colours{std::move(conversion->transform), std::move(conversion->icc)};
    }
    return true;
  };
  band.run = [settings = *settings, params, path = *path, colours](
                 Session& session, const doc::Document& document, const engine::BandExport::Feed& feed) {
    // Converted pixels are tagged with the destination's profile, others with the document's own.
    // The two choices, here and for the transform below, hang on the same test and must agree.
    const doc::SharedBytes& profile = *colours ? (*colours)->icc : document.icc_profile;
    std::optional<std::span<const std::uint8_t>> icc;
    if (profile) icc = std::span<const std::uint8_t>(*profile);
    const WebSideData side = web_side_data(document, settings.metadata);
    const cms::Transform* transform = *colours ? (*colours)->transform.get() : nullptr;
    // A PNG's rows are handed on a megabyte for each of the pool's workers at a time, so that they
    // all compress; converted colours take a band of rows of their own.
    const std::uint64_t row = std::uint64_t{document.size.width} * 3;
    // With eight workers a PNG gathers 8 MiB before it hands rows on. A JPEG gathers nothing.
    const std::size_t gather =
        settings.format == WebFormat::Png24 ? base::worker_count() * (std::size_t{1} << 20) : 0;
    // Weighed as the session road weighs the rows it makes from the layer, and what is gathered.
    const engine::BandExport::Feed weighed = [&](codecs::BandEncoder& encoder) -> EngineResult<void> {
      if (settings.format == WebFormat::Jpeg)
        if (auto room = admit_jpeg_rows(document.size.width); !room) return fail(std::move(room.error()));
      // A JPEG without conversion: the rows go straight to the encoder and no further memory is
      // asked for.
      if (!transform && gather == 0) return feed(encoder);
      // Asks for the gathered piece plus one row or 1 MiB, whichever is more. At a width of 4000 a
      // row is 12000 bytes, so the 1 MiB counts.
      if (auto room = engine::allocation::admit_bytes(gather + std::max<std::uint64_t>(row, 1u << 20),
                                                      "converting the colours of the web image");
          !room)
        return fail(std::move(room.error()));
      WebRows rows(encoder, transform, gather);
      if (auto fed = feed(rows); !fed) return fed;
      // Hands on the rows still gathered, but does not finish the encoder, which belongs to the
      // caller. Without it a last piece smaller than `gather` would be lost.
      return rows.hand_over();
    };
    auto written = streamed_file(path, [&](codecs::ByteSink& sink) {
      if (settings.format == WebFormat::Png24)
        return optimize_png24_rows(document.size.width, document.size.height, settings, icc, side,
                                   document.resolution_dpi, weighed, &sink);
      return optimize_jpeg_rows(document.size.width, document.size.height, settings, icc, side,
                                document.resolution_dpi, weighed, &sink);
    });
    // Here the session is at hand, so the settings are stored and the event fired directly, and
    // only when the file was written.
    if (written) files_written(session, remembered_params(params));
    return written;
  };
  return band;
}

}  // namespace ostrel::cmds::web_cmds

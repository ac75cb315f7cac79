// The document's paths as Illustrator 3 style EPS text: Bézier points converted to PostScript
// points on a page the size of the canvas, drawn with the path operators and neither filled nor
// stroked. Names land in DSC comment lines, so a line break or any other control character in a
// name becomes a space: a name must never start a PostScript line of its own.

#include <cmath>

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "print_cmds.hpp"

namespace ostrel::cmds::print_cmds {
namespace {

// Builds the EPS text in memory from a selection of the document's paths, then either writes it to
// a file or returns it in the result. The selector picks the paths, one scale factor and one page
// height place their points, and the text grows in order from header through path bodies to
// trailer. The number of paths written travels back with the text, and the command relies on it to
// refuse a selection that would draw nothing before a file is touched.
constexpr std::string_view ID = "file.export.pathsToIllustrator";

// Walks whole characters, not bytes, so that a multi-byte letter is copied intact. Besides the
// ASCII controls it replaces 0x7F to 0x9F and the Unicode line and paragraph separators; a
// carriage return followed by a line feed becomes two spaces.
std::string comment_text(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const base::Utf8Char c = base::decode_utf8(name, i, base::Utf8Invalid::Byte);
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F) || c.value == 0x2028 || c.value == 0x2029)
      out += ' ';
    else
      out.append(name.substr(i, c.length));
    i += c.length;
  }
  return out;
}

// Negative zero compares equal to 0, so it is swapped for plain zero and prints as 0.0000 without
// a minus sign.
std::string num(double v) { return fmt::format("{:.4f}", v == 0 ? 0.0 : v); }

struct Page {
  double s, h;
  std::string point(const geom::Point& p) const { return num(s * p.x) + " " + num(h - s * p.y); }
};

}  // namespace

// The words all and work are reserved; other selectors must equal a saved path's name exactly, and
// several paths of that name are all taken. The chosen list borrows names and paths from the
// document, which must stay unchanged during the call.
std::pair<std::string, std::size_t> paths_to_ai(const doc::Document& document, std::string_view selector) {
  std::vector<std::pair<std::string_view, const doc::vector::Path*>> chosen;
  if (selector == "all" || selector == "work") {
    if (selector == "all")
      for (const auto& p : document.paths) chosen.emplace_back(p.name, &p.path);
    if (document.work_path) chosen.emplace_back("Work Path", &*document.work_path);
  } else {
    for (const auto& p : document.paths)
      if (p.name == selector) chosen.emplace_back(p.name, &p.path);
  }

  // A resolution that is NaN or below 1 counts as 1, which keeps the division below from yielding
  // NaN or a huge scale.
  const double r = std::isnan(document.resolution_dpi) || document.resolution_dpi < 1.0f ? 1.0 : document.resolution_dpi;
  const double s = 72.0 / r;
  const double w = s * document.size.width, h = s * document.size.height;
  const Page page{s, h};
  std::string out = "%!PS-Adobe-2.0 EPSF-1.2\n%%Creator: Zelvora Ostrel\n";
  std::string title = comment_text(document.name.str());
  // Parentheses delimit the title in the comment, so its own become underscores: Map (2) is
  // written as (Map _2_).
  for (char& c : title)
    if (c == '(' || c == ')') c = '_';
  out += fmt::format("%%Title: ({})\n", title);
  // This box takes whole numbers, so it is rounded up to keep the page inside: 100.3 points become
  // 101, while the next line keeps the fraction. The formatter gives percent signs no meaning, so
  // both reach the output.
  out += fmt::format("%%BoundingBox: 0 0 {} {}\n", static_cast<long long>(std::ceil(w)), static_cast<long long>(std::ceil(h)));
  out += fmt::format("%%HiResBoundingBox: 0 0 {} {}\n", num(w), num(h));
  out += fmt::format("%AI3_Cropmarks: 0 0 {} {}\n", num(w), num(h));
  out += "%%DocumentProcessColors: Black\n%%EndComments\n%%EndProlog\n%%BeginSetup\n%%EndSetup\n";

  std::size_t count = 0;
  for (const auto& [name, path] : chosen) {
    // Subpaths without knots are dropped first, since front() and back() below need at least one.
    // A path left with none writes nothing and is not counted.
    std::vector<const doc::vector::Subpath*> kept;
    for (const auto& sub : path->subpaths)
      if (!sub.knots.empty()) kept.push_back(&sub);
    if (kept.empty()) continue;
    out += fmt::format("%%Note: {}\n", comment_text(name));
    // The group marks tie several subpaths together as one compound path; a lone subpath needs
    // none.
    if (kept.size() > 1) out += "*u\n";
    for (const doc::vector::Subpath* sub : kept) {
      const auto& k = sub->knots;
      out += page.point(k.front().anchor) + " m\n";
      const auto segment = [&](const doc::vector::Knot& a, const doc::vector::Knot& b) {
        // A segment is a straight line only when both handles that shape it sit exactly on their
        // anchors; one displaced handle makes it a curve.
        if (a.out_ctrl == a.anchor && b.in_ctrl == b.anchor)
          out += page.point(b.anchor) + " L\n";
        else
          out += page.point(a.out_ctrl) + " " + page.point(b.in_ctrl) + " " + page.point(b.anchor) + " C\n";
      };
      // Three knots give two segments when open and three when closed, the last from the third
      // knot back to the first. It is drawn explicitly because its handles may bend it. A single
      // knot yields only its move and the ending operator.
      if (k.size() >= 2) {
        for (std::size_t i = 0; i + 1 < k.size(); ++i) segment(k[i], k[i + 1]);
        if (sub->closed) segment(k.back(), k.front());
      }
      out += sub->closed ? "n\n" : "N\n";
    }
    if (kept.size() > 1) out += "*U\n";
    ++count;
  }
  out += "%%PageTrailer\n%%Trailer\n%%EOF\n";
  return {std::move(out), count};
}

// Success means that paths exist, not that they hold knots, so the export can still refuse the
// document when the paths turn out to be empty.
std::expected<void, std::string> has_paths(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Document& d = state->document();
  if (d.paths.empty() && !d.work_path) return std::unexpected(std::string("the document has no paths"));
  return {};
}

EngineResult<Value> paths_to_illustrator(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return engine::fail(engine::EngineError::no_document());
  const Value* sel = engine::params::member(params, "paths");
  // A selector that is absent or not a string means all paths.
  const std::string selector = sel && sel->is_string() ? sel->get<std::string>() : std::string("all");
  auto [text, count] = paths_to_ai(state->document(), selector);
  if (count == 0) return engine::fail(engine::params::bad(ID, fmt::format("no paths match `{}`", base::echoed(selector))));
  const Value* path = engine::params::member(params, "path");
  if (path && path->is_string() && !path->get_ref<const std::string&>().empty()) {
    const std::string& target = path->get_ref<const std::string&>();
    if (auto written = file_routines::write_file(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        !written)
      return engine::fail(std::move(written.error()));
    return Value{{"path", target}, {"paths", count}};
  }
  return Value{{"ai", std::move(text)}, {"paths", count}};
}

}  // namespace ostrel::cmds::print_cmds

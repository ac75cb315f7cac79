// Where the image lands on the page. Nothing keeps it on the paper: a large image or odd offsets
// are laid out as asked and cut by the page's edges.

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "print_cmds.hpp"

namespace ostrel::cmds::print_cmds {
namespace {

// Turns a document's pixel size and the print parameters into a PageLayout in points. layout
// settles the paper, its orientation, the image's natural size, the scale and the position in that
// order, each step using the earlier results. An unusable paper is refused with an error that
// carries the command id, while other parameters of the wrong type are ignored.
struct Paper {
  std::string_view name;
  double width, height;
};
// Sizes are upright, 72 points to the inch: a4 is 210 mm wide, and 210 / 25.4 × 72 = 595.28. The
// error text in layout repeats these names by hand.
constexpr std::array<Paper, 8> PAPERS = {{{"letter", 612, 792},
                                          {"legal", 612, 1008},
                                          {"tabloid", 792, 1224},
                                          {"a3", 841.89, 1190.55},
                                          {"a4", 595.28, 841.89},
                                          {"a5", 419.53, 595.28},
                                          {"4x6", 288, 432},
                                          {"5x7", 360, 504}}};

bool same_ascii_ci(std::string_view a, std::string_view b) {
  // The lengths are compared first, so std::equal cannot read past the end of `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

bool is_true(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<double> number(const Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace

EngineResult<PageLayout> layout(const doc::Document& document, const Value& params, std::string_view id) {
  const auto refuse = [&](std::string_view message) { return engine::fail(engine::params::bad(id, message)); };
  double pw = 612, ph = 792;
  if (const Value* paper = engine::params::member(params, "paper")) {
    if (paper->is_string()) {
      const std::string& name = paper->get_ref<const std::string&>();
      const auto it = std::find_if(PAPERS.begin(), PAPERS.end(), [&](const Paper& p) { return same_ascii_ci(p.name, name); });
      if (it == PAPERS.end())
        return refuse(fmt::format("unknown paper `{}` (letter|legal|tabloid|a3|a4|a5|4x6|5x7)", base::echoed(name)));
      pw = it->width;
      ph = it->height;
    } else if (paper->is_array() && paper->size() == 2) {
      // A width that is not a number becomes 0 and is refused by the size check below.
      pw = number(&(*paper)[0]).value_or(0);
      const auto h = number(&(*paper)[1]);
      if (!h) return refuse("paper is too small");
      ph = *h;
    } else {
      return refuse("paper is a name or [width, height] in points");
    }
  }
  // Written as negated comparisons so that NaN is refused too.
  if (!(pw > 36) || !(ph > 36)) return refuse("paper is too small");
  if (const Value* o = engine::params::member(params, "orientation"); o && o->is_string() && *o == "landscape") {
    const double wide = std::max(pw, ph), narrow = std::min(pw, ph);
    pw = wide;
    ph = narrow;
  }

  const double ppi = document.resolution_dpi >= 1.0f ? static_cast<double>(document.resolution_dpi) : 1.0;
  // 3000 pixels at 300 ppi give 720 points.
  const double natural_w = document.size.width * 72.0 / ppi, natural_h = document.size.height * 72.0 / ppi;

  PageLayout out;
  out.paper_width = pw;
  out.paper_height = ph;
  out.corner_crop_marks = is_true(params, "cornerCropMarks");
  out.center_crop_marks = is_true(params, "centerCropMarks");
  out.registration_marks = is_true(params, "registrationMarks");
  out.emulsion_down = is_true(params, "emulsionDown");
  // The margin is for both sides together and matters only to `scaleToFit`.
  const double margin = out.corner_crop_marks || out.center_crop_marks || out.registration_marks ? 72 : 36;

  if (is_true(params, "scaleToFit")) {
    const double fx = (pw - margin) / natural_w, fy = (ph - margin) / natural_h;
    // The tighter side wins: a 720-point square on letter gives min(576 / 720, 756 / 720) = 0.8. A
    // NaN ratio is passed over.
    out.scale = std::isnan(fx) ? fy : std::isnan(fy) ? fx : std::min(fx, fy);
  } else if (const auto s = number(engine::params::member(params, "scale")); s && *s > 0) {
    // A percentage; zero or less keeps the default scale.
    out.scale = *s / 100;
  }
  out.width = natural_w * out.scale;
  out.height = natural_h * out.scale;

  const Value* center = engine::params::member(params, "center");
  // Only an explicit false turns centring off. The offsets are in inches.
  if (center && center->is_boolean() && !center->get<bool>()) {
    const double top = number(engine::params::member(params, "top")).value_or(0) * 72;
    const double left = number(engine::params::member(params, "left")).value_or(0) * 72;
    out.x = left;
    // y counts up from the bottom edge: on letter, 1 inch from the top with a height of 200 gives
    // 792 - 72 - 200 = 520.
    out.y = ph - top - out.height;
  } else {
    out.x = (pw - out.width) / 2;
    out.y = (ph - out.height) / 2;
  }
  return out;
}

}  // namespace ostrel::cmds::print_cmds

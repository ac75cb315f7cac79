/*
 * Reads the parameters of Color Lookup and Selective Color into adjustments. Each reader starts
 * from a copy of the base, or from defaults without one, overwrites what the given keys name and
 * returns the first error it meets, so the base is never left half changed. For Color Lookup a
 * table can come from a built-in look, from text or from a file; it waits in a Pending until its
 * domain has been checked. Where two keys set the same thing, the one read later wins.
 */
#include "lookup_params.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/cms/lutfile.hpp"
#include "ostrel/engine/file_access.hpp"
#include "param_reader.hpp"

namespace ostrel::cmds::adjust_params {

namespace {

using base::json::Value;
namespace adj = doc::adjust;
namespace lutfile = cms::lutfile;

constexpr std::string_view LOOKUP = "colorLookup";
constexpr std::string_view SELECTIVE = "selectiveColor";

// Used only in the error text. The names really accepted are decided by lutfile::builtin, so the
// two have to be kept in step.
constexpr std::string_view BUILTIN_LOOKS =
    "warm, cool, tealOrange, bleachBypass, fadedFilm, dayForNight, monoContrast, crossProcess";

// A table that has been parsed but not yet accepted, with the name the adjustment will show for
// it.
struct Pending {
  std::string name;
  lutfile::LutFile table;
};

std::string triple(const std::array<float, 3>& v) {
  return fmt::format("[{}, {}, {}]", base::format_debug(v[0]), base::format_debug(v[1]), base::format_debug(v[2]));
}

// `name` goes to the parser, while the base name of `shown` is what the adjustment keeps. `prefix`
// leads the parser's message: the path for a file, nothing for text.
EngineResult<Pending> parse_named(std::string_view name, std::string_view shown, std::span<const std::uint8_t> bytes,
                                  std::string_view prefix) {
  auto table = lutfile::parse(name, bytes);
  if (!table) return std::unexpected(bad(LOOKUP, std::string(prefix) + table.error().message));
  return Pending{base_name(shown), std::move(*table)};
}

}  // namespace

// Sources are read in the order `lut`, `data`, `file`, and each replaces the pending table. With
// both `data` and `file` given, the file's table is used, yet broken text in `data` still fails
// the call.
EngineResult<adj::ColorLookup> lookup_from_params(const Value& params, const adj::ColorLookup* base) {
  adj::ColorLookup out = base ? *base : adj::ColorLookup{};
  std::optional<Pending> pending;

  auto lut = opt_str(LOOKUP, params, "lut");
  if (!lut) return std::unexpected(std::move(lut.error()));
  if (*lut) {
    // Clears the table taken from the base at once but leaves nothing pending, so a `data` or
    // `file` in the same call can still supply a new one.
    if (lut->value().empty() || **lut == "none") {
      out.name.clear();
      out.lut.reset();
      out.size = 0;
    } else if (auto look = lutfile::builtin(**lut)) {
      // Braced initialisers run left to right, so the title is copied before the table it belongs
      // to is moved away.
      pending = Pending{look->title, std::move(*look)};
    } else {
      return std::unexpected(bad(LOOKUP, fmt::format("unknown look `{}` (built-ins: {})", base::echoed(**lut), BUILTIN_LOOKS)));
    }
  }

  auto file_name = opt_str(LOOKUP, params, "fileName");
  if (!file_name) return std::unexpected(std::move(file_name.error()));
  auto data = opt_str(LOOKUP, params, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  if (*data) {
    // Text without a `fileName` still needs a name, both for the parser and for display.
    const std::string name = file_name->value_or("lut.cube");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>((*data)->data());
    auto parsed = parse_named(name, name, {bytes, (*data)->size()}, "");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    pending = std::move(*parsed);
  }

  auto file = opt_str(LOOKUP, params, "file");
  if (!file) return std::unexpected(std::move(file.error()));
  // "fileName" only names the text "data" hands over: alone it would load nothing and succeed.
  const bool from_file = *file && !(*file)->empty();
  if (*file_name && !*data && !from_file) {
    return std::unexpected(bad(LOOKUP, "`fileName` names the table text given in `data`, and no `data` is given; "
                                       "to read a table from a file, give its path in `file`"));
  }
  if (from_file) {
    const std::string& path = **file;
    // A document or a confined client names this path: the session's policy decides what it may read.
    if (auto allowed = engine::file_access::check(path, engine::file_access::Access::Read); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
    // Must stay behind the access check above, so that a refused path is never opened.
    const auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bad(LOOKUP, fmt::format("can't read {}", base::echoed_path(path))));
    auto parsed = parse_named(path, path, *bytes, path + ": ");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    pending = std::move(*parsed);
  }

  if (pending) {
    const lutfile::LutFile& table = pending->table;
    // Checked once for whichever source won, and before `out` takes anything from the table. A
    // DOMAIN_MAX of 2 in any channel is refused, not rescaled. Without a pending table, the one
    // from the base stays.
    if (table.domain_min != std::array<float, 3>{0, 0, 0} || table.domain_max != std::array<float, 3>{1, 1, 1}) {
      return std::unexpected(bad(
          LOOKUP, fmt::format("`{}` declares DOMAIN_MIN {} / DOMAIN_MAX {}: Color Lookup applies the plain 0..1 "
                              "domain, so the look would shift; honouring a custom domain is not supported yet",
                              pending->name, triple(table.domain_min), triple(table.domain_max))));
    }
    out.name = std::move(pending->name);
    out.size = static_cast<std::uint32_t>(table.size);
    // The values are moved, not copied, into a shared constant vector. As nothing can write
    // through it, copies of the adjustment can share one table.
    out.lut = std::make_shared<const std::vector<float>>(std::move(pending->table.values));
  }

  // `interpolation` and `tetrahedral` set the same flag. The boolean is read second and wins:
  // "trilinear" with `tetrahedral` true ends up tetrahedral.
  auto interpolation = opt_str(LOOKUP, params, "interpolation");
  if (!interpolation) return std::unexpected(std::move(interpolation.error()));
  if (*interpolation) {
    if (**interpolation == "trilinear") {
      out.tetrahedral = false;
    } else if (**interpolation == "tetrahedral") {
      out.tetrahedral = true;
    } else {
      return std::unexpected(bad(
          LOOKUP, fmt::format("`interpolation` must be \"trilinear\" or \"tetrahedral\", not `{}`", base::echoed(**interpolation))));
    }
  }
  auto tetrahedral = opt_bool(LOOKUP, params, "tetrahedral");
  if (!tetrahedral) return std::unexpected(std::move(tetrahedral.error()));
  if (*tetrahedral) out.tetrahedral = **tetrahedral;
  auto dither = opt_bool(LOOKUP, params, "dither");
  if (!dither) return std::unexpected(std::move(dither.error()));
  if (*dither) out.dither = **dither;
  return out;
}

// Without a base the method starts as relative, and with one it keeps the base's choice.
// `relative` is read after `method` and overrides it.
EngineResult<adj::SelectiveColor> selective_from_params(const Value& params, const adj::SelectiveColor* base) {
  adj::SelectiveColor out;
  if (base) {
    out = *base;
  } else {
    out.relative = true;
  }
  auto method = opt_str(SELECTIVE, params, "method");
  if (!method) return std::unexpected(std::move(method.error()));
  if (*method) {
    if (**method == "relative") {
      out.relative = true;
    } else if (**method == "absolute") {
      out.relative = false;
    } else {
      return std::unexpected(
          bad(SELECTIVE, fmt::format("`method` must be \"relative\" or \"absolute\", not `{}`", base::echoed(**method))));
    }
  }
  auto relative = opt_bool(SELECTIVE, params, "relative");
  if (!relative) return std::unexpected(std::move(relative.error()));
  if (*relative) out.relative = **relative;

  const Reader reader(SELECTIVE, params);
  const auto member = [&](std::string_view key) { return reader.get(key); };
  // The row number indexes both COLOR_RANGES and `adjustments`, so the two must keep the same
  // order. A range that is not given keeps its four values.
  for (std::size_t row = 0; row < COLOR_RANGES.size(); ++row) {
    const Value* v = member(COLOR_RANGES[row]);
    if (!v) continue;
    // A range is given whole: an array of three inks is refused, not padded.
    if (!v->is_array() || v->size() != 4) {
      return std::unexpected(
          bad(SELECTIVE, fmt::format("`{}` must be an array of 4 numbers [c, m, y, k]", COLOR_RANGES[row])));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      auto p = percent(COLOR_RANGES[row], (*v)[i]);
      if (!p) return std::unexpected(std::move(p.error()));
      out.adjustments[row][i] = *p;
    }
  }
  // The second way to edit: `colors` names one range, and the ink keys change single values in it.
  // It runs after the arrays, so with [10, 0, 0, 0] for a range, and `colors` naming it with
  // `cyan` 20, the row is read as 20, 0, 0, 0.
  auto colors = opt_str(SELECTIVE, params, "colors");
  if (!colors) return std::unexpected(std::move(colors.error()));
  if (*colors) {
    const auto found = std::ranges::find(COLOR_RANGES, std::string_view(**colors));
    if (found == COLOR_RANGES.end()) {
      return std::unexpected(bad(SELECTIVE, fmt::format("unknown range `{}` (ranges: {})", base::echoed(**colors),
                                                        fmt::join(COLOR_RANGES, ", "))));
    }
    // The position of the name is the row number; the test for end() above keeps it in range.
    auto& row = out.adjustments[static_cast<std::size_t>(found - COLOR_RANGES.begin())];
    constexpr std::array<std::string_view, 4> INKS = {"cyan", "magenta", "yellow", "black"};
    for (std::size_t i = 0; i < 4; ++i) {
      // An ink that is absent keeps its value, unlike in the array form, where all four are
      // replaced.
      if (const Value* v = member(INKS[i])) {
        auto p = percent(INKS[i], *v);
        if (!p) return std::unexpected(std::move(p.error()));
        row[i] = *p;
      }
    }
  }
  return out;
}

}  // namespace ostrel::cmds::adjust_params

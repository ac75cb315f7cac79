/*
 * Turns .aco or .ase bytes into swatch groups and writes groups back out in either format. Both
 * directions branch on the format first and then on each swatch's colour model, rescaling its
 * numbers between the engine's ranges and the file's. Colours that can't be carried over add a
 * warning to the result; an error string is for bytes that don't parse, a read that yields no
 * swatch, or a failed write. The scales used in reading and writing mirror each other, so a change
 * to one needs the same change in the other.
 */
#include "swatch_mapping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <type_traits>
#include <variant>

#include "ostrel/base/utf8.hpp"
#include "ostrel/psd/swatch_files.hpp"

namespace ostrel::cmds::swatch_cmds {

using engine::Swatch;
using engine::SwatchColor;
using engine::SwatchGroup;
using engine::SwatchKind;
using Model = SwatchColor::Model;

// The casts matter for UTF-8 text: a byte above 127 may be a negative char, and passing that to
// isspace is undefined.
std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

namespace {

// Trimming comes before the cut, so white space at the front doesn't use up the 255 limit. A name
// that is empty or all white space becomes "Swatch 3" for number 3.
std::string swatch_name(const std::string& stored, std::size_t number) {
  const std::string t = trimmed(stored);
  if (t.empty()) return fmt::format("Swatch {}", number);
  return std::string(base::utf8_prefix(t, 255));
}

SwatchColor color(Model model, std::array<float, 4> v) {
  SwatchColor c;
  c.model = model;
  c.v = v;
  return c;
}

// Maps 0..1 to 0..65535, rounding to nearest: 0.5 gives 32768. NaN and both infinities give 0,
// because clamp would let NaN through to lround, which has no defined result for it.
std::uint16_t word(float v) {
  const float c = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
  return static_cast<std::uint16_t>(std::min(std::lround(c * 65535.0f), 65535L));
}

// 12.34 becomes 1234, and 400 would be 40000 but stops at 32767. The L suffixes match lround's
// return type, which clamp needs in order to deduce one type.
std::int16_t signed_hundredths(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::lround(v * 100.0f), -32768L, 32767L));
}

std::size_t count(const std::vector<SwatchGroup>& groups) {
  std::size_t n = 0;
  for (const SwatchGroup& g : groups) n += g.items.size();
  return n;
}

}  // namespace

std::optional<Format> Format::parse(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  // White space isn't trimmed here, so "aco " has four characters and gives nullopt.
  if (text.size() != 3) return std::nullopt;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "aco") return Format{Aco};
  if (lower == "ase") return Format{Ase};
  return std::nullopt;
}

// The default_group name goes to the single group of an .aco file, and in an .ase file to swatches
// outside any group and to groups with a blank name.
std::expected<ReadSwatches, std::string> read_file(std::span<const std::uint8_t> bytes, Format format,
                                                   const std::string& default_group) {
  ReadSwatches out;
  if (format.kind == Format::Aco) {
    auto file = psd::aco::parse(bytes);
    if (!file) return std::unexpected(fmt::format("not a readable .aco swatch file: {}", file.error().message()));
    const std::vector<psd::aco::AcoSwatch>* records = &file->swatches;
    SwatchGroup group{default_group, {}};
    std::size_t books = 0;
    for (std::size_t i = 0; i < records->size(); ++i) {
      const psd::aco::AcoSwatch& r = (*records)[i];
      Swatch s{swatch_name(r.name, i + 1), {}, SwatchKind::Process};
      // The last branch takes every alternative not named above it, so such a type must have the
      // space and w members to compile.
      std::visit(
          [&](const auto& c) {
            using C = std::remove_cvref_t<decltype(c)>;
            if constexpr (std::is_same_v<C, psd::aco::Rgb>) {
              s.color = color(Model::Rgb, {c.w[0] / 65535.0f, c.w[1] / 65535.0f, c.w[2] / 65535.0f, 0});
            } else if constexpr (std::is_same_v<C, psd::aco::Hsb>) {
              // Hue is spread over the whole word: 21845 / 65535 * 360 is 120 degrees.
              s.color = color(Model::Hsb, {c.w[0] / 65535.0f * 360.0f, c.w[1] / 65535.0f, c.w[2] / 65535.0f, 0});
            } else if constexpr (std::is_same_v<C, psd::aco::Cmyk>) {
              s.color = color(Model::Cmyk, {c.w[0] / 65535.0f, c.w[1] / 65535.0f, c.w[2] / 65535.0f, c.w[3] / 65535.0f});
            } else if constexpr (std::is_same_v<C, psd::aco::Lab>) {
              // The file holds hundredths: 5050 reads as 50.5. Lightness is capped at 100, while a
              // and b keep their sign.
              s.color = color(Model::Lab, {std::min<std::uint16_t>(c.l, 10000) / 100.0f, c.a / 100.0f, c.b / 100.0f, 0});
            } else if constexpr (std::is_same_v<C, psd::aco::Gray>) {
              // The scale runs the other way in the file, so 2500 reads as 0.75 and 10000 as 0.
              s.color = color(Model::Gray, {1.0f - std::min<std::uint16_t>(c.w, 10000) / 10000.0f, 0, 0, 0});
            } else {
              // The raw space and words are kept as read, which lets write_file put the same
              // record back into an .aco file.
              s.color.model = Model::Book;
              s.color.book_space = c.space;
              s.color.book_words = c.w;
              ++books;
            }
          },
          r.color);
      group.items.push_back(std::move(s));
    }
    if (books) {
      out.warnings.push_back(fmt::format("{} swatches use a colour book or colour space Zelvora Ostrel can't show; "
                                         "they are kept (shown gray) and saved back unchanged",
                                         books));
    }
    out.groups.push_back(std::move(group));
  } else {
    auto file = psd::ase::parse(bytes);
    if (!file) return std::unexpected(fmt::format("not a readable .ase swatch file: {}", file.error().message()));
    std::size_t number = 0;
    std::size_t skipped = 0;
    const auto convert = [&](const psd::ase::AseSwatch& a) -> std::optional<Swatch> {
      // Counted before the colour is looked at and across all groups, so a skipped swatch still
      // uses a number: if the second is skipped, a nameless third is "Swatch 3".
      ++number;
      Swatch s{swatch_name(a.name, number), {}, a.type == 0 ? SwatchKind::Global : a.type == 1 ? SwatchKind::Spot
                                                                                                : SwatchKind::Process};
      bool known = true;
      std::visit(
          [&](const auto& c) {
            using C = std::remove_cvref_t<decltype(c)>;
            // Lab lightness is accepted as a fraction or on a 0..100 scale: values up to 1 are
            // multiplied by 100, so 0.5 and 50 both read as 50.
            if constexpr (std::is_same_v<C, psd::ase::Rgb>) s.color = color(Model::Rgb, {c.v[0], c.v[1], c.v[2], 0});
            else if constexpr (std::is_same_v<C, psd::ase::Cmyk>) s.color = color(Model::Cmyk, c.v);
            else if constexpr (std::is_same_v<C, psd::ase::Lab>)
              s.color = color(Model::Lab, {c.v[0] <= 1.0f ? c.v[0] * 100.0f : c.v[0], c.v[1], c.v[2], 0});
            else if constexpr (std::is_same_v<C, psd::ase::Gray>) s.color = color(Model::Gray, {1.0f - c.v, 0, 0, 0});
            else known = false;
          },
          a.color);
      if (!known) {
        ++skipped;
        return std::nullopt;
      }
      return s;
    };
    SwatchGroup loose{default_group, {}};
    std::vector<SwatchGroup> groups;
    for (const psd::ase::Entry& e : file->entries) {
      if (const auto* g = std::get_if<psd::ase::Group>(&e)) {
        std::string name = std::string(base::utf8_prefix(trimmed(g->name), 255));
        SwatchGroup group{name.empty() ? default_group : name, {}};
        for (const psd::ase::AseSwatch& a : g->swatches) {
          if (auto s = convert(a)) group.items.push_back(std::move(*s));
        }
        // Added even when it has no items, so group count alone doesn't tell whether anything was
        // read.
        groups.push_back(std::move(group));
      } else if (auto s = convert(std::get<psd::ase::AseSwatch>(e))) {
        loose.items.push_back(std::move(*s));
      }
    }
    // Loose swatches come first, wherever they stood among the groups in the file. An empty loose
    // group is added only when there is no other, which keeps the list from being empty.
    if (!loose.items.empty() || groups.empty()) out.groups.push_back(std::move(loose));
    for (SwatchGroup& g : groups) out.groups.push_back(std::move(g));
    if (skipped) out.warnings.push_back(fmt::format("{} swatches in an unknown colour model were skipped", skipped));
  }
  // Also reached when every swatch was skipped; the error then replaces the warning collected
  // above.
  if (count(out.groups) == 0) return std::unexpected(std::string("the file holds no swatches"));
  return out;
}

std::expected<WrittenSwatches, std::string> write_file(const std::vector<SwatchGroup>& groups, Format format) {
  WrittenSwatches out;
  if (format.kind == Format::Ase) {
    psd::ase::AseFile file;
    std::size_t books = 0;
    for (const SwatchGroup& g : groups) {
      psd::ase::Group group{g.name, {}};
      for (const Swatch& s : g.items) {
        psd::ase::AseSwatch a;
        a.name = s.name;
        // The reverse of the mapping in read_file, where any type other than 0 or 1 reads as
        // Process.
        a.type = s.kind == SwatchKind::Global ? 0 : s.kind == SwatchKind::Spot ? 1 : 2;
        const auto& v = s.color.v;
        switch (s.color.model) {
          case Model::Rgb: a.color = psd::ase::Rgb{{v[0], v[1], v[2]}}; break;
          case Model::Hsb: {
            // HSB is stored as RGB here, so it comes back from the file in the RGB model.
            const auto rgb = engine::swatches::hsb_to_rgb(v[0], v[1], v[2]);
            a.color = psd::ase::Rgb{rgb};
            break;
          }
          case Model::Cmyk: a.color = psd::ase::Cmyk{v}; break;
          case Model::Lab: a.color = psd::ase::Lab{{v[0] / 100.0f, v[1], v[2]}}; break;
          case Model::Gray: a.color = psd::ase::Gray{1.0f - v[0]}; break;
          // The continue acts on the loop, not the switch, so the swatch is neither added nor
          // included in out.count.
          case Model::Book: ++books; continue;
        }
        group.swatches.push_back(std::move(a));
        ++out.count;
      }
      file.entries.emplace_back(std::move(group));
    }
    if (books) {
      out.warnings.push_back(fmt::format(
          "{} colour-book swatches can't be stored in an .ase file and were left out (save as .aco to keep them)", books));
    }
    auto bytes = psd::ase::write(file);
    if (!bytes) return std::unexpected(bytes.error().message());
    out.bytes = std::move(*bytes);
    return out;
  }
  std::vector<psd::aco::AcoSwatch> records;
  bool marked = false;
  for (const SwatchGroup& g : groups) {
    for (const Swatch& s : g.items) {
      marked = marked || s.kind != SwatchKind::Process;
      const auto& v = s.color.v;
      psd::aco::Color c;
      switch (s.color.model) {
        case Model::Rgb: c = psd::aco::Rgb{{word(v[0]), word(v[1]), word(v[2])}}; break;
        case Model::Hsb: {
          // Wraps any finite hue into 0..360 before scaling, since word would clamp it instead:
          // -30 becomes 330, and 390 becomes 30. The second fmod is for hues that were already
          // positive and went past 360 with the addition.
          const float hue = std::isfinite(v[0]) ? std::fmod(std::fmod(v[0], 360.0f) + 360.0f, 360.0f) : 0.0f;
          c = psd::aco::Hsb{{word(hue / 360.0f), word(v[1]), word(v[2])}};
          break;
        }
        case Model::Cmyk: c = psd::aco::Cmyk{{word(v[0]), word(v[1]), word(v[2]), word(v[3])}}; break;
        case Model::Lab: {
          const long l = std::isfinite(v[0]) ? std::clamp(std::lround(v[0] * 100.0f), 0L, 10000L) : 0L;
          c = psd::aco::Lab{static_cast<std::uint16_t>(l), signed_hundredths(v[1]), signed_hundredths(v[2])};
          break;
        }
        case Model::Gray: {
          // A non-finite value is written as 10000, the same as gray 0; 0.75 is written as 2500.
          const long g10k = std::isfinite(v[0]) ? std::lround((1.0f - std::clamp(v[0], 0.0f, 1.0f)) * 10000.0f) : 10000L;
          c = psd::aco::Gray{static_cast<std::uint16_t>(g10k)};
          break;
        }
        case Model::Book: c = psd::aco::Other{s.color.book_space, s.color.book_words}; break;
      }
      records.push_back({s.name, c});
    }
  }
  if (groups.size() > 1) out.warnings.push_back(".aco files have no groups; the swatches were saved as one list");
  if (marked) out.warnings.push_back(".aco files don't mark spot or global colours; save as .ase to keep them");
  auto bytes = psd::aco::write(records);
  if (!bytes) return std::unexpected(bytes.error().message());
  out.bytes = std::move(*bytes);
  // Every swatch gets a record in this format, book colours included, so the count is the full
  // total.
  out.count = records.size();
  return out;
}

}  // namespace ostrel::cmds::swatch_cmds

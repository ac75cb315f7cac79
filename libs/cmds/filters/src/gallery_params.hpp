#pragma once
// Filter Gallery stacks as data: naming effects, reading a stack from JSON, the keyword check that
// parameter validation runs, the parameter builder of the gallery commands and the catalogue.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/algo/artistic/gallery.hpp"
#include "ostrel/algo/filters/params.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::cmds::gallery_cmds {

using algo::artistic::GalleryEffect;
using algo::artistic::GalleryFilter;

inline constexpr std::size_t MAX_EFFECTS = 32;
inline constexpr std::string_view COMMAND_PREFIX = "filter.gallery.";

// "Artistic", "Brush Strokes", "Distort", "Sketch", "Stylize" or "Texture".
std::string_view category(GalleryFilter f);

// The stack of "filter.filterGallery": visible effects in array order, or the first error.
std::expected<std::vector<GalleryEffect>, std::string> effects_from_json(const base::json::Value& params);
// One effect with the parameters of `source` and colours from the source, else from the stack.
GalleryEffect effect_from_json(GalleryFilter effect, const base::json::Value& source,
                               const base::json::Value* stack);
// The keyword-choice parameters of the effect that `params` holds: a word of the list in any letter
// case, or a number; otherwise "`key` must be one of w1|w2…".
std::optional<std::string> check_choices(GalleryFilter effect, const base::json::Value& params);
// The gallery variant for "filter.filterGallery" and "filter.gallery.<key>"; nothing for other ids.
std::optional<algo::FilterParams> params_for(std::string_view id, const base::json::Value& params);
// {"categories": [...], "filters": [{key, name, category, command, params}...]}
base::json::Value catalogue();

}  // namespace ostrel::cmds::gallery_cmds

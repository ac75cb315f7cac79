#pragma once
// Type made into vector geometry: a type layer converted into a shape layer filled with its text's
// colour, or its glyph outlines made the document's work path.

#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/text/render.hpp"

namespace ostrel::doc {
struct Document;
struct TextLayer;
}  // namespace ostrel::doc
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

// One glyph's recorded outline as closed cubic subpaths: its outer contours (Combine) first, then
// its holes (Subtract), each group in outline order. Holes are the contours wound against the
// largest one.
std::vector<doc::vector::Subpath> glyph_subpaths(const std::vector<text::render::PathEl>& elements);

// The laid-out, deformed and transformed glyphs of the layer, in document pixels.
doc::vector::Path text_path(const doc::Document& document, const doc::TextLayer& layer);

engine::EngineResult<base::json::Value> convert_to_shape(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> create_work_path(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::type

#include "ostrel/cmds/vector.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/install.hpp"
#include "shape_cmds.hpp"
#include "shape_paint.hpp"
#include "stroke_path_cmds.hpp"
#include "vector_family.hpp"
#include "vector_mask_cmds.hpp"

namespace ostrel::cmds::vector {

void install(engine::Installer& in) {
  // A path record as the path reader takes it: its subpaths, each a list of knots given as a point
  // or as a record of an anchor and its handles, and the names the reader also takes for them. The
  // reader judges a path first, so a knot without its anchor is refused as the reader words it.
  in.key_family("Path",
                R"({"subpaths":[json|{"closed":json,"op":json,"knots":[json|{"anchor":json,"in":json,)"
                R"("inCtrl":json,"in_ctrl":json,"out":json,"outCtrl":json,"out_ctrl":json,"smooth":json}]}],)"
                R"("fillRule":json,"fill_rule":json,"inverted":json})",
                [](const base::json::Value& value) -> std::optional<std::string> {
                  auto path = doc::vector::parse_path(value);
                  if (path) return std::nullopt;
                  return std::move(path.error());
                });
  // A shape's stroke and fill as their readers take them: a fill is a colour or one of these records.
  in.key_family("ShapeStroke", R"({"width":json,"color":json,"fill":json,"opacity":json,"align":json,"cap":json,)"
                               R"("join":json,"miterLimit":json,"dashes":json,"dashOffset":json})");
  in.key_family("ShapeFill",
                R"({"gradient":{"stops":json,"angle":json,"scale":json,"style":json,"reverse":json},)"
                R"("pattern":str,"scale":number})",
                [](const base::json::Value& value) -> std::optional<std::string> {
                  auto fill = vector_cmds::parse_fill(value);
                  if (fill) return std::nullopt;
                  return std::move(fill.error());
                });
  vector_cmds::install_paths(in);
  vector_cmds::install_shapes(in);
  path_edit_cmds::install(in);
  vector_cmds::install_vector_masks(in);
  vector_cmds::install_stroke_path(in);
}

}  // namespace ostrel::cmds::vector

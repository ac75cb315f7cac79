#pragma once
// HarfBuzz reached through a table of entry points filled when text is first shaped or a font first
// opened. Linking it would load HarfBuzz with FreeType, GLib, Graphite, PCRE and Brotli into every
// process and relocate them, which is a large share of a short run such as `info` of a small PNG
// that lays out no text; loaded on demand, only a run that meets text pays.

#include <hb-ot.h>
#include <hb.h>

namespace ostrel::text {

#define OSTREL_HARFBUZZ_ENTRY_POINTS(X)       \
  X(hb_blob_create)                           \
  X(hb_blob_destroy)                          \
  X(hb_buffer_add_utf8)                       \
  X(hb_buffer_clear_contents)                 \
  X(hb_buffer_create)                         \
  X(hb_buffer_destroy)                        \
  X(hb_buffer_get_glyph_infos)                \
  X(hb_buffer_get_glyph_positions)            \
  X(hb_buffer_set_direction)                  \
  X(hb_buffer_set_language)                   \
  X(hb_buffer_set_script)                     \
  X(hb_draw_funcs_create)                     \
  X(hb_draw_funcs_make_immutable)             \
  X(hb_draw_funcs_set_close_path_func)        \
  X(hb_draw_funcs_set_cubic_to_func)          \
  X(hb_draw_funcs_set_line_to_func)           \
  X(hb_draw_funcs_set_move_to_func)           \
  X(hb_draw_funcs_set_quadratic_to_func)      \
  X(hb_face_create)                           \
  X(hb_face_destroy)                          \
  X(hb_face_get_empty)                        \
  X(hb_face_get_glyph_count)                  \
  X(hb_face_get_upem)                         \
  X(hb_face_make_immutable)                   \
  X(hb_font_create)                           \
  X(hb_font_destroy)                          \
  X(hb_font_get_face)                         \
  X(hb_font_get_glyph_extents)                \
  X(hb_font_get_glyph_h_advance)              \
  X(hb_font_get_glyph_shape)                  \
  X(hb_font_get_glyph_v_advance)              \
  X(hb_font_get_h_extents)                    \
  X(hb_font_get_nominal_glyph)                \
  X(hb_font_get_scale)                        \
  X(hb_font_get_var_coords_normalized)        \
  X(hb_font_make_immutable)                   \
  X(hb_font_set_scale)                        \
  X(hb_font_set_var_coords_normalized)        \
  X(hb_font_set_variations)                   \
  X(hb_language_from_string)                  \
  X(hb_ot_layout_table_get_feature_tags)      \
  X(hb_ot_metrics_get_position)               \
  X(hb_ot_metrics_get_position_with_fallback) \
  X(hb_ot_var_get_axis_count)                 \
  X(hb_ot_var_get_axis_infos)                 \
  X(hb_ot_var_normalize_variations)           \
  X(hb_script_from_string)                    \
  X(hb_shape)                                 \
  X(hb_style_get_value)                       \
  X(hb_tag_from_string)

struct HarfBuzz {
#define OSTREL_HARFBUZZ_MEMBER(name) decltype(&::name) name = nullptr;
  OSTREL_HARFBUZZ_ENTRY_POINTS(OSTREL_HARFBUZZ_MEMBER)
#undef OSTREL_HARFBUZZ_MEMBER
};

// The table, loaded on the first call. A library that cannot be loaded, or lacks an entry point,
// is a broken installation, not bad input: it panics with the loader's reason.
const HarfBuzz& harfbuzz();

}  // namespace ostrel::text

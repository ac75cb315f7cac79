#pragma once
// The system's SVG library (librsvg over cairo and GLib, with fontconfig for its fonts) reached
// through a table of entry points filled when the first SVG file is read. Linking it would load
// some thirty shared libraries (GIO, Pango, cairo, pixman, X11 and xcb among them) into every
// process and relocate them at each start, which costs more than a whole `info` of a small PNG;
// loaded on demand, only a run that meets an SVG file pays.

#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>

#include <expected>
#include <string>

namespace ostrel::io::svg::detail {

#define OSTREL_SVG_ENTRY_POINTS(X)        \
  X(rsvg_handle_new_from_stream_sync)     \
  X(rsvg_handle_set_dpi)                  \
  X(rsvg_handle_get_intrinsic_dimensions) \
  X(rsvg_handle_render_document)          \
  X(g_object_unref)                       \
  X(g_memory_input_stream_new_from_data)  \
  X(g_error_free)                         \
  X(cairo_image_surface_create)           \
  X(cairo_create)                         \
  X(cairo_destroy)                        \
  X(cairo_surface_destroy)                \
  X(cairo_status)                         \
  X(cairo_translate)                      \
  X(cairo_scale)                          \
  X(cairo_surface_flush)                  \
  X(cairo_image_surface_get_data)         \
  X(cairo_image_surface_get_stride)

#define OSTREL_FONTCONFIG_ENTRY_POINTS(X) \
  X(FcInit)                               \
  X(FcPatternCreate)                      \
  X(FcObjectSetBuild)                     \
  X(FcFontList)                           \
  X(FcFontSetDestroy)                     \
  X(FcObjectSetDestroy)                   \
  X(FcPatternDestroy)

struct Library {
#define OSTREL_SVG_MEMBER(name) decltype(&::name) name = nullptr;
  OSTREL_SVG_ENTRY_POINTS(OSTREL_SVG_MEMBER)
  OSTREL_FONTCONFIG_ENTRY_POINTS(OSTREL_SVG_MEMBER)
#undef OSTREL_SVG_MEMBER
};

// Loaded once per process; the message says which library or entry point is missing.
const std::expected<Library, std::string>& library();

}  // namespace ostrel::io::svg::detail

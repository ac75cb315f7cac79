// The system's SVG library's reading of a drawing, which only the whole-drawing render still uses
// until it draws with our own renderer. The bytes reach the library only after our own checks: the
// gzip layer is inflated here under a cap, the nesting depth is counted in one pass, and the text
// must be UTF-8.
// The library gets the data with no base file or URL, which is what keeps it from reading anything
// beside it: without a base, every reference by path or URL (images, XInclude, style sheets) is
// refused and left out, while data URLs are still decoded. Its unlimited mode stays off: that mode
// lifts the XML reader's guard against entity expansion along with its depth limit.

#include <array>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "deep_stack.hpp"
#include "inflate.hpp"
#include "layers.hpp"
#include "library.hpp"
#include "library_parse.hpp"
#include "nesting.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/io/svg.hpp"
#include "tree.hpp"

namespace ostrel::io::svg {
namespace detail {

Tree::~Tree() {
  // A handle was only made once the library had loaded.
  if (handle) library()->g_object_unref(handle);
}

}  // namespace detail

namespace {

// The settings one parse runs with.
struct Options {
  double dpi = 96;             // physical units
  float font_size = 12;        // what em and ex of the root's size refer to
  float default_side = 100;    // a drawing without a usable size
  bool mentions_text = false;  // the system's fonts are looked at only for drawings with text
  bool references = false;     // elements may refer to one another: chains of them recurse
};

Options options(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Options{.mentions_text = text.find("text") != std::string_view::npos,
                 .references = text.find("href") != std::string_view::npos ||
                               text.find("url(") != std::string_view::npos};
}

// The XML reader's own words, "Error domain 1 code 77 on line 1 column 53 of data: Premature end
// of data in tag svg line 1", as "Premature end of data in tag svg line 1 (line 1, column 53)".
std::string reader_text(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
  const std::size_t on = message.find(" on line ");
  const std::size_t of_data = message.find(" of data: ");
  if (!message.starts_with("Error domain ") || on == std::string_view::npos ||
      of_data == std::string_view::npos || of_data < on) {
    return std::string(message);
  }
  std::string_view where = message.substr(on + 9, of_data - on - 9);  // "1 column 53"
  std::string position(where);
  if (const std::size_t col = where.find(" column "); col != std::string_view::npos)
    position = fmt::format("line {}, column {}", where.substr(0, col), where.substr(col + 8));
  return fmt::format("{} ({})", message.substr(of_data + 10), position);
}

IoError library_error(const GError* error) {
  const std::string_view message = error && error->message ? error->message : "unknown error";
  if (message.starts_with("XML parse error: ")) {
    return IoError::svg("SVG data parsing failed cause " + reader_text(message.substr(17)));
  }
  if (message.find("cannot load more than") != std::string_view::npos &&
      message.find("XML elements") != std::string_view::npos) {
    return IoError::svg("the maximum number of SVG elements has been reached");
  }
  return IoError::svg(fmt::format("SVG data parsing failed cause {}", message));
}

double length_px(const RsvgLength& l, const Options& o) {
  switch (l.unit) {
    case RSVG_UNIT_PX:
      return l.length;
    case RSVG_UNIT_EM:
      return l.length * o.font_size;
    case RSVG_UNIT_EX:
      return l.length * o.font_size / 2;
    case RSVG_UNIT_IN:
      return l.length * o.dpi;
    case RSVG_UNIT_CM:
      return l.length * o.dpi / 2.54;
    case RSVG_UNIT_MM:
      return l.length * o.dpi / 25.4;
    case RSVG_UNIT_PT:
      return l.length * o.dpi / 72;
    case RSVG_UNIT_PC:
      return l.length * o.dpi / 6;
    default:
      return l.length;
  }
}

// The root's width or height: a percentage is of the view box, or of the default size without one.
double side_px(gboolean has, const RsvgLength& length, bool has_view_box, double view_box_side,
               const Options& o) {
  if (!has) return has_view_box ? view_box_side : o.default_side;
  if (length.unit == RSVG_UNIT_PERCENT)
    return length.length * (has_view_box ? view_box_side : o.default_side);
  return length_px(length, o);
}

}  // namespace

std::expected<detail::LibraryDrawing, IoError> detail::library_drawing(std::span<const std::uint8_t> bytes) {
  detail::Inflated store;
  std::span<const std::uint8_t> data = bytes;
  auto nest = detail::check_layers(data, store);
  if (!nest) return std::unexpected(std::move(nest.error()));

  const Options opts = options(data);
  const std::size_t stack = detail::stack_for(nest->elements, opts.references);
  if (stack > detail::STACK_MAX)
    return std::unexpected(IoError::svg("the maximum number of SVG elements has been reached"));
  const auto& loaded = detail::library();
  if (!loaded) return std::unexpected(IoError::svg(loaded.error()));
  const detail::Library& lib = *loaded;

  RsvgHandle* handle = nullptr;
  GError* error = nullptr;
  gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle view_box{};
  const bool ran = detail::run_with_stack(stack, [&] {
    // The stream borrows the bytes; the library has read all of them when the handle is made.
    GInputStream* stream =
        lib.g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr);
    handle = lib.rsvg_handle_new_from_stream_sync(stream, /*base_file=*/nullptr, RSVG_HANDLE_FLAGS_NONE,
                                                  /*cancellable=*/nullptr, &error);
    lib.g_object_unref(stream);
    if (handle) {
      lib.rsvg_handle_set_dpi(handle, opts.dpi);
      lib.rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height,
                                               &has_view_box, &view_box);
    }
  });
  if (!ran)
    return std::unexpected(IoError::svg(fmt::format("not enough memory for a {} MB stack", stack >> 20)));
  if (!handle) {
    IoError out = library_error(error);
    if (error) lib.g_error_free(error);
    return std::unexpected(std::move(out));
  }
  auto tree = std::make_shared<detail::Tree>(handle, stack);
  const bool box = has_view_box && view_box.width > 0 && view_box.height > 0;
  const auto w = static_cast<float>(side_px(has_width, width, box, view_box.width, opts));
  const auto h = static_cast<float>(side_px(has_height, height, box, view_box.height, opts));
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0))
    return std::unexpected(IoError::svg("SVG has an invalid size"));
  return detail::LibraryDrawing(std::move(tree), w, h);
}

}  // namespace ostrel::io::svg

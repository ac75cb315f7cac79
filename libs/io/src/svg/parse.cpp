// Parsing: our own checks on the bytes (gzip cap, nesting count, UTF-8), then our own XML element
// model and styling into the render tree. A drawing never reads another file or the network:
// entities beyond the predefined ones are never expanded, no external DTD is read, and images
// named by path or URL are left out; images embedded as data URLs are decoded.

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "build.hpp"
#include "deep_stack.hpp"
#include "layers.hpp"
#include "layout.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/io/svg.hpp"
#include "render_tree.hpp"

namespace ostrel::io::svg {
namespace detail {
namespace {

IoError inflate_error(const InflateError& e, std::string_view corrupt_prefix) {
  if (e.kind == InflateError::Kind::TooLarge)
    return IoError::svg(fmt::format("the compressed SVG inflates past {} MB", MAX_INFLATED / (1024 * 1024)));
  return IoError::svg(fmt::format("{}{}", corrupt_prefix, e.text));
}

// The stack the element model may need: one frame chain per level of the tree it builds.
constexpr std::size_t BUILD_STACK = std::size_t{256} << 20;

}  // namespace

std::expected<Nesting, IoError> check_layers(std::span<const std::uint8_t>& data, Inflated& store) {
  if (is_gzip(data)) {
    auto inflated = inflate_gzip(data, MAX_INFLATED);
    if (!inflated)
      return std::unexpected(inflate_error(inflated.error(), "the compressed SVG couldn't be inflated: "));
    store = std::move(*inflated);
    data = store.bytes();
  }
  Nesting nest = nesting(data, MAX_NESTING);
  if (nest.depth > MAX_NESTING)
    return std::unexpected(
        IoError::svg(fmt::format("elements are nested more than {} levels deep", MAX_NESTING)));
  if (is_gzip(data)) {
    auto inflated = inflate_gzip(data, MAX_INFLATED);
    if (!inflated) {
      if (inflated.error().kind == InflateError::Kind::TooLarge)
        return std::unexpected(inflate_error(inflated.error(), ""));
      return std::unexpected(IoError::svg("provided data has a malformed GZip content"));
    }
    store = std::move(*inflated);
    data = store.bytes();
    nest = nesting(data, MAX_NESTING);
    if (nest.depth > MAX_NESTING)
      return std::unexpected(
          IoError::svg(fmt::format("elements are nested more than {} levels deep", MAX_NESTING)));
  }
  if (!base::is_utf8({reinterpret_cast<const char*>(data.data()), data.size()}))
    return std::unexpected(IoError::svg("provided data has not an UTF-8 encoding"));
  return nest;
}

}  // namespace detail

std::expected<Drawing, IoError> parse(std::span<const std::uint8_t> bytes) {
  detail::Inflated store;
  std::span<const std::uint8_t> data = bytes;
  auto nest = detail::check_layers(data, store);
  if (!nest) return std::unexpected(std::move(nest.error()));
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // Drawings that never mention text do not pay for loading fonts.
  const bool mentions_text = text.find("text") != std::string_view::npos;
  text::FontDb* db = mentions_text ? &layout::database() : nullptr;
  const bool no_font = mentions_text && fonts().faces == 0;
  std::expected<tree::Tree, std::string> built = std::unexpected(std::string());
  if (!detail::run_with_stack(detail::BUILD_STACK,
                              [&] { built = build::drawing(text, no_font ? nullptr : db); }))
    return std::unexpected(
        IoError::svg(fmt::format("not enough memory for a {} MB stack", detail::BUILD_STACK >> 20)));
  if (!built) return std::unexpected(IoError::svg(built.error()));
  return Drawing(std::make_shared<const tree::Tree>(std::move(*built)), no_font);
}

}  // namespace ostrel::io::svg

namespace ostrel::io::svg {

float Drawing::width() const noexcept {
  return tree_->width;
}
float Drawing::height() const noexcept {
  return tree_->height;
}

}  // namespace ostrel::io::svg

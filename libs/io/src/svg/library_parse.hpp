#pragma once
// A drawing as the system's SVG library reads it, for the whole-drawing render that still draws
// with that library.

#include <expected>
#include <memory>
#include <span>

#include "ostrel/io/io_error.hpp"

namespace ostrel::io::svg::detail {

struct Tree;

class LibraryDrawing {
 public:
  LibraryDrawing(std::shared_ptr<Tree> tree, float width, float height)
      : tree_(std::move(tree)), width_(width), height_(height) {}
  float width() const noexcept { return width_; }
  float height() const noexcept { return height_; }
  const Tree& tree() const noexcept { return *tree_; }

 private:
  std::shared_ptr<Tree> tree_;
  float width_ = 0;
  float height_ = 0;
};

std::expected<LibraryDrawing, IoError> library_drawing(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::io::svg::detail

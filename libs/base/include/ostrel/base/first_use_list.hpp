#pragma once
// A list whose first contents are made when it is first used. A session's built-in libraries
// (brush tips, patterns) take milliseconds to make, and most runs (an `info`, a `convert`) never
// look at them.

#include <optional>
#include <vector>

namespace ostrel::base {

template <class T>
class FirstUseList {
 public:
  using Make = std::vector<T> (*)();
  explicit FirstUseList(Make make) : make_(make) {}

  // The list, made now if it was not yet. Not for several threads at once: it belongs to one owner.
  std::vector<T>& get() { return made(); }
  const std::vector<T>& get() const { return made(); }

 private:
  std::vector<T>& made() const {
    if (!items_) items_.emplace(make_ ? make_() : std::vector<T>{});
    return *items_;
  }

  Make make_;
  mutable std::optional<std::vector<T>> items_;
};

}  // namespace ostrel::base

#pragma once
// A platform library opened on first use instead of linked: a run that never needs it neither maps
// nor relocates it. The library is never closed (what it made may live until the end of the run).

#include <string_view>

namespace ostrel::base {

class SharedLibrary {
 public:
  // Opens `path` (a soname or a path); panics with the loader's reason when it cannot, naming the
  // library as "the <what> <path>".
  SharedLibrary(std::string_view what, const char* path);

  // The address of `name`; panics when the library has none.
  void* symbol(const char* name) const;
  // The same, as the type of the declaration it stands for (decltype(&::name)).
  template <typename F>
  F entry(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  std::string_view what_;
  const char* path_;
  void* handle_;
};

}  // namespace ostrel::base

// A page of a file named as ImageMagick names it, `scan.tif[2]`, on every road that reads a file by
// its name.

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io {

NamedPage named_page(std::string_view name, bool dash) {
  NamedPage out{std::string(name), {}};
  if (!name.ends_with(']')) return out;
  const std::size_t open = name.rfind('[');
  // A name that starts with the bracket, or has nothing between the brackets, stays a plain name:
  // `a[]` has its bracket at 1 and a length of 3, so 1 + 2 reaches the end.
  if (open == std::string_view::npos || open == 0 || open + 2 >= name.size()) return out;
  const std::string_view number = name.substr(open + 1, name.size() - open - 2);
  const bool back = number.starts_with('-');
  const std::string_view digits = back ? number.substr(1) : number;
  std::uint32_t page = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
  // The digits must be used up to the last one, so `[2x]`, `[-]` and a number past 32 bits leave
  // the name whole.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return out;
  // "[-0]" is no page counted back: the last page is "[-1]".
  if (back && page == 0) return out;
  std::error_code ec;
  // A file that really bears the whole name wins over the page reading.
  if (std::filesystem::exists(std::filesystem::path(std::string(name)), ec)) return out;
  const std::string file(name.substr(0, open));
  if (!(dash && file == "-") && !std::filesystem::exists(std::filesystem::path(file), ec)) return out;
  out.path = file;
  out.pages.from_last = back;
  // Counting back starts at 0 here: `[-1]` becomes page 0 from the last and `[-3]` page 2, which
  // read_as_page() turns back by adding 1; `[2]` stays 2.
  out.pages.page = back ? page - 1 : page;
  return out;
}

std::string read_as_page(std::string_view name, const NamedPage& named, std::string_view refusal) {
  if (!named.pages.page) return std::string(refusal);
  const std::uint32_t page = *named.pages.page;
  const std::string which = !named.pages.from_last ? fmt::format("page {}", page)
                            : page == 0            ? std::string("the last page")
                                        : fmt::format("page {} counted back from the last", page + 1);
  const std::string file =
      named.path == "-" ? std::string("standard input") : fmt::format("`{}`", base::echoed(named.path));
  return fmt::format("`{}` was read as {} of {}: {}", base::echoed(name), which, file, refusal);
}

}  // namespace ostrel::io

// The inputs of the folder commands: a folder's image files, an explicit list, or a folder with its
// subfolders walked depth first.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

#include "batch.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using file_routines::path_text;

// Turns a command's parameters into the list of images to process, read from "input" or, when that
// is absent, from "files". A string is a folder to list and an array is taken as paths, both
// through batch_inputs. batch_inputs_tree hands its work to batch_inputs unless a folder string
// comes with "includeSubfolders" true. In that case it walks the tree itself with a stack of
// pending folders, and a set of canonical paths keeps a folder from being taken twice.
constexpr std::size_t MAX_FILES = 100000;
// The root is level 0. A folder at level 32 still has its images listed, but its subfolders are
// not looked at.
constexpr std::size_t MAX_LEVEL = 32;

std::string joined(std::string_view folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return fmt::format("{}{}", folder, name);
  return fmt::format("{}/{}", folder, name);
}

// A present "input" wins whatever its type: with a number there, "files" is not tried and
// batch_inputs refuses the call.
const Value* input_value(const Value& params) {
  if (const Value* given = engine::params::member(params, "input")) return given;
  return engine::params::member(params, "files");
}

// The subfolders of a folder (links followed), by name.
std::vector<std::pair<std::string, std::string>> subfolders(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    if (!fs::is_directory(it->path(), kind)) continue;
    const std::string name = path_text(it->path().filename());
    out.emplace_back(name, joined(folder, name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Array entries that are not strings are skipped, and an empty array gives an empty list, not an
// error.
EngineResult<std::vector<std::string>> batch_inputs(const Value& params, std::string_view id) {
  const Value* input = input_value(params);
  if (input && input->is_string()) return list_images(input->get_ref<const std::string&>());
  if (input && input->is_array()) {
    std::vector<std::string> out;
    for (const Value& v : *input)
      if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
  }
  return fail(EngineError::invalid_params(std::string(id), "missing \"input\" (folder or array of files)"));
}

EngineResult<std::vector<BatchInput>> batch_inputs_tree(const Value& params, std::string_view id,
                                                        std::string_view output) {
  bool walk = false;
  if (params.is_object()) {
    if (const Value* it = engine::params::member(params, "includeSubfolders"); it && !it->is_null()) {
      if (!it->is_boolean())
        return fail(
            EngineError::invalid_params(std::string(id), "\"includeSubfolders\" must be true or false"));
      walk = it->get<bool>();
    }
  }
  const Value* input = input_value(params);
  if (!walk || !input || !input->is_string()) {
    auto paths = batch_inputs(params, id);
    if (!paths) return fail(std::move(paths.error()));
    std::vector<BatchInput> out;
    out.reserve(paths->size());
    // A path given by name may name a page of its file; a listed one is a file of its own.
    const bool named = input && input->is_array();
    for (std::string& p : *paths) {
      // The page is read from p before the next line moves p away.
      io::NamedPage read = named ? io::named_page(p) : io::NamedPage{p, {}};
      out.push_back(BatchInput{std::move(p), {}, std::move(read)});
    }
    return out;
  }
  const std::string& root = input->get_ref<const std::string&>();
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(EngineError::failed(fmt::format("{}: cannot open the folder", root)));
  std::optional<fs::path> excluded;
  if (!output.empty()) {
    std::error_code out_ec;
    fs::path o = fs::canonical(fs::path(output), out_ec);
    // An output folder that does not exist yet has no canonical path, and then there is nothing to
    // exclude.
    if (!out_ec) excluded = std::move(o);
  }
  std::set<fs::path> visited{canonical_root};
  struct Pending {
    std::string path;
    std::string relative;
    std::size_t level;
  };
  std::vector<Pending> stack{{root, "", 0}};
  std::vector<BatchInput> out;
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    auto files = list_images(folder.path);
    if (!files) {
      // An unreadable root fails the command; an unreadable folder below it is skipped together
      // with its subfolders.
      if (folder.level == 0) return fail(std::move(files.error()));
      continue;
    }
    // The count is checked before the files are added: 99990 collected plus 10 passes, plus 11
    // fails.
    if (out.size() + files->size() > MAX_FILES)
      return fail(EngineError::invalid_params(
          std::string(id), fmt::format("{} holds more than {} images with its subfolders", root, MAX_FILES)));
    for (std::string& f : *files) {
      io::NamedPage read{f, {}};
      out.push_back(BatchInput{std::move(f), folder.relative, std::move(read)});
    }
    if (folder.level >= MAX_LEVEL) continue;
    const auto subs = subfolders(folder.path);
    // Pushed in reverse because the stack pops the last one first: with a and b, b is pushed, then
    // a, so a and all below it come out before b.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      std::error_code sub_ec;
      fs::path canonical = fs::canonical(fs::path(it->second), sub_ec);
      // Folders are marked when pushed, not when listed. A link inside a to its sibling b is
      // therefore passed over, as is a link back to a parent, which would otherwise loop.
      if (sub_ec || (excluded && canonical == *excluded) || !visited.insert(canonical).second) continue;
      std::string relative =
          folder.relative.empty() ? it->first : fmt::format("{}/{}", folder.relative, it->first);
      stack.push_back(Pending{it->second, std::move(relative), folder.level + 1});
    }
  }
  return out;
}

}  // namespace ostrel::cmds::file_cmds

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

namespace ostrel::cmds::file_cmds {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

constexpr std::array<std::string_view, 43> IMAGE_EXTENSIONS = {
    "pdn", "ora",  "kra",  "krz", "psd", "psb",  "ostrel", "qelpak",   "png",     "jpg",  "jpeg",
    "tif", "tiff", "webp", "gif", "bmp", "tga",  "exr",    "hdr",      "qoi",     "ico",  "pnm",
    "ppm", "pgm",  "fits", "fit", "fts", "dpx",  "heic",   "heif",     "hif",     "dng",  "cr2",
    "nef", "nrw",  "arw",  "pef", "svg", "svgz", "af",     "afdesign", "afphoto", "afpub"};
constexpr std::size_t MAX_FILES = 100000;
constexpr std::size_t MAX_LEVEL = 32;

std::string path_text(const fs::path& path) {
  // Names that are not UTF-8 read with the replacement character.
  const std::string raw = path.native();
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= raw.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (ok) {
      out.append(raw, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool image_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(), ext) != IMAGE_EXTENSIONS.end();
}

std::string joined(std::string_view folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return fmt::format("{}{}", folder, name);
  return fmt::format("{}/{}", folder, name);
}

const Value* input_value(const Value& params) {
  if (!params.is_object()) return nullptr;
  if (const auto it = params.find("input"); it != params.end()) return &*it;
  if (const auto it = params.find("files"); it != params.end()) return &*it;
  return nullptr;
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

EngineResult<std::vector<std::string>> list_images(std::string_view folder) {
  if (auto ok = engine::file_access::check(fs::path(folder), engine::file_access::Access::List); !ok)
    return fail(std::move(ok.error()));
  std::error_code ec;
  fs::directory_iterator it{fs::path(folder), ec};
  if (ec) return fail(EngineError::failed(fmt::format("{}: {}", folder, ec.message())));
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    std::error_code kind;
    if (!fs::is_regular_file(it->path(), kind)) continue;
    if (!image_extension(name)) continue;
    out.push_back(path_text(fs::path(joined(folder, name))));
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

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
    if (const auto it = params.find("includeSubfolders"); it != params.end() && !it->is_null()) {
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
    for (std::string& p : *paths) out.push_back(BatchInput{std::move(p), {}});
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
      if (folder.level == 0) return fail(std::move(files.error()));
      continue;
    }
    if (out.size() + files->size() > MAX_FILES)
      return fail(EngineError::invalid_params(
          std::string(id), fmt::format("{} holds more than {} images with its subfolders", root, MAX_FILES)));
    for (std::string& f : *files) out.push_back(BatchInput{std::move(f), folder.relative});
    if (folder.level >= MAX_LEVEL) continue;
    const auto subs = subfolders(folder.path);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      std::error_code sub_ec;
      fs::path canonical = fs::canonical(fs::path(it->second), sub_ec);
      if (sub_ec || (excluded && canonical == *excluded) || !visited.insert(canonical).second) continue;
      std::string relative =
          folder.relative.empty() ? it->first : fmt::format("{}/{}", folder.relative, it->first);
      stack.push_back(Pending{it->second, std::move(relative), folder.level + 1});
    }
  }
  return out;
}

}  // namespace ostrel::cmds::file_cmds

/*
 * Keeps one process-wide table of plug-ins by manifest id and fills it from files. load_file only
 * reads and loads a module; install puts it in the table, and load_folder does both for each
 * matching file. A reader-writer lock guards the table, while reading and compiling happen outside
 * it. Handles are shared pointers to const plug-ins, so one obtained earlier stays usable after
 * its entry is replaced or removed.
 */
#include "ostrel/plugins/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <shared_mutex>

#include "ostrel/base/utf8.hpp"

namespace ostrel::plugins::registry {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_FOLDER_FILES = 1000;

// `lock` guards `plugins`. The transparent std::less<> lets a string_view be looked up without
// building a string first.
struct Registry {
  std::shared_mutex lock;
  std::map<std::string, Handle, std::less<>> plugins;
};

// Created on first use, which C++ makes safe even when several threads arrive at once.
Registry& registry() {
  static Registry r;
  return r;
}

std::string display(const fs::path& path) { return base::utf8_lossy(path.native()); }

Error io(const fs::path& path, const std::error_code& ec) {
  return {Error::Kind::Io, fmt::format("{}: {}", display(path), ec.message())};
}

// Upper and lower case count alike: blur.WASM matches, while a.wasm.bak and a file named just
// .wasm do not. The length test also keeps std::equal from reading past the four letters.
bool wasm_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  return ext.size() == 4 && std::equal(ext.begin(), ext.end(), "wasm", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

}  // namespace

std::expected<Plugin, Error> load_file(const std::string& path_text, const PluginLimits& limits) {
  const fs::path path(path_text);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return std::unexpected(io(path, ec));
  if (!fs::is_regular_file(status)) return std::unexpected(Error{Error::Kind::Io, display(path) + " is not a file"});
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(io(path, ec));
  // Refused before the buffer is allocated, so the file's size cannot dictate how much memory is
  // taken.
  if (size > limits.max_module_bytes)
    return std::unexpected(Error{Error::Kind::InvalidModule,
                                 fmt::format("{} is {} bytes (limit {})", display(path), size, limits.max_module_bytes)});
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(io(path, std::error_code(errno ? errno : EIO, std::generic_category())));
  // A file that grew since it was measured is read one byte past the limit, so that loading refuses it.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limits.max_module_bytes) + 1));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Asking for one byte more than the file holds normally ends in a short read, which sets eof and
  // fail but not bad. A 100-byte file is asked for 101 bytes, and gcount then trims the buffer to
  // 100.
  if (in.bad()) return std::unexpected(io(path, std::error_code(EIO, std::generic_category())));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  auto plugin = Plugin::load(bytes, limits);
  if (!plugin) return std::unexpected(plugin.error());
  plugin->set_path(display(path));
  return plugin;
}

// An entry with the same id is replaced. The returned handle is the one stored.
Handle install(Plugin plugin) {
  auto handle = std::make_shared<const Plugin>(std::move(plugin));
  Registry& r = registry();
  const std::unique_lock lock(r.lock);
  r.plugins[handle->manifest().id] = handle;
  return handle;
}

// The handle is copied while the lock is held, so a removal right after cannot destroy the plug-in
// under the caller.
std::optional<Handle> get(std::string_view id) {
  Registry& r = registry();
  const std::shared_lock lock(r.lock);
  const auto it = r.plugins.find(id);
  if (it == r.plugins.end()) return std::nullopt;
  return it->second;
}

// A snapshot in id order, as the map is sorted.
std::vector<Handle> list() {
  Registry& r = registry();
  const std::shared_lock lock(r.lock);
  std::vector<Handle> out;
  out.reserve(r.plugins.size());
  for (const auto& [id, h] : r.plugins) out.push_back(h);
  return out;
}

// Locals are destroyed in reverse order, so `gone`, declared before the lock, outlives it; a
// plug-in whose last handle this is gets torn down without blocking other threads.
bool remove(std::string_view id) {
  Registry& r = registry();
  Handle gone;  // released after the lock
  const std::unique_lock lock(r.lock);
  const auto it = r.plugins.find(id);
  if (it == r.plugins.end()) return false;
  gone = std::move(it->second);
  r.plugins.erase(it);
  return true;
}

// Fails as a whole only if the folder cannot be opened; a file that does not load is noted in the
// report and the rest go on. Subfolders are not searched.
std::expected<FolderReport, Error> load_folder(const std::string& folder_text) {
  const fs::path folder(folder_text);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(io(folder, ec));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (wasm_extension(it->path().filename().string())) files.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the outcome repeatable: which files fall
  // under the limit, and which wins when two share an id, namely the later name.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  if (files.size() > MAX_FOLDER_FILES) files.resize(MAX_FOLDER_FILES);
  FolderReport report;
  for (const fs::path& file : files) {
    auto plugin = load_file(file.string(), PluginLimits{});
    if (!plugin) {
      report.failed.emplace_back(display(file), plugin.error().display());
      continue;
    }
    report.loaded.push_back(install(std::move(*plugin))->manifest().id);
  }
  return report;
}

}  // namespace ostrel::plugins::registry

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "ostrel/base/shared_library.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "path_parts.hpp"
#include "zip/crc32.hpp"

namespace ostrel::format::store {

namespace {

constexpr unsigned MAX_WORKERS = 32;

using Compressed = std::vector<std::pair<std::string, CompressedBytes>>;

unsigned worker_limit() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) return 1;
  return static_cast<unsigned>(std::min<long>(online, MAX_WORKERS));
}

CompressedBytes compress_shared(const Object& object) {
  CompressedObject out{compressed(object), 0};
  out.crc = format::detail::crc32(out.bytes);
  return std::make_shared<const CompressedObject>(std::move(out));
}

// What stopped a worker, in the user's terms: memory, nearly always, or a compression library that
// cannot be loaded.
FormatError worker_failed(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return FormatError::io(IoError(IoKind::OutOfMemory, "not enough memory to compress the document"));
  } catch (const base::LibraryUnavailable& e) {
    return FormatError::io(IoError(IoKind::Other, e.what()));
  } catch (...) {
  }
  return FormatError::io(IoError(IoKind::Other, "a compression worker failed"));
}

// The listed objects compressed on up to `limit` workers, each claiming the next object as it
// finishes one, so a few large objects do not leave threads idle.
std::expected<Compressed, FormatError> compress_all(
    const std::vector<const std::pair<const std::string, Object>*>& list) {
  Compressed out;
  const unsigned limit = worker_limit();
  if (limit <= 1 || list.size() <= 1) {
    out.reserve(list.size());
    for (const auto* item : list) out.emplace_back(item->first, compress_shared(item->second));
    return out;
  }
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(limit, list.size()));
  std::atomic<std::size_t> next{0};
  std::vector<Compressed> results(count);
  std::vector<std::exception_ptr> errors(count);
  bool start_failed = false;
  {
    std::vector<std::jthread> workers;
    workers.reserve(count);
    for (unsigned w = 0; w < count; ++w) {
      try {
        workers.emplace_back([&, w] {
          try {
            for (;;) {
              const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
              if (i >= list.size()) break;
              results[w].emplace_back(list[i]->first, compress_shared(list[i]->second));
            }
          } catch (...) {
            errors[w] = std::current_exception();
            // The others drain the list; this worker's claimed object is compressed again below.
          }
        });
      } catch (const std::system_error&) {
        // The threads already started finish the list; with none at all it is done here.
        start_failed = workers.empty();
        break;
      }
    }
  }
  if (start_failed)
    return std::unexpected(FormatError::io(IoError(IoKind::Other, "cannot start a compression worker")));
  for (const auto& e : errors)
    if (e) return std::unexpected(worker_failed(e));
  std::size_t total = 0;
  for (const auto& r : results) total += r.size();
  out.reserve(total);
  for (auto& r : results)
    for (auto& item : r) out.push_back(std::move(item));
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FormatError> QelpakWriter::save_zip(const doc::Document& document,
                                                                             const SaveOptions& options) {
  auto prepared = prepare(document, options);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Everything added is borrowed: `prepared` and `cache` hold it until the archive is finished.
  zip::ZipWriter archive;
  if (auto r = archive.add_borrowed("manifest.json", prepared->manifest,
                                    format::detail::crc32(prepared->manifest));
      !r)
    return std::unexpected(std::move(r.error()));
  for (const auto& [name, bytes] : prepared->files)
    if (auto r = archive.add_borrowed(name, bytes, format::detail::crc32(bytes)); !r)
      return std::unexpected(std::move(r.error()));

  std::vector<const std::pair<const std::string, Object>*> todo;
  for (const auto& item : prepared->objects)
    if (!compressed.contains(item.first)) todo.push_back(&item);
  auto fresh = compress_all(todo);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  std::unordered_map<std::string, CompressedBytes> fresh_map;
  fresh_map.reserve(fresh->size());
  for (auto& [name, bytes] : *fresh) fresh_map.emplace(std::move(name), std::move(bytes));

  std::unordered_map<std::string, CompressedBytes> cache;
  cache.reserve(prepared->objects.size());
  for (const auto& [name, object] : prepared->objects) {
    CompressedBytes bytes;
    if (auto it = compressed.find(name); it != compressed.end()) {
      bytes = it->second;
    } else if (auto f = fresh_map.find(name); f != fresh_map.end()) {
      bytes = f->second;
    } else {
      bytes = compress_shared(object);
    }
    if (auto r = archive.add_borrowed(name, bytes->bytes, bytes->crc); !r)
      return std::unexpected(std::move(r.error()));
    cache.emplace(name, std::move(bytes));
  }
  auto finished = std::move(archive).finish();
  if (!finished) return std::unexpected(std::move(finished.error()));
  compressed = std::move(cache);
  return finished;
}

std::expected<void, FormatError> QelpakWriter::save_path(const doc::Document& document,
                                                         const std::filesystem::path& path,
                                                         const SaveOptions& options) {
  std::error_code ec;
  const std::string& text = path.native();
  if (std::filesystem::is_directory(path, ec) ||
      (!text.empty() && (text.back() == '/' || text.back() == '\\')))
    return save_dir(document, path, options);
  auto bytes = save_zip(document, options);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // What earlier saves that were killed half-way left beside the target goes before this one writes.
  if (auto target = atomic::replacement_target(path)) {
    const std::filesystem::path folder = format::detail::parent_path(*target);
    atomic::remove_stale_temporaries(folder.empty() ? std::filesystem::path(".") : folder);
  }
  atomic::RealFs fs;
  if (auto w = atomic::atomic_write_with(fs, 0, 0, path, *bytes); !w)
    return std::unexpected(FormatError::io(std::move(w.error())));
  return {};
}

}  // namespace ostrel::format::store

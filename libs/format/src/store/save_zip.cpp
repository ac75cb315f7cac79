#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/shared_library.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/format/atomic/streamed_file.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "path_parts.hpp"
#include "zip/crc32.hpp"

namespace ostrel::format::store {

namespace {

constexpr unsigned MAX_WORKERS = 32;

unsigned worker_limit() {
  return static_cast<unsigned>(std::clamp<std::size_t>(base::worker_count(), 1, MAX_WORKERS));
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

// Objects compressed at most this many a worker ahead of the one being written.
constexpr std::size_t AHEAD_PER_WORKER = 2;
// The largest tile object: 256 × 256 pixels of four 32-bit samples.
constexpr std::uint64_t LARGEST_TILE = 256 * 256 * 16;

// The listed objects, in their order, handed to `put` with their compressed bytes: those `have`
// holds as they are, the others compressed on up to `limit` workers, each claiming the next object
// as it finishes one (so a few large objects do not leave threads idle), never more than a few a
// worker ahead of the one `put` takes next, so that what waits to be written stays small.
template <class Put>
std::expected<void, FormatError> compress_in_order(
    const std::vector<const std::pair<const std::string, Object>*>& list,
    const std::unordered_map<std::string, CompressedBytes>& have, Put&& put) {
  const auto bytes_of = [&](std::size_t i) {
    if (auto it = have.find(list[i]->first); it != have.end()) return it->second;
    return compress_shared(list[i]->second);
  };
  const unsigned limit = worker_limit();
  if (limit <= 1 || list.size() <= 1) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      CompressedBytes bytes;
      try {
        bytes = bytes_of(i);
      } catch (...) {
        return std::unexpected(worker_failed(std::current_exception()));
      }
      if (auto r = put(list[i]->first, bytes); !r) return r;
    }
    return {};
  }
  struct Slot {
    CompressedBytes bytes;
    std::exception_ptr error;
    bool ready = false;
  };
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(limit, list.size()));
  const std::size_t ahead = std::size_t{count} * AHEAD_PER_WORKER;
  std::vector<Slot> slots(ahead);  // object i waits in slot i % ahead
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;     // the next object a worker claims
  std::size_t written = 0;  // objects handed to `put`
  bool stop = false;
  const auto work = [&] {
    std::unique_lock hold(lock);
    for (;;) {
      changed.wait(hold, [&] { return stop || next >= list.size() || next < written + ahead; });
      if (stop || next >= list.size()) return;
      const std::size_t i = next++;
      hold.unlock();
      Slot done;
      try {
        done.bytes = bytes_of(i);
      } catch (...) {
        done.error = std::current_exception();
      }
      hold.lock();
      done.ready = true;
      slots[i % ahead] = std::move(done);
      changed.notify_all();
    }
  };
  std::vector<std::jthread> workers;
  workers.reserve(count);
  const auto halt = [&] {
    {
      const std::lock_guard hold(lock);
      stop = true;
    }
    changed.notify_all();
    workers.clear();
  };
  for (unsigned w = 0; w < count; ++w) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers.empty())
    return std::unexpected(FormatError::io(IoError(IoKind::Other, "cannot start a compression worker")));
  // However this ends, the workers are stopped before what they share goes.
  struct Halt {
    const decltype(halt)& stop_all;
    ~Halt() { stop_all(); }
  } halting{halt};
  for (std::size_t i = 0; i < list.size(); ++i) {
    Slot taken;
    {
      std::unique_lock hold(lock);
      changed.wait(hold, [&] { return slots[i % ahead].ready; });
      taken = std::move(slots[i % ahead]);
      slots[i % ahead] = Slot{};
      written = i + 1;
    }
    changed.notify_all();
    if (taken.error) return std::unexpected(worker_failed(taken.error));
    if (auto r = put(list[i]->first, taken.bytes); !r) return r;
  }
  return {};
}

}  // namespace

std::uint64_t QelpakWriter::compressing_bytes() {
  // A compressed object may pass its raw size by the compressor's few bytes of framing.
  return std::uint64_t{worker_limit()} * AHEAD_PER_WORKER * (LARGEST_TILE + LARGEST_TILE / 64);
}

std::expected<void, FormatError> QelpakWriter::save_zip_into(const doc::Document& document,
                                                             const SaveOptions& options,
                                                             codecs::ByteSink& sink) {
  auto prepared = prepare(document, options);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  zip::ZipStream archive(sink);
  if (auto r = archive.add("manifest.json", prepared->manifest, format::detail::crc32(prepared->manifest));
      !r)
    return r;
  for (const auto& [name, bytes] : prepared->files)
    if (auto r = archive.add(name, bytes, format::detail::crc32(bytes)); !r) return r;

  std::vector<const std::pair<const std::string, Object>*> list;
  list.reserve(prepared->objects.size());
  for (const auto& item : prepared->objects) list.push_back(&item);
  // What the next save may copy: the objects of this archive, as many as the limit lets it keep.
  std::unordered_map<std::string, CompressedBytes> kept;
  std::uint64_t kept_bytes = 0;
  auto written = compress_in_order(
      list, compressed,
      [&](const std::string& name, const CompressedBytes& bytes) -> std::expected<void, FormatError> {
        if (auto r = archive.add(name, bytes->bytes, bytes->crc); !r) return r;
        if (bytes->bytes.size() <= compressed_limit - kept_bytes) {
          kept.emplace(name, bytes);
          kept_bytes += bytes->bytes.size();
        }
        return {};
      });
  if (!written) return written;
  if (auto r = archive.finish(); !r) return r;
  compressed = std::move(kept);
  return {};
}

std::expected<std::vector<std::uint8_t>, FormatError> QelpakWriter::save_zip(const doc::Document& document,
                                                                             const SaveOptions& options) {
  codecs::VectorSink sink;
  if (auto written = save_zip_into(document, options, sink); !written)
    return std::unexpected(std::move(written.error()));
  if (!sink.ok())
    return std::unexpected(
        FormatError::io(IoError(IoKind::OutOfMemory, "not enough memory to build the zip archive")));
  return std::move(sink.bytes());
}

std::expected<void, FormatError> QelpakWriter::save_path(const doc::Document& document,
                                                         const std::filesystem::path& path,
                                                         const SaveOptions& options) {
  std::error_code ec;
  const std::string& text = path.native();
  if (std::filesystem::is_directory(path, ec) ||
      (!text.empty() && (text.back() == '/' || text.back() == '\\')))
    return save_dir(document, path, options);
  // Written into the temporary as it is made, which first removes what earlier saves of this
  // target that were killed half-way left beside it; an archive only appends.
  auto file = atomic::StreamedFile::create(path, atomic::ReaderWait::Wait, atomic::Order::Serial);
  if (!file) return std::unexpected(FormatError::io(std::move(file.error())));
  atomic::BufferedSink sink(*file);
  if (auto written = save_zip_into(document, options, sink); !written) return written;
  if (const auto& failed = sink.flush())
    return std::unexpected(FormatError::io(IoError(IoKind::Other, *failed)));
  if (auto done = file->commit(); !done) return std::unexpected(FormatError::io(std::move(done.error())));
  return {};
}

}  // namespace ostrel::format::store

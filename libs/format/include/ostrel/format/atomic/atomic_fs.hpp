#pragma once
// The file-system steps of an atomic replacement. The replacement goes through this interface only,
// so a test can fail or stop it at any step and look at what is left on disk.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/format/io_error.hpp"

namespace ostrel::format::atomic {

// Called with the fraction written so far, 0 to 1.
using Progress = base::FunctionRef<void(float)>;

class AtomicFs {
 public:
  virtual ~AtomicFs() = default;
  // Whether the existing target refuses to be replaced.
  virtual bool is_readonly(const std::filesystem::path& path) = 0;
  // Creates a file that must not exist yet, writes the bytes, flushes them to stable storage, closes.
  virtual std::expected<void, IoError> write_new(const std::filesystem::path& path,
                                                 std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, IoError> write_new_progress(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes,
                                                          Progress progress) = 0;
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from,
                                              const std::filesystem::path& to) = 0;
  virtual std::expected<void, IoError> remove(const std::filesystem::path& path) = 0;
  // Flushes a folder's entries to stable storage.
  virtual std::expected<void, IoError> sync_dir(const std::filesystem::path& folder) = 0;
  // Gives `to` the permission bits of `from`; failures are ignored.
  virtual void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// The real file system. The file write_new makes stays open, holding the lock of a live save's
// temporary (hold_temporary), until it is renamed or removed or this is dropped: a clean-up that
// cannot tell whether its writer lives leaves it alone until then.
class RealFs final : public AtomicFs {
 public:
  RealFs() = default;
  RealFs(const RealFs&) = delete;
  RealFs& operator=(const RealFs&) = delete;
  ~RealFs() override;
  // A regular file without any of its three write bits; false when it cannot be examined.
  bool is_readonly(const std::filesystem::path& path) override;
  std::expected<void, IoError> write_new(const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes) override;
  // Writes in chunks of 8 MiB, reporting progress after each; the file is left behind on failure.
  std::expected<void, IoError> write_new_progress(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  Progress progress) override;
  std::expected<void, IoError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override;
  std::expected<void, IoError> remove(const std::filesystem::path& path) override;
  std::expected<void, IoError> sync_dir(const std::filesystem::path& folder) override;
  void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) override;

 private:
  void let_go();
  std::filesystem::path held_path_;
  int held_fd_ = -1;
};

}  // namespace ostrel::format::atomic

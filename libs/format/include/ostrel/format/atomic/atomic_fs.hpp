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

// The real file system.
class RealFs final : public AtomicFs {
 public:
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
};

}  // namespace ostrel::format::atomic

#pragma once
// An operating-system I/O error: its kind, the system error number when there is one, and its text.
// Callers that reword an error (the atomic save) keep the kind and replace the text.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::format {

enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  WriteZero,
  OutOfMemory,
  StorageFull,
  FileTooLarge,  // past the process's file-size limit (RLIMIT_FSIZE)
  ReadOnlyFilesystem,
  CrossesDevices,
  Interrupted,
  NotADirectory,
  IsADirectory,
  FilesystemLoop,
  Unsupported,
  Other,
};

class IoError {
 public:
  IoError(IoKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  // The error of a failed system call: kind and text from the error number.
  static IoError from_errno(int code);
  // from_errno(errno), read at the call.
  static IoError last_os_error() { return from_errno(errno); }
  // The kind a system error number falls under.
  static IoKind kind_of(int code) noexcept;

  IoKind kind() const noexcept { return kind_; }
  // The system error number, when the error came straight from the system.
  std::optional<int> raw_os_error() const noexcept { return raw_; }
  const std::string& message() const noexcept { return text_; }

  // The same kind and error number with another text.
  IoError with_text(std::string text) const {
    IoError e = *this;
    e.text_ = std::move(text);
    return e;
  }

  bool operator==(const IoError&) const = default;

 private:
  IoKind kind_;
  std::optional<int> raw_;
  std::string text_;
};

}  // namespace ostrel::format

/*
 * Sorts errno codes into IoKind values and builds an IoError from a code, the system's text for it
 * and the kind found here.
 */
#include "ostrel/format/io_error.hpp"

#include <cstring>

namespace ostrel::format {

IoKind IoError::kind_of(int code) noexcept {
  switch (code) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EEXIST:
      return IoKind::AlreadyExists;
    case EINVAL:
      return IoKind::InvalidInput;
    case ENOMEM:
      return IoKind::OutOfMemory;
    case ENOSPC:
    case EDQUOT:
      return IoKind::StorageFull;
    case EFBIG:
      return IoKind::FileTooLarge;
    case EROFS:
      return IoKind::ReadOnlyFilesystem;
    case EXDEV:
      return IoKind::CrossesDevices;
    case EINTR:
      return IoKind::Interrupted;
    case ENOTDIR:
      return IoKind::NotADirectory;
    case EISDIR:
      return IoKind::IsADirectory;
    case ELOOP:
      return IoKind::FilesystemLoop;
    case ENOTSUP:
      return IoKind::Unsupported;
    // A code without a case is no failure: it becomes Other and still carries the system's own
    // text.
    default:
      return IoKind::Other;
  }
}

IoError IoError::from_errno(int code) {
  // strerror_r's GNU form returns the text, which may or may not be the buffer.
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  IoError e(kind_of(code), text);
  // Several codes can share a kind, as EACCES and EPERM do, so the raw number is kept to tell them
  // apart.
  e.raw_ = code;
  return e;
}

}  // namespace ostrel::format

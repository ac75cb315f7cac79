#pragma once
// A failure point inside the writing of one bundle file, for tests that fail or stop a folder save
// at each of its steps and then look at what is left on disk. Nothing is installed outside tests.

#include <functional>
#include <optional>

#include "ostrel/format/io_error.hpp"

namespace ostrel::format::store::detail {

enum class BundleWriteStep {
  Create,        // before the temporary file is created
  CheckTemp,     // before the temporary name is checked to name the file just created
  Revalidate,    // before the target is checked again
  Write,         // half of the bytes written
  Flush,         // before the temporary file is flushed
  Permissions,   // before the target's permission bits are copied (a failure here is ignored)
  BeforeRename,  // before the last check and the rename
  SyncFolder,    // after the rename, before the folder is flushed (a failure here is ignored)
};

// Answers an error to make that step fail, or throws to stop the save as a crash would.
using BundleWriteFault = std::function<std::optional<IoError>(BundleWriteStep)>;

// Installs a fault on this thread while it lives.
class BundleWriteFaultScope {
 public:
  explicit BundleWriteFaultScope(BundleWriteFault fault);
  ~BundleWriteFaultScope();
  BundleWriteFaultScope(const BundleWriteFaultScope&) = delete;
  BundleWriteFaultScope& operator=(const BundleWriteFaultScope&) = delete;

 private:
  BundleWriteFault fault_;
  BundleWriteFault* previous_;
};

std::optional<IoError> bundle_write_fault(BundleWriteStep step);

}  // namespace ostrel::format::store::detail

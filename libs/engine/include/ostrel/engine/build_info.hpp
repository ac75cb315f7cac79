#pragma once
// What this build is: shown by `ostrel-cli version`.

#include <string>

namespace ostrel::engine::build_info {

// The package version, then the short commit hash and the build date (UTC) where they are known:
// "0.10.0 (1a2b3c4d5, 2025-01-31)", "0.10.0 (1a2b3c4d5)", "0.10.0 (2025-01-31)" or "0.10.0 (dev build)".
std::string long_version();

}  // namespace ostrel::engine::build_info

// The full reader lives in a module of its own (plugin/exr_full.cpp), opened on the first file
// that needs it: most runs read no B44 or DWA file and never load OpenEXR's C++ libraries.

#include "exr/exr_imf.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exr_full.h"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/shared_library.hpp"

// Defined by the test programs alone (libs/codecs/testing); in the program it stays undefined.
extern "C" [[gnu::weak]] const char* ostrel_exr_full_module_for_tests();

namespace ostrel::codecs::exr {
namespace {

using Decode = decltype(&::ostrel_exr_full_decode);

// The module is the program's own: it is looked for beside the program's real file
// (<prefix>/lib/ostrel-cli for <prefix>/bin), wherever that prefix is, and nowhere else. A path
// compiled in from the build folder would load whatever someone put at that path on another machine,
// and so would one taken from the environment. The build's test programs, which have no such prefix,
// define the hook above, which hands them the build's module.
std::string module_path() {
  namespace fs = std::filesystem;
  if (ostrel_exr_full_module_for_tests)
    if (const char* given = ostrel_exr_full_module_for_tests()) return given;
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  // Without its own path the program has no folder of its own to look in; the name alone would send
  // the loader through its search path.
  if (ec) return {};
  return (self.parent_path().parent_path() / "lib/ostrel-cli" / OSTREL_EXR_FULL_NAME).string();
}

// The module is run only from a folder nobody but root and the program's owner could have put it
// in (base::SharedLibrary::open_checked); a refusal says why, and is not kept: the next file that
// needs the reader looks again.
std::expected<Decode, std::string> load() {
  const std::string path = module_path();
  if (path.empty())
    return std::unexpected(
        std::string("the OpenEXR full reader cannot be found: the program's own path is unknown"));
  auto library = base::SharedLibrary::open_checked("OpenEXR full reader", path);
  if (!library) return std::unexpected(std::move(library.error()));
  void* entry = library->find(OSTREL_EXR_FULL_ENTRY);
  if (!entry)
    return std::unexpected(fmt::format("the OpenEXR full reader {} has no {}", path, OSTREL_EXR_FULL_ENTRY));
  return reinterpret_cast<Decode>(entry);
}

std::expected<Decode, std::string> full_reader() {
  // The library and its thread pool live until the end of the run.
  static std::mutex loading;
  static Decode decode = nullptr;
  const std::lock_guard lock(loading);
  if (decode) return decode;
  auto loaded = load();
  if (loaded) decode = *loaded;
  return loaded;
}

}  // namespace

bool needs_full_reader(int compression) {
  return compression >= 6 && compression <= 9;
}

std::expected<void, CodecError> imf_decode(std::span<const std::uint8_t> bytes, std::size_t part,
                                           std::span<const std::string> raw_names, SampleType sample,
                                           std::uint8_t* buffer, std::uint32_t width, std::uint32_t height) {
  std::vector<const char*> names;
  names.reserve(raw_names.size());
  for (const std::string& name : raw_names) names.push_back(name.c_str());
  const OstrelExrFullRequest request{
      .bytes = bytes.data(),
      .size = bytes.size(),
      .part = part,
      .channel_names = names.data(),
      .channel_count = names.size(),
      .half = sample == SampleType::F16 ? 1 : 0,
      .buffer = buffer,
      .width = width,
      .height = height,
      // OpenEXR's pool is threads of its own beside ours: where threads may run short, none.
      .threads = base::threads_are_short() ? 0 : static_cast<int>(std::min<std::size_t>(base::worker_count(), 64)),
  };
  const auto decode = full_reader();
  if (!decode) return std::unexpected(CodecError::unsupported(Format::OpenExr, decode.error()));
  std::array<char, 1024> error{};
  if ((*decode)(&request, error.data(), error.size()) == 0) {
    return std::unexpected(CodecError::malformed(Format::OpenExr, std::string("invalid: ") + error.data()));
  }
  return {};
}

}  // namespace ostrel::codecs::exr

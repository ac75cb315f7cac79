// File Info's XMP scanner and the camera data's EXIF reader on arbitrary bytes: the first byte
// chooses. Reading and writing never fail and never read outside their input. (A packet's own
// stray markup may shadow what a write appends, so the read-back is not compared.)

#include <cstdint>
#include <span>
#include <string>

#include "file_info.hpp"
#include "ostrel/base/json.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] & 1) {
    (void)cmds::file_cmds::camera_data(rest,
                                       std::string(reinterpret_cast<const char*>(rest.data()), rest.size()));
    return 0;
  }
  const std::string packet(reinterpret_cast<const char*>(rest.data()), rest.size());
  const base::json::Value fields{{"title", "T"}, {"keywords", "a; b"}, {"copyrightStatus", "copyrighted"}};
  (void)cmds::file_cmds::read_file_info(cmds::file_cmds::write_file_info(packet, fields));
  return 0;
}

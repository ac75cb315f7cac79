#pragma once
// LibRaw's and dcraw's command-line tools as peers: run on our synthetic files in a scratch folder,
// their outputs read back.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::raw::peer {

// What the shell command writes to its standard output, or none when it fails.
inline std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  return pclose(pipe) == 0 ? std::optional(std::move(out)) : std::nullopt;
}

inline std::vector<std::uint8_t> read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder, removed with what is in it.
struct Folder {
  ostrel::test_support::TempFolder temp{"ostrel-raw-peer"};
  std::filesystem::path path = temp.path();
  ~Folder() { std::filesystem::remove_all(path); }
};

// A binary PGM or PPM of 8- or 16-bit samples.
struct Netpbm {
  std::uint32_t width = 0, height = 0, channels = 0;
  std::vector<std::uint16_t> samples;
};
inline std::optional<Netpbm> parse_netpbm(const std::vector<std::uint8_t>& b) {
  std::size_t at = 0;
  auto token = [&]() -> std::optional<std::string> {
    while (at < b.size() && std::isspace(b[at])) ++at;
    std::string t;
    while (at < b.size() && !std::isspace(b[at])) t += static_cast<char>(b[at++]);
    return t.empty() ? std::nullopt : std::optional(t);
  };
  const auto magic = token(), w = token(), h = token(), max = token();
  if (!magic || !w || !h || !max || (*magic != "P5" && *magic != "P6")) return std::nullopt;
  ++at;
  Netpbm p{static_cast<std::uint32_t>(std::stoul(*w)), static_cast<std::uint32_t>(std::stoul(*h)), *magic == "P5" ? 1u : 3u, {}};
  const bool wide = std::stoul(*max) > 255;
  const std::size_t n = std::size_t{p.width} * p.height * p.channels;
  if (b.size() - at < n * (wide ? 2 : 1)) return std::nullopt;
  p.samples.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    p.samples[i] = wide ? static_cast<std::uint16_t>(b[at + 2 * i] << 8 | b[at + 2 * i + 1]) : b[at + i];
  return p;
}

}  // namespace ostrel::raw::peer

// The Krita reader on arbitrary archives, on arbitrary maindoc.xml text beside a few valid tile
// files, and on arbitrary tile files named by a fixed maindoc.xml as a paint layer and its mask.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/format/zip/zip_writer.hpp"
#include "ostrel/io/io.hpp"

namespace {

std::span<const std::uint8_t> text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A 2 × 2 tile file of `pixel` bytes per pixel holding one raw and one compressed tile.
std::vector<std::uint8_t> tiles(int pixel) {
  std::string s = "VERSION 2\nTILEWIDTH 2\nTILEHEIGHT 2\nPIXELSIZE " + std::to_string(pixel) + "\nDATA 2\n";
  s += "0,0,LZF," + std::to_string(1 + 4 * pixel) + "\n";
  std::vector<std::uint8_t> out(s.begin(), s.end());
  out.push_back(0);
  for (int i = 0; i < 4 * pixel; ++i) out.push_back(static_cast<std::uint8_t>(i * 37));
  const std::string second = "2,-2,LZF,4\n";
  out.insert(out.end(), second.begin(), second.end());
  const int run = 4 * pixel - 2;  // one literal byte, then a reference that repeats it
  out.insert(out.end(), {1, 0, 200, static_cast<std::uint8_t>((run - 2 < 7 ? run - 2 : 7) << 5)});
  return out;
}

constexpr std::string_view MAINDOC =
    R"(<?xml version="1.0"?><!DOCTYPE DOC><DOC><IMAGE name="S" width="5" height="4" colorspacename="RGBA" x-res="72">)"
    R"(<layers><layer name="p" nodetype="paintlayer" colorspacename="RGBA" filename="l" x="1" compositeop="multiply">)"
    R"(<masks><mask nodetype="transparencymask" filename="m"/></masks></layer>)"
    R"(<layer nodetype="grouplayer" passthrough="1"><layers><layer nodetype="paintlayer" colorspacename="GRAYA" filename="g"/>)"
    R"(</layers></layer></layers></IMAGE></DOC>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> archive;
  const int mode = data[0] % 3;
  if (mode == 0) {
    archive.assign(rest.begin(), rest.end());
  } else {
    static const std::vector<std::uint8_t> rgba = tiles(4), gray = tiles(2), alpha = tiles(1);
    ostrel::format::zip::ZipWriter zip;
    (void)zip.add("mimetype", text("application/x-krita"));
    (void)zip.add("maindoc.xml", mode == 1 ? rest : text(MAINDOC));
    (void)zip.add("S/layers/l", mode == 2 ? rest : std::span<const std::uint8_t>(rgba));
    (void)zip.add("S/layers/l.defaultpixel", text("\1\2\3\4"));
    (void)zip.add("S/layers/g", gray);
    (void)zip.add("S/layers/m.pixelselection", mode == 2 ? rest : std::span<const std::uint8_t>(alpha));
    archive = *std::move(zip).finish();
  }
  (void)ostrel::io::import_with_svg_group_depth_and_interrupt("x.kra", archive, 100, {});
  return 0;
}

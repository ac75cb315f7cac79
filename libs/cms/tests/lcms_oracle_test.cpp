// Conversions against lcms2's transicc on Debian's and the shared sample profiles. transicc runs
// with -c0: lcms2 evaluates its pipelines in floating point without precalculated tables, so the
// differences below are those of our own fast paths and of the ways the two engines estimate
// black points. Skipped when transicc or a profile is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::cms {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<double>>;

const fs::path DEBIAN = "/usr/share/color/icc";

std::optional<Profile> load(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  auto p = Profile::parse(b);
  if (!p) return std::nullopt;
  return std::move(*p);
}

// transicc's answers for the rows (in its units), or none when it cannot run.
std::optional<Rows> transicc(const std::string& args, const Rows& rows) {
  const ostrel::test_support::TempFolder folder("ostrel-transicc");
  const fs::path input = folder.path() / "input.txt";
  {
    std::ofstream out(input);
    for (const auto& r : rows) {
      for (double v : r) out << v << ' ';
      out << '\n';
    }
  }
  const std::string command = "transicc -n -c0 " + args + " < " + input.string() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
  const int status = ::pclose(pipe);
  fs::remove(input);
  if (status != 0) return std::nullopt;
  Rows out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<double> r;
    for (double v; words >> v;) r.push_back(v);
    if (!r.empty()) out.push_back(r);
  }
  if (out.size() != rows.size()) return std::nullopt;
  return out;
}

// The units transicc reads and writes for a space: 0..255 for RGB and gray, 0..100 for inks.
double scale(ColorSpace space) {
  return space.kind() == ColorSpace::Cmyk ? 100.0 : 255.0;
}

Rows grid(std::size_t channels, std::size_t steps) {
  Rows out;
  std::size_t n = 1;
  for (std::size_t k = 0; k < channels; ++k) n *= steps;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> r;
    for (std::size_t k = 0, rest = i; k < channels; ++k, rest /= steps)
      r.push_back(static_cast<double>(rest % steps) / static_cast<double>(steps - 1));
    out.push_back(r);
  }
  return out;
}

struct Case {
  std::string source, destination;  // files, or "builtin:<id>" written to a temporary file first
  Intent intent;
  bool bpc;
  double exact_tolerance;  // the whole pipeline, in device units 0..1
  double fast_tolerance;   // the fast core
  const char* why;
};

std::string path_of(const std::string& name, std::vector<fs::path>& temporaries) {
  if (!name.starts_with("builtin:")) return name;
  const auto id = Builtin::from_id(name.substr(8));
  static const ostrel::test_support::TempFolder folder("ostrel-profiles");
  const fs::path p = folder.path() / (name.substr(8) + ".icc");
  const auto& bytes = *id->profile()->to_bytes();
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  temporaries.push_back(p);
  return p.string();
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

TEST(AgainstLcms, DebianAndSampleProfiles) {
  OSTREL_NEED_PEERS("transicc");
  const std::string gs = (DEBIAN / "ghostscript").string() + "/";
  const std::string sample = ostrel::sample_files::sample_path("icc").string() + "/";
  const std::string srgb = (DEBIAN / "sRGB.icc").string();
  // Tolerances in device units (0..1), for the whole pipeline and for the fast core. Both engines
  // evaluate curves, matrices and Lab formulas in floating point, so matrix/TRC conversions agree
  // to the float rounding of the inverse curves (1e-4); the fast core reads 4096-entry curve and
  // fourth-root output tables (2e-3). CMYK tables are interpolated tetrahedrally by both where
  // their input is device values or XYZ (1e-3 to 1e-2 with the 17-point fast core), while lcms2
  // interpolates tables with Lab input trilinearly: the two agree at the nodes and differ inside a
  // cell by the table's bend, up to 3 % of ink on Debian's press tables.
  const Case cases[] = {
      {srgb, (DEBIAN / "compatibleWithAdobeRGB1998.icc").string(), Intent::RelativeColorimetric, false, 1e-4, 2e-3,
       "matrix/TRC to matrix/TRC"},
      {sample + "sRGB-v4.icc", sample + "ProPhoto-v4.icc", Intent::Perceptual, false, 1e-4, 2e-3, "version 4 parametric curves"},
      {srgb, (DEBIAN / "Gray.icc").string(), Intent::RelativeColorimetric, false, 1e-4, 2e-3, "gray destination"},
      {(DEBIAN / "Gray-CIE_L.icc").string(), srgb, Intent::RelativeColorimetric, false, 1e-4, 2e-3, "Lab-PCS gray source"},
      {"builtin:display-p3", "builtin:rec2020", Intent::RelativeColorimetric, false, 1e-4, 2e-3, "built-in RGB spaces"},
      {gs + "default_cmyk.icc", srgb, Intent::RelativeColorimetric, false, 1e-3, 1e-2, "CMYK to RGB"},
      {sample + "lcms_test1_cmyk_v2.icc", srgb, Intent::Perceptual, false, 1e-3, 1e-2, "lut16 CMYK to RGB"},
      {"builtin:coated-cmyk", srgb, Intent::RelativeColorimetric, false, 1e-3, 1e-2, "the written synthetic CMYK"},
      {srgb, gs + "ps_cmyk.icc", Intent::Perceptual, false, 1e-2, 1e-2, "RGB to XYZ-PCS CMYK"},
      {srgb, gs + "default_cmyk.icc", Intent::RelativeColorimetric, false, 3e-2, 4e-2, "RGB to Lab-PCS CMYK"},
      {srgb, gs + "default_cmyk.icc", Intent::RelativeColorimetric, true, 3e-2, 4e-2, "with black-point compensation"},
  };
  std::vector<fs::path> temporaries;
  for (const Case& c : cases) {
    const std::string src = path_of(c.source, temporaries), dst = path_of(c.destination, temporaries);
    const auto from = load(src), to = load(dst);
    if (!from || !to) {
      ADD_FAILURE() << "cannot read " << src << " or " << dst;
      continue;
    }
    const auto t = Transform::with_options(*from, *to, {c.intent, c.bpc, true});
    ASSERT_TRUE(t) << c.why << ": " << t.error().message();
    const std::size_t in = from->color_space.channels(), out = to->color_space.channels();
    // Off the 33- and 17-point grids of the fast cores, so their interpolation is measured too.
    const Rows samples = grid(in, in == 4 ? 4 : 7);
    Rows scaled = samples;
    for (auto& r : scaled)
      for (double& v : r) v *= scale(from->color_space);
    const std::string args = "-i" + src + " -o" + dst + " -t" + std::to_string(static_cast<int>(c.intent)) +
                             (c.bpc ? " -b" : "");
    const auto expected = transicc(args, scaled);
    ASSERT_TRUE(expected) << "transicc failed: " << args;
    double worst_exact = 0, worst_fast = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      float src_px[16], exact[16], fast[16];
      for (std::size_t k = 0; k < in; ++k) src_px[k] = static_cast<float>(samples[i][k]);
      t->pipeline.eval(src_px, exact);
      t->eval_fast(src_px, fast);
      // Out-of-gamut results leave one engine's inverse curves unclamped and the other's clamped;
      // any pixel format clamps them.
      for (std::size_t k = 0; k < out; ++k) {
        const double want = clamp01((*expected)[i][k] / scale(to->color_space));
        worst_exact = std::max(worst_exact, std::abs(clamp01(exact[k]) - want));
        worst_fast = std::max(worst_fast, std::abs(clamp01(fast[k]) - want));
      }
    }
    EXPECT_LE(worst_exact, c.exact_tolerance) << c.why;
    EXPECT_LE(worst_fast, c.fast_tolerance) << c.why;
  }
  for (const fs::path& p : temporaries) fs::remove(p);
}

}  // namespace
}  // namespace ostrel::cms

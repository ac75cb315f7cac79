// OpenEXR parts and channel groups as document layers, with the optional beauty precomposite that
// adds up a render's passes.

#include "ostrel/io/exr_parts.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/exr.hpp"
#include "ostrel/codecs/finite.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io::exr_parts {
namespace {

using codecs::ChannelLayout;
using codecs::SampleType;

std::unexpected<IoError> unsupported(std::string message) {
  return std::unexpected(IoError::unsupported(std::move(message)));
}

// An unnamed part with index 2 is shown as "part 2". import accepts the same text back as a
// selection, so both must keep using this one function.
std::string part_name(const codecs::ExrPartInfo& p) {
  return p.name ? *p.name : "part " + std::to_string(p.index);
}

// "diffuse.R" gives "R", and a name without a dot comes back whole. The result points into the
// argument, so it must not outlive it.
std::string_view short_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// Folds only the ASCII letters, so the result does not depend on the locale.
bool lower_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// A part that names no view passes any filter. So when this returns false the view is set, and the
// error texts in import rely on that when they dereference it.
bool view_passes(const std::string& filter, const std::optional<std::string>& view) {
  return !view || lower_equal(filter, "both") || lower_equal(filter, *view);
}

std::vector<codecs::ExrPartInfo> flat_parts_of(const std::vector<codecs::ExrPartInfo>& parts) {
  std::vector<codecs::ExrPartInfo> out;
  for (const auto& p : parts)
    if (!p.deep) out.push_back(p);
  return out;
}

// Gathers the channels of each flat part by the text before their last dot and keeps the prefixes
// that have R, G and B. "left.diffuse.R" belongs to "left.diffuse", while a plain "R" belongs to
// no group.
std::vector<Group> groups_of(const std::vector<codecs::ExrPartInfo>& parts) {
  std::vector<Group> out;
  for (const auto& p : parts) {
    if (p.deep) continue;
    std::vector<Group> found;
    for (const auto& [name, type] : p.channels) {
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0) continue;
      const std::string prefix = name.substr(0, dot);
      // A prefix that ends in a digit starts no group: "crypto00.R" is passed over, and so is
      // "diffuse2.R".
      if (prefix.back() >= '0' && prefix.back() <= '9') continue;
      // The search covers this part's prefixes only, so the same prefix in two parts makes two
      // groups, each with its own part index.
      auto it = std::find_if(found.begin(), found.end(), [&](const Group& g) { return g.name == prefix; });
      if (it == found.end()) {
        found.push_back(Group{prefix, {}, std::nullopt, p.index});
        // push_back may move the elements, so the iterator is taken again from the new end.
        it = found.end() - 1;
      }
      // The match is exact and case matters: "diffuse.r" or "diffuse.Z" adds nothing, though it
      // may already have started a group that is dropped below for lack of colours.
      const std::string_view rest = std::string_view(name).substr(dot + 1);
      if (rest == "R" || rest == "G" || rest == "B") {
        it->channels.push_back(name);
      } else if (rest == "A") {
        it->alpha = name;
      }
    }
    // Two colours, or an alpha alone, are not enough; alpha itself is optional and is not counted
    // among the three.
    for (auto& g : found)
      if (g.channels.size() == 3) out.push_back(std::move(g));
  }
  return out;
}

// Colours come in the order the part lists them, with alpha last.
std::vector<std::string> names_of(const Group& g) {
  std::vector<std::string> names = g.channels;
  if (g.alpha) names.push_back(*g.alpha);
  return names;
}

// Starts at one pixel by one, and layer_surface only ever raises it, so the document's sides are
// never zero.
struct Canvas {
  std::uint32_t width = 1, height = 1;
};

// Turns a decoded image into a 32-bit float surface and grows the canvas to hold it. Width and
// height grow apart: images of 100x50 and 60x80 give a canvas of 100x80.
std::expected<std::pair<raster::Surface, ChannelLayout>, IoError> layer_surface(const codecs::Image& image,
                                                                              Canvas& canvas) {
  canvas.width = std::max(canvas.width, image.width);
  canvas.height = std::max(canvas.height, image.height);
  // Each layer gets an alpha channel whether or not the image has one: Gray and GrayA become
  // GrayA, and other layouts become Rgba. The layout is returned too, because import picks the
  // document's mode by it.
  const ChannelLayout layout = codecs::without_alpha(image.layout) == ChannelLayout::Gray ? ChannelLayout::GrayA
                                                                                        : ChannelLayout::Rgba;
  auto surface = flat::image_surface(image, layout, SampleType::F32);
  if (!surface) return std::unexpected(surface.error());
  return std::pair(std::move(*surface), layout);
}

// What the reads of the file replaced of their float samples, for one warning: an infinity of a
// half part was read as the largest half, of a float part as the largest float.
struct Replaced {
  codecs::NonFinite seen;
  // One replaced sample from a 32-bit part is enough to raise the bound to F32 for the whole
  // warning, and it is not lowered again.
  SampleType bound = SampleType::F16;

  void add(const codecs::Image& img) {
    for (const codecs::DecodeWarning& w : img.warnings)
      if (const auto* n = w.get_if<codecs::DecodeWarning::NonFinite>()) {
        seen += codecs::NonFinite{n->not_numbers, n->infinite};
        if (n->sample == SampleType::F32) bound = SampleType::F32;
      }
  }
};

// Adds up the lighting groups into one layer. It first checks that the five required passes are
// present, then sums their colours and keeps the largest alpha per pixel, and at the end divides
// the sum by that alpha. Sums of 0.2 and 0.3 under a coverage of 0.5 come out as colour 1.0 with
// alpha 0.5.
std::expected<doc::Layer, IoError> precomp_layer(std::span<const std::uint8_t> bytes, const std::vector<Group>& all,
                                                 const codecs::Limits& limits, Canvas& canvas,
                                                 std::vector<std::string>& warnings, Replaced& replaced) {
  static constexpr std::string_view required[] = {"directdiffuse", "indirectdiffuse", "directspecular",
                                                  "indirectspecular", "emission"};
  // Runs parallel to `all`: entry i is the normalised name of group i, and the summing loop below
  // relies on that.
  std::vector<std::string> normalized;
  for (const Group& g : all) normalized.push_back(normalize(g.name));
  std::string missing;
  // All missing passes are gathered before refusing, so the message names them together and no
  // pixels have been decoded yet.
  for (std::string_view r : required) {
    if (std::find(normalized.begin(), normalized.end(), r) == normalized.end()) {
      if (!missing.empty()) missing += ", ";
      missing += r;
    }
  }
  if (!missing.empty()) return unsupported("the AOV set is incomplete for a beauty precomp; missing: " + missing);
  std::uint32_t w = 0, h = 0;
  bool first = true;
  std::vector<float> sum, coverage;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& n = normalized[i];
    // The last three names are optional: they are added when present, and their absence is no
    // error.
    const bool wanted = std::find(std::begin(required), std::end(required), n) != std::end(required) || n == "sss" ||
                        n == "volume" || n == "transmission";
    if (!wanted) continue;
    // The AOVs add as the file holds them, premultiplied, light of no coverage included: colour and
    // alpha are read apart, so that neither is divided by the other.
    auto img = codecs::exr::decode_exr_channels(bytes, all[i].part, all[i].channels, limits);
    if (!img) return std::unexpected(IoError::codec(img.error()));
    replaced.add(*img);
    const codecs::Image rgb = img->convert(ChannelLayout::Rgb, SampleType::F32);
    std::optional<codecs::Image> alpha;
    if (all[i].alpha) {
      const std::vector<std::string> name = {*all[i].alpha};
      auto a = codecs::exr::decode_exr_channels(bytes, all[i].part, name, limits);
      if (!a) return std::unexpected(IoError::codec(a.error()));
      replaced.add(*a);
      alpha = a->convert(ChannelLayout::Gray, SampleType::F32);
    }
    // The first wanted group sets the size and clears the sums; a later one of another size is
    // refused, since pixels are added by index.
    if (first) {
      w = rgb.width;
      h = rgb.height;
      // The cast comes before the multiplication, so the product is formed in size_t and not in 32
      // bits, where 65536 x 65536 would wrap to 0.
      sum.assign(std::size_t(w) * h * 3, 0.0f);
      coverage.assign(std::size_t(w) * h, 0.0f);
      first = false;
    } else if (rgb.width != w || rgb.height != h) {
      return unsupported("the AOV groups differ in size; a beauty precomp needs one common extent");
    }
    const float* px = reinterpret_cast<const float*>(rgb.pixels.data());
    const float* pa = alpha ? reinterpret_cast<const float*>(alpha->pixels.data()) : nullptr;
    for (std::size_t p = 0; p < coverage.size(); ++p) {
      sum[3 * p] += px[3 * p];
      sum[3 * p + 1] += px[3 * p + 1];
      sum[3 * p + 2] += px[3 * p + 2];
      // A group without alpha counts as fully covering, so a single such group lifts the coverage
      // to at least 1 at each pixel. Coverage starts at 0, so a negative alpha leaves it
      // unchanged.
      const float a = pa ? pa[p] : 1.0f;
      if (!std::isnan(a)) coverage[p] = std::max(coverage[p], a);
    }
  }
  if (w == 0 || h == 0) return unsupported("the AOV groups are empty");
  std::vector<float> out(std::size_t(w) * h * 4);
  for (std::size_t p = 0; p < coverage.size(); ++p) {
    // Where coverage is 0 there is nothing to divide by, and the colour is written as 0 whatever
    // the passes summed to.
    const float c = coverage[p];
    // A sum past the float range is kept at its largest value, as an infinity read is.
    for (int k = 0; k < 3; ++k) out[4 * p + k] = c > 0 ? std::clamp(sum[3 * p + k] / c, -FLT_MAX, FLT_MAX) : 0.0f;
    out[4 * p + 3] = c;
  }
  auto img = codecs::Image::from_f32(w, h, ChannelLayout::Rgba, out);
  if (!img) return std::unexpected(IoError::codec(img.error()));
  auto surface = layer_surface(*img, canvas);
  if (!surface) return std::unexpected(surface.error());
  warnings.emplace_back("beauty (precomp) is the additive sum of the file's AOVs; alpha is the maximum coverage");
  return doc::Layer("beauty (precomp)", doc::LayerContent(std::move(surface->first)));
}

// The encoded built-in linear profile of the layers' colour space.
doc::SharedBytes linear_profile_bytes(bool grey) {
  return (grey ? cms::builtin::linear_gray() : cms::Builtin(cms::Builtin::LinearSrgb).profile())->to_bytes();
}

}  // namespace

// Lets differently spelled pass names meet: "Direct_Diffuse" and "direct diffuse" both become
// "directdiffuse". Digits stay, so "emission1" does not match "emission"; other characters,
// non-ASCII letters included, are dropped.
std::string normalize(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  return out;
}

std::expected<std::vector<Group>, IoError> groups(std::span<const std::uint8_t> bytes) {
  auto parts = codecs::exr::exr_info(bytes, codecs::Limits{});
  if (!parts) return std::unexpected(IoError::codec(parts.error()));
  return groups_of(*parts);
}

// Lists what can be picked from the file: flat parts first, then channel groups, then cryptomatte
// layers. A file of deep parts only is refused before the other two are looked at.
std::expected<std::vector<Entry>, IoError> entries(std::span<const std::uint8_t> bytes) {
  auto parts = codecs::exr::exr_info(bytes, codecs::Limits{});
  if (!parts) return std::unexpected(IoError::codec(parts.error()));
  const auto flat = flat_parts_of(*parts);
  if (flat.empty()) return unsupported("this EXR holds only deep parts; it opens through the deep decoder");
  std::vector<Entry> out;
  for (const auto& p : flat) {
    Entry e;
    e.kind = Entry::Kind::Part;
    e.name = part_name(p);
    e.view = p.view;
    e.width = p.width;
    e.height = p.height;
    for (const auto& c : p.channels) {
      const std::string_view s = short_name(c.first);
      // Adds 1 for a true comparison. Only the last piece of the name is looked at, so a part with
      // R, G, B, Z and diffuse.R counts 4: Z is left out and the group's channel is included.
      e.channels += s == "A" || s == "B" || s == "G" || s == "R" || s == "Y";
    }
    out.push_back(std::move(e));
  }
  // A group's channels were already counted in its part's entry as well, so the counts of the list
  // do not add up to the file's total.
  for (const Group& g : groups_of(*parts)) {
    Entry e;
    e.kind = Entry::Kind::Group;
    e.name = g.name;
    e.channels = g.alpha ? 4 : 3;
    out.push_back(std::move(e));
  }
  auto layers = codecs::exr_cryptomatte::layers(bytes, codecs::Limits{});
  if (!layers) return std::unexpected(IoError::codec(layers.error()));
  for (const auto& l : *layers) {
    Entry e;
    e.kind = Entry::Kind::Cryptomatte;
    e.name = l.name;
    e.channels = l.streams.size();
    e.objects = l.manifest.size();
    out.push_back(std::move(e));
  }
  return out;
}

// Resolves the whole selection to parts and groups before decoding pixels, so a wrong name or view
// fails early. Layers are then appended as parts, groups and the precomp, in that order, and any
// failure returns an error without a partial document.
std::expected<ImportResult, IoError> import(const std::string& name, std::span<const std::uint8_t> bytes,
                                            const Selection& selection) {
  const codecs::Limits limits;
  auto parts = codecs::exr::exr_info(bytes, limits);
  if (!parts) return std::unexpected(IoError::codec(parts.error()));
  if (parts->empty()) return unsupported("the EXR has no parts");
  const std::vector<Group> all_groups = groups_of(*parts);

  std::vector<std::size_t> chosen_parts;
  for (const std::string& wanted : selection.parts) {
    // Two passes, so that a stored name wins over a made-up one: if one part is really named "part
    // 2", it is chosen before an unnamed part with index 2. Within a pass the first in file order
    // wins.
    const codecs::ExrPartInfo* match = nullptr;
    for (const auto& p : *parts)
      if (!p.deep && p.name && *p.name == wanted && !match) match = &p;
    for (const auto& p : *parts)
      if (!p.deep && !p.name && part_name(p) == wanted && !match) match = &p;
    if (!match) return unsupported("no flat part named " + wanted);
    if (!view_passes(selection.view, match->view)) {
      return unsupported("the part " + wanted + " is of the " + *match->view + " view, the filter is " + selection.view);
    }
    // A part asked for twice, by the same text or not, makes one layer, at the place where it was
    // first asked for.
    if (std::find(chosen_parts.begin(), chosen_parts.end(), match->index) == chosen_parts.end()) {
      chosen_parts.push_back(match->index);
    }
  }
  // These point into all_groups, which must not change or go away until the groups are decoded.
  std::vector<const Group*> chosen_groups;
  for (const std::string& wanted : selection.groups) {
    // Names are compared exactly, and where several parts hold a group of this name the first one
    // is taken.
    const auto it = std::find_if(all_groups.begin(), all_groups.end(), [&](const Group& g) { return g.name == wanted; });
    if (it == all_groups.end()) return unsupported("no channel group named " + wanted);
    // Uses the part's index as a position in the list from exr_info, as the decoding loop does for
    // part names; the two must stay the same numbering.
    const auto& view = (*parts)[it->part].view;
    if (!view_passes(selection.view, view)) {
      return unsupported("the group " + wanted + " is of the " + *view + " view, the filter is " + selection.view);
    }
    if (std::find_if(chosen_groups.begin(), chosen_groups.end(), [&](const Group* g) { return g->name == wanted; }) ==
        chosen_groups.end()) {
      chosen_groups.push_back(&*it);
    }
  }
  if (chosen_parts.empty() && chosen_groups.empty() && !selection.precomp) {
    return unsupported("no parts or groups selected");
  }

  Canvas canvas;
  std::vector<doc::Layer> layers;
  // Both are gathered by `add` over the chosen parts and groups: `half` is set by one 16-bit float
  // image, while `all_grey` is cleared by one image with colour.
  bool half = false, all_grey = true;
  // Counted over every layer: a sample read into two layers is held twice.
  Replaced replaced;
  // Shared by parts and groups, so each decoded image updates the flags, the replaced-sample count
  // and the canvas before it becomes a layer.
  auto add = [&](const codecs::Image& img, std::string layer_name) -> std::expected<void, IoError> {
    half = half || img.sample == SampleType::F16;
    replaced.add(img);
    auto surface = layer_surface(img, canvas);
    if (!surface) return std::unexpected(surface.error());
    all_grey = all_grey && surface->second == ChannelLayout::GrayA;
    layers.emplace_back(std::move(layer_name), doc::LayerContent(std::move(surface->first)));
    return {};
  };
  for (const std::size_t index : chosen_parts) {
    auto img = codecs::exr::decode_exr_part(bytes, index, limits);
    if (!img) return std::unexpected(IoError::codec(img.error()));
    if (auto ok = add(*img, part_name((*parts)[index])); !ok) return std::unexpected(ok.error());
  }
  for (const Group* g : chosen_groups) {
    auto img = codecs::exr::decode_exr_channels(bytes, g->part, names_of(*g), limits);
    if (!img) return std::unexpected(IoError::codec(img.error()));
    if (auto ok = add(*img, g->name); !ok) return std::unexpected(ok.error());
  }
  std::vector<std::string> warnings;
  // The precomp draws on all groups of the file, not only the chosen ones, so it also works with
  // nothing else selected.
  if (selection.precomp) {
    auto layer = precomp_layer(bytes, all_groups, limits, canvas, warnings, replaced);
    if (!layer) return std::unexpected(layer.error());
    layers.push_back(std::move(*layer));
    // The precomp surface is Rgba, so the document has to be RGB even when the other layers are
    // grey.
    all_grey = false;
  }
  if (layers.empty()) return unsupported("nothing imported");
  if (half) warnings.emplace_back("16-bit float samples are stored as 32-bit float");
  if (replaced.seen.any()) warnings.push_back(codecs::non_finite_message(replaced.seen, replaced.bound));
  const bool grey = all_grey;
  // Built only now, because the canvas size and the mode are not known until the last layer has
  // been read.
  doc::Document document(name, canvas.width, canvas.height, grey ? color::ColorMode::Grayscale : color::ColorMode::Rgb,
                         color::SampleType::F32);
  document.layers = std::move(layers);
  // Takes the same flag as the mode above, so a grey document gets the linear grey profile and an
  // RGB one the linear sRGB profile.
  document.icc_profile = linear_profile_bytes(grey);
  return ImportResult{std::move(document), std::move(warnings)};
}

}  // namespace ostrel::io::exr_parts

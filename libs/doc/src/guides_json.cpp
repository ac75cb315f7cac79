#include "ostrel/doc/guides_json.hpp"

namespace ostrel::base::json {

Ordered Codec<doc::Guides>::write(const doc::Guides& g, FloatStyle s) {
  Ordered o = Ordered::object();
  o["horizontal"] = Codec<std::vector<double>>::write(g.horizontal, s);
  o["vertical"] = Codec<std::vector<double>>::write(g.vertical, s);
  if (!g.colors.empty()) o["colors"] = Codec<std::vector<doc::GuideColor>>::write(g.colors, s);
  return o;
}

void Codec<doc::Guides>::walk(FloatWalk& w, const doc::Guides& g) {
  auto list = [&](std::string_view key, const auto& xs) {
    if (w.failed()) return;
    w.push_key(key);
    Codec<std::remove_cvref_t<decltype(xs)>>::walk(w, xs);
    w.pop();
  };
  list("horizontal", g.horizontal);
  list("vertical", g.vertical);
  if (!g.colors.empty()) list("colors", g.colors);
}

}  // namespace ostrel::base::json

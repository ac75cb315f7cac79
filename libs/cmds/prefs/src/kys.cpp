// Photoshop keyboard-shortcut files (.kys): XML with one element per menu command and per tool.
// Files written here carry each item's engine id in "qv-id", so that they import back exactly.
#include <fmt/format.h>

#include <algorithm>

#include "ostrel/engine/white_space.hpp"
#include "ostrel/io/xml.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs_cmds::kys {
namespace {

// Counted in bytes, as 4 * 1024 * 1024. The test in parse is "larger than", so a text of exactly
// this size is still read.
constexpr std::size_t MAX_TEXT = 4194304;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The modifier part and the key of a shortcut text: "Cmd++" has the key "+".
std::pair<std::string_view, std::string_view> split_key(std::string_view text) {
  // The plus key is written "+" alone or after the last joining "+".
  if (text == "+") return {std::string_view(), text};
  // Has to come before the search for the last "+". For "Cmd++" that search would give the
  // modifiers "Cmd+" and an empty key, where this gives "Cmd" and "+". The views point into the
  // caller's text, which must outlive them.
  if (text.size() > 1 && text.ends_with("++")) return {text.substr(0, text.size() - 2), "+"};
  const std::size_t plus = text.rfind('+');
  if (plus == std::string_view::npos) return {std::string_view(), text};
  return {text.substr(0, plus), text.substr(plus + 1)};
}

// Splits "Ctrl+Shift" into "Ctrl" and "Shift". An empty piece from a leading or doubled "+" is
// skipped, and no modifiers give an empty list. The pieces are neither trimmed nor lowercased
// here, and they are views into the argument.
std::vector<std::string_view> pieces(std::string_view mods) {
  std::vector<std::string_view> out;
  while (!mods.empty()) {
    const std::size_t plus = mods.find('+');
    if (plus != 0) out.push_back(mods.substr(0, plus));
    if (plus == std::string_view::npos) break;
    mods.remove_prefix(plus + 1);
  }
  return out;
}

std::optional<std::string> attribute_of(const pugi::xml_node& node, std::string_view name) {
  // A null pointer marks a missing attribute and must not reach the std::string constructor. An
  // attribute that is present but empty gives an empty string instead, so callers test for both.
  const char* v = io::xml::attribute(node, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The text of an element's first child when that child is text.
std::optional<std::string> first_text(const pugi::xml_node& node) {
  // An element without children yields a null node, whose type is neither of the two accepted
  // ones, so it ends as nullopt as well.
  const pugi::xml_node first = node.first_child();
  if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return std::nullopt;
  return std::string(first.value());
}

}  // namespace

// The key is left out and the words are trimmed and lowercased: "Cmd+Shift+K" gives "cmd" and
// "shift", and "K" gives an empty list.
std::vector<std::string> modifiers(std::string_view shortcut) {
  std::vector<std::string> out;
  for (std::string_view p : pieces(split_key(shortcut).first))
    out.push_back(lower_ascii(engine::white_space::trim(p)));
  return out;
}

// Entries that can't be used are skipped, while a text that is too large, isn't well-formed or has
// another root fails as a whole. In the result, a command has at least one shortcut and a tool
// exactly one, which import relies on.
std::expected<KysSet, std::string> parse(std::string_view text) {
  constexpr std::string_view NOT = "not a keyboard shortcut set (.kys): ";
  if (text.size() > MAX_TEXT) return std::unexpected(fmt::format("{}larger than 4 MiB", NOT));
  while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  pugi::xml_document doc;
  if (auto parsed = io::xml::parse(doc, text, io::xml::Doctype::Refused); !parsed)
    return std::unexpected(fmt::format("{}{}", NOT, parsed.error()));
  const pugi::xml_node root = doc.document_element();
  if (!root || io::xml::local_name(root) != "photoshop-keyboard-shortcuts")
    return std::unexpected(fmt::format("{}no <photoshop-keyboard-shortcuts> root", NOT));
  KysSet set;
  if (const auto file = attribute_of(root, "filename")) {
    // Takes what follows the last "=" or "/". The filename that write makes for a set called
    // "Mine" ends in "/Mine=Mine", which gives "Mine" back. A blank rest leaves the name unset.
    const std::size_t cut = file->find_last_of("=/");
    const std::string_view tail =
        cut == std::string::npos ? std::string_view(*file) : std::string_view(*file).substr(cut + 1);
    const std::string_view name = engine::white_space::trim(tail);
    if (!name.empty()) set.name = std::string(name);
  }
  // A blank id counts as none, so that the import goes straight to matching by label.
  const auto qv_id = [](const pugi::xml_node& node) -> std::optional<std::string> {
    const auto v = attribute_of(node, "qv-id");
    if (!v) return std::nullopt;
    const std::string_view t = engine::white_space::trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  // Document order, at any depth below the root.
  std::vector<pugi::xml_node> stack;
  // Siblings are pushed from last to first, so the first one is popped first and the walk keeps
  // document order. The explicit stack also keeps deep nesting off the call stack.
  for (pugi::xml_node c = root.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    // Children are pushed before the node itself is judged, so a "continue" further down skips
    // this node but not the elements inside it.
    for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
    if (node.type() != pugi::node_element) continue;
    const std::string_view local = io::xml::local_name(node);
    if (local == "command") {
      const auto name = attribute_of(node, "name");
      const std::string_view n = name ? engine::white_space::trim(*name) : std::string_view();
      if (n.empty()) continue;
      KysCommand cmd{std::string(n), {}, qv_id(node)};
      for (const pugi::xml_node s : node.children()) {
        if (s.type() != pugi::node_element || io::xml::local_name(s) != "shortcut") continue;
        const auto t = first_text(s);
        if (!t) continue;
        const std::string_view k = engine::white_space::trim(*t);
        if (!k.empty()) cmd.shortcuts.emplace_back(k);
      }
      // A command whose shortcuts are all blank or not text is dropped here, so the import reports
      // it neither as unknown nor as unreadable.
      if (!cmd.shortcuts.empty()) set.commands.push_back(std::move(cmd));
    } else if (local == "tool") {
      const auto t = first_text(node);
      const std::string_view k = t ? engine::white_space::trim(*t) : std::string_view();
      if (k.empty()) continue;
      // Counted before the name is looked at, so the count can be larger than the list of tools.
      ++set.tool_count;
      const auto name = attribute_of(node, "name");
      const std::string_view n = name ? engine::white_space::trim(*name) : std::string_view();
      if (n.empty()) continue;
      set.tools.push_back(KysCommand{std::string(n), {std::string(k)}, qv_id(node)});
    }
  }
  // A control word alone doesn't settle the platform, since Mac shortcuts can use the Control key
  // too. The whole set is therefore searched: "Ctrl+K" with no Mac word anywhere means Windows,
  // but one "Cmd+J" beside it means Mac. Tool keys have no say, and a set without modifiers isn't
  // Windows.
  bool mac_words = false;
  bool ctrl_words = false;
  for (const KysCommand& c : set.commands)
    for (const std::string& s : c.shortcuts)
      for (const std::string& m : modifiers(s)) {
        if (m == "command" || m == "option" || m == "cmd" || m == "opt") mac_words = true;
        if (m == "control" || m == "ctrl") ctrl_words = true;
      }
  set.windows = !mac_words && ctrl_words;
  return set;
}

// In a Windows set Control plays the part of Cmd, so "Ctrl+Shift+K" is handed on as "Cmd+Shift+K".
// Other sets pass their text on unchanged. The result is nullopt where normalize_shortcut gives
// none.
std::optional<std::string> to_ours(const KysSet& set, std::string_view shortcut) {
  if (!set.windows) return engine::prefs::normalize_shortcut(shortcut);
  const auto [mods, key] = split_key(shortcut);
  std::vector<std::string> parts;
  for (std::string_view p : pieces(mods)) {
    const std::string word = lower_ascii(engine::white_space::trim(p));
    parts.emplace_back(word == "control" || word == "ctrl" ? std::string_view("Cmd") : p);
  }
  // The key goes back unchanged, even when it is "+": "Cmd" and "+" joined by "+" make "Cmd++"
  // again.
  parts.emplace_back(key);
  return engine::prefs::normalize_shortcut(fmt::format("{}", fmt::join(parts, "+")));
}

// Normalizing first means that only the canonical modifier names have to be looked up. The views
// below point into that canonical string, which lives until the result has been formatted.
std::optional<std::string> photoshop_key(std::string_view shortcut) {
  const auto canonical = engine::prefs::normalize_shortcut(shortcut);
  if (!canonical) return std::nullopt;
  const auto [mods, key] = split_key(*canonical);
  const std::vector<std::string_view> present = pieces(mods);
  // The order of the rows is the order of the modifiers in the output. Alt and Cmd with the key K
  // become "Opt+Cmd+K", however they were ordered before.
  static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
      {"Ctrl", "Control"}, {"Alt", "Opt"}, {"Shift", "Shift"}, {"Cmd", "Cmd"}};
  std::vector<std::string_view> out;
  for (const auto& [ours, theirs] : NAMES)
    if (std::ranges::find(present, ours) != present.end()) out.push_back(theirs);
  out.push_back(key);
  return fmt::format("{}", fmt::join(out, "+"));
}

// The HTML escaping, and the apostrophe too, which attribute values may be quoted with.
std::string xml_escape(std::string_view text) {
  std::string out;
  // The apostrophe is replaced after the HTML escaping. Done before, the "&" of "&apos;" would
  // itself be escaped.
  for (char c : engine::prefs::html_escape(text)) {
    if (c == '\'')
      out += "&apos;";
    else
      out += c;
  }
  return out;
}

std::string write(std::string_view set_name, std::span<const Entry> entries) {
  const std::string name = xml_escape(engine::white_space::trim(set_name));
  std::string out(BOM);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format(
      "<photoshop-keyboard-shortcuts version=\"4\" "
      "filename=\"$$$/FileName/Presets/KeyboardCustomization/{}={}\">\n",
      name, name);
  // Two passes over the same entries put the commands ahead of the tools, with the given order
  // kept within each group.
  for (const bool tools : {false, true}) {
    for (const Entry& e : entries) {
      if (e.tool != tools) continue;
      std::vector<std::string> keys;
      for (const std::string& k : e.keys)
        if (auto written = photoshop_key(k)) keys.push_back(xml_escape(*written));
      // An item left without a writable key gets no element at all.
      if (keys.empty()) continue;
      std::string label = e.label;
      // The ellipsis is three bytes in UTF-8, hence the 3. "Save As…" is written as "Save As...",
      // and the import's label key treats both spellings alike. The loop ends because the
      // replacement holds no ellipsis.
      for (std::size_t at; (at = label.find("\u2026")) != std::string::npos;) label.replace(at, 3, "...");
      if (!tools) {
        out += fmt::format("\t<command kind=\"static\" name=\"{}\" qv-id=\"{}\">", xml_escape(label),
                           xml_escape(e.id));
        for (const std::string& k : keys) out += "<shortcut>" + k + "</shortcut>";
        out += "</command>\n";
      } else {
        // A tool element carries its key as its own text, so there is room for the first key only.
        out += fmt::format("\t<tool name=\"{}\" qv-id=\"{}\">{}</tool>\n", xml_escape(label),
                           xml_escape(e.id), keys.front());
      }
    }
  }
  out += "</photoshop-keyboard-shortcuts>\n";
  return out;
}

}  // namespace ostrel::cmds::prefs_cmds::kys

// Everything a keyboard shortcut can be given to: the engine's commands, the editor's own commands,
// the tool keys and the hold-to-use tools, each with its built-in shortcut.
#include <map>

#include "ostrel/engine/commands.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs_cmds {
namespace {

// The columns are the id, the label, the menu path with its levels joined by ">", and the built-in
// shortcut. An empty menu means the item sits in no menu, and an empty shortcut means it has none;
// item_of() turns the latter into an absent value. Row order matters to readers of the list,
// because bindable_items() keeps it.
constexpr TableItem EDITOR_ITEMS[] = {
    {"ui.symmetryTransform", "Transform Symmetry", "", ""},
    {"tool.reset", "Reset Tool", "", ""},
    {"tool.resetAll", "Reset All Tools", "", ""},
    {"window.panel.group", "Change Panel Group", "", ""},
    {"window.panel.layout", "Change Panel Layout", "", ""},
    {"window.panel.move", "Move Panel", "", ""},
    {"window.panel.float", "Float Panel", "", ""},
    {"window.panel.dock", "Dock Panel", "", ""},
    {"window.panel.activate", "Activate Panel", "", ""},
    {"window.panel.close", "Close Panel", "", ""},
    {"file.open", "Open\u2026", "File", "Cmd+O"},
    {"file.save", "Save", "File", "Cmd+S"},
    {"file.saveAs", "Save As\u2026", "File", "Cmd+Shift+S"},
    {"file.exit", "Exit", "File", "Cmd+Q"},
    {"edit.freeTransform", "Free Transform", "Edit", "Cmd+T"},
    {"file.export.exportAs", "Export As\u2026", "File>Export", "Cmd+Alt+Shift+W"},
    {"file.export.quickExportAsPng", "Quick Export as PNG", "File>Export", ""},
    {"edit.transform.scale", "Scale", "Edit>Transform", ""},
    {"edit.transform.rotate", "Rotate", "Edit>Transform", ""},
    {"edit.transform.skew", "Skew", "Edit>Transform", ""},
    {"edit.transform.distort", "Distort", "Edit>Transform", ""},
    {"edit.transform.perspective", "Perspective", "Edit>Transform", ""},
    {"select.selectAndMask", "Select and Mask\u2026", "Select", "Cmd+Alt+R"},
    {"view.rulers", "Rulers", "View", "Cmd+R"},
    {"view.show.grid", "Grid", "View>Show", "Cmd+'"},
    {"view.show.guides", "Guides", "View>Show", "Cmd+;"},
    {"view.snap", "Snap", "View", "Cmd+Shift+;"},
    {"view.lockGuides", "Lock Guides", "View", "Cmd+Alt+;"},
    {"view.extras", "Extras", "View", "Cmd+H"},
    {"view.show.targetPath", "Target Path", "View>Show", "Cmd+Shift+H"},
    {"view.screenMode.cycle", "Cycle Screen Mode", "", "F"},
    {"view.darkenInterface", "Darken Interface", "", "Cmd+Shift+F1"},
    {"view.lightenInterface", "Lighten Interface", "", "Cmd+Shift+F2"},
    {"edit.freeTransformCopy", "Free Transform a Copy", "", "Cmd+Alt+T"},
    {"type.editText", "Edit Type", "", ""},
    {"view.zoomIn", "Zoom In", "View", "Cmd+="},
    {"view.zoomOut", "Zoom Out", "View", "Cmd+-"},
    {"view.fitOnScreen", "Fit on Screen", "View", "Cmd+0"},
    {"view.actualPixels", "100%", "View", "Cmd+1"},
    {"view.rotateView", "Rotate View", "", ""},
    {"view.resetView", "Reset View", "View", ""},
    {"window.newWindowForDocument", "New Window for Document", "Window>Arrange", ""},
    {"window.toggle.layers", "Layers", "Window", "F7"},
    {"window.toggle.history", "History", "Window", ""},
    {"window.toggle.properties", "Properties", "Window", ""},
    {"window.toggle.color", "Color", "Window", "F6"},
    {"window.toggle.brushSettings", "Brush Settings", "Window", "F5"},
    {"window.toggle.brushes", "Brushes", "Window", ""},
    {"window.toggle.navigator", "Navigator", "Window", ""},
    {"window.toggle.toolbar", "Tools", "Window", ""},
    {"window.togglePanels", "Show/Hide All Panels", "", "Tab"},
    {"window.toggle.dock", "Show/Hide Panels", "", "Shift+Tab"},
    {"window.toggle.options", "Options", "Window", ""},
    {"window.nextDocument", "Next Document", "", "Ctrl+Tab"},
    {"window.previousDocument", "Previous Document", "", "Ctrl+Shift+Tab"},
    {"window.theme.toggle", "Next Appearance Mode", "Window", ""},
    {"window.theme.pro", "Pro Theme", "Window>Theme", ""},
    {"window.theme.proMedium", "Pro Medium Gray Theme", "Window>Theme", ""},
    {"window.theme.proLightGray", "Pro Light Gray Theme", "Window>Theme", ""},
    {"window.theme.proLight", "Pro Light Theme", "Window>Theme", ""},
    {"window.theme.studio", "Studio Theme", "Window>Theme", ""},
    {"window.theme.studioLight", "Studio Light Theme", "Window>Theme", ""},
    {"window.theme.classic", "Classic Theme", "Window>Theme", ""},
    {"window.theme.solarizedDark", "Solarized Dark Theme", "Window>Theme", ""},
    {"window.theme.adwaita", "Adwaita Light Theme", "Window>Theme", ""},
    {"window.theme.adwaitaDark", "Adwaita Dark Theme", "Window>Theme", ""},
    {"window.theme.breezeLight", "Breeze Light Theme", "Window>Theme", ""},
    {"window.theme.breezeDark", "Breeze Dark Theme", "Window>Theme", ""},
    {"window.theme.softLight", "Soft Light Theme", "Window>Theme", ""},
    {"window.theme.softDark", "Soft Dark Theme", "Window>Theme", ""},
    {"window.theme.system", "Sync with system", "Window>Theme", ""},
    {"edit.search", "Search\u2026", "Edit", "Cmd+F"},
    {"help.website", "Zelvora Ostrel Website", "Help", ""},
    {"help.reportIssue", "Send Feedback\u2026", "Help", ""},
    {"help.systemInfo", "System Info\u2026", "Help", ""},
    {"help.about", "About Zelvora Ostrel", "Help", ""},
};

// The menu column is left empty because bindable_items() gives each of these rows the path
// "Tools". Several tools may share a key on purpose, as Move and Artboard share "V". The shortcuts
// command relies on this table to tell such sharing from a real clash: a group made up of these
// ids alone is not reported as a conflict, and assigning a key to one tool does not take it from
// another.
constexpr TableItem TOOL_ITEMS[] = {
    {"tools.select.move", "Move Tool", "", "V"},
    {"tools.select.artboard", "Artboard Tool", "", "V"},
    {"tools.select.rectMarquee", "Rectangular Marquee Tool", "", "M"},
    {"tools.select.ellipseMarquee", "Elliptical Marquee Tool", "", "M"},
    {"tools.select.singleRowMarquee", "Single Row Marquee Tool", "", ""},
    {"tools.select.singleColumnMarquee", "Single Column Marquee Tool", "", ""},
    {"tools.select.lasso", "Lasso Tool", "", "L"},
    {"tools.select.polygonLasso", "Polygonal Lasso Tool", "", "L"},
    {"tools.select.magneticLasso", "Magnetic Lasso Tool", "", "L"},
    {"tools.select.magicWand", "Magic Wand Tool", "", "W"},
    {"tools.select.crop", "Crop Tool", "", "C"},
    {"tools.select.perspectiveCrop", "Perspective Crop Tool", "", "C"},
    {"tools.select.eyedropper", "Eyedropper Tool", "", "I"},
    {"tools.select.colorSampler", "Color Sampler Tool", "", "I"},
    {"tools.select.ruler", "Ruler Tool", "", "I"},
    {"tools.select.note", "Note Tool", "", "I"},
    {"tools.select.count", "Count Tool", "", "I"},
    {"tools.select.brush", "Brush Tool", "", "B"},
    {"tools.select.pencil", "Pencil Tool", "", "B"},
    {"tools.select.mixerBrush", "Mixer Brush Tool", "", "B"},
    {"tools.select.colorReplacement", "Color Replacement Tool", "", "B"},
    {"tools.select.eraser", "Eraser Tool", "", "E"},
    {"tools.select.backgroundEraser", "Background Eraser Tool", "", "E"},
    {"tools.select.magicEraser", "Magic Eraser Tool", "", "E"},
    {"tools.select.gradient", "Gradient Tool", "", "G"},
    {"tools.select.paintBucket", "Paint Bucket Tool", "", "G"},
    {"tools.select.type", "Horizontal Type Tool", "", "T"},
    {"tools.select.verticalType", "Vertical Type Tool", "", "T"},
    {"tools.select.horizontalTypeMask", "Horizontal Type Mask Tool", "", "T"},
    {"tools.select.verticalTypeMask", "Vertical Type Mask Tool", "", "T"},
    {"tools.select.hand", "Hand Tool", "", "H"},
    {"tools.select.rotateView", "Rotate View Tool", "", "R"},
    {"tools.select.zoom", "Zoom Tool", "", "Z"},
    {"tools.select.remove", "Remove Tool", "", "J"},
    {"tools.select.spotHealing", "Spot Healing Brush Tool", "", "J"},
    {"tools.select.healing", "Healing Brush Tool", "", "J"},
    {"tools.select.patch", "Patch Tool", "", "J"},
    {"tools.select.contentAwareMove", "Content-Aware Move Tool", "", "J"},
    {"tools.select.redEye", "Red Eye Tool", "", "J"},
    {"tools.select.cloneStamp", "Clone Stamp Tool", "", "S"},
    {"tools.select.patternStamp", "Pattern Stamp Tool", "", "S"},
    {"tools.select.historyBrush", "History Brush Tool", "", "Y"},
    {"tools.select.blur", "Blur Tool", "", ""},
    {"tools.select.sharpen", "Sharpen Tool", "", ""},
    {"tools.select.smudge", "Smudge Tool", "", ""},
    {"tools.select.dodge", "Dodge Tool", "", "O"},
    {"tools.select.burn", "Burn Tool", "", "O"},
    {"tools.select.sponge", "Sponge Tool", "", "O"},
    {"tools.select.quickSelection", "Quick Selection Tool", "", "W"},
    {"tools.select.objectSelection", "Object Selection Tool", "", "W"},
    {"tools.select.pen", "Pen Tool", "", "P"},
    {"tools.select.freeformPen", "Freeform Pen Tool", "", "P"},
    {"tools.select.curvaturePen", "Curvature Pen Tool", "", "P"},
    {"tools.select.addAnchorPoint", "Add Anchor Point Tool", "", "P"},
    {"tools.select.deleteAnchorPoint", "Delete Anchor Point Tool", "", "P"},
    {"tools.select.convertPoint", "Convert Point Tool", "", "P"},
    {"tools.select.pathSelection", "Path Selection Tool", "", "A"},
    {"tools.select.directSelection", "Direct Selection Tool", "", "A"},
    {"tools.select.rectangle", "Rectangle Tool", "", "U"},
    {"tools.select.ellipseShape", "Ellipse Tool", "", "U"},
    {"tools.select.triangle", "Triangle Tool", "", "U"},
    {"tools.select.polygon", "Polygon Tool", "", "U"},
    {"tools.select.line", "Line Tool", "", "U"},
    {"tools.select.customShape", "Custom Shape Tool", "", "U"},
    {"tools.select.slice", "Slice Tool", "", "C"},
    {"tools.select.sliceSelect", "Slice Select Tool", "", "C"},
    {"tools.select.frame", "Frame Tool", "", "K"},
};

// These rows become BindKind::Hold items under Tools > Temporary. They are not part of TOOL_ITEMS,
// so the sharing allowed between tool keys does not extend to them: a tool given "Space" is
// reported as clashing with the hold-to-use Hand.
constexpr TableItem HOLD_TOOLS[] = {
    {"tools.temporary.hand", "Hand Tool (hold)", "", "Space"},
    {"tools.temporary.zoomIn", "Zoom In (hold, drag to scrub)", "", "Cmd+Space"},
    {"tools.temporary.zoomOut", "Zoom Out (hold)", "", "Alt+Space"},
    {"tools.temporary.erase", "Erase with Brush or Pencil (hold)", "", "`"},
};

// Splits a joined menu path into its levels, so "File>Export" gives "File" and "Export", and an
// empty text gives an empty list. The results are views into the given text, not copies, so that
// text must outlive them; the table rows satisfy this because they are string literals.
std::vector<std::string_view> menu_of(std::string_view joined) {
  std::vector<std::string_view> out;
  while (!joined.empty()) {
    const std::size_t gt = joined.find('>');
    // Without a ">" left, the position is npos and substr takes the whole rest, which is the last
    // level.
    out.push_back(joined.substr(0, gt));
    // This has to leave the loop before the prefix is removed: npos + 1 wraps round to 0, so
    // nothing would be removed and the loop would never end.
    if (gt == std::string_view::npos) break;
    joined.remove_prefix(gt + 1);
  }
  return out;
}

// Turns a table row into a list item. The table marks a missing shortcut with an empty text, while
// the list uses an absent optional, so later code can ask whether a shortcut exists without also
// testing for an empty one. The shortcut stays a view of the row's text.
BindableItem item_of(const TableItem& row, std::vector<std::string_view> menu, BindKind kind) {
  return BindableItem{row.id, row.label, std::move(menu),
                      row.shortcut.empty() ? std::nullopt : std::optional<std::string_view>(row.shortcut),
                      kind};
}

}  // namespace

// The span covers a constant table with static storage, so a caller may keep it for as long as the
// program runs.
std::span<const TableItem> editor_items() {
  return EDITOR_ITEMS;
}
// The shortcuts command decides whether an id is a tool by looking for it here, not by asking for
// the item's kind, so a new tool has to be added to this table to count as one.
std::span<const TableItem> tool_items() {
  return TOOL_ITEMS;
}
// The rows carry no menu path of their own; "Tools" and "Temporary" are added only in
// bindable_items().
std::span<const TableItem> hold_tools() {
  return HOLD_TOOLS;
}

// The list holds the engine's commands first, then the editor's, the tools and the hold-to-use
// tools. A search that stops at the first match therefore prefers an engine command if a table row
// has the same id. The list is built on the first call and shared afterwards, so references and
// pointers to its items stay valid.
const std::vector<BindableItem>& bindable_items() {
  // The registry is built once and never changes, so neither does this list.
  static const std::vector<BindableItem> items = [] {
    std::vector<BindableItem> out;
    // The spec is taken by reference because the items keep views of its texts. Looping over
    // copies would leave the menu views pointing at strings destroyed at the end of each pass.
    for (const engine::CommandSpec& spec : engine::commands::registry().specs) {
      BindableItem item{spec.id, spec.label, {}, std::nullopt, BindKind::Command};
      for (const std::string& m : spec.menu) item.menu.emplace_back(m);
      // A command without a built-in shortcut keeps the nullopt set above, the same form that
      // item_of() gives to table rows.
      if (spec.shortcut) item.shortcut = *spec.shortcut;
      out.push_back(std::move(item));
    }
    for (const TableItem& row : EDITOR_ITEMS)
      out.push_back(item_of(row, menu_of(row.menu), BindKind::Command));
    for (const TableItem& row : TOOL_ITEMS) out.push_back(item_of(row, {"Tools"}, BindKind::Tool));
    for (const TableItem& row : HOLD_TOOLS)
      out.push_back(item_of(row, {"Tools", "Temporary"}, BindKind::Hold));
    return out;
  }();
  return items;
}

// Groups ids by shortcut and returns the groups with two or more entries. With "Cmd+S" given to
// two ids and "F5" to a third, the result is one group holding the first two. A text that is not a
// valid shortcut is ignored. The groups come out sorted by shortcut, since the map is ordered, and
// the ids inside a group keep the order of the input.
std::vector<ConflictGroup> conflicts(std::span<const std::pair<std::string, std::string>> pairs) {
  std::map<std::string, std::vector<std::string>> by_shortcut;
  // Comparing the normalised form lets two spellings of the same shortcut meet under one key.
  for (const auto& [id, text] : pairs)
    if (auto canonical = engine::prefs::normalize_shortcut(text)) by_shortcut[*canonical].push_back(id);
  std::vector<ConflictGroup> out;
  // The ids can be moved out because the map is dropped afterwards, but its keys are constant, so
  // the shortcut is copied.
  for (auto& [shortcut, ids] : by_shortcut)
    if (ids.size() >= 2) out.push_back(ConflictGroup{shortcut, std::move(ids)});
  return out;
}

// Finds the main shortcut in force. A user's entry wins over the built-in one: for "file.save", no
// entry gives "Cmd+S", the entry "F9" gives "F9", and an empty entry gives no shortcut at all.
std::optional<std::string> effective_primary(const Preferences& prefs, const BindableItem& item) {
  if (const auto it = prefs.shortcuts.find(std::string(item.id)); it != prefs.shortcuts.end()) {
    // An empty entry is a decision to have no shortcut and must not fall through to the built-in
    // one. remove_conflicts() depends on this when it takes a shortcut away by storing an empty
    // text.
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  if (item.shortcut) return std::string(*item.shortcut);
  return std::nullopt;
}

}  // namespace ostrel::cmds::prefs_cmds

// The event table (every Photoshop event with an engine counterpart, in the order that decides
// which row a step finds) and the adjustment table, with the field tables of the simple events.
#include <array>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

using K = FieldKind;

// In each of these EnumPair tables the descriptor's enum value comes first and the engine's word
// for it second, so one table serves both directions. Four-character codes keep their padding
// blanks, as in "Gsn ", and the second word is what ends up in the step's parameters, so renaming
// it changes what the command receives.
constexpr std::array<EnumPair, 2> DISTRIBUTIONS = {{{"Unfr", "uniform"}, {"Gsn ", "gaussian"}}};
constexpr std::array<EnumPair, 3> SMART_QUALITIES = {{{"Hgh ", "high"}, {"Mdm ", "medium"}, {"Low ", "low"}}};
constexpr std::array<EnumPair, 3> SMART_MODES = {{{"SBMN", "normal"}, {"SBME", "edgeOnly"}, {"SBMO", "overlayEdge"}}};
constexpr std::array<EnumPair, 2> RADIAL_METHODS = {{{"Spn ", "spin"}, {"Zm  ", "zoom"}}};
constexpr std::array<EnumPair, 3> RADIAL_QUALITIES = {{{"Drft", "draft"}, {"Gd  ", "good"}, {"Bst ", "best"}}};
// These pairs are the values of the "undefinedAreas" parameter of the offset filter, whose field
// key and enum type differ; see OFFSET.
constexpr std::array<EnumPair, 3> OFFSET_AREAS = {{{"Wrp ", "wrap"}, {"Rpt ", "repeat"}, {"Bckg", "transparent"}}};
// Stored without their trailing blank: read trimmed, written padded.
constexpr std::array<EnumPair, 3> RIPPLE_SIZES = {{{"Sml", "small"}, {"Mdm", "medium"}, {"Lrg", "large"}}};
// Four-character codes and long string ids can share one table: "Trns" sits beside
// "topLeftPixelColor". The engine words drop the "PixelColor" part, so "topLeft" stands for the
// second entry.
constexpr std::array<EnumPair, 3> TRIM_BASES = {
    {{"Trns", "transparent"}, {"topLeftPixelColor", "topLeft"}, {"bottomRightPixelColor", "bottomRight"}}};
constexpr std::array<EnumPair, 6> REFINE_OUTPUTS = {{
    {"refineEdgeOutputSelection", "selection"},
    {"refineEdgeOutputUserMask", "layerMask"},
    {"refineEdgeOutputNewLayer", "newLayer"},
    {"refineEdgeOutputNewLayerWithMask", "newLayerWithMask"},
    {"refineEdgeOutputNewDocument", "newDocument"},
    {"refineEdgeOutputNewDocumentWithMask", "newDocumentWithMask"},
}};
// These values belong to the enum type "StrL", which is not the same text as the field key "Lctn"
// that carries them.
constexpr std::array<EnumPair, 3> STROKE_LOCATIONS = {{{"Insd", "inside"}, {"Cntr", "center"}, {"OtsF", "outside"}}};

// A FieldSpec row gives the value kind, the descriptor key and the engine parameter name. This
// single-row table is shared by several filter rows and also by the feather and smooth selection
// events, so a change made for one of them reaches all of them. An event whose radius has another
// key or kind needs a table of its own, as BY and SMART_BLUR show.
constexpr std::array<FieldSpec, 1> RADIUS = {{{K::Pixels, "Rds ", "radius"}}};
constexpr std::array<FieldSpec, 3> UNSHARP = {
    {{K::Percent, "Amnt", "amount"}, {K::Pixels, "Rds ", "radius"}, {K::Integer, "Thsh", "threshold"}}};
// An Enum field takes two more entries than the other kinds: the enum type, here "Dstr", and the
// table of value pairs. The type happens to equal the key in this row, but the two are separate
// entries and differ in OFFSET and STROKE.
constexpr std::array<FieldSpec, 4> NOISE = {{{K::Enum, "Dstr", "distribution", "Dstr", DISTRIBUTIONS},
                                             {K::Percent, "Nose", "amount"},
                                             {K::Bool, "Mnch", "monochromatic"},
                                             {K::Integer, "FlRs", "seed"}}};
// Dust & Scratches and Surface Blur both use this table, so the two commands must go on accepting
// the same "radius" and "threshold" names.
constexpr std::array<FieldSpec, 2> RADIUS_THRESHOLD = {{{K::Pixels, "Rds ", "radius"}, {K::Integer, "Thsh", "threshold"}}};
constexpr std::array<FieldSpec, 2> MOTION = {{{K::Angle, "Angl", "angle"}, {K::Pixels, "Dstn", "distance"}}};
// Radius and threshold are plain Double values here, not Pixels and Integer as in
// RADIUS_THRESHOLD, although the keys are the same. That is why smart blur can't borrow the shared
// table.
constexpr std::array<FieldSpec, 4> SMART_BLUR = {{{K::Double, "Rds ", "radius"},
                                                  {K::Double, "Thsh", "threshold"},
                                                  {K::Enum, "SmBQ", "quality", "SmBQ", SMART_QUALITIES},
                                                  {K::Enum, "SmBM", "mode", "SmBM", SMART_MODES}}};
// "Amnt" is an Integer here but a Percent in UNSHARP: the kind belongs to the field of one event,
// not to the key. The key "BlrM" is also the event code of Blur More, without conflict, because
// field keys and event codes are looked up in different tables.
constexpr std::array<FieldSpec, 3> RADIAL = {{{K::Integer, "Amnt", "amount"},
                                              {K::Enum, "BlrM", "method", "BlrM", RADIAL_METHODS},
                                              {K::Enum, "BlrQ", "quality", "BlrQ", RADIAL_QUALITIES}}};
// The third row shows key and enum type apart: the value is stored under "Fl  " while its type is
// "FlMd". Swapping them would look for the field under the wrong key.
constexpr std::array<FieldSpec, 3> OFFSET = {{{K::Integer, "Hrzn", "horizontal"},
                                              {K::Integer, "Vrtc", "vertical"},
                                              {K::Enum, "Fl  ", "undefinedAreas", "FlMd", OFFSET_AREAS}}};
constexpr std::array<FieldSpec, 2> RIPPLE = {
    {{K::Integer, "Amnt", "amount"}, {K::Enum, "RplS", "size", "RplS", RIPPLE_SIZES}}};
constexpr std::array<FieldSpec, 1> CELL = {{{K::Integer, "ClSz", "cellSize"}}};
constexpr std::array<FieldSpec, 5> TRIM = {{{K::Enum, "trimBasedOn", "basedOn", "trimBasedOn", TRIM_BASES},
                                            {K::Bool, "Top ", "top"},
                                            {K::Bool, "Btom", "bottom"},
                                            {K::Bool, "Left", "left"},
                                            {K::Bool, "Rght", "right"}}};
// The key "Wdth" appears in both this table and BORDER, but defringe calls the parameter "width"
// and border calls it "radius". The tables can't be merged without renaming a command's parameter.
constexpr std::array<FieldSpec, 1> WIDTH = {{{K::Pixels, "Wdth", "width"}}};
// Expand and contract keep their distance under "By  ", yet their commands take it as "radius",
// the same name feather and smooth use with the key "Rds ".
constexpr std::array<FieldSpec, 1> BY = {{{K::Pixels, "By  ", "radius"}}};
constexpr std::array<FieldSpec, 1> BORDER = {{{K::Pixels, "Wdth", "radius"}}};
constexpr std::array<FieldSpec, 1> TOLERANCE = {{{K::Integer, "Tlrn", "tolerance"}}};
// All keys here are long string ids, not four-character codes, so there is no padding to keep. The
// last row's type and key are the same text.
constexpr std::array<FieldSpec, 9> REFINE = {{
    {K::Pixels, "refineEdgeBorderRadius", "radius"},
    {K::Bool, "refineEdgeAutoRadius", "smartRadius"},
    {K::Integer, "refineEdgeSmooth", "smooth"},
    {K::Pixels, "refineEdgeFeatherRadius", "feather"},
    {K::Percent, "refineEdgeBorderContrast", "contrast"},
    {K::Percent, "refineEdgeChoke", "shiftEdge"},
    {K::Bool, "refineEdgeDecontaminate", "decontaminate"},
    {K::Percent, "refineEdgeDeconAmount", "amount"},
    {K::Enum, "refineEdgeOutput", "output", "refineEdgeOutput", REFINE_OUTPUTS},
}};
// This table adds the Blend and Color kinds, which need no pair table in the row, unlike the Enum
// kind used for the location. The key "Lctn" goes with the type "StrL".
constexpr std::array<FieldSpec, 6> STROKE = {{{K::Integer, "Wdth", "width"},
                                              {K::Enum, "Lctn", "location", "StrL", STROKE_LOCATIONS},
                                              {K::Percent, "Opct", "opacity"},
                                              {K::Blend, "Md  ", "mode"},
                                              {K::Color, "Clr ", "color"},
                                              {K::Bool, "PrsT", "preserveTransparency"}}};

using E = EventRow::Kind;

// Builds a row that a field table describes completely. The from and to members aren't set, so
// run_from and run_to must return from their Fields case before they reach the handler calls. The
// command text must be a single id, because run_from turns the event into the first one only.
constexpr EventRow fields(std::string_view code, std::string_view id, std::string_view name, std::string_view command,
                          FieldTable table) {
  return EventRow{code, id, name, command, E::Fields, table};
}
// Builds a row for an event without settings: run_from gives the command an empty object and
// run_to gives back a bare event descriptor. Whatever the incoming descriptor or parameters hold
// is ignored, so an event with a setting that matters needs another kind.
constexpr EventRow constant(std::string_view code, std::string_view id, std::string_view name,
                            std::string_view command) {
  return EventRow{code, id, name, command, E::Constant};
}
// Builds a row whose conversion lives in ADJUSTMENTS and is found there through the code. A code
// with no partner in that table makes run_from report the event as unmapped and run_to return
// nullopt. The step's id is put together from the partner's name, not from the command given here,
// so the two must agree.
constexpr EventRow adjustment(std::string_view code, std::string_view id, std::string_view name,
                              std::string_view command) {
  return EventRow{code, id, name, command, E::Adjustment};
}
// Builds a row with its own pair of handlers, for events that may stand for several commands or
// need more than a field list. The command text holds ids separated by single blanks, which is the
// form EventRow::lists splits. The empty braces fill the field table's place so that the two
// functions land in the right members.
constexpr EventRow custom(std::string_view code, std::string_view id, std::string_view name,
                          std::string_view commands, FromFn from, ToFn to) {
  return EventRow{code, id, name, commands, E::Custom, {}, from, to};
}

// Some commands appear in two rows, so position matters to a front-to-back search by command:
// "layer.duplicate" is in the duplicate row and again in make, and "layer.new.layerViaCopy" is in
// make before copyToLayer. Keep the declared size equal to the number of rows. One row too many
// fails to compile, but one too few compiles and leaves an empty row at the end. Where a command
// list spans several literals, each literal but the last must end in a blank, or two ids fuse into
// one.
const std::array<EventRow, 102> EVENTS = {{
    fields("GsnB", "gaussianBlur", "Gaussian Blur", "filter.blur.gaussianBlur", RADIUS),
    fields("UnsM", "unsharpMask", "Unsharp Mask", "filter.sharpen.unsharpMask", UNSHARP),
    fields("AdNs", "addNoise", "Add Noise", "filter.noise.addNoise", NOISE),
    fields("Mdn ", "median", "Median", "filter.noise.median", RADIUS),
    fields("DstS", "dustAndScratches", "Dust & Scratches", "filter.noise.dustAndScratches", RADIUS_THRESHOLD),
    constant("Dspc", "despeckle", "Despeckle", "filter.noise.despeckle"),
    fields("MtnB", "motionBlur", "Motion Blur", "filter.blur.motionBlur", MOTION),
    fields("BoxB", "boxblur", "Box Blur", "filter.blur.boxBlur", RADIUS),
    fields("SrfB", "surfaceBlur", "Surface Blur", "filter.blur.surfaceBlur", RADIUS_THRESHOLD),
    fields("SmrB", "smartBlur", "Smart Blur", "filter.blur.smartBlur", SMART_BLUR),
    fields("RdlB", "radialBlur", "Radial Blur", "filter.blur.radialBlur", RADIAL),
    constant("Blr ", "blur", "Blur", "filter.blur.blur"),
    constant("BlrM", "blurMore", "Blur More", "filter.blur.blurMore"),
    constant("Shrp", "sharpen", "Sharpen", "filter.sharpen.sharpen"),
    constant("ShrM", "sharpenMore", "Sharpen More", "filter.sharpen.sharpenMore"),
    constant("ShrE", "sharpenEdges", "Sharpen Edges", "filter.sharpen.sharpenEdges"),
    fields("HghP", "highPass", "High Pass", "filter.other.highPass", RADIUS),
    fields("Mnm ", "minimum", "Minimum", "filter.other.minimum", RADIUS),
    fields("Mxm ", "maximum", "Maximum", "filter.other.maximum", RADIUS),
    fields("Ofst", "offset", "Offset", "filter.other.offset", OFFSET),
    fields("Rple", "ripple", "Ripple", "filter.distort.ripple", RIPPLE),
    fields("Crst", "crystallize", "Crystallize", "filter.pixelate.crystallize", CELL),
    custom("GEfc", "filterGallery", "Filter Gallery", "filter.gallery.spatter", gallery_from, gallery_to),
    custom("Lvls", "levels", "Levels", "image.adjustments.levels image.autoTone image.autoContrast",
           levels_event_from, levels_event_to),
    adjustment("Crvs", "curves", "Curves", "image.adjustments.curves"),
    adjustment("HStr", "hueSaturation", "Hue/Saturation", "image.adjustments.hueSaturation"),
    adjustment("BrgC", "brightnessEvent", "Brightness/Contrast", "image.adjustments.brightnessContrast"),
    adjustment("Thrs", "threshold", "Threshold", "image.adjustments.threshold"),
    adjustment("Pstr", "posterize", "Posterize", "image.adjustments.posterize"),
    adjustment("Invr", "invert", "Invert", "image.adjustments.invert"),
    adjustment("ClrB", "colorBalance", "Color Balance", "image.adjustments.colorBalance"),
    adjustment("Vbrn", "vibrance", "Vibrance", "image.adjustments.vibrance"),
    adjustment("Exps", "exposure", "Exposure", "image.adjustments.exposure"),
    adjustment("PhtF", "photoFilter", "Photo Filter", "image.adjustments.photoFilter"),
    adjustment("BlnW", "blackAndWhite", "Black & White", "image.adjustments.blackWhite"),
    adjustment("ChnM", "channelMixer", "Channel Mixer", "image.adjustments.channelMixer"),
    adjustment("GdMp", "gradientMapEvent", "Gradient Map", "image.adjustments.gradientMap"),
    adjustment("SlcC", "selectiveColor", "Selective Color", "image.adjustments.selectiveColor"),
    constant("Dstt", "desaturate", "Desaturate", "image.adjustments.desaturate"),
    constant("Eqlz", "equalize", "Equalize", "image.adjustments.equalize"),
    constant("", "autoColor", "Auto Color", "image.autoColor"),
    custom("ImgS", "imageSize", "Image Size", "image.imageSize", image_size_from, image_size_to),
    custom("CnvS", "canvasSize", "Canvas Size", "image.canvasSize", canvas_size_from, canvas_size_to),
    custom("Rtte", "rotateEventEnum", "Rotate",
           "image.imageRotation.90cw image.imageRotation.90ccw image.imageRotation.180 image.rotation.arbitrary "
           "edit.transform.rotate90Cw edit.transform.rotate90Ccw edit.transform.rotate180",
           rotate_from, rotate_to),
    custom("Flip", "flip", "Flip",
           "image.imageRotation.flipCanvasHorizontal image.imageRotation.flipCanvasVertical "
           "edit.transform.flipHorizontal edit.transform.flipVertical",
           flip_from, flip_to),
    custom("Crop", "crop", "Crop", "image.crop", crop_from, crop_to),
    fields("", "trim", "Trim", "image.trim", TRIM),
    constant("RvlA", "revealAll", "Reveal All", "image.revealAll"),
    custom("CnvM", "convertMode", "Convert Mode",
           "image.mode.rgb image.mode.grayscale image.mode.cmyk image.mode.lab image.mode.multichannel "
           "image.mode.bits8 image.mode.bits16 image.mode.bits32 image.mode.bitmap",
           convert_mode_from, convert_mode_to),
    custom("Dplc", "duplicate", "Duplicate", "layer.duplicate image.duplicate", duplicate_from, duplicate_to),
    custom("Mk  ", "make", "Make",
           "layer.new.layer layer.new.group layer.groupLayers layer.duplicate layer.new.layerViaCopy "
           "layer.new.layerViaCut layer.newFillLayer.solidColor layer.newFillLayer.pattern "
           "layer.newAdjustmentLayer.levels layer.newAdjustmentLayer.curves layer.newAdjustmentLayer.hueSaturation "
           "layer.newAdjustmentLayer.brightnessContrast layer.newAdjustmentLayer.threshold "
           "layer.newAdjustmentLayer.posterize layer.newAdjustmentLayer.invert layer.newAdjustmentLayer.colorBalance "
           "layer.newAdjustmentLayer.vibrance layer.newAdjustmentLayer.exposure layer.newAdjustmentLayer.photoFilter "
           "layer.newAdjustmentLayer.blackWhite layer.newAdjustmentLayer.channelMixer "
           "layer.newAdjustmentLayer.selectiveColor layer.newAdjustmentLayer.gradientMap file.new "
           "file.newFromClipboard",
           make_from, make_to),
    custom("setd", "set", "Set",
           "select.all select.deselect select.reselect select.loadSelection select.rect select.lasso "
           "select.editInQuickMaskMode layer.setProps layer.renameLayer layer.setLabelColor layer.setAdjustment "
           "layer.fill.pattern.set layer.new.layerFromBackground",
           set_from, set_to),
    custom("slct", "select", "Select",
           "layer.select layer.selectAbove layer.selectBelow layer.addAboveToSelection layer.addBelowToSelection "
           "layer.selectTop layer.selectBottom channel.target edit.undo edit.redo",
           select_from, select_to),
    custom("Dlt ", "delete", "Delete", "layer.delete edit.clear layer.layerMask.delete", delete_from, delete_to),
    custom("", "clearEvent", "Clear", "select.editInQuickMaskMode", clear_from, clear_to),
    custom("Trnf", "transform", "Transform", "edit.transform select.transformSelection", transform_from,
           transform_to),
    custom("AppI", "applyImageEvent", "Apply Image", "image.applyImage", apply_image_from, apply_image_to),
    constant("", "newPlacedLayer", "Convert to Smart Object", "layer.smartObjects.convertToSmartObject"),
    constant("", "placedLayerEditContents", "Edit Contents", "layer.smartObjects.editContents"),
    constant("", "updatePlacedLayer", "Update Smart Objects", "layer.smartObjects.updateModifiedContent"),
    custom("Hd  ", "hide", "Hide", "layer.hideLayers", hide_from, visibility_to),
    custom("Shw ", "show", "Show", "layer.showLayers", show_from, visibility_to),
    custom("move", "move", "Move",
           "layer.translate layer.arrange.bringToFront layer.arrange.sendToBack layer.arrange.bringForward "
           "layer.arrange.sendBackward",
           move_from, move_to),
    constant("Fltn", "flattenImage", "Flatten Image", "layer.flattenImage"),
    custom("MrgV", "mergeVisible", "Merge Visible", "layer.mergeVisible layer.stampVisible", merge_visible_from,
           merge_visible_to),
    constant("Mrg2", "mergeLayersNew", "Merge Layers", "layer.mergeLayers"),
    constant("CpTL", "copyToLayer", "Layer Via Copy", "layer.new.layerViaCopy"),
    constant("CtTL", "cutToLayer", "Layer Via Cut", "layer.new.layerViaCut"),
    constant("", "rasterizeLayer", "Rasterize", "layer.rasterize.layer"),
    constant("", "selectAllLayers", "Select All Layers", "select.allLayers"),
    constant("", "selectNoLayers", "Deselect Layers", "select.deselectLayers"),
    fields("Dfrg", "defringe", "Defringe", "layer.matting.defringe", WIDTH),
    custom("Algn", "align", "Align",
           "layer.align.leftEdges layer.align.horizontalCenters layer.align.rightEdges layer.align.topEdges "
           "layer.align.verticalCenters layer.align.bottomEdges",
           align_from, align_to),
    constant("Invs", "inverse", "Inverse", "select.inverse"),
    fields("Fthr", "feather", "Feather", "select.modify.feather", RADIUS),
    fields("Expn", "expand", "Expand", "select.modify.expand", BY),
    fields("Cntc", "contract", "Contract", "select.modify.contract", BY),
    fields("Smth", "smoothness", "Smooth", "select.modify.smooth", RADIUS),
    fields("Brdr", "border", "Border", "select.modify.border", BORDER),
    fields("Grow", "grow", "Grow", "select.grow", TOLERANCE),
    fields("Smlr", "similar", "Similar", "select.similar", TOLERANCE),
    fields("", "refineSelectionEdge", "Select and Mask", "select.refineEdge", REFINE),
    custom("Fl  ", "fill", "Fill", "edit.fill paint.bucket", fill_from, fill_to),
    fields("Strk", "stroke", "Stroke", "edit.stroke", STROKE),
    constant("copy", "copyEvent", "Copy", "edit.copy"),
    constant("CpyM", "copyMerged", "Copy Merged", "edit.copyMerged"),
    constant("cut ", "cut", "Cut", "edit.cut"),
    custom("past", "paste", "Paste", "edit.paste edit.pasteSpecial.pasteInPlace", paste_from, paste_to),
    custom("Prge", "purge", "Purge", "edit.purge.all edit.purge.clipboard edit.purge.histories edit.purge.undo",
           purge_from, purge_to),
    custom("Rset", "reset", "Reset", "tools.defaultColors", reset_from, reset_to),
    constant("Exch", "exchange", "Exchange", "tools.swapColors"),
    custom("", "assignProfile", "Assign Profile", "edit.assignProfile", assign_profile_from, profile_to),
    custom("", "convertToProfile", "Convert to Profile", "edit.convertToProfile", convert_profile_from, profile_to),
    custom("Cls ", "close", "Close", "file.close", close_from, close_to),
    custom("Expr", "export", "Export", "file.export.saveForWebLegacy", export_from, export_to),
    custom("Plc ", "placeEvent", "Place", "file.placeEmbedded file.placeLinked", place_from, place_to),
    custom("Opn ", "open", "Open", "file.openAs", open_from, open_to),
    custom("", "conditional", "If", "actions.conditional", conditional_from, conditional_to),
    constant("save", "save", "Save", "file.save"),
    constant("Rvrt", "revert", "Revert", "file.revert"),
    custom("Ply ", "play", "Play", "actions.play", play_from, play_to),
    custom("Stop", "stop", "Stop", "actions.stopMessage", stop_from, stop_to),
}};

// Each row joins a class code, the last part of a command id and two converters. The name is the
// engine's word, not the event's string id: "BrgC" is "brightnessContrast" here while its event is
// "brightnessEvent". Levels has a row although its event is a custom one in EVENTS, so lookups by
// class or by name find it too. As in EVENTS, the size must match the rows.
const std::array<AdjustmentRow, 15> ADJUSTMENTS = {{
    {"Lvls", "levels", levels_from, levels_to},
    {"Crvs", "curves", curves_from, curves_to},
    {"HStr", "hueSaturation", hue_sat_from, hue_sat_to},
    {"BrgC", "brightnessContrast", brightness_contrast_from, brightness_contrast_to},
    {"Thrs", "threshold", threshold_from, threshold_to},
    {"Pstr", "posterize", posterize_from, posterize_to},
    {"Invr", "invert", invert_from, invert_to},
    {"ClrB", "colorBalance", color_balance_from, color_balance_to},
    {"Vbrn", "vibrance", vibrance_from, vibrance_to},
    {"Exps", "exposure", exposure_from, exposure_to},
    {"PhtF", "photoFilter", photo_filter_from, photo_filter_to},
    {"BlnW", "blackWhite", black_white_from, black_white_to},
    {"ChnM", "channelMixer", channel_mixer_from, channel_mixer_to},
    {"SlcC", "selectiveColor", selective_from, selective_to},
    {"GdMp", "gradientMap", gradient_map_from, gradient_map_to},
}};

}  // namespace

bool EventRow::lists(std::string_view id) const {
  // A view of its own is shortened word by word, so the row's command list stays as it was and no
  // text is copied.
  std::string_view rest = commands;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    // On the last word blank is npos, and substr then takes everything that is left, so the last
    // id needs no case of its own.
    if (rest.substr(0, blank) == id) return true;
    // This must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed, and the
    // loop would test the last word forever.
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return false;
}

// With a single id there is no blank, find gives npos and the whole text is returned. The result
// is a view into the row's command text, not a copy.
std::string_view EventRow::first_command() const { return commands.substr(0, commands.find(' ')); }

// The span refers to the static table, so it and pointers to its rows stay valid while the program
// runs. Callers see the rows in table order.
std::span<const EventRow> events() { return EVENTS; }
std::span<const AdjustmentRow> adjustments() { return ADJUSTMENTS; }

// Accepts either form of an event's name, a four-character code or a string id, and returns the
// first row that matches by either, or nullptr. Trailing blanks don't matter for codes, so "Mdn "
// and "Mdn" both find the median row; letter case does matter.
const EventRow* event_row(std::string_view event) {
  const std::string id = rtrim(event);
  for (const EventRow& row : EVENTS) {
    // Rows such as autoColor have no code. Without the empty test, an event name that is empty or
    // only blanks would trim to the same empty text and wrongly find the first of them.
    if (!row.code.empty() && rtrim(row.code) == id) return &row;
    // String ids are compared with the name as it came in, not with the trimmed copy, so a string
    // id with a trailing blank doesn't match here.
    if (row.string_id == event) return &row;
  }
  return nullptr;
}

// Turns one recorded event into engine steps in the way its row's kind asks for. Each kind uses
// different members of the row, so a kind that doesn't fit the filled members would end in an
// empty table or an unset handler.
FromResult run_from(const EventRow& row, const Descriptor& desc) {
  switch (row.kind) {
    case E::Fields: {
      // An empty result means the fields couldn't be converted, and the whole event is then
      // unmapped; no step with partial parameters is produced.
      auto params = fields_from(desc, row.fields);
      if (!params) return unmapped();
      return step(row.first_command(), std::move(*params));
    }
    case E::Constant:
      return step(row.first_command(), Value::object());
    case E::Adjustment: {
      // The class code, not the string id, links the two tables, since the string ids may differ
      // from the adjustment names.
      const AdjustmentRow* adj = adjustment_by_class(row.code);
      if (!adj) return unmapped();
      // The prefix ends in a dot because the name is appended directly: "image.adjustments." and
      // "curves" give "image.adjustments.curves".
      return adjustment_steps(*adj, "image.adjustments.", desc);
    }
    // Custom leaves the switch for the shared return below, the only place where the row's own
    // handler is called. The other kinds must all return above it.
    case E::Custom:
      break;
  }
  return row.from(desc);
}

// The reverse of run_from: builds the event's descriptor from a command id and its parameters,
// with nullopt when that can't be done. Only custom rows are given the id, because one such row
// can list several commands and its handler may have to tell them apart.
std::optional<Descriptor> run_to(const EventRow& row, std::string_view id, const Value& params) {
  switch (row.kind) {
    case E::Fields:
      // The field values are added to a fresh event descriptor, the same starting point that a
      // constant row returns as it is.
      return fields_to(params, row.fields, event_descriptor());
    case E::Constant:
      return event_descriptor();
    case E::Adjustment: {
      const AdjustmentRow* adj = adjustment_by_class(row.code);
      if (!adj) return std::nullopt;
      // The adjustment's converter makes the whole descriptor here; unlike the Fields case, no
      // event descriptor is passed in to be filled.
      return adj->to(params);
    }
    case E::Custom:
      break;
  }
  return row.to(id, params);
}

// Both sides are trimmed, so padded and unpadded class codes find the same row. The result points
// into the static table, or is nullptr for a class that has no adjustment.
const AdjustmentRow* adjustment_by_class(std::string_view cls) {
  const std::string want = rtrim(cls);
  for (const AdjustmentRow& row : ADJUSTMENTS) {
    if (rtrim(row.cls) == want) return &row;
  }
  return nullptr;
}

// Expects just the last part of a command id, such as "curves" from
// "layer.newAdjustmentLayer.curves"; a full id finds nothing. The comparison is exact, with no
// trimming, and gives nullptr when no name matches.
const AdjustmentRow* adjustment_by_suffix(std::string_view name) {
  for (const AdjustmentRow& row : ADJUSTMENTS) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Makes the step for one adjustment under any command family. The prefix must bring its own final
// dot, which lets the same converters serve ids that differ only in what stands before the name.
FromResult adjustment_steps(const AdjustmentRow& row, std::string_view prefix, const Descriptor& desc) {
  const std::string id = std::string(prefix) + std::string(row.name);
  // Looks for the preset marker before converting, because a descriptor marked as default needs no
  // values from the converter: the command gets an empty object and row.from is not called.
  for (const d::Item& it : desc.items) {
    // Both tests are needed: the key must be of the String kind and have exactly this text. Other
    // items are passed over, wherever the marker stands in the list.
    if (it.key.kind != d::Id::Kind::String || it.key.bytes != "presetKind") continue;
    // The marker counts only if its value is an enumerated one; as gives a pointer that is tested
    // before use. A value of another type, or another preset kind, falls through to the normal
    // conversion.
    if (const auto* e = it.value.as<d::val::Enumerated>(); e && trimmed(e->value) == "presetKindDefault")
      return step(id, Value::object());
    // Only the first "presetKind" item is judged. Once it has been seen and isn't the default, the
    // search ends and the settings are read from the descriptor.
    break;
  }
  auto params = row.from(desc);
  // A converter that can't read the descriptor makes the event unmapped, which is kept apart from
  // the default preset above, where an empty object is a valid result.
  if (!params) return unmapped();
  return step(id, std::move(*params));
}

}  // namespace ostrel::cmds::atn_cmds

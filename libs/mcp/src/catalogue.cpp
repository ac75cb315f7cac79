/*
 * Defines the one constant table that ties a tool's name to the text a client reads and to the
 * parameter record that describes its arguments. The table does no work itself: a reader of a row
 * takes the record, if there is one, to schema_record_name or generated_schema in params.cpp to
 * get the matching name or JSON Schema, while the typed reading of arguments is read_params there.
 * Several tools can share one record, so a change to a record's fields or schema reaches every row
 * that names it. The rows are constants built from string literals, so there is no state to set up
 * and no order of calls to keep.
 */
#include "catalogue.hpp"

namespace ostrel::mcp {

// Rows stand in alphabetical order of name, and that order is what clients see. The size 25 is
// also written in catalogue.hpp and must change with the rows: one row too many does not compile,
// but one too few compiles and leaves a last row with an empty name and no record. DocIndex serves
// doc_close and doc_inspect, Save serves doc_save and doc_export, and Preview serves both preview
// tools, so a key added for one of a pair appears on the other. A row with std::nullopt
// (jobs_list, session_list, ui_inspect) has no record to look up.
const std::array<ToolSpec, 25> TOOLS = {{
    {"command_batch",
     "Run several engine commands in one call, in order (fewer round trips). Returns {completed, failed, "
     "results:[{ok, result|error}]}; stops at the first error unless stop_on_error is false. Not an atomic "
     "transaction: earlier successful steps stay applied (no rollback).",
     SchemaRecord::Batch},
    {"command_list",
     "List engine commands. Returns a JSON array (no wrapper object) of {id, label, menu: [path], shortcut: "
     "string|null, params: doc string, enabled: bool, disabledReason: string|null, needsDocument: bool}. "
     "`disabledReason` says why a command is off (null when enabled); `needsDocument` is true when it is off "
     "because no document is open: create or open one first (doc_new, doc_open).",
     SchemaRecord::List},
    {"command_run",
     "Run an engine command by id with JSON params (see command_list). Returns the command's JSON result. Long "
     "commands (filters, Content-Aware Fill/Scale, Ruvedozavi, brush import) wait to finish unless `wait` is "
     "false: then they run as a background job and the result is {job: id} (see jobs_list, jobs_cancel).",
     SchemaRecord::Run},
    {"control_call", "Bridge mode: call any control-protocol method (docs/control-protocol.md) with raw params.",
     SchemaRecord::Control},
    {"doc_close", "Close a document (default: the active one) without saving.", SchemaRecord::DocIndex},
    {"doc_export", "Export the document to another format (same as doc_save with an explicit path/format).",
     SchemaRecord::Save},
    {"doc_export_data_sets",
     "Export every data set of the document as its own flattened file beneath the write root (the "
     "capability-scoped Export Data Sets). The batch is planned first, so colliding filenames are refused "
     "before any file is written.",
     SchemaRecord::ExportDataSets},
    {"doc_export_layers",
     "Export each exported layer of the document as its own file beneath the write root (the capability-scoped "
     "Layers to Files). A file that already exists is an error, not an overwrite.",
     SchemaRecord::ExportLayers},
    {"doc_import_data_sets",
     "Import a data set CSV from the read root into the document (the capability-scoped Import Variable Data "
     "Sets).",
     SchemaRecord::ImportDataSets},
    {"doc_inspect", "Document state as JSON: layer tree (top to bottom), history, selection, active layer.",
     SchemaRecord::DocIndex},
    {"doc_new", "Create a new document (defaults: 1920x1080 RGB 8-bit white).", SchemaRecord::New},
    {"doc_open", "Open an image or document file and make it active. Returns index, size and import warnings.",
     SchemaRecord::Open},
    {"doc_place",
     "Place a file into the document as a Smart Object layer (Place Embedded), reading `path` beneath the read "
     "root. `scale` (percent), `fit` and `center` are the command's own.",
     SchemaRecord::Place},
    {"doc_render_preview",
     "Render the flattened document and return it as a PNG image (bridge mode: window screenshot).",
     SchemaRecord::Preview},
    {"doc_save",
     "Save the document. `.ostrel` is the lossless native format (incremental); other extensions (psd, png, "
     "jpg, tif, webp, exr, \u2026) export. Without `path` only a PSD, PSB or .ostrel document is written back "
     "to its own         file. Returns warnings about anything the format cannot hold.",
     SchemaRecord::Save},
    {"doc_select", "Make the document at `index` active.", SchemaRecord::Select},
    {"jobs_cancel",
     "Cancel a background job by id (or every running job when `job` is omitted). The document is left "
     "unchanged.",
     SchemaRecord::JobCancel},
    {"jobs_list",
     "List background jobs: running ones with progress (0-1), message and elapsed time, then the last few "
     "that ended (state done|failed|cancelled with their result or error). Finished jobs are applied first.",
     std::nullopt},
    {"render_preview", "Render a bounded flattened PNG preview (bridge mode: app window screenshot).",
     SchemaRecord::Preview},
    {"session_list", "List open documents (index, name, size, dirty) and the active index.", std::nullopt},
    {"ui_inspect",
     "Bridge mode: full UI state of the live app (tool, panels, views, dialogs, windows). For the menu tree, "
     "call `control_call` with method `ui.menu.list`.",
     std::nullopt},
    {"ui_menu_invoke", "Bridge mode: activate a menu item by id.", SchemaRecord::Menu},
    {"ui_pointer",
     "Bridge mode: send pointer events (document coordinates) to the active tool; with a Color Picker open "
     "they sample the image into it instead.",
     SchemaRecord::Pointer},
    {"ui_screenshot", "Bridge mode: screenshot of the live app window as PNG.", SchemaRecord::Screenshot},
    {"ui_set",
     "Bridge mode: change UI state (tool, panels, dock, zoom, center, fit, theme, brush settings; see "
     "`fields`). Unknown fields are an error.",
     SchemaRecord::UiSet},
}};

}  // namespace ostrel::mcp

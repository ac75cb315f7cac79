// One print: the page layout, the document's image at 8 bits a sample made in a private session (so
// the user's document never changes), the one-page PDF, the output file, and the hand-over to lp,
// to a print server over IPP, or to the spooler the embedding program installed.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/print.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/pdf.hpp"
#include "ostrel/print/ipp_client.hpp"
#include "ostrel/print/spooler.hpp"
#include "print_cmds.hpp"

namespace ostrel::cmds::print_cmds {
namespace {

using engine::EngineError;
using engine::fail;
namespace ipp = ostrel::print::ipp;
namespace spool = ostrel::print::spool;

// Carries a print request from parameters to a result record: layout, image, PDF, optional output
// file, then delivery. The image is prepared by running ordinary commands on a scratch session,
// and their order matters, as each sees the mode, depth and profile the last one left. Delivery
// tries its routes in a fixed order and reports which one took the job. Failures come back as
// errors rather than partial records, so a caller sees either a full result or the first failure,
// though an output file may already have been written by then.
constexpr std::string_view NO_SERVER =
    "no print server: CUPS is not running, or not reachable from this sandbox; print to PDF instead";
// What the renderer reports as the back end of a spooler installed by the embedding program.
constexpr std::string_view HOOK_NAME = "portal";

const Value* member(const Value& params, std::string_view key) { return engine::params::member(params, key); }

std::optional<std::string> text_param(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// Nothing is coerced: the number 1 or the string true counts as not given, and the caller's
// default applies.
std::optional<bool> bool_param(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Rounds and then limits to 1 through 999: 2.5 gives 3, 0 gives 1 and 5000 gives 999. Infinity and
// NaN are turned away first, because a NaN would pass through the clamp and its conversion to an
// integer is undefined.
std::uint32_t copies_of(const Value& params) {
  const Value* v = member(params, "copies");
  if (!v || !v->is_number()) return 1;
  const double c = v->get<double>();
  if (!std::isfinite(c)) return 1;
  return static_cast<std::uint32_t>(std::clamp(std::round(c), 1.0, 999.0));
}

EngineResult<Value> run(Session& scratch, std::string_view id, Value params) {
  return scratch.execute(id, std::move(params));
}

// The surface's rectangle as 8-bit samples: the first `keep` of every `stride` samples of a pixel,
// read band by band, after checking the whole image against the allocation limit.
EngineResult<std::vector<std::uint8_t>> eight_bit(const raster::Surface& surface, const geom::Rect& canvas,
                                                  std::size_t keep, std::size_t stride) {
  // Widened to 64 bits before multiplying, since a large canvas can exceed 32 bits: 70000 by 70000
  // is 4.9 billion pixels.
  const std::uint64_t pixels = std::uint64_t{canvas.width()} * canvas.height();
  if (auto room = engine::allocation::admit_bytes(pixels * keep, "printing"); !room) return fail(std::move(room.error()));
  std::vector<std::uint8_t> out;
  // The limit check above can pass while the allocation still fails, so the exception is turned
  // into an ordinary error here.
  try {
    out.resize(pixels * keep);
  } catch (const std::bad_alloc&) {
    return fail(EngineError::failed("printing: the machine could not hold the image; nothing was printed"));
  }
  std::vector<float> band;
  std::size_t at = 0;
  // The 64-bit counter can step past the last row without overflowing, and the min cuts the last
  // band short: a canvas two and a half tiles high is read in three bands.
  for (std::int64_t y = canvas.y0; y < canvas.y1; y += geom::TILE_SIZE) {
    const geom::Rect r{canvas.x0, static_cast<std::int32_t>(y), canvas.x1,
                       static_cast<std::int32_t>(std::min<std::int64_t>(canvas.y1, y + geom::TILE_SIZE))};
    surface.read_region_into(r, band);
    std::uint8_t* dst = out.data() + at;
    const float* src = band.data();
    // The ranges can run at the same time without a lock because each pixel writes only its own
    // bytes. With keep 4 and stride 5, pixel 2 reads samples 10 to 13, skips 14 and writes bytes 8
    // to 11.
    base::parallel_for_ranges(r.area(), 65536, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p)
        for (std::size_t c = 0; c < keep; ++c) {
          const float v = src[p * stride + c];
          // The test is written so that NaN fails it and becomes 0, like negative values; values
          // above 1 become 1. A sample of 0.5 scales to 127.5 and rounds to 128.
          const float unit = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
          dst[p * keep + c] = static_cast<std::uint8_t>(std::min(std::round(unit * 255.0f), 255.0f));
        }
    });
    at += r.area() * keep;
  }
  return out;
}

// The samples are interleaved without alpha, with 1 channel for gray, 3 for RGB and 4 for CMYK.
// The profile is left empty when the document has none or when color management is turned off.
struct Image {
  std::vector<std::uint8_t> pixels;
  std::uint32_t channels = 3;
  std::optional<std::vector<std::uint8_t>> icc;
  std::string description;
};

// Returns the samples and fills the color argument with what was done to them, for the result
// record. On failure that argument may be only partly filled, so it should be read only after
// success.
EngineResult<Image> print_image(const doc::Document& document, const Value& params, std::string_view id,
                                Value& color) {
  Session scratch;
  scratch.add_document(document, std::nullopt);
  const Value* ch = member(params, "colorHandling");
  const std::string handling = ch && ch->is_string() ? ch->get<std::string>() : std::string("printerManages");
  color = Value{{"colorHandling", handling}};
  // Asks the session anew at each use, because the commands below can change the mode: converting
  // to a CMYK printer profile sends the image down the CMYK branch further on.
  const auto mode = [&] { return scratch.active_doc()->document().mode; };
  if (mode() != color::ColorMode::Grayscale && mode() != color::ColorMode::Rgb && mode() != color::ColorMode::Cmyk)
    if (auto done = run(scratch, "image.mode.rgb", Value::object()); !done) return fail(std::move(done.error()));
  // The page holds encoded samples: a 32-bit copy leaves linear light as 16 Bits/Channel takes it,
  // tagged with the profile it entered 32 bits with, before any conversion to the printer's.
  if (scratch.active_doc()->document().depth == color::SampleType::F32)
    if (auto done = run(scratch, "image.mode.bits16", Value::object()); !done) return fail(std::move(done.error()));
  // Refused by name so that the message can point to an alternative, instead of falling into the
  // unknown-value error below.
  if (handling == "separations")
    return fail(engine::params::bad(
        id, "Separations printing is not supported; use ostrelManages with a CMYK printer profile"));
  // The three spellings select the same conversion, and the record keeps the one the caller used.
  // Intent defaults to relative and black point compensation to on.
  if (handling == "ostrelManages" || handling == "quorvaneManages" || handling == "photoshopManages") {
    const Value* profile = member(params, "printerProfile");
    if (!profile || !profile->is_string())
      return fail(engine::params::bad(id, "\"ostrelManages\" needs a \"printerProfile\""));
    const std::string intent = text_param(params, "intent").value_or("relative");
    const bool bpc = bool_param(params, "bpc").value_or(true);
    if (auto done = run(scratch, "edit.convertToProfile", Value{{"profile", *profile}, {"intent", intent}, {"bpc", bpc}});
        !done)
      return fail(std::move(done.error()));
    // Recorded only once the conversion has succeeded, with the defaults filled in, so that the
    // caller sees the values used.
    color["printerProfile"] = *profile;
    color["intent"] = intent;
    color["bpc"] = bpc;
  } else if (handling != "printerManages" && handling != "noColorManagement") {
    return fail(engine::params::bad(
        id, fmt::format("unknown colorHandling `{}` (printerManages|ostrelManages|noColorManagement)", base::echoed(handling))));
  }

  Image image;
  {
    const doc::Document& copy = scratch.active_doc()->document();
    // Read after the conversion, so the embedded profile is that of the samples as they now stand.
    // Without color management the samples go out untagged.
    if (copy.icc_profile && handling != "noColorManagement") image.icc = *copy.icc_profile;
  }
  if (bool_param(params, "description").value_or(false)) {
    // A failure here is not passed on: the description is optional, and the print goes ahead with
    // an empty one.
    if (auto info = run(scratch, "file.fileInfo", Value::object()); info && info->contains("description") &&
                                                                   (*info)["description"].is_string())
      image.description = (*info)["description"].get<std::string>();
  }
  // The whole canvas at 8 bits a sample must fit before anything is composited or flattened.
  {
    const doc::Document& d = scratch.active_doc()->document();
    const std::uint64_t samples = mode() == color::ColorMode::Cmyk ? 4 : mode() == color::ColorMode::Grayscale ? 1 : 3;
    // The products saturate instead of wrapping, so that an enormous canvas cannot come out as a
    // small number and pass the check. A 1000 by 1000 CMYK canvas asks for 4,000,000 bytes.
    if (auto room = engine::allocation::admit_bytes(base::sat_mul(base::sat_mul(std::uint64_t{d.size.width},
                                                                                 std::uint64_t{d.size.height}),
                                                                  samples),
                                                    "printing");
        !room)
      return fail(std::move(room.error()));
  }
  if (mode() == color::ColorMode::Cmyk) {
    if (auto done = run(scratch, "layer.flattenImage", Value::object()); !done) return fail(std::move(done.error()));
    // Taken again after the flatten command, which has changed the document. A result without
    // layers, or whose first layer has no surface, leaves nothing to read.
    const doc::Document& flat = scratch.active_doc()->document();
    const raster::Surface* surface = flat.layers.empty() ? nullptr : flat.layers.front().surface();
    if (!surface) return fail(EngineError::failed("nothing to print"));
    const geom::Rect canvas = geom::Rect::from_size(flat.size.width, flat.size.height);
    // Normalized samples come five to a pixel (C, M, Y, K, alpha): alpha is dropped, not matted.
    auto pixels = eight_bit(*surface, canvas, 4, surface->format().channels());
    if (!pixels) return fail(std::move(pixels.error()));
    image.pixels = std::move(*pixels);
    image.channels = 4;
    return image;
  }
  const doc::Document& copy = scratch.active_doc()->document();
  const geom::Rect canvas = geom::Rect::from_size(copy.size.width, copy.size.height);
  const color::PixelFormat format{copy.mode, copy.depth, false};
  auto flat = compose::composite_to_surface(copy, canvas, format, std::array<float, 3>{1, 1, 1});
  if (!flat) return fail(EngineError::failed(flat.error().message()));
  // The mode was narrowed to three at the top and CMYK has returned above, so whatever is not gray
  // here is RGB.
  image.channels = copy.mode == color::ColorMode::Grayscale ? 1 : 3;
  auto pixels = eight_bit(*flat, canvas, image.channels, format.channels());
  if (!pixels) return fail(std::move(pixels.error()));
  image.pixels = std::move(*pixels);
  return image;
}

// Takes the first of the two variables that is set and valid UTF-8; bytes in another encoding are
// passed over, and a fixed name is sent when neither will do.
std::string requesting_user() {
  for (const char* name : {"USER", "USERNAME"})
    if (const char* v = std::getenv(name); v && base::is_utf8(v)) return v;
  return "ostrel";
}

// Unset, empty and 0 leave printing on. Other values turn it off, even the word false.
bool printing_disabled() {
  const char* v = std::getenv("OSTREL_NO_PRINT");
  return v && *v && std::string_view(v) != "0";
}

// Pairs the text the chosen route answered with and the short name of that route: lp, ipp or the
// installed spooler's.
struct Spooled {
  std::string spooler;
  std::string backend;
};

// Borrows the PDF bytes and the layout, so both must outlive the request. The spooling functions
// below use it during the call and do not keep it.
struct PrintRequest {
  std::span<const std::uint8_t> pdf;
  std::string name;
  std::optional<std::string> printer;
  std::optional<std::string> server;
  std::uint32_t copies = 1;
  const PageLayout* layout = nullptr;
  bool landscape = false;
};

// The hook must be set and the layout pointer not null, as both are dereferenced unchecked;
// callers test the hook first.
EngineResult<Spooled> through_hook(const engine::PrintSpooler& hook, const PrintRequest& r) {
  engine::PrintJob job{r.pdf, r.name, r.printer, r.server, {r.layout->paper_width, r.layout->paper_height}, r.copies,
                       r.landscape};
  auto answer = (*hook)(job);
  if (!answer) return fail(EngineError::failed(answer.error()));
  return Spooled{*answer, std::string(HOOK_NAME)};
}

// A queue name as a message repeats it: the user's or the print server's, so its control
// characters escaped and a long one cut.
std::string shown_queue(std::string_view name) { return base::escaped_line_text(base::echoed(name)); }

EngineResult<Spooled> through_ipp(const ipp::Endpoint& endpoint, const PrintRequest& r, const engine::PrintSpooler& hook) {
  auto queues = ipp::printers(endpoint);
  if (!queues) return fail(EngineError::failed(ipp::describe(queues.error())));
  const ipp::Printer* chosen = nullptr;
  std::vector<std::string> names;
  for (const auto& q : *queues) names.push_back(shown_queue(q.name));
  const std::string known = names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "));
  // Dereferences the requested printer name, so it may be called only where one was given, as both
  // uses below ensure.
  const auto unknown = [&] {
    return fail(EngineError::failed(
        fmt::format("no printer called `{}`; the print server knows: {}", shown_queue(*r.printer), known)));
  };
  // With no queues at all, a named printer is an error, while a request without a name can still
  // go to the installed spooler.
  if (queues->empty()) {
    if (r.printer) return unknown();
    if (hook) return through_hook(hook, r);
    return fail(EngineError::failed(
        "no printer is set up on this computer; add one in the system settings, or print to PDF"));
  }
  if (r.printer) {
    // Lowers only A to Z, independent of locale and leaving multi-byte characters alone, so that
    // office finds Office. The first match in the server's order wins.
    const auto lower = [](std::string s) {
      for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      return s;
    };
    for (const auto& q : *queues)
      if (lower(q.name) == lower(*r.printer)) {
        chosen = &q;
        break;
      }
    if (!chosen) return unknown();
  } else {
    // Without a name the flagged default is used, or else the only queue there is. With several
    // queues and no default the user is asked to choose, so that paper does not come out of an
    // arbitrary printer.
    for (const auto& q : *queues)
      if (q.is_default) {
        chosen = &q;
        break;
      }
    if (!chosen && queues->size() == 1) chosen = &queues->front();
    if (!chosen) return fail(EngineError::failed(fmt::format("no default printer; choose one in the Printer field: {}", known)));
  }
  // Looks through the whole list, not just the chosen entry, so that a name shared by a queue and
  // a class is sent as a class.
  const bool is_class = std::any_of(queues->begin(), queues->end(),
                                    [&](const ipp::Printer& q) { return q.is_class && q.name == chosen->name; });
  const std::string user = requesting_user();
  auto id = ipp::print_job(
      endpoint, {chosen->name, r.name, user, r.pdf, "application/pdf", r.copies, is_class, chosen->resource});
  if (!id) return fail(EngineError::failed(ipp::describe(id.error())));
  return Spooled{fmt::format("job {} on {}", *id, shown_queue(chosen->name)), "ipp"};
}

// A named server comes before everything else, then the installed spooler, then lp, then a
// detected server. Even with a named server the installed spooler can still take the job, when
// that server has no queues and no printer was named.
EngineResult<Spooled> spool_it(const PrintRequest& r, const engine::PrintSpooler& hook, const spool::Job& job) {
  if (r.server) {
    auto endpoint = cups_server(r.server);
    if (!endpoint) return fail(EngineError::failed(endpoint.error().message));
    return through_ipp(*endpoint, r, hook);
  }
  if (hook) return through_hook(hook, r);
  if (system_spooler()) {
    auto sent = spool::submit_with_progress(r.pdf, job);
    if (!sent) return fail(EngineError::failed(sent.error()));
    return Spooled{*sent, "lp"};
  }
  auto endpoint = cups_server(std::nullopt);
  if (!endpoint) return fail(EngineError::failed(endpoint.error().message));
  return through_ipp(*endpoint, r, hook);
}

}  // namespace

// A named server that does not answer is an error and is never replaced by a detected one, so a
// job cannot land on a server the user did not choose. The flag in the failure tells the two cases
// apart.
std::expected<ipp::Endpoint, ServerFailure> cups_server(const std::optional<std::string>& server) {
  if (server) {
    ipp::Endpoint endpoint = ipp::Endpoint::parse(*server);
    if (!ipp::connect(endpoint)) return std::unexpected(ServerFailure{true, "no print server at " + endpoint.display()});
    return endpoint;
  }
  if (auto found = ipp::Endpoint::detect()) return *found;
  return std::unexpected(ServerFailure{false, std::string(NO_SERVER)});
}

std::optional<std::string> system_spooler() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty PATH entry stands for the current folder. For /opt/bin::/usr/bin the candidates are
    // /opt/bin/lp, then lp, then /usr/bin/lp.
    const std::string candidate = folder.empty() ? std::string("lp") : std::string(folder) + "/lp";
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts, while a folder named lp
    // does not.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::string("lp");
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

EngineResult<Value> render_and_spool(const doc::Document& document, const Value& params, std::string_view id,
                                     const engine::PrintSpooler& hook) {
  // No queue is named so; the lp command and the IPP request would carry it, and a terminal act on it.
  const std::optional<std::string> printer = text_param(params, "printer");
  if (printer && ipp::has_control(*printer))
    return fail(engine::params::bad(
        id, fmt::format("the printer name `{}` holds a control character", shown_queue(*printer))));
  // The layout is settled before the image, so that bad page parameters fail before the costly
  // rendering begins.
  auto page_layout = layout(document, params, id);
  if (!page_layout) return fail(std::move(page_layout.error()));
  Value color;
  auto image = print_image(document, params, id, color);
  if (!image) return fail(std::move(image.error()));

  io::pdf::PrintPage page;
  page.pixels = std::move(image->pixels);
  page.icc = std::move(image->icc);
  page.channels = image->channels;
  page.width = document.size.width;
  page.height = document.size.height;
  page.page_width = page_layout->paper_width;
  page.page_height = page_layout->paper_height;
  page.x = page_layout->x;
  page.y = page_layout->y;
  page.w = page_layout->width;
  page.h = page_layout->height;
  page.corner_crop_marks = page_layout->corner_crop_marks;
  page.center_crop_marks = page_layout->center_crop_marks;
  page.registration_marks = page_layout->registration_marks;
  page.emulsion_down = page_layout->emulsion_down;
  if (bool_param(params, "description").value_or(false)) page.description = image->description;
  if (bool_param(params, "labels").value_or(false)) page.labels = document.name.str();
  auto pdf = io::pdf::print_pdf(page);
  // Swapping with an empty vector gives the memory back at once, where clear() would keep the
  // capacity. The raw samples are not needed once the PDF call has returned.
  std::vector<std::uint8_t>().swap(page.pixels);
  if (!pdf) return fail(EngineError::failed(pdf.error().detail()));

  spool::Job job;
  job.title = document.name.str();
  job.printer = printer;
  job.copies = copies_of(params);
  const std::optional<std::string> output = text_param(params, "output");
  // Without an explicit send, an output path means write the file only, and no output path means
  // print. do_print applies the same default when it chooses how to run the job, so the two must
  // stay in step.
  const bool send = bool_param(params, "send").value_or(!output);
  const bool dry_run = bool_param(params, "dryRun").value_or(false);
  Value command = nullptr;
  // Built for a dry run too, which lets a caller see the command without printing. A failure here
  // comes before the output file is written.
  if (send) {
    auto preview = spool::command_preview(job);
    if (!preview) return fail(EngineError::failed(preview.error()));
    command = *preview;
  }
  // Written before spooling and in dry runs as well. If delivery then fails, the command reports
  // an error but the file stays.
  if (output)
    if (auto written = file_routines::write_file(*output, *pdf); !written) return fail(std::move(written.error()));

  Value spooler = nullptr, backend = nullptr;
  const bool spools = send && !dry_run;
  if (spools) {
    if (printing_disabled())
      return fail(EngineError::failed(
          "printing is disabled in this process (the environment variable OSTREL_NO_PRINT is set); use dryRun: true"));
    const Value* orientation = member(params, "orientation");
    // The request points at the PDF and the layout, both of which live until this function
    // returns. Landscape is set only by that exact word.
    const PrintRequest request{*pdf,
                               document.name.str(),
                               job.printer,
                               text_param(params, "printServer"),
                               job.copies,
                               &*page_layout,
                               orientation && orientation->is_string() && *orientation == "landscape"};
    auto done = spool_it(request, hook, job);
    if (!done) return fail(std::move(done.error()));
    spooler = done->spooler;
    backend = done->backend;
    // The words say how lp would carry the job; a job that went over IPP or to the host's spooler
    // never met that command, and a script reading them would be told otherwise.
    if (done->backend != "lp") command = nullptr;
  }
  // Scale is reported in percent, so 0.5 becomes 50, and copies is the limited number rather than
  // the one asked for. The command stays null when nothing was to be sent, and the spooler and
  // back end stay null in a dry run.
  const PageLayout& l = *page_layout;
  return Value{{"pdf", output ? Value(*output) : Value(nullptr)},
               {"bytes", pdf->size()},
               {"paper", {l.paper_width, l.paper_height}},
               {"imageRect", {l.x, l.y, l.width, l.height}},
               {"emulsionDown", l.emulsion_down},
               {"scale", l.scale * 100},
               {"copies", job.copies},
               {"command", std::move(command)},
               {"sent", spools},
               {"spooler", std::move(spooler)},
               {"backend", std::move(backend)},
               {"color", std::move(color)}};
}

}  // namespace ostrel::cmds::print_cmds

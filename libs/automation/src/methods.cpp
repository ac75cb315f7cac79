// The JSON-lines method set and the batch.

#include <limits>

#include <fmt/core.h>

#include "file_routines.hpp"
#include "headless_state.hpp"
#include "method_params.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/automation/budgets.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/inspect.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;

// check_params has a limit of the same name and value: a longer batch passes it with its steps
// unchecked and is refused here. Raise this one alone and batches between the two limits would run
// with no step checked beforehand.
constexpr std::size_t MAX_BATCH_STEPS = 256;

AutomationError needs(std::string_view method, std::string_view key) {
  return AutomationError::message(fmt::format("{} needs `{}`", method, key));
}

// Only a literal false turns waiting off: a missing `wait`, a null or any other type counts as
// true. It is also given a whole batch step, which need not be an object.
bool wait_flag(const Value& params) {
  if (!params.is_object()) return true;
  const auto it = params.find("wait");
  return it == params.end() || !it->is_boolean() || it->get<bool>();
}

// Copies the member, since the batch's steps are const and cannot be moved from. The caller cannot
// tell an absent member from a null one.
Value member_or_null(const Value& object, const char* key) {
  if (!object.is_object()) return Value();
  const auto it = object.find(key);
  return it == object.end() ? Value() : *it;
}

// The member moved out of the request, whose long texts then live once.
Value take_member(Value& object, const char* key) {
  if (!object.is_object()) return Value();
  const auto it = object.find(key);
  return it == object.end() ? Value() : std::move(*it);
}

// Takes `params` by value, so callers move theirs in and get the trimmed object back. A key that
// is absent is no error, and a value that is no object comes back as it was, since erasing by key
// would throw on it.
Value without(Value params, std::initializer_list<const char*> keys) {
  if (params.is_object())
    for (const char* key : keys) params.erase(key);
  return params;
}

// Each three bytes make one 24-bit number, which is read off as four 6-bit indices into the
// alphabet. One or two bytes left over are filled up with zero bits and the output padded with
// `=`: the single byte 0x4D gives 19 and 16, hence "TQ==".
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounded up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding
  // included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as a sum because the size is unsigned: `bytes.size() - 3` would wrap around for fewer
  // than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The export options of "doc.save", read in the method's order after "tgaBits".
AutomationResult<ExportOptions> save_options(const Value& params) {
  ExportOptions options;
  // These values stand when no `quality` is given, as the function then returns before lossy_at.
  options.encode.jpeg_quality = 90;
  options.encode.webp_quality = 80;
  options.encode.webp_lossless = true;
  auto tga = file_routines::tga_bits_param(params, "doc.save");
  if (!tga) return fail(AutomationError::message(tga.error().message()));
  options.tga_bits = *tga;
  // The type is tested again because check_params lets a null through for any member; a null
  // leaves the default in place.
  if (params.contains("tiffLayers") && params["tiffLayers"].is_boolean()) options.tiff_layers = params["tiffLayers"].get<bool>();
  auto dpx = file_routines::dpx_bits_param(params, "doc.save");
  if (!dpx) return fail(AutomationError::message(dpx.error().message()));
  options.encode.dpx_bits = file_routines::dpx_code(*dpx);
  if (const auto sampling = params.find("jpegSubsampling");
      sampling != params.end() && !sampling->is_null()) {
    // 420.0 is a fraction type in JSON terms and not whole, so it is refused. Whatever is not
    // whole becomes 0 here, which fails the test below without a `get` on a value of the wrong
    // type.
    const bool whole = sampling->is_number_unsigned() ||
                       (sampling->is_number_integer() && sampling->get<std::int64_t>() >= 0);
    const std::uint64_t n = whole ? sampling->get<std::uint64_t>() : 0;
    // The refusal dumps the value with `replace`, since a strict dump throws on text that is not
    // valid UTF-8.
    if (n != 420 && n != 444)
      return fail(AutomationError::message(fmt::format(
          "invalid parameters for `doc.save`: `jpegSubsampling` must be 420 or 444, got {}",
          base::echoed(sampling->dump(-1, ' ', false, base::json::Value::error_handler_t::replace)))));
    options.encode.jpeg_subsampling = n == 420;
  }
  const auto quality = params.find("quality");
  if (quality == params.end() || quality->is_null()) return options;
  // Any whole number is a quality (0 the lowest, past 100 the highest); a fraction or a negative
  // number is a slip that would otherwise save at a quality nobody asked for.
  if (!quality->is_number_unsigned() && !(quality->is_number_integer() && quality->get<std::int64_t>() >= 0))
    return fail(AutomationError::message(
        fmt::format("invalid parameters for `doc.save`: `quality` must be a non-negative whole number, not {}", base::echoed(quality->dump(-1, ' ', false, base::json::Value::error_handler_t::replace)))));
  const std::uint64_t q = quality->get<std::uint64_t>();
  // The upper bound is applied before the cast to eight bits: 300 becomes 100, where a bare cast
  // would make it 44. 0 is raised to 1.
  options.encode.lossy_at(static_cast<std::uint8_t>(q == 0 ? 1 : std::min<std::uint64_t>(q, 100)));
  return options;
}

}  // namespace

namespace rpc {

// Two layers of answer: the result fails for a negative number, a fraction or another type, while
// an absent or null `index` succeeds with an empty DocIndex. A method that cannot do without an
// index has to test the inner one too, as "doc.select" does.
AutomationResult<DocIndex> index_of(const Value& params) {
  if (!params.is_object()) return DocIndex();
  const auto it = params.find("index");
  if (it == params.end() || it->is_null()) return DocIndex();
  if (it->is_number_unsigned()) return DocIndex(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return DocIndex(it->get<std::uint64_t>());
  return fail(AutomationError::message("`index` must be a non-negative integer"));
}

// A value of another type reads as absent, so "doc.open" with `"path": 5` is answered with "needs
// `path`". The text is a copy and stays valid when the caller later moves `params` away.
std::optional<std::string> str_of(const Value& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace rpc

// Checks the request, then runs the one branch that matches. A batch comes back here for each step
// that names a method, so such a step is checked once with the whole batch and again on its own
// turn.
AutomationResult<Value> Headless::handle(std::string_view method, Value params) {
  Confinement confinement(*state_);
  state_->session->poll_jobs();
  // From here on an omitted `params` is an empty object, so the branches need no case of their own
  // for it.
  if (params.is_null()) params = Value::object();
  if (auto checked = rpc::check_params(method, params); !checked) return fail(std::move(checked.error()));
  using rpc::index_of;
  using rpc::str_of;

  if (method == "engine.execute") {
    const auto command = str_of(params, "command");
    if (!command) return fail(needs(method, "command"));
    const bool wait = wait_flag(params);
    return command_start(*command, take_member(params, "params"), wait);
  }
  if (method == "jobs.list") return command_start("jobs.list", Value::object(), true);
  if (method == "jobs.cancel") return command_start("jobs.cancel", std::move(params), true);
  if (method == "engine.commands") {
    Value list = command_list();
    const auto filter = str_of(params, "filter");
    if (!filter) return list;
    const std::string lowered = engine::commands::lower_case(*filter);
    Value kept = Value::array();
    // Matching entries are moved, not copied, as `list` is thrown away afterwards.
    for (Value& entry : list)
      if (engine::commands::list_entry_matches(entry, lowered)) kept.push_back(std::move(entry));
    return kept;
  }
  if (method == "session.list") return engine::inspect::session(*state_->session);
  if (method == "doc.open") {
    const auto path = str_of(params, "path");
    if (!path) return fail(needs(method, "path"));
    auto pages = file_routines::pages_param(params, method);
    if (!pages) return fail(engine_error(pages.error()));
    return open(*path, true, *pages);
  }
  if (method == "doc.place") {
    const auto path = str_of(params, "path");
    if (!path) return fail(needs(method, "path"));
    auto index = index_of(params);
    if (!index) return fail(std::move(index.error()));
    // Only `index` is removed; `path` stays among the params handed on, besides being passed by
    // itself.
    return place(*index, *path, without(std::move(params), {"index"}));
  }
  if (method == "doc.new") return command_start("file.new", std::move(params), true);
  if (method == "doc.save") {
    if (!params.is_object()) params = Value::object();
    // Options are read before `index`, so a request with both wrong hears about the option.
    auto options = save_options(params);
    if (!options) return fail(std::move(options.error()));
    const auto path = str_of(params, "path");
    auto index = index_of(params);
    if (!index) return fail(std::move(index.error()));
    const auto format = str_of(params, "format");
    return save(*index, path ? std::optional<std::string_view>(*path) : std::nullopt,
                format ? std::optional<std::string_view>(*format) : std::nullopt, *options,
                wait_flag(params));
  }
  if (method == "doc.exportLayers" || method == "doc.exportDataSets") {
    const auto dir = str_of(params, "dir");
    if (!dir) return fail(needs(method, "dir"));
    auto index = index_of(params);
    if (!index) return fail(std::move(index.error()));
    // Has to be read before `params` is moved on the next line; afterwards the flag would be gone
    // and `"wait": false` would count as true.
    const bool wait = wait_flag(params);
    Value options = without(std::move(params), {"dir", "index", "wait"});
    return method == "doc.exportLayers" ? export_layers(*index, *dir, std::move(options), wait)
                                        : export_data_sets(*index, *dir, std::move(options), wait);
  }
  if (method == "doc.importDataSets") {
    const auto path = str_of(params, "path");
    if (!path) return fail(needs(method, "path"));
    auto index = index_of(params);
    if (!index) return fail(std::move(index.error()));
    return import_data_sets(*index, *path, without(std::move(params), {"index"}));
  }
  if (method == "doc.inspect") {
    auto index = index_of(params);
    if (!index) return fail(std::move(index.error()));
    return inspect(*index);
  }
  if (method == "doc.render") {
    std::uint32_t side = 1024;
    if (params.is_object() && params.contains("maxSide")) {
      const Value& v = params["maxSide"];
      // The range is tested on 64 bits before narrowing: 4294967296 would otherwise turn into a
      // side of 0.
      const bool fits = (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) &&
                        v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
      if (!fits) return fail(AutomationError::message("maxSide must be an unsigned 32-bit integer"));
      side = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    auto index = index_of(params);
    if (!index) return fail(std::move(index.error()));
    // `wait` matters only with a `path`. Without one the PNG itself is the reply, about a third
    // longer as base64.
    if (const auto path = str_of(params, "path")) return render_to(*index, side, *path, wait_flag(params));
    auto png = render_png(*index, side);
    if (!png) return fail(std::move(png.error()));
    return Value{{"base64", base64(*png)}, {"mime", "image/png"}};
  }
  if (method == "doc.select") {
    auto index = index_of(params);
    if (!index) return fail(std::move(index.error()));
    // index_of accepts a missing index, but here there must be one to dereference.
    if (!*index) return fail(needs(method, "index"));
    return select(**index);
  }
  if (method == "doc.close") {
    auto index = index_of(params);
    if (!index) return fail(std::move(index.error()));
    return close(*index);
  }
  if (method == "batch") return batch_with_budget(params, BATCH_REPLY_BUDGET, false);
  // The check above lets through only the methods of its table, and this is the last of them.
  return rpc::method_names();
}

// check_params passes over a missing, mistyped or overlong `steps`, so those are refused here. The
// steps then run in order, each leaving one entry in `results`, until they end, a failure stops
// them or the reply budget runs out.
AutomationResult<Value> Headless::batch_with_budget(const Value& params, std::uint64_t budget_bytes, bool count_escapes) {
  if (!params.is_object() || !params.contains("steps") || !params["steps"].is_array())
    return fail(AutomationError::message("batch needs `steps`"));
  const Value& steps = params["steps"];
  if (steps.size() > MAX_BATCH_STEPS)
    return fail(AutomationError::message(fmt::format("batch contains {} steps; maximum is {}", steps.size(), MAX_BATCH_STEPS)));
  const auto stop = params.find("stopOnError");
  const bool stop_on_error = stop == params.end() || !stop->is_boolean() || stop->get<bool>();
  BatchReplyBudget budget(budget_bytes, count_escapes);
  Value replies = Value::array();
  std::size_t failures = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Value& step = steps[k];
    Value step_params = member_or_null(step, "params");
    // Stands as the outcome when neither branch below is taken. A `command` text wins over a
    // `method` beside it.
    AutomationResult<Value> outcome = fail(AutomationError::message(fmt::format("step {} needs `command` or `method`", k)));
    if (const auto command = rpc::str_of(step, "command")) {
      outcome = command_start(*command, std::move(step_params), wait_flag(step));
    } else if (const auto method = rpc::str_of(step, "method")) {
      // Refusing a nested batch keeps the recursion through handle to one level.
      outcome = *method == "batch" ? fail(AutomationError::message("nested batch")) : handle(*method, std::move(step_params));
    }
    Value reply = outcome ? Value{{"ok", true}, {"result", std::move(*outcome)}}
                          : Value{{"error", outcome.error().message()}, {"ok", false}};
    // The reply can be charged only once the step has run, so its effects remain though its result
    // is lost. A short error takes its place and the batch ends, whatever `stopOnError` says.
    if (auto charged = budget.charge(reply); !charged) {
      replies.push_back(Value{{"error", fmt::format("batch response budget exceeded; current step may have completed: {}",
                                                    charged.error().message())},
                              {"ok", false}});
      ++failures;
      break;
    }
    // Read before the reply is moved into the list.
    const bool failed = !reply["ok"].get<bool>();
    replies.push_back(std::move(reply));
    if (failed) {
      ++failures;
      if (stop_on_error) break;
    }
  }
  // Steps that never ran are in neither count: of five steps with the third failing and
  // `stopOnError` on, `completed` is 3 - 1 = 2 and `failed` 1. Braced values are evaluated from
  // left to right, so the size is taken before `replies` is moved.
  return Value{{"completed", replies.size() - failures}, {"failed", failures}, {"results", std::move(replies)}};
}

}  // namespace ostrel::automation

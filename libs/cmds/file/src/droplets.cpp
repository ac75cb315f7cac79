// Droplets: an action saved to a file with its output options, run later on files and folders
// through Batch, and the small shell script beside it that a user drops files on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "batch.hpp"
#include "file_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/docpath/link_folders.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/atomic/stream_target.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::bad;
namespace ac = engine::actions_cmds;

constexpr std::string_view CREATE = "file.automate.createDroplet";
constexpr std::string_view RUN = "file.automate.runDroplet";

// Saving and the view are the run's own business, never a droplet's step.
constexpr std::array<std::string_view, 7> DROPPED = {"file.save",   "file.saveAs",  "file.saveACopy",
                                                     "view.zoomIn", "view.zoomOut", "view.fitOnScreen",
                                                     "view.actualPixels"};
constexpr std::array<std::string_view, 5> OPTIONS = {"output", "format", "quality", "suffix", "overrideOpen"};

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string droplet_path(std::string_view path) {
  if (ends_with(path, ".ostreldroplet") || ends_with(path, ".qvdroplet") || ends_with(path, ".json"))
    return std::string(path);
  return fmt::format("{}.ostreldroplet", path);
}

// The shim's file name: the droplet's, its droplet extensions taken off, with ".command".
std::string shim_name(std::string_view name) {
  for (std::string_view suffix : {".ostreldroplet", ".qvdroplet", ".json"})
    while (ends_with(name, suffix)) name.remove_suffix(suffix.size());
  return fmt::format("{}.command", name);
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// The called actions as a droplet keeps them: empty sets and an empty colour left out.
Value called_json(const engine::Action& action) {
  Value out{{"name", action.name}, {"steps", ac::steps_json(action.steps)}};
  if (!action.disabled.empty()) out["disabled"] = action.disabled;
  if (!action.dialogs.empty()) out["dialogs"] = action.dialogs;
  if (action.set) out["set"] = *action.set;
  if (!action.color.empty()) out["color"] = action.color;
  return out;
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The script is a program a user runs, so only a file can hold it: a pipe or device at its name
// is refused before the droplet is written, and never renamed over.
EngineResult<void> shim_place(const std::string& droplet) {
  const fs::path given(droplet);
  const fs::path folder = given.has_parent_path() ? given.parent_path() : fs::path(".");
  const std::string name = shim_name(given.filename().native());
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {};
  auto reach = format::atomic::reach_beneath(dir, name, given.has_parent_path() ? folder / name : fs::path(name));
  ::close(dir);
  if (!reach) return fail(EngineError::failed(reach.error().message()));
  if (*reach == format::atomic::Reach::Stream)
    return fail(EngineError::failed(
        fmt::format("cannot save `{}`: it is a pipe or device, and a droplet's script must be a file; nothing was "
                    "written",
                    (given.has_parent_path() ? folder / name : fs::path(name)).native())));
  return {};
}

// The script goes into the folder of the droplet path as given, opened once: a link in the
// shim's own place is replaced, never followed, and no other folder is written. The droplet's
// canonical path (its bytes as the system gave them) goes only into the script's text, so the
// script names the file whatever folder it is run from.
EngineResult<std::string> write_shim(const std::string& droplet) {
  const fs::path given(droplet);
  const fs::path folder = given.has_parent_path() ? given.parent_path() : fs::path(".");
  const std::string name = shim_name(given.filename().native());
  const fs::path shim = given.has_parent_path() ? folder / name : fs::path(name);
  if (auto ok = engine::file_access::check(shim, engine::file_access::Access::Write); !ok)
    return fail(std::move(ok.error()));
  std::error_code ec;
  const fs::path canonical = fs::canonical(given, ec);
  const std::string target = ec ? droplet : canonical.native();
  const std::string text = fmt::format(
      "#!/bin/sh\n# Zelvora Ostrel droplet: runs the action on the files given (or dropped).\n"
      "exec \"${{OSTREL_CLI:-ostrel-cli}}\" droplet {} \"$@\"\n",
      single_quoted(target));

  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(EngineError::failed(fmt::format("{}: {}", folder.native(), errno_text(errno))));
  const auto failure = [&](const std::string& temp, int error) -> EngineResult<std::string> {
    if (!temp.empty()) ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
    return fail(EngineError::failed(fmt::format("{}: {}", shim.native(), errno_text(error))));
  };
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = fmt::format(".{}.{:08x}.tmp", name, random());
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return failure("", errno);
  }
  if (fd < 0) return failure("", EEXIST);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return failure(temp, error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Owner read, write, run; everyone else read and run. A system that refuses leaves the script
  // readable, which `sh` can still run.
  (void)::fchmod(fd, 0755);
  if (::fsync(fd) != 0 || ::close(fd) != 0) return failure(temp, errno);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return failure(temp, errno);
  (void)::fsync(dir);
  ::close(dir);
  return shim.native();
}

EngineResult<Value> create_droplet(Session& session, const Value& params) {
  const Value* path_v = engine::params::member(params, "path");
  if (!path_v || !path_v->is_string() || path_v->get_ref<const std::string&>().empty())
    return fail(bad(CREATE, "missing \"path\" (where to save the droplet)"));
  const Value* steps_v = engine::params::member(params, "steps");
  if (!steps_v) steps_v = engine::params::member(params, "action");
  if (!steps_v) return fail(bad(CREATE, "missing \"steps\" (the action to run)"));
  auto read = ac::parse_steps(*steps_v, CREATE);
  if (!read) return fail(std::move(read.error()));
  engine::StepList steps;
  for (engine::ActionStep& step : *read)
    if (std::ranges::find(DROPPED, step.id) == DROPPED.end()) steps.push_back(std::move(step));
  if (auto ok = ac::check_known(steps, CREATE); !ok) return fail(std::move(ok.error()));
  const std::vector<engine::Action> called = ac::called_actions(session.actions.actions, steps);
  if (auto fault = ac::actions_fault(called)) return fail(bad(CREATE, *fault));
  const std::string path = droplet_path(path_v->get_ref<const std::string&>());
  const Value* name_v = engine::params::member(params, "name");
  const std::string name = name_v && name_v->is_string() ? name_v->get<std::string>() : stem(path);
  Value options = Value::object();
  for (std::string_view key : OPTIONS)
    if (const Value* v = engine::params::member(params, key)) options[std::string(key)] = *v;
  // The format is what every run of the droplet will write: one that cannot be written is said now,
  // not on each input of every run. A value that is not text runs as "same".
  if (const auto format = options.find("format"); format != options.end() && format->is_string())
    if (auto ok = check_format_word(format->get_ref<const std::string&>(), CREATE); !ok) return fail(std::move(ok.error()));
  Value droplet{{"ostrelDroplet", 1},
                {"name", name},
                {"action", Value{{"name", name}, {"steps", ac::steps_json(steps)}}},
                {"options", std::move(options)}};
  if (!called.empty()) {
    Value list = Value::array();
    for (const engine::Action& action : called) list.push_back(called_json(action));
    droplet["calledActions"] = std::move(list);
  }
  const Value* shim_v = engine::params::member(params, "shim");
  const bool with_shim = !(shim_v && shim_v->is_boolean() && !shim_v->get<bool>());
  // Nothing is written when the script beside the droplet may not be.
  if (with_shim && !engine::file_access::executables_allowed())
    return fail(EngineError::failed(
        fmt::format("writing `{}` is not allowed: a droplet's steps make no executable files", shim_name(path))));
  if (with_shim)
    if (auto ok = shim_place(path); !ok) return fail(std::move(ok.error()));
  const std::string text = base::json::to_text(droplet, base::json::Layout::Pretty);
  if (auto ok = write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); !ok)
    return fail(std::move(ok.error()));
  Value shim = nullptr;
  if (with_shim) {
    auto written = write_shim(path);
    if (!written) return fail(std::move(written.error()));
    shim = std::move(*written);
  }
  return Value{{"path", path}, {"shim", std::move(shim)}, {"steps", steps.size()}};
}

// A droplet comes from whoever wrote it: while it plays, its steps write only beneath the output
// folder and make no programs, whatever paths they name; reads answer to the caller's policy alone.
engine::file_access::Policy playback_policy(const std::string& output) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(output), ec);
  const std::string folder = (ec ? fs::path(output) : absolute).lexically_normal().native();
  const engine::file_access::Policy outer = engine::file_access::current();
  auto policy = std::make_shared<engine::file_access::PolicyFn>(
      [outer, folder](const fs::path& path, engine::file_access::Access access) -> std::expected<void, std::string> {
        if (outer && *outer)
          if (auto allowed = (*outer)(path, access); !allowed) return allowed;
        if (access != engine::file_access::Access::Write || docpath::really_within(path.native(), folder)) return {};
        return std::unexpected(fmt::format("a droplet writes only beneath its output folder `{}`", folder));
      });
  if (outer) policy->open = outer->open;
  policy->executables = false;
  return policy;
}

EngineResult<Value> run_droplet(Session& session, const Value& params) {
  const Value* droplet_v = engine::params::member(params, "droplet");
  if (!droplet_v) droplet_v = engine::params::member(params, "path");
  if (!droplet_v || !droplet_v->is_string()) return fail(bad(RUN, "missing \"droplet\""));
  const std::string& path = droplet_v->get_ref<const std::string&>();
  auto bytes = read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  if (bytes->size() > ac::MAX_TEXT_BYTES)
    return fail(bad(RUN, fmt::format("{}: a droplet file holds at most {} bytes", path, ac::MAX_TEXT_BYTES)));
  // A key given twice in a step would play the step with one of its values and the other unread.
  auto parsed = base::json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                  base::json::Bound{ac::MAX_VALUE_BYTES, "a droplet"},
                                  base::json::Duplicates::Refuse, ac::MAX_DEPTH);
  if (!parsed) return fail(bad(RUN, fmt::format("{}: {}", path, parsed.error().message())));
  const Value& droplet = *parsed;
  if (!droplet.is_object() || droplet.empty() ||
      (!droplet.contains("ostrelDroplet") && !droplet.contains("quorvaneDroplet")))
    return fail(bad(RUN, fmt::format("{} is not a Zelvora Ostrel droplet", path)));
  const auto action = droplet.find("action");
  if (action == droplet.end() || !action->is_object() || !action->contains("steps"))
    return fail(bad(RUN, "droplet has no action"));
  const auto options_it = droplet.find("options");
  const Value options = options_it != droplet.end() ? *options_it : Value::object();

  const Value* input_v = engine::params::member(params, "input");
  if (!input_v) input_v = engine::params::member(params, "files");
  std::vector<std::string> entries;
  if (input_v && input_v->is_string()) {
    entries.push_back(input_v->get<std::string>());
  } else if (input_v && input_v->is_array()) {
    for (const Value& v : *input_v)
      if (v.is_string()) entries.push_back(v.get<std::string>());
  } else {
    return fail(bad(RUN, "missing \"input\" (files or folders)"));
  }
  Value inputs = Value::array();
  for (const std::string& entry : entries) {
    std::error_code ec;
    if (fs::is_directory(entry, ec)) {
      auto listed = list_images(entry);
      if (!listed) return fail(std::move(listed.error()));
      for (std::string& file : *listed) inputs.push_back(std::move(file));
    } else {
      inputs.push_back(entry);
    }
  }
  if (inputs.empty()) return fail(bad(RUN, "no input images"));

  const Value* output_v = engine::params::member(params, "output");
  if (!output_v && options.is_object()) {
    if (const auto it = options.find("output"); it != options.end()) output_v = &*it;
  }
  std::string output;
  if (output_v && output_v->is_string()) {
    output = output_v->get<std::string>();
  } else {
    const std::string first = inputs[0].get<std::string>();
    const std::size_t slash = first.find_last_of("/\\");
    output = join(slash == std::string::npos ? std::string() : first.substr(0, slash == 0 ? 1 : slash),
                  "droplet-output");
  }
  Value batch{{"steps", (*action)["steps"]}, {"input", std::move(inputs)}, {"output", output}};
  const auto option = [&](const char* key) -> const Value* {
    if (!options.is_object()) return nullptr;
    const auto it = options.find(key);
    return it == options.end() ? nullptr : &*it;
  };
  batch["format"] = option("format") ? *option("format") : Value("same");
  if (const Value* quality = option("quality")) batch["quality"] = *quality;
  if (const auto called = droplet.find("calledActions"); called != droplet.end()) batch["calledActions"] = *called;
  const engine::file_access::Scope confined(playback_policy(output));
  auto result = session.execute("file.automate.batch", std::move(batch));
  if (!result) return fail(std::move(result.error()));
  const auto member = [&](const char* key) {
    const auto it = result->find(key);
    return it == result->end() ? Value(nullptr) : *it;
  };
  return Value{{"droplet", path},
               {"output", output},
               {"files", member("files")},
               {"inputs", member("inputs")},
               {"errors", member("errors")},
               {"warnings", member("warnings")}};
}

}  // namespace

void install_droplets(engine::Installer& in) {
  using engine::commands::always;
  in.bind(CREATE, always, create_droplet)
      .own_words(CREATE, {"path", "steps"})
      .own_reader(CREATE, [](const Value& params) -> std::optional<engine::EngineError> {
        return unread_action(params, CREATE, engine::actions_cmds::STEP_SHAPES);
      });
  in.bind(RUN, always, run_droplet).own_words(RUN, {"droplet", "input", "files"});
}

}  // namespace ostrel::cmds::file_cmds

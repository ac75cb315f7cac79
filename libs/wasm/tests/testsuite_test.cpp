// The WebAssembly test suite's scripts, run against the interpreter. wabt's wast2json turns
// each script into a JSON list of commands and the binary modules they name (in the build folder,
// at test time); every command must do what the script says. The commands this interpreter cannot
// run are named in testsuite_skips.txt, and the list must match what was skipped exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/wasm/module.hpp"
#include "ostrel/wasm/store.hpp"
#include "wat_tool.hpp"

namespace ostrel::wasm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// An unreadable file comes back as an empty vector, so callers cannot tell it from an empty one.
std::vector<std::uint8_t> read_bytes(const fs::path& path) { return test::read_file(path).value_or(test::Bytes{}); }

// The value a script writes: i32 and i64 as unsigned decimals, floats as their bits in decimal or
// a NaN class, references as null or a host number.
struct Expected {
  ValType type = ValType::I32;
  // Compared as a raw 64-bit pattern, and not looked at when nan names a class.
  std::uint64_t bits = 0;
  enum class Nan { None, Canonical, Arithmetic } nan = Nan::None;
};

// Any name not listed falls through to V128; the test leaves the simd_ scripts out.
ValType type_of(const std::string& name) {
  if (name == "i32") return ValType::I32;
  if (name == "i64") return ValType::I64;
  if (name == "f32") return ValType::F32;
  if (name == "f64") return ValType::F64;
  if (name == "externref") return ValType::ExternRef;
  if (name == "funcref") return ValType::FuncRef;
  return ValType::V128;
}

Expected read_value(const Json& v) {
  Expected e;
  e.type = type_of(v.at("type").get<std::string>());
  const std::string text = v.at("value").get<std::string>();
  // The words are tested before the numeric branches because std::stoull throws on text that does
  // not start with a number.
  if (text == "nan:canonical") {
    e.nan = Expected::Nan::Canonical;
  } else if (text == "nan:arithmetic") {
    e.nan = Expected::Nan::Arithmetic;
  } else if (text == "null") {
    e.bits = 0;
  } else if (e.type == ValType::ExternRef || e.type == ValType::FuncRef) {
    e.bits = std::stoull(text) + 1;  // host references are numbered from 1; 0 is null
  } else {
    // Floats need no conversion: f32 1.0 is written 1065353216, which is 0x3f800000. An i32 of -1
    // is written 4294967295, so its upper 32 bits are zero here and must be zero in the
    // interpreter's Value too.
    e.bits = std::stoull(text);
  }
  return e;
}

// Without a NaN class the bits must be identical, so 0.0 and -0.0 differ and a NaN written as a
// number must match its payload.
bool matches(const Expected& e, const Value& v) {
  if (e.type != v.type) return false;
  if (e.nan == Expected::Nan::None) return e.bits == v.bits;
  if (e.type == ValType::F32) {
    // Drops the sign, since a NaN of either sign is accepted: 0xffc00000 becomes 0x7fc00000.
    const std::uint32_t b = static_cast<std::uint32_t>(v.bits) & 0x7fffffffu;
    // Canonical allows only the top mantissa bit; arithmetic needs that bit and allows others.
    // 0x7fc00001 is therefore arithmetic but not canonical, and 0x7f800001 is neither.
    return e.nan == Expected::Nan::Canonical ? b == 0x7fc00000u : (b & 0x7fc00000u) == 0x7fc00000u;
  }
  const std::uint64_t b = v.bits & 0x7fffffffffffffffull;
  return e.nan == Expected::Nan::Canonical ? b == 0x7ff8000000000000ull
                                           : (b & 0x7ff8000000000000ull) == 0x7ff8000000000000ull;
}

// One script's run with its own store. Commands build on each other, since modules, registered
// names and changed globals stay for later ones, so they must run in file order. Nothing is shared
// between two Scripts, which lets the test run them on separate threads.
class Script {
 public:
  Script(fs::path json, std::string name) : json_(std::move(json)), name_(std::move(name)) {}

  // Runs every command; returns the failures and records the skipped commands.
  std::vector<std::string> run(std::vector<std::string>& skipped, std::size_t& passed) {
    std::ifstream in(json_);
    const Json doc = Json::parse(in);
    // Must come before the first command, because modules look up their spectest imports in
    // registry_ when they are instantiated.
    make_spectest();
    for (const Json& cmd : doc.at("commands")) {
      const std::string type = cmd.at("type").get<std::string>();
      // The same "file:line" form that testsuite_skips.txt uses, so skipped commands can be
      // compared with the list as plain strings.
      const std::string where = name_ + ":" + std::to_string(cmd.at("line").get<int>());
      // Printed before the command runs, so that a crash or a hang still shows where it happened.
      if (std::getenv("OSTREL_WASM_TRACE")) std::fprintf(stderr, "%s\n", where.c_str());
      // A missing JSON key, an unknown module name or an unparsable number throws; catching it
      // here fails that command and lets the rest of the script run.
      try {
        // No value means no failure, which is also what a skipped command returns, so skips count
        // towards passed.
        if (auto failure = command(type, cmd, where, skipped)) {
          failures_.push_back(where + " " + type + ": " + *failure);
        } else {
          ++passed;
        }
      } catch (const std::exception& e) {
        failures_.push_back(where + " " + type + ": exception " + e.what());
      }
    }
    return failures_;
  }

 private:
  using Exports = std::map<std::string, Extern, std::less<>>;

  // The host module the suite's scripts import from. Scripts read the 666 globals back and link
  // against the table and memory limits, so changing a number here changes which assertions hold.
  void make_spectest() {
    Exports& sp = registry_["spectest"];
    auto nothing = [](std::span<const std::uint64_t>, std::span<std::uint64_t>) -> std::optional<std::string> {
      return std::nullopt;
    };
    using enum ValType;
    sp["print"] = store_.add_host_function({}, nothing);
    sp["print_i32"] = store_.add_host_function({{I32}, {}}, nothing);
    sp["print_i64"] = store_.add_host_function({{I64}, {}}, nothing);
    sp["print_f32"] = store_.add_host_function({{F32}, {}}, nothing);
    sp["print_f64"] = store_.add_host_function({{F64}, {}}, nothing);
    sp["print_i32_f32"] = store_.add_host_function({{I32, F32}, {}}, nothing);
    sp["print_f64_f64"] = store_.add_host_function({{F64, F64}, {}}, nothing);
    sp["global_i32"] = store_.add_global({I32, false}, Value::i32(666));
    sp["global_i64"] = store_.add_global({I64, false}, Value::i64(666));
    sp["global_f32"] = store_.add_global({F32, false}, Value::f32(666.6f));
    sp["global_f64"] = store_.add_global({F64, false}, Value::f64(666.6));
    sp["table"] = *store_.add_table({FuncRef, {10, 20}});
    sp["memory"] = *store_.add_memory({{1, 2}});
  }

  std::expected<std::shared_ptr<const Module>, Error> compile(const Json& cmd) {
    // The JSON names its binaries relative to its own folder.
    return Module::compile(read_bytes(json_.parent_path() / cmd.at("filename").get<std::string>()));
  }

  std::expected<InstanceData*, Error> instantiate(const std::shared_ptr<const Module>& module) {
    // Filled in the order the module declares its imports; store_.instantiate gets no names, only
    // this list.
    std::vector<Extern> imports;
    for (const Module::Import& im : module->imports()) {
      const auto reg = registry_.find(im.module);
      // An absent module or field is reported as Unlinkable, the kind assert_unlinkable asks for.
      if (reg == registry_.end()) return std::unexpected(Error{Error::Kind::Unlinkable, "unknown import"});
      const auto ex = reg->second.find(im.name);
      if (ex == reg->second.end()) return std::unexpected(Error{Error::Kind::Unlinkable, "unknown import"});
      imports.push_back(ex->second);
    }
    return store_.instantiate(module, imports);
  }

  InstanceData* target(const Json& action) {
    // An unknown name makes at() throw, which run() records as this command's failure.
    if (action.contains("module")) return named_.at(action.at("module").get<std::string>());
    return current_;
  }

  // The action's outcome; a get answers Finished with the global's value.
  std::expected<Outcome, std::string> act(const Json& action) {
    InstanceData* inst = target(action);
    if (!inst) return std::unexpected("no module");
    const std::string field = action.at("field").get<std::string>();
    const auto ex = store_.find_export(inst, field);
    if (!ex) return std::unexpected("no export " + field);
    if (action.at("type") == "get") {
      if (ex->kind != ExternKind::Global) return std::unexpected("not a global");
      // The status keeps its default, and assert_return relies on that being Finished.
      Outcome out;
      out.results.push_back(store_.global_value(*ex));
      return out;
    }
    if (ex->kind != ExternKind::Func) return std::unexpected("not a function");
    std::vector<Value> args;
    for (const Json& a : action.at("args")) {
      // Arguments go through the same reader as expected results, so host reference 0 is passed as
      // 1 and compares equal when the function returns it.
      const Expected e = read_value(a);
      args.push_back({e.type, e.bits});
    }
    // A generous budget: no script runs this long unless the interpreter loops.
    store_.set_fuel(4'000'000'000);
    Outcome out = store_.call(*ex, args);
    // Running out of fuel fails any command, assert_exhaustion included, since that one wants a
    // trap. The call is abandoned first because later commands use the same store.
    if (out.status == Outcome::Status::OutOfFuel) {
      store_.abandon();
      return std::unexpected("runs out of fuel");
    }
    return out;
  }

  // Returns nothing when the command did as the script says or was skipped, otherwise the reason
  // it failed. The module commands return early; what is left must carry an action.
  std::optional<std::string> command(const std::string& type, const Json& cmd, const std::string& where,
                                     std::vector<std::string>& skipped) {
    if (type == "module") {
      auto module = compile(cmd);
      if (!module) return "does not compile: " + module.error().message;
      auto inst = instantiate(*module);
      if (!inst) return "does not instantiate: " + inst.error().message;
      // Set only after instantiation succeeds, so a failed module leaves the previous one current.
      current_ = *inst;
      if (cmd.contains("name")) named_[cmd.at("name").get<std::string>()] = *inst;
      return std::nullopt;
    }
    if (type == "register") {
      InstanceData* inst = cmd.contains("name") ? named_.at(cmd.at("name").get<std::string>()) : current_;
      Exports& ex = registry_[cmd.at("as").get<std::string>()];
      // Registering under a name already in use replaces exports of the same name and keeps the
      // others.
      for (const auto& [name, e] : store_.exports(inst)) ex[name] = e;
      return std::nullopt;
    }
    if (type == "assert_malformed" || type == "assert_invalid") {
      // Text modules would need a text parser; Module::compile is given binaries only.
      if (cmd.at("module_type") == "text") {
        skipped.push_back(where);
        return std::nullopt;
      }
      auto module = compile(cmd);
      if (module) return "compiles";
      // The phase is checked and not the wording: a module that decodes but breaks a validation
      // rule must be Invalid, not Malformed.
      const Error::Kind want = type == "assert_malformed" ? Error::Kind::Malformed : Error::Kind::Invalid;
      if (module.error().kind != want) return "refused in the wrong phase: " + module.error().message;
      return std::nullopt;
    }
    if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
      // The module itself has to be good: only the instantiation may fail. current_ stays as it
      // was either way.
      auto module = compile(cmd);
      if (!module) return "does not compile: " + module.error().message;
      auto inst = instantiate(*module);
      if (inst) return "instantiates";
      const Error::Kind want = type == "assert_unlinkable" ? Error::Kind::Unlinkable : Error::Kind::Trap;
      if (inst.error().kind != want) return "fails otherwise: " + inst.error().message;
      // Only the trap's text is compared, and as a prefix, so the interpreter's message may say
      // more than the script's.
      if (want == Error::Kind::Trap && !inst.error().message.starts_with(cmd.at("text").get<std::string>()))
        return "traps with " + inst.error().message;
      return std::nullopt;
    }
    // A command type without an action throws here and is reported through run()'s catch.
    const Json& action = cmd.at("action");
    auto out = act(action);
    if (!out) return out.error();
    if (type == "action") {
      if (out->status == Outcome::Status::Finished) return std::nullopt;
      return "stops: " + out->message;
    }
    if (type == "assert_return") {
      if (out->status != Outcome::Status::Finished) return "stops: " + out->message;
      const Json& expected = cmd.at("expected");
      // Checked before the loop, which indexes both lists with the same i.
      if (expected.size() != out->results.size()) return "wrong number of results";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!matches(read_value(expected[i]), out->results[i]))
          return "result " + std::to_string(i) + " is " + std::to_string(out->results[i].bits);
      }
      return std::nullopt;
    }
    if (type == "assert_trap" || type == "assert_exhaustion") {
      // Exhaustion, such as endless recursion, has to arrive as a trap with the script's text.
      if (out->status != Outcome::Status::Trap) return "does not trap";
      const std::string text = cmd.at("text").get<std::string>();
      if (!out->message.starts_with(text)) return "traps with " + out->message;
      return std::nullopt;
    }
    return "unknown command";
  }

  fs::path json_;
  std::string name_;
  Store store_;
  std::map<std::string, Exports, std::less<>> registry_;
  // Plain pointers handed out by store_; nothing in this class frees them.
  std::map<std::string, InstanceData*> named_;
  InstanceData* current_ = nullptr;
  std::vector<std::string> failures_;
};

std::set<std::string> listed_skips() {
  std::set<std::string> out;
  std::ifstream in(std::string(OSTREL_WASM_TESTS) + "/testsuite_skips.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Keeps the text before the first space, so a reason may follow: "a.wast:12 text module" gives
    // "a.wast:12". Without a space find returns npos and the whole line is kept.
    out.insert(line.substr(0, line.find(' ')));
  }
  return out;
}

TEST(WasmTestSuite, EveryScriptPasses) {
  const std::string tool = OSTREL_WAST2JSON;
  OSTREL_NEED_PEERS(tool);
  const fs::path scripts = ostrel::sample_files::sample_path("wasm");
  std::vector<fs::path> wasts;
  for (const auto& e : fs::directory_iterator(scripts))
    if (e.path().extension() == ".wast" && !e.path().filename().string().starts_with("simd_"))
      wasts.push_back(e.path());
  // OSTREL_WASM_SCRIPT=<stem> runs one script, when looking into a failure.
  if (const char* only = std::getenv("OSTREL_WASM_SCRIPT"))
    std::erase_if(wasts, [&](const fs::path& p) { return p.stem() != only; });
  std::sort(wasts.begin(), wasts.end());
  // With no scripts every later check would hold, so an empty folder or a mistyped
  // OSTREL_WASM_SCRIPT must fail here.
  ASSERT_FALSE(wasts.empty());
  const fs::path out_dir = OSTREL_WASM_SUITE_DIR;
  fs::create_directories(out_dir);

  std::mutex lock;
  std::vector<std::string> failures, skipped;
  std::size_t passed = 0;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The atomic increment gives each index to one worker. With 3 scripts the workers draw 0, 1
    // and 2, and whoever draws 3 or more stops.
    for (std::size_t i; (i = next++) < wasts.size();) {
      const fs::path& wast = wasts[i];
      const std::string stem = wast.stem().string();
      const fs::path dir = out_dir / stem;
      const fs::path json = dir / (stem + ".json");
      std::error_code ec;
      // A conversion is reused unless its script is newer; the existence check comes first because
      // there is no time to compare without a file.
      if (!fs::exists(json) || fs::last_write_time(json, ec) < fs::last_write_time(wast)) {
        fs::create_directories(dir);
        if (!test::run_program({tool, wast.string(), "-o", json.string()})) {
          const std::lock_guard g(lock);
          failures.push_back(stem + ": wast2json failed");
          continue;
        }
      }
      std::vector<std::string> skips;
      std::size_t ok = 0;
      Script script(json, wast.filename().string());
      std::vector<std::string> f = script.run(skips, ok);
      // Taken only after the script has run, so workers wait for each other just while merging
      // results.
      const std::lock_guard g(lock);
      failures.insert(failures.end(), f.begin(), f.end());
      skipped.insert(skipped.end(), skips.begin(), skips.end());
      passed += ok;
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when unknown, which the outer max turns into 1 thread; 16
  // cores give 8.
  const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(worker);
  // After the joins the shared vectors and the count are read without the lock.
  for (auto& t : threads) t.join();

  // Workers finish in any order; sorting keeps the report, cut at 60 lines, the same from run to
  // run.
  std::sort(failures.begin(), failures.end());
  std::ostringstream report;
  for (std::size_t i = 0; i < failures.size() && i < 60; ++i) report << failures[i] << "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << (failures.size() + passed)
                                << " commands fail:\n"
                                << report.str();
  std::set<std::string> listed = listed_skips();
  std::set<std::string> ran;
  for (const fs::path& w : wasts) ran.insert(w.filename().string());
  // Drops entries of scripts that did not run; otherwise choosing a single script would report all
  // the others' entries as stale.
  std::erase_if(listed, [&](const std::string& c) { return !ran.contains(c.substr(0, c.find(':'))); });
  // A set, because set_difference needs sorted ranges; several skips on one script line become one
  // entry.
  const std::set<std::string> did(skipped.begin(), skipped.end());
  std::vector<std::string> unlisted, stale;
  std::set_difference(did.begin(), did.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
  // The opposite direction: a listed command that now runs must be taken off the list.
  std::set_difference(listed.begin(), listed.end(), did.begin(), did.end(), std::back_inserter(stale));
  EXPECT_TRUE(unlisted.empty()) << unlisted.size() << " skipped commands are not listed, first "
                                << (unlisted.empty() ? "" : unlisted[0]);
  EXPECT_TRUE(stale.empty()) << stale.size() << " listed commands were not skipped, first "
                             << (stale.empty() ? "" : stale[0]);
  RecordProperty("passed", static_cast<int>(passed));
}

}  // namespace
}  // namespace ostrel::wasm

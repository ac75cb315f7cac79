#include "installation.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrel/base/panic.hpp"
#include "ostrel/engine/command_table.hpp"
#include "default_services.hpp"

namespace ostrel::engine {
namespace {

struct Binding {
  std::string_view id;  // the key in Installation::by_id, whose nodes never move
  EnabledFn enabled = nullptr;
  Handler handler;
  ValidateFn validate = nullptr;
  RedirectFn redirect = nullptr;
  bool bound = false;  // a predicate and handler were given, not only hooks
};

// Lets the ids map be searched by a string_view without making a string of it first.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

struct Installation {
  std::mutex lock;
  bool sealed = false;
  std::vector<Binding> bindings;  // in the order ids were first named
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> by_id;  // id → position in bindings
  std::vector<ObserverFn> observers;
  std::vector<JournalKeepFn> journal_keeps;
  std::vector<CommandSpec> extra;  // test records
  Services services = default_services();
};

Installation& the_installation() {
  // Never destroyed: it lives as long as the process, and taking a thousand bindings apart is
  // work every run would do at exit for nothing.
  static Installation& i = *new Installation;
  return i;
}

// The binding of an id, made on first mention. Called with the lock held.
Binding& binding_of(Installation& in, std::string_view id) {
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  if (const auto it = in.by_id.find(id); it != in.by_id.end()) return in.bindings[it->second];
  if (in.bindings.empty()) {
    // Nearly every row is bound: room for all of them at once.
    in.bindings.reserve(command_table::row_count());
    in.by_id.reserve(command_table::row_count());
  }
  const auto it = in.by_id.emplace(std::string(id), in.bindings.size()).first;
  in.bindings.push_back(Binding{it->first});
  return in.bindings.back();
}

void apply(const Binding& b, CommandSpec& spec) {
  if (b.bound) {
    spec.enabled = b.enabled;
    spec.handler = b.handler;
  }
  if (b.validate) spec.validate = b.validate;
  if (b.redirect) spec.redirect = b.redirect;
}

}  // namespace

Installer& Installer::bind(std::string_view id, EnabledFn enabled, Handler handler) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  Binding& b = binding_of(in, id);
  // Two families binding one row would leave whichever installed last, silently.
  if (b.bound && !(b.handler == handler && b.enabled == enabled))
    base::panic("two handlers were bound to the command `" + std::string(id) + "`");
  b.enabled = enabled;
  b.handler = handler;
  b.bound = true;
  return *this;
}

Installer& Installer::validate(std::string_view id, ValidateFn validate) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  binding_of(in, id).validate = validate;
  return *this;
}

Installer& Installer::redirect(std::string_view id, RedirectFn redirect) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  binding_of(in, id).redirect = redirect;
  return *this;
}

Installer& Installer::observe(ObserverFn observer) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  in.observers.push_back(observer);
  return *this;
}

Installer& Installer::keep_in_journal(JournalKeepFn wanted) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  in.journal_keeps.push_back(wanted);
  return *this;
}

Services& Installer::services() {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  return in.services;
}

Installer& installer() {
  static Installer i;
  return i;
}

const Services& services() noexcept {
  return the_installation().services;
}

namespace installation {

std::vector<CommandSpec> seal() {
  return seal_with(command_table::rows());
}

std::vector<CommandSpec> seal_with(std::span<const command_table::Row> rows) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  in.sealed = true;
  std::vector<bool> placed(in.bindings.size(), false);
  std::vector<std::string_view> unbound;
  std::vector<CommandSpec> out;
  out.reserve(rows.size() + in.bindings.size() + in.extra.size());
  for (const command_table::Row& row : rows) {
    const auto it = in.by_id.find(row.id);
    if (it == in.by_id.end() || !in.bindings[it->second].bound) {
      unbound.push_back(row.id);
      if (it != in.by_id.end()) placed[it->second] = true;
      continue;
    }
    placed[it->second] = true;
    out.push_back(command_table::spec_of(row));
    apply(in.bindings[it->second], out.back());
  }
  for (std::size_t k = 0; k < in.bindings.size(); ++k) {
    if (placed[k]) continue;
    if (!in.bindings[k].bound) {
      unbound.push_back(in.bindings[k].id);
      continue;
    }
    CommandSpec spec;
    spec.id = std::string(in.bindings[k].id);
    apply(in.bindings[k], spec);
    out.push_back(std::move(spec));
  }
  // A command nobody can run would be listed and then fail in a way no user can act on: every id
  // the table or a hook names needs the family that handles it installed.
  if (!unbound.empty()) {
    std::string ids;
    for (std::string_view id : unbound) ids += (ids.empty() ? "`" : ", `") + std::string(id) + "`";
    base::panic("no command family bound a predicate and handler to " + ids);
  }
  for (CommandSpec& spec : in.extra) out.push_back(std::move(spec));
  in.extra.clear();
  return out;
}

const std::vector<ObserverFn>& observers() noexcept {
  return the_installation().observers;
}

const std::vector<JournalKeepFn>& journal_keeps() noexcept {
  return the_installation().journal_keeps;
}

void add_spec(CommandSpec spec) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("test commands registered after the command table was built");
  in.extra.push_back(std::move(spec));
}

}  // namespace installation
}  // namespace ostrel::engine

#pragma once
// How a command family joins the engine. At start-up, before anything uses the command table, each
// family's `install` receives the one Installer and binds its predicates and handlers to the rows of
// the table, adds the hooks dispatch runs for its commands, adds after-command observers and fills
// the service slots it provides. The session core knows no family: it reaches them only through
// what they installed here. Installing after the table was built is a programming error.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::engine {

// Runs after every command that succeeded without starting a job, and after every applied job
// result, where the script events of opening and closing documents belong: `params` are the
// caller's. It may change the session, not the command's result.
using ObserverFn = void (*)(Session& session, std::string_view id, const base::json::Value& params);

// Whether a journal entry is one that a family reads back later (such as the last filter): the
// newest entry it accepts stays in the journal however old it is.
using JournalKeepFn = bool (*)(std::string_view id, const base::json::Value& params);

class Installer {
 public:
  // The family's predicate and handler for the row of `id`. An id without a row gets a record of its
  // own with only the id, after the table. Binding another predicate or handler to an id already
  // bound is a programming error, and so is leaving a row, or an id given hooks, unbound.
  Installer& bind(std::string_view id, EnabledFn enabled, Handler handler);
  Installer& validate(std::string_view id, ValidateFn validate);
  Installer& redirect(std::string_view id, RedirectFn redirect);
  // The keys of `id` whose values of a wrong JSON type its handler or validation refuses in words of
  // its own, before it changes anything; dispatch then leaves those values to it. Every other key
  // keeps the generic refusal ("`x` must be a number, not \"abc\"").
  Installer& own_words(std::string_view id, std::initializer_list<std::string_view> keys);
  Installer& own_words(std::string_view id, std::span<const std::string_view> keys);
  // The keys of `id` whose list, where the notation names its places ([x,y]), the handler judges at
  // any length itself: it refuses a longer one in words of its own, or takes one the command lets
  // have more ([a,b,c,d,e,f] with a text among seven). Every other such list longer than its places is
  // refused before the handler runs ("`rect` must have 4 elements, not 5").
  Installer& own_lengths(std::string_view id, std::initializer_list<std::string_view> keys);
  // The validation of `id` refuses a key the command does not take in words of its own.
  Installer& own_unknown_words(std::string_view id);
  Installer& observe(ObserverFn observer);
  // A family of keys that commands of several rows read alike (the character keys of type, the
  // fields of the brush record), written as a parameter notation: a row whose keys column names
  // "@<name>" takes them (libs/engine/table/param_keys.tsv). Naming a family twice is a programming
  // error. With a reader, the family's records are the reader's to judge first: a value it refuses
  // is refused in its words, and the check holds the members only of a value it takes.
  Installer& key_family(std::string_view name, std::string notation, notation::RecordReader reader = nullptr);
  // The command's own reading of its params, as far as it reads them without a document: dispatch
  // runs it before the generic check, so that a refusal the command words itself keeps its words,
  // and the check refuses only what the reader passed over.
  Installer& own_reader(std::string_view id, ParamsReaderFn reader);
  Installer& keep_in_journal(JournalKeepFn wanted);
  // The slots a family fills with its own service.
  Services& services();
};

// The process's installer; the same object on every call.
Installer& installer();

}  // namespace ostrel::engine

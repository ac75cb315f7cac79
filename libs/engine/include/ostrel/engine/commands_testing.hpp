#pragma once
// Test programs only: extra records for the command table, for commands that exist only in tests,
// and a look behind dispatch's type check.

#include <string>
#include <vector>

#include "ostrel/engine/command_spec.hpp"

namespace ostrel::engine::commands::testing {

// Appends the records after the built table. Only before the table is first used (a static
// initialiser of the test program); later calls are a programming error.
void register_specs(std::vector<CommandSpec> specs);

// While one lives, dispatch on this thread leaves every value of a wrong JSON type to the handler,
// so that a test can see which handlers refuse such a value in words of their own.
class TypeCheckOff {
 public:
  TypeCheckOff();
  ~TypeCheckOff();
  TypeCheckOff(const TypeCheckOff&) = delete;
  TypeCheckOff& operator=(const TypeCheckOff&) = delete;

 private:
  bool was_;
};

// While one lives, the params check on this thread leaves out the commands' own readers and the
// readers of records' families, so that a test can see what the check itself holds of a value
// rather than what a reader refuses of it.
class ReadersOff {
 public:
  ReadersOff();
  ~ReadersOff();
  ReadersOff(const ReadersOff&) = delete;
  ReadersOff& operator=(const ReadersOff&) = delete;

 private:
  bool was_;
};

// The census of parameters (libs/engine/src/param_census.hpp): whether this build records what the
// handlers read of their params, and the facts the processes of a run wrote into a folder.
bool census_built_in();
struct CensusFact {
  std::string id;
  std::string key;
  std::string what;  // "asked", "unread" or the JSON type read ("number", "object", …)
};
std::vector<CensusFact> census_facts(const std::string& folder);

// While alive on this thread, dispatch lets params that its check would refuse through to the
// handler: for the census's table of calls from the commands' own examples, so that what a handler
// does with a value is recorded even where the check refuses it. Does nothing in builds without the
// census.
class Unchecked {
 public:
  Unchecked();
  ~Unchecked();
  Unchecked(const Unchecked&) = delete;
  Unchecked& operator=(const Unchecked&) = delete;

 private:
  bool previous_;
};

}  // namespace ostrel::engine::commands::testing

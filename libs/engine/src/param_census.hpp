#pragma once
// What the handlers read from their params, recorded in test builds so that a test can hold every
// key and JSON type a handler reads against the parameter check in front of it: a check built from
// the notations alone refuses whatever the notations forget, and only the handlers know what that is.
//
// Dispatch opens a Frame around the handler of each command; the params accessors (params.hpp) note
// every key asked of that params object (or of a copy the handler declared with `track_copy`), with
// the JSON type of the value found. When the frame closes, its notes go to the folder that the
// environment variable OSTREL_PARAM_CENSUS names, one file per process, one line per fact:
//
//   <command id> TAB <key> TAB <what>
//
// where <key> is a key of the params or, for a member of a record among them or among the elements
// of their lists, its path ("red.inBlack", "brush.shapeDynamics.size", "blendIf[].channel"), and
// <what> is "asked" (the handler asked for the key,
// whether or not it was given), a type name ("number", "string", …: the handler read a value of
// that type in a run that succeeded), or "unread"
// (the key was given, the run succeeded, and the handler never asked for it). A run that fails only
// says what it asked: a handler that reads a value to refuse it does not take that type.
//
// Builds without tests record nothing; without the variable nothing is written.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine::param_census {

// What the current frame hands to work it leaves for later or for another thread (a background job
// and the step that applies its value): the command and a copy of its caller's params.
struct Carried {
  std::string id;
  std::shared_ptr<const base::json::Value> params;
};
std::optional<Carried> carry();

// One handler's reading of its params, on this thread, until it is destroyed; frames nest (a
// handler that runs another command opens the other's frame inside its own).
class Frame;
bool reads(Frame& frame, const base::json::Value& object);
bool note_member(Frame& frame, const base::json::Value& object, std::string_view key, const base::json::Value* value);

class Frame {
 public:
  Frame(std::string_view id, const base::json::Value& params);
  // A frame for carried work: its params reach the work only as copies, so any object equal to them
  // is read as them.
  explicit Frame(const std::optional<Carried>& carried);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // The run succeeded: the types read are types the command takes. Called while the params are
  // still as the handler got them.
  void succeeded();

 private:
  friend void note(const base::json::Value&, std::string_view, const base::json::Value*);
  friend void note_all(const base::json::Value&);
  friend void track_copy(const base::json::Value&, const base::json::Value&);
  friend void drop(const base::json::Value&, std::string_view);
  friend std::optional<Carried> carry();
  friend bool reads(Frame&, const base::json::Value&);
  friend bool note_member(Frame&, const base::json::Value&, std::string_view, const base::json::Value*);

  struct Read {
    std::string key;
    std::uint8_t type;  // a notation::Type bit, 0 when the key was not given
  };
  // A read of `name` with the type of the value read (none where Null, which is how "not given" is
  // written).
  void record(std::string name, const base::json::Value* value);
  std::string id_;
  std::vector<const base::json::Value*> objects_;  // the params and the copies read in their place
  std::vector<Read> reads_;
  std::vector<std::pair<const base::json::Value*, std::string>> dropped_;
  std::vector<std::string> given_;  // the caller's keys, as the run succeeded
  std::shared_ptr<const base::json::Value> carried_;  // the params a carried frame keeps
  Frame* previous_ = nullptr;
  bool ok_ = false;
  bool active_ = false;
};

// The accessors' part: the key was asked of `object`, and `value` found (null when absent).
void note(const base::json::Value& object, std::string_view key, const base::json::Value* value);
// Every key of `object` was read (a handler walking its params).
void note_all(const base::json::Value& object);
// `copy` holds the params of the current handler (some keys dropped or set aside) and is read in
// their place; reads of it count as reads of the params.
void track_copy(const base::json::Value& copy, const base::json::Value& original);
// The key of such a copy is the handler's from now on: reads of it are none of the caller's.
void drop(const base::json::Value& copy, std::string_view key);

// While one lives, this thread's reads are none of a handler's: the parameter check reading a value
// the way its command will.
class Aside {
 public:
  Aside();
  ~Aside();
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

 private:
  Frame* saved_;
};

// Whether dispatch is to skip its params check now (commands::testing::Unchecked).
bool unchecked();

// While a test probes the handlers with values of the types the check refuses
// (commands::testing::TypeCheckOff), the runs that succeed say only what they asked: a handler that
// passes over such a value, or falls back from it, does not take its type.
void set_probing(bool on);

}  // namespace ostrel::engine::param_census

#pragma once
// A platform library opened on first use instead of linked: a run that never needs it neither maps
// nor relocates it. The library is never closed (what it made may live until the end of the run).
//
// Two kinds: a system library by its soname, found by the dynamic loader in the folders the system
// trusts for its own libraries; and a module of the program's own by its path, which is loaded only
// from where nobody but root and the program's owner could have put it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/panic.hpp"

namespace ostrel::base {

// A library the program needs that cannot be loaded here, or lacks a function: the machine's
// fault, not the program's, which the messages tell as such, naming the library.
class LibraryUnavailable : public Panic {
 public:
  using Panic::Panic;
};

// Who may change a file or folder: its owner and its mode bits (st_uid, st_mode).
struct FileStanding {
  std::string path;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;
};

// Why code in the file `chain[0]`, under the folders chain[1..] up to the root, is not to be run by
// a program whose file belongs to `program_owner`; nothing when it may be. The file must be a
// regular one; it and every folder must belong to root or to the program's owner, and none may be
// writable by its group or by everyone: not even a sticky folder, where others can add what they
// like beside the entries that are not theirs.
std::optional<std::string> untrusted_code(std::span<const FileStanding> chain, std::uint32_t program_owner);

// A program of the program's own at `path` (a helper it starts), checked as SharedLibrary::open_checked
// checks a module: a descriptor of the very file looked at (O_PATH, closed on exec), for the caller
// to run and close, so that a file put there after the look is not the one run; else the reason,
// naming it as "the <what> <path>".
std::expected<int, std::string> open_trusted_program(std::string_view what, const std::string& path);

class SharedLibrary {
 public:
  // Opens the system library `soname` (a name without a folder); throws LibraryUnavailable with the
  // loader's reason when it cannot, naming the library as "the <what> <soname>".
  SharedLibrary(std::string_view what, std::string_view soname);

  // Opens the module at `path` when the rules of untrusted_code find nothing against it (the
  // program's own file gives the owner), looking at each folder from the root down before anything
  // in it is opened and at each link before it is followed, and at the file before it is read (a
  // FIFO there would hold the open until someone wrote to it); and loads that very file, so that a
  // file put there after the look is not the one run; else the reason, naming the module as
  // "the <what> <path>".
  static std::expected<SharedLibrary, std::string> open_checked(std::string_view what,
                                                                const std::string& path);

  // The address of `name`; throws LibraryUnavailable when the library has none.
  void* symbol(const char* name) const;
  // The same, as the type of the declaration it stands for (decltype(&::name)).
  template <typename F>
  F entry(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }
  // The same, or nothing when the library has none.
  void* find(const char* name) const;

 private:
  SharedLibrary(std::string what, std::string path, void* handle)
      : what_(std::move(what)), path_(std::move(path)), handle_(handle) {}
  std::string what_;
  std::string path_;
  void* handle_;
};

}  // namespace ostrel::base

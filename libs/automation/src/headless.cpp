#include "ostrel/automation/headless.hpp"

#include "ostrel/engine/allocation.hpp"

#include <fcntl.h>
#include <malloc.h>

#include <cerrno>

#include <filesystem>

#include <fmt/core.h>

#include "beneath.hpp"
#include "ostrel/docpath/link_folders.hpp"
#include "headless_state.hpp"
#include "ostrel/automation/authorize.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/heap_pages.hpp"
#include "ostrel/compose/caches.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/inspect.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;
namespace fs = std::filesystem;

// The components of `path` below `root`, which it lies within.
std::string relative_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += p->string();
  }
  return out;
}

// Opens what the check allowed beneath the root's own folder handle, one component at a time and
// never through a link, so that a folder or file swapped for a link after the check cannot lead
// out of the root: the file for a read, the folder that holds it for a write.
std::expected<int, std::string> open_beneath(const RootCapability& root, const fs::path& absolute,
                                             engine::file_access::Access access) {
  const std::string relative = relative_below(absolute, fs::path(root.path).lexically_normal());
  if (relative.empty()) return std::unexpected(std::string("names the root folder itself"));
  const beneath::Split parts = beneath::split(relative);
  for (const std::string_view part : parts.folders)
    if (part == "..") return std::unexpected(std::string("outside the automation root"));
  auto folder = beneath::open_folder(*root.dir, parts.folders, false);
  if (!folder) {
    if (folder.error() == ELOOP) return std::unexpected(std::string("a symbolic link on the way is not followed"));
    return std::unexpected(os::message(folder.error()));
  }
  if (access == engine::file_access::Access::Write) return folder->release();
  auto file = beneath::open_at(folder->get(), parts.name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) {
    if (file.error() == ELOOP) return std::unexpected(std::string("a symbolic link is not followed"));
    return std::unexpected(os::message(file.error()));
  }
  return file->release();
}

}  // namespace

// Paths chosen by a document's author or by the settings (linked files, lookup tables, plug-in
// folders) are allowed only beneath the read root, by their spelling and by where links lead; a file
// such a path makes a command write (a smart object's contents written out) only beneath the write
// root, judged the same way.
engine::file_access::Policy read_root_policy(const std::optional<RootCapability>& root,
                                             const std::optional<RootCapability>& write_root) {
  struct Bound {
    std::optional<fs::path> spelled;
    std::optional<fs::path> real;
  };
  const auto bound = [](const std::optional<RootCapability>& r) {
    Bound b;
    if (!r) return b;
    b.spelled = fs::path(r->path).lexically_normal();
    std::error_code ec;
    b.real = fs::canonical(*b.spelled, ec);
    if (ec) b.real = b.spelled;
    return b;
  };
  auto policy = std::make_shared<engine::file_access::PolicyFn>(
      [read = bound(root), write = bound(write_root)](
          const fs::path& path, engine::file_access::Access access) -> std::expected<void, std::string> {
        const bool writing = access == engine::file_access::Access::Write;
        const Bound& b = writing ? write : read;
        const std::string kind = writing ? "write" : "read";
        if (!b.spelled) return std::unexpected("the automation session has no " + kind + " root");
        std::error_code ec;
        const fs::path absolute = (path.is_absolute() ? path : fs::current_path(ec) / path).lexically_normal();
        if (ec || !docpath::lexically_within(absolute, *b.spelled))
          return std::unexpected("outside the automation " + kind + " root");
        const fs::path resolved = fs::weakly_canonical(absolute, ec);
        if (ec || !docpath::lexically_within(resolved, *b.real))
          return std::unexpected("outside the automation " + kind + " root");
        return {};
      });
  policy->open = [root, write_root](const fs::path& path,
                                    engine::file_access::Access access) -> std::expected<int, std::string> {
    const auto& r = access == engine::file_access::Access::Write ? write_root : root;
    if (!r) return std::unexpected(std::string("the automation session has no root for it"));
    std::error_code ec;
    const fs::path absolute = (path.is_absolute() ? path : fs::current_path(ec) / path).lexically_normal();
    if (ec) return std::unexpected(ec.message());
    return open_beneath(*r, absolute, access);
  };
  return policy;
}

namespace {

Headless make(Filesystem filesystem, std::optional<AuthorizedWorkspace> workspace) {
  // A session runs every command family of the build, whoever embeds it.
  cmds::catalog::install();
  auto state = std::make_unique<Headless::State>();
  state->filesystem = filesystem;
  if (filesystem != Filesystem::TrustedLocal) {
    state->session->command_hook = authorize_engine_step();
    state->policy = workspace ? read_root_policy(workspace->read_root(), workspace->write_root())
                              : read_root_policy(std::nullopt);
  }
  state->workspace = std::move(workspace);
  return Headless::from_state(std::move(state));
}

}  // namespace

AutomationError no_document_at(std::uint64_t index) {
  return AutomationError::message(fmt::format("no document at index {}", index));
}

AutomationError no_document_open() { return AutomationError::message("no document open"); }

AutomationError engine_error(const engine::EngineError& error) { return AutomationError::engine(error.message()); }

AutomationResult<std::size_t> Headless::State::resolve(DocIndex index) const {
  if (index) {
    if (*index >= session->docs.size()) return fail(no_document_at(*index));
    return static_cast<std::size_t>(*index);
  }
  if (!session->active || *session->active >= session->docs.size()) return fail(no_document_open());
  return *session->active;
}

AutomationResult<void> Headless::State::choose(DocIndex index) {
  auto resolved = resolve(index);
  if (!resolved) return fail(std::move(resolved.error()));
  if (index) session->set_active(*resolved);
  return {};
}

AutomationResult<void> Headless::State::not_busy(std::string_view command) const {
  if (auto busy = session->job_conflict(command, true))
    return fail(engine_error(engine::EngineError::unavailable(std::string(command), std::move(*busy))));
  return {};
}

Headless Headless::from_state(std::unique_ptr<State> state) { return Headless(std::move(state)); }
Headless::Headless(std::unique_ptr<State> state) : state_(std::move(state)) {}
Headless::Headless(Headless&&) noexcept = default;
Headless& Headless::operator=(Headless&&) noexcept = default;
Headless::~Headless() = default;

// The memory account's history may give way to a long command's work while the request that waits
// for it has let the session go, but only while no other request holds it.
SharedHeadless::SharedHeadless(Headless h) : headless(std::move(h)) {
  engine::allocation::guard_with(headless.session(), &mutex);
}
SharedHeadless::~SharedHeadless() { engine::allocation::guard_with(headless.session(), nullptr); }

Headless Headless::trusted_local() { return make(Filesystem::TrustedLocal, std::nullopt); }
Headless Headless::confined(AuthorizedWorkspace workspace) { return make(Filesystem::Authorized, std::move(workspace)); }
Headless Headless::no_access() { return make(Filesystem::NoAccess, std::nullopt); }

engine::Session& Headless::session() noexcept { return *state_->session; }
const engine::Session& Headless::session() const noexcept { return *state_->session; }
Filesystem Headless::filesystem() const noexcept { return state_->filesystem; }

AutomationResult<Value> Headless::select(std::uint64_t index) {
  if (index >= state_->session->docs.size()) return fail(no_document_at(index));
  state_->session->set_active(static_cast<std::size_t>(index));
  return engine::inspect::session(*state_->session);
}

AutomationResult<Value> Headless::inspect(DocIndex index) {
  auto resolved = state_->resolve(index);
  if (!resolved) return fail(std::move(resolved.error()));
  return engine::inspect::document(state_->session->docs[*resolved]);
}

namespace {

void release_held() {
  // The caches keep what they made from the closed documents' layers (and the memo their very
  // tiles) until they are told: only then is that memory free to give back.
  (void)compose::caches::release_unheld();
  algo::release_pooled_buffers();
}

}  // namespace

void release_memory() {
  release_held();
  base::block_heap::trim();
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void release_memory(std::size_t keep_free) {
  release_held();
#if defined(__GLIBC__)
  // The room at the top of the heaps is left out of the count: most of it was never written (the
  // heaps grow by large steps), and what was is the size of the largest input's needs, which the
  // next input takes again. The free blocks below it (and the tile heap's) count pages given back
  // before too, so a run whose inputs leave more than the bound gives them back after every input,
  // as if there were no bound.
  if (base::block_heap::free_bytes() + base::free_below_tops() > keep_free) {
    base::block_heap::trim();
    ::malloc_trim(0);
  }
#else
  (void)keep_free;
#endif
}

ReleaseClosed::~ReleaseClosed() {
  if (session_.docs.size() < open_) release_memory();
}

AutomationResult<Value> Headless::close(DocIndex index) {
  auto resolved = state_->resolve(index);
  if (!resolved) return fail(std::move(resolved.error()));
  ReleaseClosed release(*state_->session);
  if (auto closed = state_->session->close(*resolved)) state_->writers.erase(closed->document().id);
  Value out = engine::inspect::session(*state_->session);
  if (!state_->session->close_warnings.empty() && out.is_object()) out["warnings"] = state_->session->close_warnings;
  return out;
}

Value Headless::command_list() {
  Value list = Value::array();
  const engine::Session& session = *state_->session;
  for (const engine::CommandSpec& spec : engine::commands::registry().specs)
    list.push_back(engine::commands::list_entry(session, spec, session.disabled_reason_with(spec.id, Value())));
  return list;
}

namespace {

// The lock of the shared session held by this thread's request, when it may be released to wait,
// and what for.
thread_local std::unique_lock<std::mutex>* request_lock = nullptr;
thread_local WaitUnlocked::Waits request_waits = WaitUnlocked::Waits::CommandsAndStreams;

// A command's answer with what its edit steps warned of, in its "warnings"; an answer of nothing
// becomes one that holds only them.
Value with_step_warnings(Value answer, const engine::Session& session) {
  if (session.step_warnings.empty()) return answer;
  if (answer.is_null()) answer = Value::object();
  if (!answer.is_object()) return answer;
  Value& list = answer["warnings"];
  if (list.is_null()) list = Value::array();
  if (!list.is_array()) return answer;
  for (const std::string& text : session.step_warnings) list.push_back(text);
  return answer;
}

}  // namespace

std::unique_lock<std::mutex>* releasable_lock(bool for_commands) {
  if (!request_lock || !request_lock->owns_lock()) return nullptr;
  if (for_commands && request_waits != WaitUnlocked::Waits::CommandsAndStreams) return nullptr;
  return request_lock;
}

WaitUnlocked::WaitUnlocked(std::unique_lock<std::mutex>& lock, Waits waits) noexcept
    : previous_(std::exchange(request_lock, &lock)), previous_waits_(std::exchange(request_waits, waits)) {}
WaitUnlocked::~WaitUnlocked() {
  request_lock = previous_;
  request_waits = previous_waits_;
}

AutomationResult<Value> Headless::command_start(std::string_view id, Value params, bool wait) {
  if (params.is_null()) params = Value::object();
  if (state_->confined()) {
    if (id == "file.export.renderVideo") return render_video(params);
    if (auto allowed = authorize_engine_command(id, params); !allowed) return fail(std::move(allowed.error()));
  }
  Confinement confinement(*state_);
  engine::Session& session = *state_->session;
  ReleaseClosed release(session);
  session.poll_jobs();
  // With a lock to release, a long command waited for takes the road of one that is not, so that
  // the wait holds up nobody else.
  std::unique_lock<std::mutex>* const lock = wait ? releasable_lock(true) : nullptr;
  auto dispatched = session.dispatch(id, std::move(params), !wait || lock);
  if (!dispatched) return fail(engine_error(dispatched.error()));
  if (dispatched->kind == engine::Dispatched::Kind::Job) {
    if (!wait) return Value{{"job", dispatched->job}, {"pending", true}};
    if (lock) {
      if (std::function<void()> ready = session.claim_job(dispatched->job)) {
        Unlocked unlocked(*lock);
        ready();
      }
    }
    auto finished = session.wait_job(dispatched->job);
    if (!finished) return fail(engine_error(finished.error()));
    return with_step_warnings(std::move(*finished), session);
  }
  return with_step_warnings(std::move(dispatched->value.get()), session);
}

}  // namespace ostrel::automation

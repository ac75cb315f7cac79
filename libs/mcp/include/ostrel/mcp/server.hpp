#pragma once
// The Model Context Protocol server of `ostrel-cli mcp`: 25 tools and two resources over standard
// input and output, backed by an in-process headless session confined to the granted roots, or by
// a bridge to a running editor's control port whose paths and commands pass the same rules.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel/automation/error.hpp"
#include "ostrel/automation/workspace.hpp"

namespace ostrel::mcp {

struct BridgeOptions {
  // control_call relays any control method with raw params, so it is off unless the user asks.
  bool allow_control_call = false;
};

class OstrelMcp {
 public:
  // A new engine session confined to the workspace; never fails.
  static OstrelMcp headless_with_workspace(automation::AuthorizedWorkspace workspace);
  // The relay to the editor at `address` (a loopback host and a port). Paths sent to the editor are
  // resolved beneath the workspace's roots first, and commands pass the headless authorisation.
  static automation::AutomationResult<OstrelMcp> bridge(std::string address, std::string token,
                                                        automation::AuthorizedWorkspace workspace,
                                                        BridgeOptions options = {});

  // What the server reports beside the protocol, such as a client that has stopped reading its
  // replies (and so is no longer read from): one sentence at a time.
  using Notice = std::function<void(std::string_view)>;

  // Serves the process's standard streams until the client closes its side.
  automation::AutomationResult<void> serve_stdio(const Notice& notice = {});
  // Serves any pair of descriptors (pipes, sockets, files).
  automation::AutomationResult<void> serve_io(int in_fd, int out_fd, const Notice& notice = {});
  // Once the client has gone: the saves and exports it left running as jobs are finished, `say`
  // hearing what is waited for, and the other jobs cancelled; an error names each job that did not
  // end well. Nothing in bridge mode, whose jobs are the editor's.
  automation::AutomationResult<void> finish_jobs(const Notice& say = {});

  struct Impl;

 private:
  explicit OstrelMcp(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel::mcp

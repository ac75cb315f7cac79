#!/usr/bin/env bash
# What tools/ostrel-cli costs when nothing has changed since its last build: `tools/ostrel-cli
# --version` beside the program's own `--version`, in turns (hyperfine), on a checkout whose program
# is current (the first call builds it when it is not). The difference is the script's own checks
# (the commit, the build folder's set-up, a search for anything newer than the stamp); a build step
# or the package check on this path would cost the better part of a second.
#
#   bench/tools_quiet_call.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-30}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (tools/deps --tests installs it)" >&2; exit 1; }
"$root/tools/ostrel-cli" --version >/dev/null
hyperfine -N --warmup 3 --runs "$runs" -n "tools/ostrel-cli --version" "$root/tools/ostrel-cli --version" \
  -n "ostrel-cli --version" "$root/build/apps/ostrel-cli/ostrel-cli --version"

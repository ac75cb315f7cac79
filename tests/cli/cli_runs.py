"""How the end-to-end scripts run ostrel-cli: one `run` of engine commands on a file, saved."""
import json
import subprocess


def run_saved(cli, source, steps, out):
    """ostrel-cli run on `source` with (command, params) steps (params None: none given), saved to
    `out`; an AssertionError with its standard error when it fails."""
    args = [cli, "run", source]
    for command, params in steps:
        args += ["--cmd", command]
        if params is not None:
            args += ["--params", json.dumps(params)]
    done = subprocess.run(args + ["--out", out], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"{steps}: ostrel-cli run exited {done.returncode}: {done.stderr.strip()}")
    return out

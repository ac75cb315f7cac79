#!/usr/bin/python3
"""The README's GNU parallel recipe for hosts without a shared file system, run as printed.

A private ssh server on the loopback address stands for the two hosts of the recipe (two logins of
its own). Run as root, the server lives in a mount namespace of its own with empty folders over
~/.parallel (where the jobs' working folders are made), over /run (where it wants its
privilege-separation folder) and over the folder of the original pictures: what its jobs see of the
run is only what parallel sends them, as on a host that shares no file system, so a set of links
reaches it only when rsync sends what they name. Run as another user, the server runs as that user
and sees everything.

The run must give every set's thumbnails back, exit 0, and leave nothing of its own on the hosts:
no working folder below ~/.parallel/tmp, no set or result in the home folder.

Usage: parallel_remote_test.py <ostrel-cli> <README.md> <testdata> <scratch>
Fails when GNU parallel, rsync, ssh or sshd is missing.
"""
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import time

import peers

CLI, README, TESTDATA, SCRATCH = sys.argv[1:5]
peers.require(("parallel", "parallel"), ("rsync", "rsync"), ("ssh", "openssh-client"),
              ("ssh-keygen", "openssh-client"), ("/usr/sbin/sshd", "openssh-server"))
INPUTS = ["jpeg/orientation/Landscape_1.jpg", "jpeg/orientation/Landscape_3.jpg", "jpeg/orientation/Landscape_6.jpg",
          "png/icc_profile.png"]
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what)


def recipe():
    """The README's sh block that runs parallel with --transferfile, its lines joined."""
    text = open(README, encoding="utf-8").read()
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        if "--transferfile" in block:
            lines = [line for line in block.splitlines() if line.strip() and not line.lstrip().startswith("#")]
            return " ".join(line.rstrip("\\").strip() for line in lines)
    raise AssertionError("no sh block of the README runs parallel with --transferfile")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(remote_notes, originals):
    """The ssh server and the login that reaches it: (process, ssh command, user)."""
    keys = os.path.join(SCRATCH, "keys")
    os.makedirs(keys)
    for name in ("host", "user"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, name)], check=True)
    shutil.copy(os.path.join(keys, "user.pub"), os.path.join(keys, "authorized_keys"))
    os.chmod(os.path.join(keys, "authorized_keys"), 0o600)
    port = free_port()
    config = os.path.join(keys, "sshd_config")
    with open(config, "w", encoding="utf-8") as f:
        f.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {keys}/host\n"
                f"AuthorizedKeysFile {keys}/authorized_keys\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
                f"PidFile {keys}/sshd.pid\n")
    server = ["/usr/sbin/sshd", "-D", "-e", "-f", config]
    if os.geteuid() == 0:
        hide = " && ".join(f"mount -t tmpfs tmpfs '{p}'" for p in ("/run", remote_notes, originals))
        server = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                  f"{hide} && mkdir -m 755 /run/sshd && exec {' '.join(server)}"]
    log = open(os.path.join(SCRATCH, "sshd.log"), "w", encoding="utf-8")
    process = subprocess.Popen(server, stdout=log, stderr=log)
    user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    ssh = (f"ssh -p {port} -i {keys}/user -o BatchMode=yes -o StrictHostKeyChecking=no "
           f"-o UserKnownHostsFile={keys}/known_hosts")
    for _ in range(100):
        probe = subprocess.run([*ssh.split(), f"{user}@127.0.0.1", "true"], capture_output=True, text=True)
        if probe.returncode == 0:
            return process, ssh, user
        if process.poll() is not None:
            break
        time.sleep(0.1)
    process.kill()
    raise AssertionError("the ssh server did not answer: " + open(os.path.join(SCRATCH, "sshd.log")).read()[-2000:])


def main():
    shutil.rmtree(SCRATCH, ignore_errors=True)
    work = os.path.join(SCRATCH, "work")
    originals = os.path.join(SCRATCH, "originals")
    os.makedirs(originals)
    sets = []
    for i, name in enumerate(INPUTS):
        shutil.copy(os.path.join(TESTDATA, name), originals)
        folder = os.path.join(work, "sets", f"set{i % 2}")
        os.makedirs(folder, exist_ok=True)
        os.symlink(os.path.join(originals, os.path.basename(name)), os.path.join(folder, os.path.basename(name)))
        sets.append(os.path.basename(folder))
    with open(os.path.join(work, "actions.json"), "w", encoding="utf-8") as f:
        json.dump({"actions": [{"name": "Thumb", "steps": [
            ["image.imageSize", {"width": 40, "height": 30, "resample": "bicubic"}]]}]}, f)

    # parallel keeps notes of its own there on this machine too.
    remote_notes = os.path.expanduser("~/.parallel")
    os.makedirs(remote_notes, exist_ok=True)
    process, ssh, user = start_server(remote_notes, originals)
    try:
        command = recipe()
        check(" ostrel-cli " in command and "16/host1,16/host2" in command, f"the recipe is not as expected: {command}")
        hosts = f"1/{ssh} {user}@127.0.0.1,1/{ssh} {user}@localhost"
        # The shell runs it as a reader would, the glob of sets included; the hosts and the program
        # are this test's.
        script = command.replace("16/host1,16/host2", shlex.quote(hosts)).replace(" ostrel-cli ", f" {shlex.quote(CLI)} ")
        check(script.startswith("parallel "), f"the recipe does not start with parallel: {command}")
        script = "parallel --will-cite " + script[len("parallel "):]
        done = subprocess.run(["/bin/sh", "-c", script], cwd=work, capture_output=True, text=True, timeout=300)
        check(done.returncode == 0, f"parallel exited {done.returncode}: {done.stderr[-3000:]}")
        for i, name in enumerate(INPUTS):
            out = os.path.join(work, "results", f"set{i % 2}", os.path.splitext(os.path.basename(name))[0] + ".jpg")
            if not os.path.isfile(out):
                check(False, f"no result {out}; parallel said: {done.stdout[-1000:]} {done.stderr[-2000:]}")
                continue
            info = json.loads(subprocess.run([CLI, "info", out], capture_output=True, text=True, check=True).stdout)
            check((info["width"], info["height"]) == (40, 30), f"{out} is {info['width']} × {info['height']}")
        # What the jobs left on the hosts: parallel keeps its own notes of each login
        # (~/.parallel/tmp/sshlogin), and nothing of the run.
        left = subprocess.run([*ssh.split(), f"{user}@127.0.0.1",
                               "find ~/.parallel/tmp -mindepth 1 -maxdepth 1 ! -name sshlogin; "
                               "ls -d ~/sets ~/results ~/actions.json 2>/dev/null; true"],
                              capture_output=True, text=True, timeout=60)
        check(left.returncode == 0 and not left.stdout.strip(), f"the hosts keep files of the run: {left.stdout}")
    finally:
        process.terminate()
        process.wait(timeout=30)
    if not FAILURES:
        shutil.rmtree(SCRATCH, ignore_errors=True)
    print(f"{len(FAILURES)} failed" if FAILURES else "the parallel recipe ran as printed")
    sys.exit(1 if FAILURES else 0)


main()

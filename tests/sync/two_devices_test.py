#!/usr/bin/env python3
"""Two computers share one vault through real Syncthing on loopback, and no write is lost.

Two Syncthing instances, each with its own home and folder, listen on 127.0.0.1 only (no discovery,
relays, NAT or usage reporting); each folder is the data directory of one "computer". The vault is
made on A and reaches B. With the devices paused, A adds "FromA" and B adds "FromB"; once they are
joined again Syncthing keeps one version as vault.tavo and the other as a conflict copy
(vault.sync-conflict-<date>-<time>-<device>.tavo) in both folders. One unlock on A, then one on B
(each after the folders settled) must take the conflict copy in, so that both vaults list the first
entry, FromA and FromB, and no conflict copy of the vault is left in either folder. Conflict copies
of the backup (vault.tavo.sync-conflict-<...>.bak) are left alone: the app never reads the backup.

Standard library only. Exit status: 0 when no write was lost, 1 when one was or the folders never
settled (the evidence is printed and the work directory kept), 2 when the run could not be set up,
77 when syncthing is not installed.
"""

import argparse
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

SKIPPED = 77
VAULT = "vault.tavo"
FOLDER_ID = "ombrel"
MASTER = "correct horse battery staple 42"
# Conflict copies of the vault itself, as Syncthing names them (the backup's end in ".bak").
VAULT_CONFLICT = re.compile(r"^vault\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7}\.tavo$")
SETTLE_SECONDS = 60


class Failure(Exception):
    """A lost write, or a folder that never settled; carries the evidence to print."""


class SetupError(Exception):
    """Syncthing or ombrel-cli could not be started at all."""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- one computer: a Syncthing instance and its folder -------------------------------------------


class Device:
    def __init__(self, name, work):
        self.name = name
        self.home = os.path.join(work, f"{name}-st")
        self.data = os.path.join(work, f"{name}-data")
        self.log = os.path.join(work, f"{name}-st.log")
        self.gui_port = free_port()
        self.listen_port = free_port()
        self.api_key = secrets.token_hex(16)
        self.id = None
        self.process = None

    def generate(self):
        done = subprocess.run(["syncthing", "generate", f"--home={self.home}", "--no-default-folder"],
                              capture_output=True, text=True, timeout=60)
        found = re.search(r"Device ID:\s*([A-Z0-9-]{63})", done.stdout + done.stderr)
        if done.returncode != 0 or not found:
            raise SetupError(f"syncthing generate for {self.name} failed (exit {done.returncode}):\n"
                             f"{done.stdout}{done.stderr}")
        self.id = found.group(1)

    def write_config(self, peer, dials):
        """dials: whether this instance connects to the peer's address; the other only accepts."""
        os.makedirs(self.data, mode=0o700, exist_ok=True)
        peer_address = f"tcp://127.0.0.1:{peer.listen_port}" if dials else "dynamic"
        config = f"""<configuration version="36">
  <folder id="{FOLDER_ID}" label="{FOLDER_ID}" path="{self.data}" type="sendreceive" rescanIntervalS="3600"
          fsWatcherEnabled="true" fsWatcherDelayS="1">
    <device id="{self.id}"></device><device id="{peer.id}"></device><maxConflicts>10</maxConflicts>
  </folder>
  <device id="{self.id}" name="{self.name}"><address>dynamic</address></device>
  <device id="{peer.id}" name="{peer.name}"><address>{peer_address}</address></device>
  <gui enabled="true" tls="false"><address>127.0.0.1:{self.gui_port}</address><apikey>{self.api_key}</apikey></gui>
  <options><listenAddress>tcp://127.0.0.1:{self.listen_port}</listenAddress>
    <globalAnnounceEnabled>false</globalAnnounceEnabled><localAnnounceEnabled>false</localAnnounceEnabled>
    <relaysEnabled>false</relaysEnabled><natEnabled>false</natEnabled><urAccepted>-1</urAccepted>
    <autoUpgradeIntervalH>0</autoUpgradeIntervalH><crashReportingEnabled>false</crashReportingEnabled>
    <startBrowser>false</startBrowser><reconnectionIntervalS>1</reconnectionIntervalS></options>
</configuration>
"""
        with open(os.path.join(self.home, "config.xml"), "w", encoding="utf-8") as f:
            f.write(config)

    def start(self):
        env = dict(os.environ, STNOUPGRADE="1")
        with open(self.log + ".out", "wb") as out:
            self.process = subprocess.Popen(
                ["syncthing", "serve", f"--home={self.home}", "--no-browser", "--no-restart",
                 f"--logfile={self.log}"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    # The REST API.

    def rest(self, method, path, **query):
        url = f"http://127.0.0.1:{self.gui_port}{path}"
        if query:
            url += "?" + urllib.parse.urlencode(query)
        request = urllib.request.Request(url, method=method, headers={"X-API-Key": self.api_key})
        with urllib.request.urlopen(request, timeout=30) as answer:
            body = answer.read()
        return json.loads(body) if body.strip() else None

    def answers(self):
        try:
            return self.rest("GET", "/rest/system/ping").get("ping") == "pong"
        except (OSError, ValueError, urllib.error.URLError):
            return False

    def connected_to(self, peer):
        connection = self.rest("GET", "/rest/system/connections")["connections"].get(peer.id, {})
        return bool(connection.get("connected"))

    def pause(self, peer):
        self.rest("POST", "/rest/system/pause", device=peer.id)

    def resume(self, peer):
        self.rest("POST", "/rest/system/resume", device=peer.id)

    def scan(self):
        self.rest("POST", "/rest/db/scan", folder=FOLDER_ID)

    def status(self):
        return self.rest("GET", "/rest/db/status", folder=FOLDER_ID)

    def completion_of(self, peer):
        return self.rest("GET", "/rest/db/completion", folder=FOLDER_ID, device=peer.id)

    # The folder.

    def vault_bytes(self):
        try:
            with open(os.path.join(self.data, VAULT), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def vault_conflicts(self):
        return sorted(name for name in os.listdir(self.data) if VAULT_CONFLICT.match(name))

    def listing(self):
        lines = []
        for name in sorted(os.listdir(self.data)):
            path = os.path.join(self.data, name)
            size = "dir" if os.path.isdir(path) else f"{os.path.getsize(path)} bytes"
            lines.append(f"    {name}: {size}")
        return "\n".join(lines) or "    (empty)"

    def log_tail(self, lines=15):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except FileNotFoundError:
            return "(no log)\n"


# --- ombrel-cli on one computer's folder ---------------------------------------------------------


class Cli:
    def __init__(self, path):
        self.path = path

    def run(self, device, args, lines=()):
        stdin = "".join(line + "\n" for line in (MASTER, *lines)).encode()
        done = subprocess.run([self.path, "--data-dir", device.data, "--password-stdin", *args], input=stdin,
                              capture_output=True, timeout=120, start_new_session=True)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

    def must(self, device, args, lines=()):
        rc, out, err = self.run(device, args, lines)
        if rc != 0:
            raise Failure(f"ombrel-cli {' '.join(args)} on {device.name} exited {rc}: {err.strip()}")
        return out

    def titles(self, device):
        """Unlocks the vault in the device's folder and returns the titles it lists."""
        return sorted(item["title"] for item in json.loads(self.must(device, ["ls", "--json"])))


# --- waiting for Syncthing -----------------------------------------------------------------------


def wait_until(what, condition, evidence, timeout=SETTLE_SECONDS, interval=0.25):
    """Polls condition until it holds; returns the seconds waited or raises Failure with evidence()."""
    started = time.monotonic()
    while True:
        try:
            if condition():
                return time.monotonic() - started
        except (OSError, ValueError, KeyError, urllib.error.URLError):
            pass
        if time.monotonic() - started > timeout:
            raise Failure(f"{what}: not within {timeout} s\n{evidence()}")
        time.sleep(interval)


def evidence_of(a, b):
    def evidence():
        parts = []
        for device, peer in ((a, b), (b, a)):
            try:
                status = device.status()
                state = {k: status.get(k) for k in ("state", "needFiles", "needDeletes", "localFiles",
                                                    "globalFiles", "errors", "pullErrors")}
                completion = device.completion_of(peer)
                state["peer completion"] = completion.get("completion")
                state["peer needItems"] = completion.get("needItems")
                state["connected"] = device.connected_to(peer)
            except (OSError, ValueError, KeyError, urllib.error.URLError) as e:
                state = f"REST API did not answer: {e}"
            parts.append(f"  {device.name}: {state}\n  folder {device.data}:\n{device.listing()}\n"
                         f"  last lines of {device.log}:\n{device.log_tail()}")
        return "\n".join(parts)

    return evidence


def settled(a, b, conflict_wanted=False):
    """Both folders idle with nothing left to pull, the same vault.tavo and the same vault conflict
    copies on both sides (with conflict_wanted: at least one)."""

    def once():
        for device, peer in ((a, b), (b, a)):
            status = device.status()
            if status.get("state") != "idle" or status.get("needTotalItems", status.get("needFiles", 0)) != 0:
                return False
            completion = device.completion_of(peer)
            if completion.get("completion") != 100 or completion.get("needItems", 0) != 0:
                return False
            if not device.connected_to(peer):
                return False
        vault = a.vault_bytes()
        if vault is None or vault != b.vault_bytes():
            return False
        conflicts = a.vault_conflicts()
        if conflicts != b.vault_conflicts():
            return False
        return bool(conflicts) or not conflict_wanted

    def condition():
        # Held twice a watcher delay apart: a change just written may not have been scanned yet.
        if not once():
            return False
        time.sleep(1.2)
        return once()

    return condition


# --- the run -------------------------------------------------------------------------------------


def run(cli, a, b, timings):
    def phase(name, started):
        timings.append((name, time.monotonic() - started))
        print(f"  {name}: {timings[-1][1]:.1f} s", flush=True)

    evidence = evidence_of(a, b)

    started = time.monotonic()
    for device in (a, b):
        device.generate()
    # Only a dials. When both dial at the same moment (at the start, or when both are resumed), the two
    # half-made connections can each wait out Syncthing's 20 s Hello timeout before one succeeds.
    a.write_config(b, dials=True)
    b.write_config(a, dials=False)
    # b listens before a first dials it: a dial refused makes the next wait longer.
    for device in (b, a):
        device.start()
        wait_until(f"{device.name}'s REST API answers", device.answers, device.log_tail, timeout=30)
    wait_until("a and b connect", lambda: a.connected_to(b) and b.connected_to(a), evidence, timeout=30)
    phase("both Syncthing instances up and connected", started)

    started = time.monotonic()
    cli.must(a, ["init"], [MASTER])
    cli.must(a, ["add", "--title", "First", "--username", "first@example.org"], ["first-password"])
    wait_until("b receives the vault made on a", settled(a, b), evidence)
    phase("vault made on a and synced to b", started)

    started = time.monotonic()
    a.pause(b)
    b.pause(a)
    wait_until("a and b are apart", lambda: not a.connected_to(b) and not b.connected_to(a), evidence, timeout=30)
    cli.must(a, ["add", "--title", "FromA", "--username", "a@example.org"], ["password-from-a"])
    cli.must(b, ["add", "--title", "FromB", "--username", "b@example.org"], ["password-from-b"])
    # Each instance records its own change before the two meet again.
    a.scan()
    b.scan()
    phase("apart: FromA added on a, FromB on b", started)

    started = time.monotonic()
    # b takes a back first, so that a's first dial after its own resume finds b willing.
    b.resume(a)
    a.resume(b)
    wait_until("after joining, the same vault and a vault conflict copy in both folders",
               settled(a, b, conflict_wanted=True), evidence, timeout=2 * SETTLE_SECONDS)
    conflicts = a.vault_conflicts()
    phase(f"joined: Syncthing settled with {', '.join(conflicts)}", started)

    # One unlock per computer, one after the other, as people do: two unlocks at the same moment would
    # each write a merged vault, and Syncthing would make a new conflict copy of the two.
    problems = []
    listed = {}
    for device in (a, b):
        started = time.monotonic()
        listed[device.name] = cli.titles(device)
        wait_until(f"after the unlock on {device.name}, the same vault in both folders", settled(a, b), evidence)
        phase(f"unlock on {device.name} (lists {', '.join(listed[device.name])}) and sync", started)

    wanted = ["First", "FromA", "FromB"]
    for device in (a, b):
        titles = cli.titles(device)
        if titles != wanted:
            problems.append(f"{device.name}'s vault lists {titles}, want {wanted}; at its unlock it listed "
                            f"{listed[device.name]}")
        left = device.vault_conflicts()
        if left:
            problems.append(f"{device.name}'s folder still holds the vault conflict copies {left}")
    if problems:
        raise Failure("\n".join(problems) + "\n" + evidence())
    for device in (a, b):
        print(f"  {device.name}'s folder at the end:\n{device.listing()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default="build/bin/ombrel-cli", help="path of ombrel-cli")
    parser.add_argument("--work-dir", default=None, help="where the homes and folders live (default: a new temp dir)")
    args = parser.parse_args()

    if shutil.which("syncthing") is None:
        print("sync test: skipped, syncthing is not installed (scripts/setup.sh installs it)")
        return SKIPPED
    cli_path = os.path.abspath(args.cli)
    if not os.access(cli_path, os.X_OK):
        print(f"sync test: {cli_path} is not an executable", file=sys.stderr)
        return 2

    work = tempfile.mkdtemp(prefix="ombrel-sync-", dir=args.work_dir)
    a, b = Device("a", work), Device("b", work)
    timings = []
    started = time.monotonic()
    print(f"sync test: work dir {work}", flush=True)
    failed = None
    try:
        run(Cli(cli_path), a, b, timings)
    except SetupError as e:
        failed = (2, f"could not set up: {e}")
    except Failure as e:
        failed = (1, f"FAILED: {e}")
    finally:
        for device in (a, b):
            device.stop()

    print(f"sync test: {time.monotonic() - started:.1f} s in all")
    if failed is not None:
        status, message = failed
        print(f"\nsync test {message}\n\nwork dir kept: {work} (master password: {MASTER})", file=sys.stderr)
        return status
    shutil.rmtree(work, ignore_errors=True)
    print("sync test: no write lost")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Proves that a vault save is all or nothing.

Kill run: each step adds one entry to a growing vault through ombrel-cli and kills the process with
SIGKILL at a random moment, most of the time aimed at the file write. After every kill the vault must
open and hold exactly the state before the save or the state after it, with every field intact; the
backup must open and hold an earlier complete state; leftover temporary files must never be taken
for the vault. The next step continues from whatever state is there.

Two-writer run (--writers 2): each step starts two adds of their own entries into the same vault at
once and kills one of them at a random moment, most of the time while it holds the writers' lock or
while it writes the temporary file; the other runs to the end and must succeed. After every step the
vault must open and hold every entry it held before and every entry whose add exited 0, nothing but
entries that were attempted, and every field intact; the backup must hold a complete earlier state.

Full-disk run: the vault lives on a small tmpfs that a filler file keeps nearly full. Every save that
does not fit must fail with a non-zero exit and one line on standard error and leave the previous
vault intact; after space is freed, saves succeed again.

Standard library only. Exit status: 0 when everything held, 1 on any inconsistency (the evidence is
printed and the data directory kept), 2 when the run could not be set up.
"""

import argparse
import csv
import hashlib
import json
import os
import random
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

VAULT = "vault.tavo"
TEMP = VAULT + ".tmp"
BACKUP = VAULT + ".bak"
BACKUP_STAGING = BACKUP + ".tmp"
# Every writer holds an exclusive flock on this (empty) file for its whole read, change and write.
LOCK = "vault.lock"
KNOWN_FILES = {VAULT, TEMP, BACKUP, BACKUP_STAGING, LOCK}


class Inconsistency(Exception):
    """A broken promise of the save; carries the evidence to print."""


# --- the entries ---------------------------------------------------------------------------------


def entry(k, notes_bytes):
    """Entry k of the vault: every field derives from k, so any state e1..ej can be checked."""
    digest = hashlib.sha256(f"ombrel-crash-{k}".encode()).hexdigest()
    # Quotes, a backslash, a comma and non-ASCII text go through the JSON, the CSV and stdin paths.
    password = f"p{k}-{digest[:16]}\"q,\\é🔑"
    line = f"e{k} {digest} ñ\n"
    notes = (line * (notes_bytes // len(line) + 1))[:notes_bytes] if notes_bytes > 0 else ""
    return {
        "title": f"e{k}",
        "username": f"u{k}",
        "password": password,
        "url": f"https://e{k}.example/login",
        "notes": notes,
    }


# --- running ombrel-cli --------------------------------------------------------------------------


class Cli:
    def __init__(self, path, master, scratch, notes_bytes):
        self.path = path
        self.master = master
        self.scratch = scratch
        self.notes_bytes = notes_bytes
        self.calls = 0

    def command(self, data_dir, *args):
        return [self.path, "--data-dir", data_dir, "--password-stdin", *args]

    def run(self, data_dir, args, lines=(), timeout=120):
        """Runs to the end; returns (exit status, stdout, stderr)."""
        self.calls += 1
        stdin = "".join(line + "\n" for line in (self.master, *lines)).encode()
        done = subprocess.run(self.command(data_dir, *args), input=stdin, capture_output=True,
                              timeout=timeout, start_new_session=True)
        return done.returncode, done.stdout, done.stderr

    def add_command(self, data_dir, k):
        e = entry(k, self.notes_bytes)
        args = ["add", "--title", e["title"], "--username", e["username"], "--url", e["url"]]
        if e["notes"]:
            args += ["--notes", e["notes"]]
        stdin = (self.master + "\n" + e["password"] + "\n").encode()
        return self.command(data_dir, *args), stdin

    def add(self, data_dir, k, timeout=120):
        argv, stdin = self.add_command(data_dir, k)
        self.calls += 1
        done = subprocess.run(argv, input=stdin, capture_output=True, timeout=timeout,
                              start_new_session=True)
        return done.returncode, done.stdout, done.stderr


def holding(j):
    return f"e1..e{j}" if j > 0 else "no entries"


def holding_set(ks):
    if not ks:
        return "no entries"
    shown = ", ".join(f"e{k}" for k in sorted(ks)[-8:])
    return f"{len(ks)} entries (newest {shown})"


def describe_run(what, rc, out, err):
    out_text = out.decode(errors="replace")
    if len(out_text) > 400:
        out_text = out_text[:400] + f"... ({len(out)} bytes)"
    return f"{what}: exit {rc}\n  stdout: {out_text!r}\n  stderr: {err.decode(errors='replace')!r}"


def parsed(what, rc, out, err):
    """The JSON a successful run printed; anything else is evidence."""
    try:
        if rc == 0:
            return json.loads(out)
    except ValueError:
        pass
    raise Inconsistency(describe_run(what, rc, out, err))


# --- checking a vault ----------------------------------------------------------------------------


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def file_key(path):
    """What changes when a file is created, replaced or rewritten."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return (st.st_ino, st.st_mtime_ns, st.st_ctime_ns, st.st_size)


def listing(data_dir):
    lines = []
    for name in sorted(os.listdir(data_dir)):
        path = os.path.join(data_dir, name)
        st = os.stat(path)
        lines.append(f"  {name}: {st.st_size} bytes, inode {st.st_ino}, links {st.st_nlink}, "
                     f"sha256 {sha256_of(path)[:16]}")
    return "\n".join(lines) or "  (empty)"


class Checker:
    """Opens vaults through the CLI and decides which complete state e1..ej they hold."""

    def __init__(self, cli, rng):
        self.cli = cli
        self.rng = rng
        self.states = {}  # sha256 of a vault file fully checked -> its number of entries
        self.sets = {}  # the same for the two-writer run: sha256 -> the set of k it holds
        self.backup_opens = 0

    def state_of(self, data_dir, allowed, deep=True):
        """Returns j when the vault in data_dir opens and holds exactly e1..ej with j in allowed.

        ls --json runs every time (the vault opens, titles, user names and addresses are right). A file
        not checked before is also checked deeply: a dry-run import of e1..ej proves every password, and
        show --reveal --json proves the newest entry (and at times a random one) field by field.
        """
        listed = parsed("the vault does not open (ls --json)", *self.cli.run(data_dir, ["ls", "--json"]))
        j = len(listed)
        if j not in allowed:
            raise Inconsistency(f"the vault holds {j} entries, expected one of {sorted(allowed)}:\n"
                                f"  titles: {sorted(e.get('title') for e in listed)[:20]}...")
        expected = {f"e{k}": entry(k, 0) for k in range(1, j + 1)}
        seen = set()
        for item in listed:
            want = expected.get(item.get("title"))
            if want is None or item["title"] in seen:
                raise Inconsistency(f"the vault of {j} entries lists an unexpected or repeated entry: {item}")
            seen.add(item["title"])
            if (item.get("username"), item.get("url"), item.get("favorite")) != (want["username"], want["url"], False):
                raise Inconsistency(f"entry {item['title']} has wrong fields: {item}")
        digest = sha256_of(os.path.join(data_dir, VAULT))
        if deep and self.states.get(digest) != j:
            self._check_passwords(data_dir, j)
            if j > 0:
                self._check_entry(data_dir, j)
                if j > 1 and self.rng.random() < 0.2:
                    self._check_entry(data_dir, self.rng.randint(1, j - 1))
            self.states[digest] = j
        return j

    def _check_passwords(self, data_dir, j, ks=None):
        """A dry-run import of e1..ej (or of the entries ks) finds every one of them in the vault."""
        label = holding(j) if ks is None else holding_set(ks)
        ks = range(1, j + 1) if ks is None else sorted(ks)
        csv_path = os.path.join(self.cli.scratch, "expected.csv")
        with open(csv_path, "w", newline="", encoding="utf-8") as f:
            writer = csv.writer(f)
            writer.writerow(["url", "username", "password"])
            for k in ks:
                e = entry(k, 0)
                writer.writerow([e["url"], e["username"], e["password"]])
        rc, out, err = self.cli.run(data_dir, ["import", csv_path, "--dry-run", "--json"])
        want = {"new": 0, "existing": len(ks), "withoutPassword": 0, "imported": 0}
        what = f"passwords of {label} (import --dry-run, want {want})"
        if parsed(what, rc, out, err) != want:
            raise Inconsistency(describe_run(what, rc, out, err))

    def set_state_of(self, data_dir, required, allowed, newest=()):
        """Returns the set of k whose entry ek the vault in data_dir holds, which must contain required
        and lie within allowed. Every listed entry has the right title, user name and address; a file
        not checked before also has every password checked, and the entries of newest that it holds
        (at times a random one too) field by field."""
        listed = parsed("the vault does not open (ls --json)", *self.cli.run(data_dir, ["ls", "--json"]))
        held = set()
        for item in listed:
            title = item.get("title", "")
            k = int(title[1:]) if title[:1] == "e" and title[1:].isdigit() else None
            if k is None or k in held:
                raise Inconsistency(f"the vault lists an unexpected or repeated entry: {item}")
            want = entry(k, 0)
            if (item.get("username"), item.get("url"), item.get("favorite")) != (want["username"], want["url"], False):
                raise Inconsistency(f"entry {title} has wrong fields: {item}")
            held.add(k)
        lost = set(required) - held
        if lost:
            raise Inconsistency(f"the vault lost {sorted(f'e{k}' for k in lost)}: it holds {holding_set(held)}")
        strangers = held - set(allowed)
        if strangers:
            raise Inconsistency(f"the vault holds entries never attempted or lost before: "
                                f"{sorted(f'e{k}' for k in strangers)}")
        digest = sha256_of(os.path.join(data_dir, VAULT))
        if self.sets.get(digest) != held:
            self._check_passwords(data_dir, len(held), held)
            for k in sorted(held & set(newest)):
                self._check_entry(data_dir, k)
            if held and self.rng.random() < 0.2:
                self._check_entry(data_dir, self.rng.choice(sorted(held)))
            self.sets[digest] = frozenset(held)
        return held

    def backup_set(self, data_dir, at_least, at_most):
        """The backup must open with the same password and hold a complete earlier state: at least the
        entries at_least, none but those of at_most."""
        path = os.path.join(data_dir, BACKUP)
        held = self.sets.get(sha256_of(path))
        if held is None:
            probe = os.path.join(self.cli.scratch, "backup")
            shutil.rmtree(probe, ignore_errors=True)
            os.mkdir(probe, 0o700)
            shutil.copyfile(path, os.path.join(probe, VAULT))
            self.backup_opens += 1
            try:
                held = self.set_state_of(probe, at_least, at_most)
            except Inconsistency as e:
                raise Inconsistency(f"the backup is not a complete earlier state: {e}")
        if not set(at_least) <= held <= set(at_most):
            raise Inconsistency(f"the backup holds {holding_set(held)}: not between the vault before the step "
                                f"({holding_set(at_least)}) and after it ({holding_set(at_most)})")
        return held

    def _check_entry(self, data_dir, k):
        shown = parsed(f"show e{k}", *self.cli.run(data_dir, ["show", f"e{k}", "--reveal", "--json"]))
        want = entry(k, self.cli.notes_bytes)
        got = {name: shown.get(name) for name in want}
        if got != want or shown.get("favorite") is not False or shown.get("history") != []:
            raise Inconsistency(f"entry e{k} is not intact:\n  want {want}\n  got  {shown}")

    def backup_state(self, data_dir, at_most):
        """The backup must open with the same password and hold e1..ej for some j <= at_most."""
        path = os.path.join(data_dir, BACKUP)
        digest = sha256_of(path)
        j = self.states.get(digest)
        if j is None:
            # Not a byte copy of a vault checked before: open it on its own.
            probe = os.path.join(self.cli.scratch, "backup")
            shutil.rmtree(probe, ignore_errors=True)
            os.mkdir(probe, 0o700)
            shutil.copyfile(path, os.path.join(probe, VAULT))
            self.backup_opens += 1
            try:
                j = self.state_of(probe, range(0, at_most + 1))
            except Inconsistency as e:
                raise Inconsistency(f"the backup is not a complete earlier state: {e}")
        if j > at_most:
            raise Inconsistency(f"the backup holds {j} entries, more than the vault's {at_most}")
        return j


# --- the kill run --------------------------------------------------------------------------------


class KillRun:
    def __init__(self, cli, checker, data_dir, rng, uniform_share):
        self.cli = cli
        self.checker = checker
        self.dir = data_dir
        self.rng = rng
        self.uniform_share = uniform_share
        self.state = 0
        self.duration = 0.5  # typical seconds of an add from start to exit, refined on the way
        self.window = 0.02  # seconds after the write begins over which aimed kills spread
        self.counts = dict(before=0, during=0, after=0, completed=0, leftover_saves=0, intact=0,
                           aimed=0, uniform=0, lost=0, backups=0)
        self.phases = {}  # where in the save the kills during the write landed

    def path(self, name):
        return os.path.join(self.dir, name)

    def keys(self):
        return {name: file_key(self.path(name)) for name in KNOWN_FILES}

    def kill_add(self, k, aimed):
        """Starts add e<k> and kills it; returns (exit status, stderr, seconds it ran, file keys before)."""
        argv, stdin = self.cli.add_command(self.dir, k)
        before = self.keys()
        self.cli.calls += 1
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        proc.stdin.write(stdin)
        proc.stdin.close()
        if aimed:
            # Wait for the write to begin (the temporary file is created or truncated) or the vault to be
            # replaced, then kill after a random part of the window.
            while proc.poll() is None and time.monotonic() - start < 60:
                if file_key(self.path(TEMP)) != before[TEMP] or file_key(self.path(VAULT)) != before[VAULT]:
                    time.sleep(self.rng.uniform(0, self.window))
                    break
                time.sleep(0.0003)
        else:
            deadline = start + self.rng.uniform(0, 1.2 * self.duration)
            while proc.poll() is None and time.monotonic() < deadline:
                time.sleep(min(0.001, max(0.0, deadline - time.monotonic())))
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
        proc.wait()
        elapsed = time.monotonic() - start
        err = proc.stderr.read()
        proc.stdout.close()
        proc.stderr.close()
        return proc.returncode, err, elapsed, before

    def step(self):
        k = self.state + 1
        leftover = os.path.exists(self.path(TEMP)) or os.path.exists(self.path(BACKUP_STAGING))
        if leftover and self.rng.random() < 0.5:
            # A save over a temporary file a kill left behind, run to the end: it must succeed.
            rc, out, err = self.cli.add(self.dir, k)
            if rc != 0:
                raise Inconsistency(describe_run(f"add e{k} over a leftover temporary file", rc, out, err))
            self.counts["leftover_saves"] += 1
            outcome = "leftover save"
            allowed = {k}
        else:
            aimed = self.rng.random() >= self.uniform_share
            self.counts["aimed" if aimed else "uniform"] += 1
            rc, err, elapsed, before = self.kill_add(k, aimed)
            if rc not in (0, -signal.SIGKILL):
                raise Inconsistency(describe_run(f"add e{k} failed on its own", rc, b"", err))
            outcome = None
            allowed = {k - 1, k}
        j = self.checker.state_of(self.dir, allowed)
        if outcome is None:
            if j == k:
                outcome = "completed" if rc == 0 else "after"
                if rc == 0:
                    self.duration = 0.8 * self.duration + 0.2 * elapsed
            elif rc == 0:
                raise Inconsistency(f"add e{k} exited 0 but the vault still holds {holding(k - 1)}")
            else:
                after = self.keys()
                if after[BACKUP] != before[BACKUP]:
                    phase = "backup replaced"
                elif after[BACKUP_STAGING] != before[BACKUP_STAGING]:
                    phase = "copying the backup"
                elif after[TEMP] != before[TEMP]:
                    phase = "writing the temporary file"
                else:
                    phase = None
                outcome = "during" if phase else "before"
                if phase:
                    self.phases[phase] = self.phases.get(phase, 0) + 1
                self.counts["lost"] += 1
            self.counts[outcome] += 1
            if aimed:
                # Keep roughly a third of the aimed kills after the rename and the rest inside the write.
                if outcome in ("after", "completed"):
                    self.window = max(0.0005, self.window * 0.85)
                elif outcome == "during":
                    self.window = min(2.0, self.window * 1.08)
        self.state = j
        if os.path.exists(self.path(BACKUP)):
            self.checker.backup_state(self.dir, j)
            self.counts["backups"] += 1
        elif j > 0:
            raise Inconsistency(f"the vault holds {j} entries but its backup is gone")
        strangers = set(os.listdir(self.dir)) - KNOWN_FILES
        if strangers:
            raise Inconsistency(f"unexpected files in the data directory: {sorted(strangers)}")
        self.counts["intact"] += 1

    def describe(self):
        return holding(self.state)

    def finish(self):
        """One last save run to the end: whatever the kills left behind, saving still works."""
        k = self.state + 1
        rc, out, err = self.cli.add(self.dir, k)
        if rc != 0:
            raise Inconsistency(describe_run(f"the final add e{k}", rc, out, err))
        self.state = self.checker.state_of(self.dir, {k})


# --- the two-writer run --------------------------------------------------------------------------


def lock_holders(lock_path):
    """The processes that hold a flock on lock_path, read from /proc/locks (waiters are left out)."""
    try:
        st = os.stat(lock_path)
    except FileNotFoundError:
        return set()
    where = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
    holders = set()
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            # "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" in field 1.
            if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5] == where:
                holders.add(int(fields[4]))
    return holders


def has_open(pid, path):
    """Whether process pid has the file path open."""
    fd_dir = f"/proc/{pid}/fd"
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(os.path.join(fd_dir, fd)) == path:
                return True
        except OSError:
            pass
    return False


class TwoWriterRun:
    """Each step starts two adds at once, e<k> and e<k+1>, and kills one of them (the victim): aimed at
    the time it holds the writers' lock, at its write of the temporary file, or at a uniformly random
    moment of the step. The other add runs to the end."""

    def __init__(self, cli, checker, data_dir, rng, uniform_share):
        self.cli = cli
        self.checker = checker
        self.dir = data_dir
        self.rng = rng
        self.uniform_share = uniform_share
        self.held = set()  # the k of every entry the vault holds after the last step
        self.attempted = 0  # the highest k started so far
        self.duration = 0.5  # typical seconds from a step's start to both adds' exit, refined on the way
        # Seconds after the aim is reached over which kills spread, refined so that about a third of the
        # aimed kills come after the victim's rename.
        self.windows = {"lock": 0.1, "write": 0.02}
        self.counts = dict(lock=0, write=0, uniform=0, completed=0, kept=0, lost=0, holding=0, waiting=0,
                           in_write=0, after_rename=0, leftover_starts=0, intact=0, backups=0)

    def path(self, name):
        return os.path.join(self.dir, name)

    def describe(self):
        return holding_set(self.held)

    def start(self, k):
        argv, stdin = self.cli.add_command(self.dir, k)
        self.cli.calls += 1
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        proc.stdin.write(stdin)
        proc.stdin.close()
        return proc

    @staticmethod
    def collect(proc, timeout=120):
        """Waits for proc (killing it after timeout) and returns (stdout, stderr); both stay far below a
        pipe's buffer, so waiting before reading cannot block."""
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        out, err = proc.stdout.read(), proc.stderr.read()
        proc.stdout.close()
        proc.stderr.close()
        return out, err

    def wait_for(self, proc, reached):
        """Polls until reached() or until proc exits (or a minute passes); True when reached."""
        give_up = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < give_up:
            if reached():
                return True
            time.sleep(0.0003)
        return False

    def step(self):
        victim_k, survivor_k = self.attempted + 1, self.attempted + 2
        self.attempted += 2
        if os.path.exists(self.path(TEMP)) or os.path.exists(self.path(BACKUP_STAGING)):
            self.counts["leftover_starts"] += 1
        roll = self.rng.random()
        aim = "uniform" if roll < self.uniform_share else ("lock" if roll < (1 + self.uniform_share) / 2 else "write")
        self.counts[aim] += 1
        lock_path = self.path(LOCK)
        temp_path = os.path.abspath(self.path(TEMP))

        # Either may start first, and so take the lock first.
        started = time.monotonic()
        first, second = (victim_k, survivor_k) if self.rng.random() < 0.5 else (survivor_k, victim_k)
        procs = {first: self.start(first)}
        time.sleep(self.rng.uniform(0, 0.02))
        procs[second] = self.start(second)
        victim, survivor = procs[victim_k], procs[survivor_k]

        reached = True
        if aim == "uniform":
            deadline = started + self.rng.uniform(0, 1.2 * self.duration)
            while victim.poll() is None and time.monotonic() < deadline:
                time.sleep(min(0.001, max(0.0, deadline - time.monotonic())))
        else:
            reached = self.wait_for(victim, lambda: victim.pid in lock_holders(lock_path))
            if reached and aim == "write":
                # Only the lock's holder writes: the next change of the temporary file or the vault is the
                # victim's write beginning (or, when it was quick, already done).
                files = (self.path(TEMP), self.path(VAULT))
                before = [file_key(name) for name in files]
                reached = self.wait_for(victim, lambda: [file_key(name) for name in files] != before)
            if reached:
                time.sleep(self.rng.uniform(0, self.windows[aim]))
        # Where the victim was when it was killed (a hint: it may move on before the signal lands).
        holding = victim.poll() is None and victim.pid in lock_holders(lock_path)
        if victim.poll() is None:
            victim.send_signal(signal.SIGKILL)
        _, victim_err = self.collect(victim)
        out, err = self.collect(survivor)
        elapsed = time.monotonic() - started
        if victim.returncode not in (0, -signal.SIGKILL):
            raise Inconsistency(describe_run(f"add e{victim_k} failed on its own", victim.returncode, b"", victim_err))
        if survivor.returncode != 0:
            raise Inconsistency(describe_run(f"add e{survivor_k}, run to the end beside the killed add e{victim_k}",
                                             survivor.returncode, out, err))

        acknowledged = {survivor_k} | ({victim_k} if victim.returncode == 0 else set())
        held = self.checker.set_state_of(self.dir, self.held | acknowledged, self.held | {victim_k, survivor_k},
                                         newest=(victim_k, survivor_k))
        if victim.returncode == 0:
            outcome = "completed"
            self.duration = 0.8 * self.duration + 0.2 * elapsed
        else:
            outcome = "kept" if victim_k in held else "lost"
            self.counts["holding" if holding else "waiting"] += 1
            if aim == "write" and reached:
                self.counts["after_rename" if outcome == "kept" else "in_write"] += 1
        self.counts[outcome] += 1
        if aim in self.windows:
            if outcome == "lost":
                self.windows[aim] = min(2.0, self.windows[aim] * 1.08)
            else:
                self.windows[aim] = max(0.0005, self.windows[aim] * 0.85)

        if os.path.exists(self.path(BACKUP)):
            self.checker.backup_set(self.dir, self.held, held)
            self.counts["backups"] += 1
        elif held:
            raise Inconsistency(f"the vault holds {holding_set(held)} but its backup is gone")
        self.held = held
        strangers = set(os.listdir(self.dir)) - KNOWN_FILES
        if strangers:
            raise Inconsistency(f"unexpected files in the data directory: {sorted(strangers)}")
        self.counts["intact"] += 1

    def finish(self):
        """Two last adds at once, both run to the end: whatever the kills left behind, both land."""
        ks = (self.attempted + 1, self.attempted + 2)
        self.attempted += 2
        procs = [self.start(k) for k in ks]
        for k, proc in zip(ks, procs):
            out, err = self.collect(proc)
            if proc.returncode != 0:
                raise Inconsistency(describe_run(f"the final add e{k}", proc.returncode, out, err))
        self.held = self.checker.set_state_of(self.dir, self.held | set(ks), self.held | set(ks), newest=ks)

    def progress(self):
        c = self.counts
        return (f"vault {holding_set(self.held)}, kills holding the lock {c['holding']} (in the write "
                f"{c['in_write']}) / not holding it {c['waiting']}, killed adds kept {c['kept']} / lost {c['lost']}, "
                f"finished first {c['completed']}")

    def summary(self, seconds):
        c = self.counts
        steps = c["lock"] + c["write"] + c["uniform"]
        kills = c["kept"] + c["lost"]
        return "\n".join([
            f"  two-writer run: {seconds:.0f} s, {steps} steps of two adds at once, final vault {holding_set(self.held)}",
            f"    kill attempts: {steps} ({c['lock']} aimed at the lock held, {c['write']} at the write, {c['uniform']} "
            f"at any moment): {kills} kills, {c['completed']} adds finished first",
            f"    kills while the victim held the lock {c['holding']}, while it did not (waiting, starting, "
            f"exiting) {c['waiting']}; of the kills aimed at the write, {c['in_write']} before the rename and "
            f"{c['after_rename']} after it",
            f"    killed adds whose entry was on disk already {c['kept']}, lost {c['lost']}; every add beside a kill "
            f"succeeded; {c['leftover_starts']} steps began over a leftover temporary file",
            f"    intact outcomes: {c['intact']}, one after every step (backup checked {c['backups']} times, opened on "
            f"its own {self.checker.backup_opens} times)",
        ])


# --- the full-disk run ---------------------------------------------------------------------------


class FullDiskRun:
    def __init__(self, cli, checker, mount_point, errors_wanted):
        self.cli = cli
        self.checker = checker
        self.mount = mount_point
        self.dir = os.path.join(mount_point, "data")
        self.filler = os.path.join(mount_point, "filler")
        self.errors_wanted = errors_wanted
        self.state = 0
        self.counts = dict(saves=0, errors=0, intact=0, recovered=0)

    def free_bytes(self):
        st = os.statvfs(self.mount)
        return st.f_bavail * st.f_frsize

    def free_space(self, size):
        """Shrinks the filler by size bytes; once it is gone, the disk grows instead."""
        filler = os.path.getsize(self.filler)
        if filler >= size:
            os.truncate(self.filler, filler - size)
            return
        os.truncate(self.filler, 0)
        total = os.statvfs(self.mount).f_blocks * os.statvfs(self.mount).f_frsize
        grown = subprocess.run(["mount", "-o", f"remount,size={(total + 2 * size) // 1024}k", self.mount],
                               capture_output=True, text=True)
        if grown.returncode != 0:
            raise Inconsistency(f"cannot free space: growing the tmpfs failed: {grown.stderr.strip()}")

    def fill(self, size):
        """Writes real blocks (tmpfs does not count holes)."""
        with open(self.filler, "wb", buffering=0) as f:
            chunk = b"\0" * (1 << 16)
            left = size
            while left > 0:
                try:
                    f.write(chunk[:min(left, len(chunk))])
                except OSError:
                    break
                left -= len(chunk)

    def run(self):
        os.mkdir(self.dir, 0o700)
        rc, out, err = self.cli.run(self.dir, ["init"], [self.cli.master])
        if rc != 0:
            raise Inconsistency(describe_run("init on the small disk", rc, out, err))
        # Leave room for a few saves only; each error is answered by freeing a little of the filler.
        self.fill(max(0, self.free_bytes() - 32 * 1024))
        while self.counts["errors"] < self.errors_wanted:
            k = self.state + 1
            rc, out, err = self.cli.add(self.dir, k)
            self.counts["saves"] += 1
            if rc == 0:
                # Saves that fit are only listed; the deep checks are for the saves around an error.
                self.state = self.checker.state_of(self.dir, {k}, deep=False)
                continue
            lines = err.decode(errors="replace").splitlines()
            if rc < 0 or len(lines) != 1 or not err.endswith(b"\n") or not lines[0].startswith("ombrel-cli: ") or out:
                raise Inconsistency(describe_run(f"add e{k} on a full disk (want a non-zero exit, one line)", rc, out, err))
            self.counts["errors"] += 1
            self.last_error = lines[0]
            j = self.checker.state_of(self.dir, {k - 1})
            if os.path.exists(os.path.join(self.dir, BACKUP)):
                self.checker.backup_state(self.dir, j)
            elif j > 0:
                raise Inconsistency("after a failed save on a full disk the backup is gone")
            self.counts["intact"] += 1
            # Room for one more copy of the vault and a few saves, then the same entry again.
            self.free_space(os.path.getsize(os.path.join(self.dir, VAULT)) + 32 * 1024)
            rc, out, err = self.cli.add(self.dir, k)
            self.counts["saves"] += 1
            if rc != 0:
                raise Inconsistency(describe_run(f"add e{k} after freeing space", rc, out, err))
            self.state = self.checker.state_of(self.dir, {k})
            self.counts["recovered"] += 1


# --- driver --------------------------------------------------------------------------------------


def keep_evidence(data_dir, work):
    kept = os.path.join(work, "broken-data-dir")
    if os.path.abspath(data_dir) != os.path.abspath(kept):
        shutil.copytree(data_dir, kept, dirs_exist_ok=True)
    return kept


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default="build/bin/ombrel-cli", help="path of ombrel-cli")
    parser.add_argument("--saves", type=int, default=1000,
                        help="steps of the kill run (default 1000; with --writers 2 each step is two saves)")
    parser.add_argument("--notes-bytes", type=int, default=1024,
                        help="notes per entry, to make the vault and its write longer (default 1024)")
    parser.add_argument("--uniform-share", type=float, default=0.25,
                        help="share of kills at a uniformly random moment of the whole run; the rest "
                             "are aimed at the write (default 0.25)")
    parser.add_argument("--full-disk-errors", type=int, default=None,
                        help="full-disk errors to provoke (default 8, 3 when --saves < 200; 0 skips)")
    parser.add_argument("--writers", type=int, choices=(1, 2), default=1,
                        help="1: one add at a time; 2: every step starts two adds at once and kills one "
                             "(default 1)")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work-dir", default=None, help="where the vaults live (default: a new temp dir)")
    args = parser.parse_args()

    cli_path = os.path.abspath(args.cli)
    if not os.access(cli_path, os.X_OK):
        print(f"crash test: {cli_path} is not an executable (build it: cmake --build build --target ombrel-cli)",
              file=sys.stderr)
        return 2
    seed = args.seed if args.seed is not None else secrets.randbits(32)
    rng = random.Random(seed)
    errors_wanted = args.full_disk_errors if args.full_disk_errors is not None else (8 if args.saves >= 200 else 3)
    work = tempfile.mkdtemp(prefix="ombrel-crash-", dir=args.work_dir)
    scratch = os.path.join(work, "scratch")
    os.mkdir(scratch, 0o700)
    # A fresh master password per run: the vaults are throwaway.
    master = "Crash-" + secrets.token_urlsafe(18)
    cli = Cli(cli_path, master, scratch, args.notes_bytes)
    checker = Checker(cli, rng)
    started = time.monotonic()
    what = f"{args.saves} steps of two writers" if args.writers == 2 else f"{args.saves} saves"
    print(f"crash test: {what}, seed {seed}, work dir {work}", flush=True)

    data_dir = os.path.join(work, "vault")
    two = args.writers == 2
    kill = (TwoWriterRun if two else KillRun)(cli, checker, data_dir, rng, args.uniform_share)
    full = None
    failure = None
    skipped = None
    mount_point = None
    try:
        rc, out, err = cli.run(data_dir, ["init"], [master])
        if rc != 0:
            print(describe_run("crash test: init failed", rc, out, err), file=sys.stderr)
            return 2
        checker.state_of(data_dir, {0})
        step, held = 0, 0
        try:
            for step in range(1, args.saves + 1):
                held = kill.describe()
                kill.step()
                if step % 50 == 0 and two:
                    print(f"  {step} steps: {kill.progress()}, {time.monotonic() - started:.0f} s", flush=True)
                elif step % 50 == 0:
                    c = kill.counts
                    print(f"  {step} saves: vault {holding(kill.state)}, kills before {c['before']} / during "
                          f"{c['during']} / after {c['after']}, completed {c['completed']}, "
                          f"{time.monotonic() - started:.0f} s", flush=True)
            kill.finish()
        except Inconsistency as e:
            failure = (f"{'two-writer' if two else 'kill'} run, step {step} (the vault held {held} before it)", e,
                       data_dir)

        kill_seconds = time.monotonic() - started
        full_started = time.monotonic()
        if failure is None and errors_wanted > 0:
            mount_point = os.path.join(work, "small-disk")
            os.mkdir(mount_point, 0o700)
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs",
                                      mount_point], capture_output=True, text=True)
            if mounted.returncode != 0:
                skipped = f"cannot mount a tmpfs ({mounted.stderr.strip() or 'exit ' + str(mounted.returncode)})"
                print(f"crash test: full-disk run skipped: {skipped}", flush=True)
                mount_point = None
            else:
                # Larger entries: the disk fills after fewer saves.
                big = Cli(cli_path, master, scratch, max(4096, 4 * args.notes_bytes))
                full = FullDiskRun(big, Checker(big, rng), mount_point, errors_wanted)
                try:
                    full.run()
                except Inconsistency as e:
                    failure = (f"full-disk run (the vault held {holding(full.state)})", e, full.dir)
                full_seconds = time.monotonic() - full_started
        if failure is not None:
            where, error, broken = failure
            kept = keep_evidence(broken, work)
            print(f"\nFAILED in the {where}:\n{error}\n\ndata directory, kept in {kept}:\n{listing(kept)}\n"
                  f"master password of the kept vault: {master}", file=sys.stderr)
    finally:
        if mount_point is not None:
            subprocess.run(["umount", mount_point], capture_output=True)

    c = kill.counts
    runs = cli.calls + (full.cli.calls if full is not None else 0)
    print(f"\ncrash test: seed {seed}, {runs} ombrel-cli runs")
    if two:
        print(kill.summary(kill_seconds))
    else:
        kills = c["before"] + c["during"] + c["after"]
        print(f"  kill run: {kill_seconds:.0f} s, {c['aimed'] + c['uniform'] + c['leftover_saves']} saves, final vault "
              f"{holding(kill.state)}")
        print(f"    kill attempts: {c['aimed'] + c['uniform']} ({c['aimed']} aimed at the write, {c['uniform']} at any "
              f"moment): {kills} kills, {c['completed']} saves finished first")
        print(f"    kills before the write {c['before']}, during the write {c['during']}, after the rename "
              f"{c['after']}; {c['lost']} saves lost and redone")
        if kill.phases:
            print("    during the write: " + ", ".join(f"{name} {n}" for name, n in sorted(kill.phases.items())))
        print(f"    {c['leftover_saves']} saves run to the end over a leftover temporary file, all succeeded")
        print(f"    intact outcomes: {c['intact']}, one after every save (backup checked {c['backups']} times, "
              f"opened on its own {checker.backup_opens} times)")
    if full is not None:
        f = full.counts
        print(f"  full disk: {full_seconds:.0f} s, {f['errors']} errors reported, {f['intact']} left the previous "
              f"vault intact, {f['recovered']} saves succeeded after freeing space ({f['saves']} saves, "
              f"vault {holding(full.state)})")
        if f["errors"]:
            print(f"    last error: {full.last_error}")
    elif skipped:
        print(f"  full disk: SKIPPED, {skipped}")
    print(f"  total: {time.monotonic() - started:.0f} s")
    print(f"  failures: {0 if failure is None else 1}")
    if failure is not None:
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Writes a KDBX 4 file holding the entries of an entries.json (written by bench_vault --write-fixture),
with Argon2id key derivation at the given memory (KiB), passes and lanes.

    make_kdbx.py ENTRIES.json OUT.kdbx PASSWORD MEMORY_KIB ITERATIONS PARALLELISM

keepassxc-cli cannot choose Argon2 parameters, so the file is written with pykeepass (Debian
python3-pykeepass); compare.sh then lets keepassxc-cli rewrite it once so the file measured is one
the peer wrote itself.
"""
import json
import os
import sys

from pykeepass import create_database
from pykeepass.entry import Entry

ARGON2ID = bytes.fromhex("9e298b1956db4773b23dfc3ec6f0a1e6")


def main():
    entries_path, out_path, password, memory_kib, iterations, parallelism = sys.argv[1:7]
    with open(entries_path, encoding="utf-8") as f:
        entries = json.load(f)
    kp = create_database(out_path, password=password)
    header = kp.kdbx.header
    params = header.value.dynamic_header.kdf_parameters.data.dict
    params["$UUID"].value = ARGON2ID
    params["M"].value = int(memory_kib) * 1024
    params["I"].value = int(iterations)
    params["P"].value = int(parallelism)
    params["S"].value = os.urandom(32)
    # The header is written again from its parsed values, and the key derived with the new ones.
    del header["data"]
    group = kp.root_group
    # Entries are appended directly: add_entry searches the group for a duplicate on every call,
    # which makes 10 000 entries take minutes.
    for e in entries:
        group.append(Entry(e["title"], e["username"], e["password"], url=e["url"] or None,
                           notes=e["notes"] or None, kp=kp))
    kp.save()


if __name__ == "__main__":
    main()

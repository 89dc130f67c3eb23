#!/usr/bin/python3
"""Writes hostile vault files and measures what `ombrel-cli ls` needs to reject each of them.

    hostile_vaults.py CLI WORK_DIR [SIZE_MIB] [--large]

Each file goes into WORK_DIR/<name>/vault.tavo (SIZE_MIB, default 64, of hostile content); CLI runs
`--data-dir WORK_DIR/<name> --password-stdin ls` on each, once, and the table shows its exit status,
the first line of its error and its peak resident memory (ru_maxrss). With --large a 250 MiB file
with an escaped cipher text is added. The files are kept for a rerun (they are written only when
missing). The key-derivation parameters are the generated ones, so a file that passes the envelope
costs the derivation's 64 MiB as well. A first row without a vault file shows the process's own peak.
"""
import base64
import os
import subprocess
import sys

MIB = 1 << 20
PASSWORD = b"perfpass-long-enough\n"
KDF = '{"algorithm":"argon2id","memoryKiB":65536,"iterations":3,"parallelism":1,"salt":"c2FsdHNhbHRzYWx0c2FsdA=="}'
NONCE = base64.b64encode(b"n" * 12).decode()
MAC = base64.b64encode(b"m" * 16).decode()


def envelope(cipher_text, extra=""):
    return ('{"format":"tavo-vault","version":1,' + extra + '"kdf":' + KDF + ',"nonce":"' + NONCE +
            '","cipherText":"' + cipher_text + '","mac":"' + MAC + '"}').encode()


def base64_text(size):
    """About size bytes of Base64 text (whole groups)."""
    return "QUJD" * (size // 4)


def hostile_files(size, large):
    """Name -> a function that makes the file's bytes (made one at a time: see main)."""
    files = {
        "long text in an unknown member": lambda: envelope("eHh4eHg=", '"x":"' + "a" * size + '",'),
        "cipher text": lambda: envelope(base64_text(size)),
        "cipher text with one escape": lambda: envelope("\\u0041" + base64_text(size)[1:]),
        "many small values in an unknown member": lambda: envelope("eHh4eHg=", '"x":[' + "0," * (size // 2) + '0],'),
        "many members": lambda: envelope("eHh4eHg=", "".join(f'"k{i}":0,' for i in range(size // 12))),
        "deep nesting": lambda: b'{"x":' + b"[" * size,
        "unterminated text": lambda: b'{"format":"tavo-vault","cipherText":"' + b"A" * size,
        "one long number": lambda: b'{"x":' + b"9" * size + b"}",
        "cipher text, bad character at the end": lambda: envelope(base64_text(size)[:-4] + "QU*D"),
        "cipher text, no mac": lambda: envelope(base64_text(size)).replace(b',"mac":"' + MAC.encode() + b'"', b""),
    }
    if large:
        files["250 MiB, escaped cipher text"] = lambda: envelope("\\u0041" + base64_text(250 * MIB)[1:])
    return files


def folder_of(work, name):
    return os.path.join(work, name.replace(" ", "-").replace(",", ""))


def peak_of(argv):
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    child.stdin.write(PASSWORD)
    child.stdin.close()
    err = child.stderr.read().decode(errors="replace").strip().splitlines()
    _, status, usage = os.wait4(child.pid, 0)
    return os.waitstatus_to_exitcode(status), (err[0] if err else ""), usage.ru_maxrss * 1024


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    cli, work = args[0], args[1]
    size = int(args[2]) * MIB if len(args) > 2 else 64 * MIB
    files = hostile_files(size, "--large" in sys.argv)
    if "--write-only" in sys.argv:
        for name, make in files.items():
            path = os.path.join(folder_of(work, name), "vault.tavo")
            if not os.path.exists(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path + ".tmp", "wb") as out:
                    out.write(make())
                os.rename(path + ".tmp", path)
        return
    # A child's peak memory counts the memory of the process that started it (vfork shares it until
    # the exec): the files are made by another process, so this one stays small.
    subprocess.run([sys.executable] + sys.argv + ["--write-only"], check=True)
    print(f"load average: {open('/proc/loadavg').read().split()[:3]}")
    print("\n| file | MiB | exit | error | peak MiB |\n|---|---:|---:|---|---:|")
    code, error, peak = peak_of([cli, "--data-dir", os.path.join(work, "none"), "--password-stdin", "ls"])
    print(f"| (no vault file) | 0 | {code} | {error[:60]} | {peak / MIB:.0f} |", flush=True)
    for name in files:
        folder = folder_of(work, name)
        path = os.path.join(folder, "vault.tavo")
        code, error, peak = peak_of([cli, "--data-dir", folder, "--password-stdin", "ls"])
        print(f"| {name} | {os.path.getsize(path) / MIB:.0f} | {code} | {error[:60]} | {peak / MIB:.0f} |", flush=True)
    print(f"\nload average: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    main()

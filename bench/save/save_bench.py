#!/usr/bin/env python3
"""Time and peak memory of one save of a large Key.sav (and a small user.dat) through the real
host, driven by the test driver in a private Xvfb. See bench/README.md ("Save of a large file").

    save_bench.py DRIVER [--mib 256] [--runs 3]

The page's own save handler runs (saveFiles(), as the save control calls it) on files put in place
of loaded ones; the clock runs from the call until the last byte of Key.sav is on disk (the host
writes in order, and the file's last 4 KiB hold a known pattern). Peak memory is each process's
high-water resident set (VmHWM) after the save, beside its value before the first save.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time


def hwm_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def engine_processes(root):
    """The driver and its descendants, by name."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        found[int(entry)] = (name, ppid)
    tree, changed = {root}, True
    while changed:
        changed = False
        for pid, (_, ppid) in found.items():
            if ppid in tree and pid not in tree:
                tree.add(pid)
                changed = True
    return {pid: found[pid][0] for pid in tree if pid in found}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    display = ":" + xvfb.stdout.readline().strip()
    home = tempfile.mkdtemp(prefix="tansy-save-bench-")
    for folder in (".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, folder), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    with open(os.path.join(home, ".config/user-dirs.dirs"), "w") as dirs:
        dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    env = {"PATH": os.environ["PATH"], "DISPLAY": display, "HOME": home,
           "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
           "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home + "/runtime",
           "GSETTINGS_BACKEND": "memory", "GTK_A11Y": "none", "NO_AT_BRIDGE": "1",
           "LANG": "C.UTF-8"}
    driver = subprocess.Popen([args.driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True)

    def send(command):
        driver.stdin.write(command + "\n")
        driver.stdin.flush()
        reply = driver.stdout.readline().strip()
        if not reply.startswith("ok"):
            sys.exit(f"driver: {command[:40]} -> {reply}")
        return reply[3:]

    try:
        send("wait-load")
        size = args.mib << 20
        # Every 4 KiB block starts with its number; the last block is all 0x5a.
        send("js savData = new Uint8Array(%d);"
             " for (let i = 0; i < savData.length; i += 4096) savData[i] = (i >> 12) & 255;"
             " savData.fill(0x5a, savData.length - 4096);"
             " datData = new Uint8Array(1024); return true;" % size)
        before = {pid: (name, hwm_kib(pid)) for pid, name in engine_processes(driver.pid).items()}
        print(f"{args.mib} MiB Key.sav + 1 KiB user.dat, {args.runs} saves, load average "
              f"{open('/proc/loadavg').read().split()[0]}")
        downloads = os.path.join(home, "Downloads")
        for run in range(args.runs):
            # Each run's copy is removed once timed, so every save lands as Key.sav.
            path = os.path.join(downloads, "Key.sav")
            start = time.monotonic()
            send("js saveFiles(); return true;")
            while True:
                try:
                    if os.path.getsize(path) == size:
                        with open(path, "rb") as f:
                            f.seek(size - 4096)
                            if f.read(4096) == b"\x5a" * 4096:
                                break
                except OSError:
                    pass
                time.sleep(0.005)
            print(f"  save {run + 1}: {time.monotonic() - start:.2f} s")
            os.remove(path)
        print("  peak resident memory (VmHWM), before the first save -> after the last:")
        for pid, name in engine_processes(driver.pid).items():
            old = before.get(pid, (name, 0))[1]
            print(f"    {name:<20} {old / 1024:8.1f} MiB -> {hwm_kib(pid) / 1024:8.1f} MiB")
    finally:
        driver.stdin.close()
        driver.terminate()
        driver.wait()
        xvfb.terminate()
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Time and peak memory of a save through the real host, beside the same page in Debian's
Chromium saving through its own download manager, in the same run and on the same pair of files.
See bench/README.md ("Saves").

    save_bench.py DRIVER [--mib 256] [--rounds 5] [--small-runs 20] [--chromium PATH|none]

Large saves: each round starts each candidate afresh (the order alternating from round to round),
puts a Key.sav of --mib MiB and a 1 KiB user.dat in place of loaded files, calls the page's own
save handler (saveFiles(), as the save control does) and stops the clock once both files are whole
under their final names in the download folder. Peak memory is the sum over the candidate's
process tree of each process's high-water resident set (VmHWM) once the save is done; the base is
the same sum just before the save.

Small saves: the game's real size, a 1 KiB Key.sav and a 1 KiB user.dat, saved --small-runs times
by one started instance of each candidate, the two taking turns, 300 ms apart.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def process_table():
    table = {}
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
        table[int(entry)] = (name, ppid)
    return table


def tree(root, include_root=True):
    """The live processes below root (and root itself), by name."""
    table = process_table()
    found, changed = {root}, True
    while changed:
        changed = False
        for pid, (_, ppid) in table.items():
            if ppid in found and pid not in found:
                found.add(pid)
                changed = True
    if not include_root:
        found.discard(root)
    return {pid: table[pid][0] for pid in found if pid in table}


def hwm_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_mib(processes):
    return sum(hwm_kib(pid) for pid in processes) / 1024


def whole(folder, sizes, last_block):
    """Whether every file is in the folder under its name, at its size, its last block in place."""
    for name, size in sizes.items():
        path = os.path.join(folder, name)
        try:
            if os.path.getsize(path) != size:
                return False
            if last_block and name == "Key.sav" and size >= 4096:
                with open(path, "rb") as f:
                    f.seek(size - 4096)
                    if f.read(4096) != b"\x5a" * 4096:
                        return False
        except OSError:
            return False
    return True


def environment(home, display):
    for folder in (".config", ".local/share", ".cache", "runtime", "Downloads"):
        os.makedirs(os.path.join(home, folder), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    with open(os.path.join(home, ".config/user-dirs.dirs"), "w") as dirs:
        dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return {"PATH": os.environ["PATH"], "DISPLAY": display, "HOME": home,
            "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
            "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home + "/runtime",
            "GSETTINGS_BACKEND": "memory", "GTK_A11Y": "none", "NO_AT_BRIDGE": "1",
            "GTK_IM_MODULE": "none", "LANG": "C.UTF-8"}


class Candidate:
    """One started instance: its process, how to make it save, and where its files land."""

    def __init__(self, kind, argv, env, downloads, ready):
        self.kind = kind
        self.downloads = downloads
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, text=True,
                                        start_new_session=True)
        for command in ready:
            self.send(command)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        reply = self.process.stdout.readline().strip()
        if not reply.startswith("ok") and reply != "ready":
            sys.exit(f"{self.kind}: {line[:40]} -> {reply!r}")
        return reply

    def processes(self):
        # The program's tree is all its own; node only drives Chromium and is left out.
        return tree(self.process.pid, include_root=self.kind == "program")

    def save(self):
        self.send("js saveFiles(); return true;" if self.kind == "program" else "save")

    def stop(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.process.pid, 9)
        except OSError:
            pass
        self.process.wait()


def start(kind, driver, chromium, home, display, sav_bytes, dat_bytes):
    env = environment(home, display)
    downloads = os.path.join(home, "Downloads")
    if kind == "program":
        fill = ("js savData = new Uint8Array(%d);"
                " for (let i = 0; i < savData.length; i += 4096) savData[i] = (i >> 12) & 255;"
                " savData.fill(0x5a, Math.max(0, savData.length - 4096));"
                " datData = new Uint8Array(%d); return true;" % (sav_bytes, dat_bytes))
        return Candidate(kind, [driver], env, downloads, ["wait-load", fill])
    candidate = Candidate(kind, ["node", os.path.join(HERE, "chromium_save.mjs"),
                                 "--executable", chromium, "--profile",
                                 os.path.join(home, "profile"), "--downloads", downloads,
                                 "--sav-bytes", str(sav_bytes), "--dat-bytes", str(dat_bytes)],
                          env, downloads, [])
    if candidate.process.stdout.readline().strip() != "ready":
        sys.exit("chromium: did not get ready")
    return candidate


def timed_save(candidate, sizes, poll):
    for name in os.listdir(candidate.downloads):
        os.remove(os.path.join(candidate.downloads, name))
    begin = time.monotonic()
    candidate.save()
    while not whole(candidate.downloads, sizes, last_block=True):
        time.sleep(poll)
        if time.monotonic() - begin > 600:
            sys.exit(f"{candidate.kind}: the save did not land within 10 minutes")
    elapsed = time.monotonic() - begin
    extra = sorted(set(os.listdir(candidate.downloads)) - set(sizes))
    if extra:
        sys.exit(f"{candidate.kind}: unexpected files in the download folder: {extra}")
    return elapsed


def quartiles(values):
    if len(values) < 4:
        return f"{min(values):.3g}–{max(values):.3g}"
    q = statistics.quantiles(values, n=4)
    return f"{q[0]:.3g}–{q[2]:.3g}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--small-runs", type=int, default=20)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    args = parser.parse_args()
    kinds = ["program"] + ([] if args.chromium == "none" else ["chromium"])

    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    root = tempfile.mkdtemp(prefix="tansy-save-bench-")
    load = open("/proc/loadavg").read().split()[0]
    print(f"{os.cpu_count()} cores, load average {load} at the start")
    try:
        large = {kind: {"time": [], "peak": [], "base": [], "by": {}} for kind in kinds}
        ratios = {"time": [], "peak": []}
        sav_bytes = args.mib << 20
        sizes = {"Key.sav": sav_bytes, "user.dat": 1024}
        for round_number in range(args.rounds):
            order = kinds if round_number % 2 == 0 else kinds[::-1]
            for kind in order:
                home = os.path.join(root, f"{kind}-{round_number}")
                candidate = start(kind, args.driver, args.chromium, home, display, sav_bytes,
                                  1024)
                try:
                    time.sleep(1)
                    base = peak_mib(candidate.processes())
                    elapsed = timed_save(candidate, sizes, 0.002)
                    processes = candidate.processes()
                    peak = peak_mib(processes)
                    for pid, name in processes.items():
                        large[kind]["by"].setdefault(name, []).append(hwm_kib(pid) / 1024)
                finally:
                    candidate.stop()
                    shutil.rmtree(home, ignore_errors=True)
                large[kind]["time"].append(elapsed)
                large[kind]["peak"].append(peak)
                large[kind]["base"].append(base)
                print(f"  round {round_number + 1} {kind:<8} {elapsed:7.3f} s, tree peak "
                      f"{peak:7.1f} MiB (before the save {base:7.1f} MiB)", flush=True)
            if "chromium" in kinds:
                ratios["time"].append(large["program"]["time"][-1] / large["chromium"]["time"][-1])
                ratios["peak"].append(large["program"]["peak"][-1] / large["chromium"]["peak"][-1])

        print(f"\n{args.mib} MiB Key.sav + 1 KiB user.dat, {args.rounds} rounds: medians "
              "[quartiles]")
        for kind in kinds:
            data = large[kind]
            print(f"  {kind:<8} click -> both whole {statistics.median(data['time']):.3f} s "
                  f"[{quartiles(data['time'])}], tree peak "
                  f"{statistics.median(data['peak']):.0f} MiB [{quartiles(data['peak'])}], "
                  f"before the save {statistics.median(data['base']):.0f} MiB")
            for name, values in sorted(data["by"].items()):
                if statistics.median(values) >= 8:
                    print(f"      {name:<18} peak {statistics.median(values):7.1f} MiB")
        if ratios["time"]:
            print(f"  program / chromium: time {statistics.median(ratios['time']):.3f} "
                  f"[{quartiles(ratios['time'])}], tree peak "
                  f"{statistics.median(ratios['peak']):.3f} [{quartiles(ratios['peak'])}]")

        if args.small_runs > 0:
            small_sizes = {"Key.sav": 1024, "user.dat": 1024}
            started = {kind: start(kind, args.driver, args.chromium,
                                   os.path.join(root, f"{kind}-small"), display, 1024, 1024)
                       for kind in kinds}
            times = {kind: [] for kind in kinds}
            try:
                time.sleep(1)
                for run in range(args.small_runs + 2):
                    order = kinds if run % 2 == 0 else kinds[::-1]
                    for kind in order:
                        elapsed = timed_save(started[kind], small_sizes, 0.0002)
                        if run >= 2:  # two warm-up saves each
                            times[kind].append(elapsed * 1000)
                        time.sleep(0.3)
            finally:
                for candidate in started.values():
                    candidate.stop()
            print(f"\n1 KiB Key.sav + 1 KiB user.dat, {args.small_runs} saves each: medians "
                  "[quartiles]")
            for kind in kinds:
                print(f"  {kind:<8} click -> both whole {statistics.median(times[kind]):.1f} ms "
                      f"[{quartiles(times[kind])}]")
            if "chromium" in kinds:
                print(f"  program / chromium: "
                      f"{statistics.median(times['program']) / statistics.median(times['chromium']):.3f}")
        load = open("/proc/loadavg").read().split()[0]
        print(f"\nload average {load} at the end")
    finally:
        xvfb.terminate()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Time, memory and the window's answers while a large Key.sav is loaded through the real host
(the test driver, built in Release), dropped from another program beside the same file chosen in
the file chooser, in the same run and on the same file. See bench/README.md ("Drops").

    drop_bench.py DRIVER DRAG_SOURCE [--mib 512 2048] [--rounds 3]

Each round starts each way afresh (the order alternating from round to round) on a sparse Key.sav
of the size (zeros but for the money field and its last bytes, so the disk is not what is timed).
A drop is a real drag from a second X client (the drag source) onto the drop zone, by XTEST
through xdotool; a choice is a click on the drop zone with the driver answering the chooser. The
clock runs from the release of the button (or the click) until the page shows the file's money.
Meanwhile the window is asked for its title every 50 ms: the slowest answer is how long the window
did not answer. Peak memory is each process's high-water resident set (VmHWM) once the page shows
the file; the base is the same just before.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def hwm_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def group(pgid):
    """The live processes of a process group, by name."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == pgid and fields[0] != "Z":
            found[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
    return found


def environment(home, display):
    for folder in (".config", ".local/share", ".cache", "runtime", "Downloads"):
        os.makedirs(os.path.join(home, folder), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    return {"PATH": os.environ["PATH"], "DISPLAY": display, "HOME": home,
            "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
            "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home + "/runtime",
            "GSETTINGS_BACKEND": "memory", "GTK_A11Y": "none", "NO_AT_BRIDGE": "1",
            "GTK_IM_MODULE": "none", "LANG": "C.UTF-8"}


def write_save(path, size, money):
    with open(path, "wb") as f:
        f.truncate(size)
        f.seek(0x148)
        f.write(money.to_bytes(4, "little"))
        f.seek(size - 4)
        f.write(b"tail")


class Driver:
    """The real host with the driver's line protocol; one command at a time, from any thread."""

    def __init__(self, path, env):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, text=True,
                                        start_new_session=True)
        self.lock = threading.Lock()

    def send(self, line):
        with self.lock:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            reply = self.process.stdout.readline().strip()
        status, _, value = reply.partition(" ")
        if status != "ok":
            sys.exit(f"driver: {line[:50]} -> {reply!r}")
        return json.loads(value)

    def js(self, body):
        return self.send("js " + body)

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(self.process.pid, 9)
        except OSError:
            pass
        self.process.wait()


def xdotool(env, *args):
    return subprocess.run(["xdotool", *map(str, args)], env=env, check=True,
                          capture_output=True, text=True).stdout


def window_of(env, pid):
    for _ in range(600):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               env=env, capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.1)
    sys.exit(f"no window for process {pid}")


def zone_on_screen(driver, env):
    x, y = driver.js("const r = document.getElementById('dropZone').getBoundingClientRect();"
                     " return [r.x + r.width / 2, r.y + r.height / 2];")
    geometry = xdotool(env, "getwindowgeometry", "--shell", window_of(env, driver.process.pid))
    values = dict(line.split("=") for line in geometry.split())
    return int(values["X"]) + int(x), int(values["Y"]) + int(y)


def drop(driver, drag_source, path, env):
    """A real drag of `path` from the drag source onto the drop zone; the time of the release."""
    source = subprocess.Popen([drag_source, path], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True)
    try:
        if source.stdout.readline().strip() != "ready":
            sys.exit("drag source: did not get ready")
        xdotool(env, "windowmove", window_of(env, source.pid), 900, 0)
        to_x, to_y = zone_on_screen(driver, env)
        xdotool(env, "mousemove", 1000, 100)
        time.sleep(0.2)
        xdotool(env, "mousedown", 1)
        for step in range(1, 9):
            xdotool(env, "mousemove", 1000 + (to_x - 1000) * step // 8,
                    100 + (to_y - 100) * step // 8)
            time.sleep(0.06)
        for nudge in range(600):
            xdotool(env, "mousemove", to_x + nudge % 2, to_y)
            if driver.js("return document.getElementById('dropZone').classList"
                         ".contains('drag');"):
                break
            time.sleep(0.05)
        else:
            sys.exit("the page never saw the drag")
        time.sleep(0.1)
        released = time.monotonic()
        xdotool(env, "mouseup", 1)
        return released
    finally:
        time.sleep(0.5)
        source.kill()
        source.wait()


def choose(driver, path, env):
    driver.send("choose " + json.dumps([path]))
    x, y = zone_on_screen(driver, env)
    clicked = time.monotonic()
    xdotool(env, "mousemove", x, y, "click", 1)
    return clicked


def one_load(way, args, root, display, mib, round_number):
    home = os.path.join(root, f"{way}-{mib}-{round_number}")
    env = environment(home, display)
    path = os.path.join(home, "Key.sav")
    money = mib * 1000 + round_number
    write_save(path, mib << 20, money)
    driver = Driver(args.driver, env)
    try:
        driver.send("wait-load")
        time.sleep(1)
        base = {pid: hwm_mib(pid) for pid in group(driver.process.pid)}
        answers = []
        done = threading.Event()

        def ask_the_window():
            while not done.is_set():
                asked = time.monotonic()
                driver.send("title")
                answers.append(time.monotonic() - asked)
                time.sleep(0.05)

        start = drop(driver, args.drag_source, path, env) if way == "drop" else \
            choose(driver, path, env)
        asker = threading.Thread(target=ask_the_window)
        asker.start()
        while driver.js("return document.getElementById('money').value;") != str(money):
            if time.monotonic() - start > 600:
                sys.exit(f"{way}: the page did not show the file within 10 minutes")
            time.sleep(0.05)
        elapsed = time.monotonic() - start
        done.set()
        asker.join()
        shown = driver.js("return [savData.length, new TextDecoder().decode(savData.subarray(-4))];")
        if shown != [mib << 20, "tail"]:
            sys.exit(f"{way}: the page holds {shown}, not the file")
        peaks = {}
        for pid, name in group(driver.process.pid).items():
            peaks.setdefault(name, []).append(hwm_mib(pid))
        return {"time": elapsed, "slowest answer": max(answers, default=0),
                "ui": hwm_mib(driver.process.pid), "ui base": base.get(driver.process.pid, 0),
                "tree": sum(max(v) for v in peaks.values()),
                "by": {name: max(values) for name, values in peaks.items()}}
    finally:
        driver.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver")
    parser.add_argument("drag_source")
    parser.add_argument("--mib", type=int, nargs="+", default=[512, 2048])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    ways = ["drop", "chooser"]

    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    root = tempfile.mkdtemp(prefix="tansy-drop-bench-")
    print(f"{os.cpu_count()} cores, load average {open('/proc/loadavg').read().split()[0]}"
          " at the start")
    try:
        for mib in args.mib:
            results = {way: [] for way in ways}
            for round_number in range(args.rounds):
                for way in ways if round_number % 2 == 0 else ways[::-1]:
                    r = one_load(way, args, root, display, mib, round_number)
                    results[way].append(r)
                    print(f"  {mib} MiB round {round_number + 1} {way:<7} {r['time']:6.2f} s,"
                          f" slowest answer {r['slowest answer'] * 1000:6.1f} ms, window's"
                          f" process {r['ui base']:.0f} -> {r['ui']:.0f} MiB, tree"
                          f" {r['tree']:.0f} MiB", flush=True)
            print(f"\n{mib} MiB Key.sav, {args.rounds} rounds: medians")
            for way in ways:
                rs = results[way]
                med = lambda key: statistics.median(r[key] for r in rs)
                print(f"  {way:<7} shown after {med('time'):.2f} s, slowest answer of the window"
                      f" {med('slowest answer') * 1000:.1f} ms, window's process peak"
                      f" {med('ui'):.0f} MiB (before {med('ui base'):.0f}), tree {med('tree'):.0f}"
                      " MiB")
                names = sorted({name for r in rs for name in r["by"]})
                for name in names:
                    values = [r["by"][name] for r in rs if name in r["by"]]
                    if statistics.median(values) >= 8:
                        print(f"      {name:<18} peak {statistics.median(values):7.1f} MiB")
            ratio = statistics.median(d["time"] / c["time"]
                                      for d, c in zip(results["drop"], results["chooser"]))
            print(f"  drop / chooser time: {ratio:.2f}\n")
        print(f"load average {open('/proc/loadavg').read().split()[0]} at the end")
    finally:
        xvfb.terminate()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

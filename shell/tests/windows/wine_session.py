"""What the tests under Wine share: running Windows programs in the session that wine.sh keeps,
listing the session's visible windows, and pressing keys on its display."""
import os
import subprocess
import time


def read(path, encoding="utf-8"):
    with open(path, encoding=encoding) as f:
        return f.read()


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wait_for(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.3)
    raise AssertionError(f"timed out waiting for {what}")


class Session:
    """WINE_SH runs programs in the session kept in STATE; WINDOW_TEXT lists the session's visible
    windows with their children's text."""

    def __init__(self, wine_sh, state, window_text):
        self.wine_sh, self.state, self.window_text = wine_sh, state, window_text

    def run(self, *args, check=True, timeout=300, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run([self.wine_sh, self.state, *args], check=check, timeout=timeout,
                              **kwargs)

    def windows(self, listing_name="windows.txt"):
        """The visible top-level windows, each as (class, title, [(class, text), ...])."""
        listing = os.path.join(self.state, listing_name)
        self.run(self.window_text, windows_path(listing), stdout=subprocess.DEVNULL, timeout=60)
        found = []
        for line in read(listing).splitlines():
            kind, _, rest = line.partition(" ")
            window_class, _, text = rest.partition(" ")
            if kind == "window":
                found.append((window_class, text, []))
            elif kind == "child" and found:
                found[-1][2].append((window_class, text))
        return found

    def press(self, key):
        display = read(os.path.join(self.state, "display")).strip()
        subprocess.run(["xdotool", "key", key], check=True,
                       env={**os.environ, "DISPLAY": ":" + display})

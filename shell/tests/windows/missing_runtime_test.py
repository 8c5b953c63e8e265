#!/usr/bin/python3
"""The program from the zip under Wine, where no WebView2 runtime exists: the missing-runtime
dialog, its link, and the exit after it. (Without its loader DLL the program says so instead:
start_failures_test.py.)

    missing_runtime_test.py WINE_SH STATE PACKAGE.zip WINDOW_TEXT.exe

WINE_SH runs Windows programs in the Wine session kept in STATE (wine.sh); WINDOW_TEXT lists the
session's visible windows with their children's text. Wine's task dialog does not close on Escape,
so the dialog is closed with Return as a keyboard user would.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from wine_session import Session, read, wait_for

WINE_SH, STATE, PACKAGE, WINDOW_TEXT = sys.argv[1:5]
LINK = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
TEXT = ("Could not find the WebView2 Runtime.\\n\\n"
        f'Make sure it is installed or download it from <A href="{LINK}">{LINK}</A>\\n\\n'
        "You may have it installed on another user account, but it is not available for this "
        "one.\\n")


SESSION = Session(WINE_SH, STATE, WINDOW_TEXT)
wine, windows, press = SESSION.run, SESSION.windows, SESSION.press


class MissingRuntime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine("--up")
        cls.folder = tempfile.TemporaryDirectory(dir=STATE)
        cls.urls = os.path.join(cls.folder.name, "opened-urls")
        # Wine hands URLs that programs open to the programs listed here.
        recorder = os.path.join(cls.folder.name, "browser")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{cls.urls}"\n')
        os.chmod(recorder, 0o755)
        wine("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/t", "REG_SZ",
             "/d", recorder, "/f", stdout=subprocess.DEVNULL, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def unpack(self, name):
        target = os.path.join(self.folder.name, name)
        with zipfile.ZipFile(PACKAGE) as package:
            self.assertEqual(sorted(package.namelist()),
                             ["LICENSE-Jua.txt", "LICENSE-NanumGothic.txt", "LICENSE.txt",
                              "WebView2Loader.dll", "tansyfold.exe"])
            package.extractall(target)
        return target

    def start(self, folder):
        self.assertEqual(windows(), [], "a window was open before the program started")
        self.stderr = open(os.path.join(folder, "stderr"), "w+")
        self.addCleanup(self.stderr.close)
        program = subprocess.Popen([WINE_SH, STATE, os.path.join(folder, "tansyfold.exe")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=self.stderr)
        self.addCleanup(program.kill)
        return program

    def assert_dialog(self):
        shown = wait_for(windows, "the dialog")
        self.assertEqual(shown, [("#32770", "Error", [
            ("Static", ""),  # the error icon
            ("SysLink", TEXT),
            ("Button", "OK"),
        ])])

    def assert_ended_with_101(self, program):
        self.assertEqual(program.wait(timeout=30), 101)
        self.stderr.seek(0)
        self.assertEqual(self.stderr.read(),
                         "Failed to setup app: the WebView2 Runtime is not installed\n")
        self.assertEqual(windows(), [])

    def test_link_opens_in_the_browser_and_return_closes_the_dialog(self):
        folder = self.unpack("with-loader")
        program = self.start(folder)
        self.assert_dialog()

        press("Tab")  # from OK to the link
        press("Return")
        opened = wait_for(lambda: os.path.exists(self.urls) and read(self.urls), "the link")
        self.assertEqual(opened, LINK + "\n")
        time.sleep(1)
        self.assertIsNone(program.poll(), "the dialog closed when the link was opened")
        self.assert_dialog()

        press("Tab")  # back to OK
        press("Return")
        self.assert_ended_with_101(program)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/python3
"""The program from the zip under Wine on the paths where it cannot run, as a person meets them:
started from Explorer or the Start menu it has no standard error, so a fatal message must also
come in a box; the program without its loader says what to do about that, and nothing else.

    start_failures_test.py WINE_SH STATE PACKAGE.zip WINDOW_TEXT.exe START_DETACHED.exe \\
                           BROKEN_LOADER.dll KOREAN.mo

WINE_SH runs Windows programs in the Wine session kept in STATE (wine.sh); WINDOW_TEXT lists the
session's visible windows with their children's text; START_DETACHED starts a program with no
standard handles, as Explorer does; BROKEN_LOADER is a WebView2Loader.dll whose runtime is found and
then fails to start; KOREAN.mo is the Korean catalogue the program carries, which the dialogs
must read from under a Korean user interface.
"""
import gettext
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from wine_session import Session, wait_for

WINE_SH, STATE, PACKAGE, WINDOW_TEXT, START_DETACHED, BROKEN_LOADER, KOREAN = sys.argv[1:8]
BROKEN_RUNTIME = ("Failed to setup app: CreateCoreWebView2EnvironmentWithOptions failed: "
                  "0x80070570")
NO_LOADER = "Failed to setup app: WebView2Loader.dll is not in the program's folder"
CLOSING = "tansyfold has to close because of an error."
LOADER_PATTERN = ("tansyfold cannot start: {loader} is missing or damaged. It must be in the same "
                  "folder as {program}: unpack the whole zip file into one folder and start "
                  "{program} from there.")
LOADER_ADVICE = LOADER_PATTERN.format(loader="WebView2Loader.dll", program="tansyfold.exe")
# A Korean user interface, as Wine takes it from the locale of the process that starts it.
KOREAN_UI = dict(os.environ, LANG="ko_KR.UTF-8", LC_ALL="ko_KR.UTF-8")

SESSION = Session(WINE_SH, STATE, WINDOW_TEXT)
wine, windows, press = SESSION.run, SESSION.windows, SESSION.press


def error_box(text, ok="OK"):
    """A message box titled "tansyfold" with the error icon, `text` and an OK button (which the
    system labels in its own language)."""
    return [("#32770", "tansyfold", [("Static", ""), ("Button", ok), ("Static", text)])]


class StartFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine("--up")
        cls.folder = tempfile.TemporaryDirectory(dir=STATE)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def unpack(self, name, loader="shipped"):
        target = os.path.join(self.folder.name, name)
        with zipfile.ZipFile(PACKAGE) as package:
            package.extractall(target)
        if loader == "broken":
            shutil.copy(BROKEN_LOADER, os.path.join(target, "WebView2Loader.dll"))
        elif loader == "none":
            os.remove(os.path.join(target, "WebView2Loader.dll"))
        return os.path.join(target, "tansyfold.exe")

    def start(self, program, standard_error, env=None):
        """The program started with standard error to a file, or with none at all."""
        self.assertEqual(windows(), [], "a window was open before the program started")
        self.stderr = open(os.path.join(os.path.dirname(program), "stderr"), "w+")
        self.addCleanup(self.stderr.close)
        args = [program] if standard_error else [START_DETACHED, program]
        started = subprocess.Popen([WINE_SH, STATE, *args], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=self.stderr, env=env)
        self.addCleanup(self.end, started)
        return started

    @staticmethod
    def end(started):
        """A program left running by a failed test, which the next one must not find."""
        if started.poll() is None:
            wine("taskkill", "/F", "/IM", "tansyfold.exe", check=False, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, timeout=60)
            started.kill()

    def assert_ended(self, started, standard_error=None):
        self.assertEqual(started.wait(timeout=60), 101)
        if standard_error is not None:
            self.stderr.seek(0)
            self.assertEqual(self.stderr.read(), standard_error + "\n")
        self.assertEqual(windows(), [])

    def close_the_one_window(self, expected):
        self.assertEqual(wait_for(windows, "the dialog"), expected)
        time.sleep(1)  # nothing else comes up beside it
        self.assertEqual(windows(), expected)
        press("Return")

    def test_a_fatal_path_without_standard_error_is_told_in_a_box(self):
        started = self.start(self.unpack("broken", loader="broken"), standard_error=False)
        self.close_the_one_window(
            error_box("tansyfold has to close because of an error.\\n\\n" + BROKEN_RUNTIME))
        self.assert_ended(started)

    def test_with_standard_error_the_fault_goes_there_and_no_box_shows(self):
        started = self.start(self.unpack("broken-stderr", loader="broken"), standard_error=True)
        self.assert_ended(started, BROKEN_RUNTIME)

    def test_without_the_loader_its_own_dialog_says_what_to_do(self):
        started = self.start(self.unpack("no-loader", loader="none"), standard_error=True)
        self.close_the_one_window(error_box(LOADER_ADVICE))
        self.assert_ended(started, NO_LOADER)

    def test_under_a_korean_user_interface_the_boxes_read_in_korean(self):
        with open(KOREAN, "rb") as catalogue:
            korean = gettext.GNUTranslations(catalogue).gettext
        advice = korean(LOADER_PATTERN).format(loader="WebView2Loader.dll", program="tansyfold.exe")
        closing = korean(CLOSING)
        self.assertNotEqual(advice, LOADER_ADVICE, "the catalogue has no Korean for the advice")
        self.assertNotEqual(closing, CLOSING, "the catalogue has no Korean for the fatal box")

        started = self.start(self.unpack("no-loader-ko", loader="none"), standard_error=True,
                             env=KOREAN_UI)
        self.close_the_one_window(error_box(advice, ok="확인"))
        # The line on standard error stays as it is in every language.
        self.assert_ended(started, NO_LOADER)

        started = self.start(self.unpack("broken-ko", loader="broken"), standard_error=False,
                             env=KOREAN_UI)
        self.close_the_one_window(error_box(closing + "\\n\\n" + BROKEN_RUNTIME, ok="확인"))
        self.assert_ended(started)

    def test_a_dialog_that_told_the_fault_is_not_followed_by_a_box(self):
        for name, loader, title in [("no-loader-detached", "none", "tansyfold"),
                                    ("no-runtime-detached", "shipped", "Error")]:
            with self.subTest(name):
                started = self.start(self.unpack(name, loader=loader), standard_error=False)
                shown = wait_for(windows, "the dialog")
                self.assertEqual([(window[0], window[1]) for window in shown],
                                 [("#32770", title)])
                press("Return")
                self.assert_ended(started)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

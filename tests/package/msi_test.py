#!/usr/bin/python3
"""The Windows installer under Wine, from installation to removal, in one session:

    msi_test.py WINE_SH STATE ZIP WINDOW_TEXT.exe VERSION

The installer is built from ZIP by packaging/windows/build-msi at VERSION, and once more at the next
patch version. The story: a per-machine install puts the zip's files under Program Files\\tansyfold,
a Start-menu shortcut with the program's icon and an uninstall entry; the installed program, with
no WebView2 runtime here, shows the missing-runtime dialog and ends with 101 once it is closed with
Return; the higher version replaces the lower; removal leaves nothing of the installer's behind.
WINE_SH and WINDOW_TEXT are the Windows tests' session runner and window lister.
"""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "shell",
                                "tests", "windows"))
from wine_session import Session, read, wait_for, windows_path  # noqa: E402

WINE_SH, STATE, ZIP, WINDOW_TEXT, VERSION = sys.argv[1:6]
REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_MSI = os.path.join(REPO, "packaging", "windows", "build-msi")
ICON = os.path.join(REPO, "shell", "icons", "icon.ico")
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
DRIVE_C = os.path.join(STATE, "prefix", "drive_c")
INSTALL_DIR = os.path.join(DRIVE_C, "Program Files", "tansyfold")
# Wine puts a per-machine product's shortcuts in the installing user's Start menu; Windows puts
# them in the common one. Either counts.
START_MENUS = [
    os.path.join(DRIVE_C, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs"),
    os.path.join(DRIVE_C, "users", os.environ.get("USER", "root"), "AppData", "Roaming",
                 "Microsoft", "Windows", "Start Menu", "Programs"),
]
# The web engine's data folder is the user's and outlives the program, as a browser's does.
USER_DATA = os.path.join("AppData", "Local", "org.tansyfold.inventory")


SESSION = Session(WINE_SH, STATE, WINDOW_TEXT)
wine, press = SESSION.run, SESSION.press


def windows():
    return SESSION.windows("msi-windows.txt")


def next_version(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def property_of(msi, name):
    table = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                           capture_output=True, text=True).stdout
    for line in table.splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    raise AssertionError(f"{msi} has no property {name}")


def registry(key):
    """The values under KEY as {name: data}, or None when the key does not exist."""
    result = wine("reg", "query", key, check=False, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def registry_text():
    """HKLM\\Software and HKCU\\Software as exported text."""
    text = ""
    for hive in ("HKLM", "HKCU"):
        exported = os.path.join(STATE, f"msi-{hive}.reg")
        wine("reg", "export", hive + r"\Software", windows_path(exported), "/y",
             stdout=subprocess.DEVNULL, timeout=120)
        text += read(exported, "utf-16")
    return text


def packed(guid):
    """A GUID as Windows Installer writes it in its own registry keys."""
    digits = guid.strip("{}").replace("-", "")
    parts = [digits[0:8], digits[8:12], digits[12:16]]
    tail = digits[16:]
    return "".join(p[::-1] for p in parts) + "".join(tail[i:i + 2][::-1] for i in range(0, 16, 2))


def files_under(root):
    listed = set()
    for folder, _, names in os.walk(root):
        for name in names:
            listed.add(os.path.relpath(os.path.join(folder, name), root))
    return listed


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine("--up")
        # Wine mirrors Start-menu shortcuts into the Linux desktop's menus under $HOME; not here.
        wine("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "winemenubuilder.exe",
             "/t", "REG_SZ", "/d", "", "/f", stdout=subprocess.DEVNULL, timeout=60)
        cls.folder = tempfile.TemporaryDirectory(dir=STATE)
        cls.msi = os.path.join(cls.folder.name, f"tansyfold-{VERSION}-x64.msi")
        cls.newer = os.path.join(cls.folder.name, f"tansyfold-{next_version(VERSION)}-x64.msi")
        env = {**os.environ, "SOURCE_DATE_EPOCH": "1700000000"}
        for version, msi in ((VERSION, cls.msi), (next_version(VERSION), cls.newer)):
            subprocess.run([BUILD_MSI, version, ZIP, msi], check=True, env=env,
                           stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(ZIP) as package:
            cls.zip_files = {name: package.read(name) for name in package.namelist()}

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def msiexec(self, *args):
        result = wine("msiexec", *args, "/qn", check=False, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, f"msiexec {' '.join(args)}: {result.stderr}")

    def shortcuts(self):
        return [os.path.join(menu, name) for menu in START_MENUS if os.path.isdir(menu)
                for name in os.listdir(menu) if name.lower().endswith(".lnk")]

    def assert_installed(self, msi, version):
        self.assertEqual(sorted(os.listdir(INSTALL_DIR)), sorted(self.zip_files))
        for name, data in self.zip_files.items():
            with open(os.path.join(INSTALL_DIR, name), "rb") as f:
                self.assertEqual(f.read(), data, f"{name} differs from the zip's")

        shortcuts = self.shortcuts()
        self.assertEqual([os.path.basename(s) for s in shortcuts], ["tansyfold.lnk"])
        with open(shortcuts[0], "rb") as f:
            link = f.read()
        self.assertIn(rb"C:\Program Files\tansyfold\tansyfold.exe", link)
        # The icon: the installer's copy of shell/icons/icon.ico, kept under the product code.
        product = property_of(msi, "ProductCode")
        icon = rf"C:\windows\Installer\{product}\tansyfold.ico"
        self.assertIn(icon.encode("utf-16-le"), link)
        with open(os.path.join(DRIVE_C, "windows", "Installer", product, "tansyfold.ico"),
                  "rb") as installed, open(ICON, "rb") as source:
            self.assertEqual(installed.read(), source.read())

        entry = registry(rf"{UNINSTALL}\{product}")
        self.assertIsNotNone(entry, "no uninstall entry")
        self.assertEqual(entry.get("DisplayName"), "tansyfold")
        self.assertEqual(entry.get("DisplayVersion"), version)
        self.assertEqual(entry.get("Publisher"), "The tansyfold developers")
        self.assertEqual(entry.get("UninstallString"), f"MsiExec.exe /X{product}")

    def assert_runs_into_the_missing_runtime_dialog(self):
        self.assertEqual(windows(), [], "a window was open before the program started")
        with open(os.path.join(self.folder.name, "stderr"), "w+") as stderr:
            program = subprocess.Popen(
                [WINE_SH, STATE, r"C:\Program Files\tansyfold\tansyfold.exe"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
            try:
                shown = wait_for(windows, "the missing-runtime dialog")
                self.assertEqual(len(shown), 1, shown)
                window_class, title, children = shown[0]
                self.assertEqual((window_class, title), ("#32770", "Error"))
                links = [text for kind, text in children if kind == "SysLink"]
                self.assertEqual(len(links), 1, children)
                self.assertTrue(links[0].startswith("Could not find the WebView2 Runtime."), links)
                press("Return")
                self.assertEqual(program.wait(timeout=30), 101)
            finally:
                program.kill()
            stderr.seek(0)
            self.assertEqual(stderr.read(),
                             "Failed to setup app: the WebView2 Runtime is not installed\n")
        self.assertEqual(windows(), [])

    def test_install_run_upgrade_remove(self):
        files_before = files_under(DRIVE_C)
        self.assertFalse(os.path.exists(INSTALL_DIR), "tansyfold was installed before the test")

        self.msiexec("/i", windows_path(self.msi))
        self.assert_installed(self.msi, VERSION)
        self.assert_runs_into_the_missing_runtime_dialog()

        # The higher version removes the lower one: one product, one shortcut, one entry.
        self.msiexec("/i", windows_path(self.newer))
        self.assert_installed(self.newer, next_version(VERSION))
        old_product = property_of(self.msi, "ProductCode")
        self.assertIsNone(registry(rf"{UNINSTALL}\{old_product}"), "the old entry stayed")

        new_product = property_of(self.newer, "ProductCode")
        self.msiexec("/x", new_product)
        self.assertFalse(os.path.exists(INSTALL_DIR), "the program's folder stayed")
        self.assertEqual(self.shortcuts(), [])
        self.assertIsNone(registry(rf"{UNINSTALL}\{new_product}"), "the uninstall entry stayed")
        left = {path for path in files_under(DRIVE_C) - files_before
                if USER_DATA not in path}
        self.assertEqual(left, set(), "files left after removal")
        upgrade = property_of(self.msi, "UpgradeCode")
        text = registry_text().lower()
        marks = [mark.strip("{}").lower() for mark in (old_product, new_product, upgrade)]
        marks += [packed(mark).lower() for mark in (old_product, new_product, upgrade)]
        marks.append(r"program files\\tansyfold")  # as .reg files write a backslash
        for mark in marks:
            self.assertNotIn(mark, text, f"the registry still names {mark}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

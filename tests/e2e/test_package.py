"""The Linux bundle: the Debian package that CPack builds from the install rules, unpacked into a
fresh root (never the machine's own), and `cmake --install` under a prefix of its own.

    /usr/bin/python3 test_package.py --build BUILD [PackageTest.test_x ...]

The package comes from this build folder: a test build (VELNO_PACKAGE_ANY_BUILD=1 lets cpack take
it) or, in CI, the README's release build. The installed executable is run from the
fresh root: `--version` with no display, then on a private desktop, where its window class must
match the desktop entry and the autostart entry it writes must name it. lintian checks the
package; its copyright file must name every npm package bundled into the pages.
"""

import argparse
import glob
import gzip
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from desktop import App, Desktop, wait_until

BUILD = None
ENTRY = "usr/share/applications/com.velno.app.desktop"
EXTENSION = "usr/lib/velno/web-extensions/libvelno-web-texts.so"  # the web processes' extension
ICONS = {f"{n}x{n}": n for n in (16, 22, 24, 32, 48, 64, 128, 256, 512)}
RUNTIME_DEPENDS = ["gnome-keyring | keepassxc", "fonts-noto-color-emoji"]
COPYRIGHT = "usr/share/doc/velno/copyright"
CHANGELOG = "usr/share/doc/velno/changelog.gz"  # a native package: changelog, not changelog.Debian
MANUAL = "usr/share/man/man1/velno.1.gz"
UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")
# npm licence names as the copyright file spells them (Debian's short names)
DEBIAN_LICENCE = {"MIT": "Expat"}

SETTINGS_WITH_AUTOSTART = (
    "{\n"
    '  "version": 1,\n'
    '  "hotkey": "Ctrl+Space",\n'
    '  "input_device": null,\n'
    '  "language": "es",\n'
    '  "autostart": true,\n'
    '  "theme": "system",\n'
    '  "delete_audio_after_send": false,\n'
    '  "audio_retention_days": null,\n'
    '  "api_base": null,\n'
    '  "last_seen_review_version": 9\n'
    "}"
)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, check=False, **kwargs)


def desktop_entry(path):
    """The [Desktop Entry] group's keys; values with their string escapes as written."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines()[1:]:
            key, _, value = line.partition("=")
            values[key] = value
    return values


def exec_arguments(value):
    """An Exec value read back as launchers do: string escapes, then quoting, then %%."""
    unescaped = value.replace("\\\\", "\0").replace("\\s", " ").replace("\\n", "\n").replace("\\t", "\t") \
        .replace("\\r", "\r").replace("\0", "\\")
    args, current, quoted, has = [], "", False, False
    i = 0
    while i < len(unescaped):
        c = unescaped[i]
        if quoted and c == "\\" and i + 1 < len(unescaped):
            current += unescaped[i + 1]
            i += 1
        elif c == '"':
            quoted, has = not quoted, True
        elif c == " " and not quoted:
            if has:
                args.append(current)
            current, has = "", False
        else:
            current, has = current + c, True
        i += 1
    if has:
        args.append(current)
    return [a.replace("%%", "%") for a in args]


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def dict_of(paragraph):
    """One paragraph of a Debian control-style file: its fields, continuation lines joined by "\n"."""
    fields, name = {}, None
    for line in paragraph.strip("\n").split("\n"):
        if line.startswith((" ", "\t")) and name:
            fields[name] += "\n" + line.strip()
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def validate(path):
    checked = run(["desktop-file-validate", path])
    return (checked.stdout + checked.stderr).strip() or ("" if checked.returncode == 0 else f"status {checked.returncode}")


def cache_value(name):
    """A boolean or string entry of the build folder's CMake cache."""
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise AssertionError(f"{name} is not in {BUILD}/CMakeCache.txt")


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velno-package-")
        out = os.path.join(cls.dir, "out")
        # A test build is packaged only when told; the release build needs no telling.
        told = {"VELNO_PACKAGE_ANY_BUILD": "1"} if cache_value("VELNO_BUILD_TESTS") == "ON" else {}
        made = run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                   cwd=BUILD, env={**{k: v for k, v in os.environ.items() if k != "VELNO_PACKAGE_ANY_BUILD"}, **told},
                   timeout=500)
        if made.returncode != 0:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise AssertionError(f"cpack failed:\n{made.stdout}\n{made.stderr}")
        packages = glob.glob(os.path.join(out, "*.deb"))
        assert len(packages) == 1, packages
        cls.deb = packages[0]
        cls.root = os.path.join(cls.dir, "root")
        unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
        assert unpacked.returncode == 0, unpacked.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields_and_dependencies(self):
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"velno_0.0.2_{architecture}.deb")
        self.assertEqual((self.field("Package"), self.field("Version"), self.field("Architecture")),
                         ("velno", "0.0.2", architecture))
        depends = [d.strip() for d in self.field("Depends").split(",")]
        for wanted in RUNTIME_DEPENDS:
            self.assertIn(wanted, depends)
            for name in wanted.split(" | "):
                self.assertEqual(run(["apt-cache", "show", "--no-all-versions", name]).returncode, 0,
                                 f"{name} is not a Debian package here")
        # Every shared library the executable needs comes from a package named in Depends
        # (dpkg-shlibdeps' work), looked up here independently.
        named = {d.split(" ")[0] for d in depends}
        needed = run(["objdump", "-p", os.path.join(self.root, "usr/bin/velno")]).stdout
        libraries = [line.split()[1] for line in needed.splitlines() if line.strip().startswith("NEEDED")]
        self.assertIn("libwebkit2gtk-4.1.so.0", libraries)
        resolved = run(["ldd", os.path.join(self.root, "usr/bin/velno")]).stdout
        for library in libraries:
            path = next((line.split("=>")[1].split("(")[0].strip() for line in resolved.splitlines()
                         if line.strip().startswith(library + " ")), None)
            self.assertTrue(path, f"ldd does not resolve {library}")
            owner = run(["dpkg", "-S", os.path.realpath(path)]).stdout or run(["dpkg", "-S", path]).stdout
            package = owner.split(":")[0].strip()
            self.assertIn(package, named, f"{library} comes from {package}, missing from Depends")

    def test_files_in_a_fresh_root(self):
        files = sorted(os.path.relpath(os.path.join(folder, name), self.root)
                       for folder, _, names in os.walk(self.root) for name in names)
        self.assertEqual(files, sorted(["usr/bin/velno", EXTENSION, ENTRY, COPYRIGHT, CHANGELOG, MANUAL] +
                                       [f"usr/share/icons/hicolor/{size}/apps/com.velno.app.png" for size in ICONS]))
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin/velno"), os.X_OK))
        for size, pixels in ICONS.items():
            self.assertEqual(png_size(os.path.join(self.root, f"usr/share/icons/hicolor/{size}/apps/com.velno.app.png")),
                             (pixels, pixels))

    def test_lintian_finds_no_error_and_no_warning(self):
        checked = run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", self.deb], timeout=600)
        print(f"lintian {os.path.basename(self.deb)}:\n{checked.stdout}{checked.stderr}", file=sys.stderr)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_copyright_names_every_package_bundled_into_the_pages(self):
        """The pages' runtime packages and everything they depend on are in the executable: each
        has a Files paragraph with its licence, and each licence named has its text."""
        paragraphs = [dict_of(p) for p in read_text(os.path.join(self.root, COPYRIGHT)).split("\n\n") if p.strip()]
        self.assertEqual(paragraphs[0]["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = {}
        for paragraph in paragraphs[1:]:
            if "Files" in paragraph:
                self.assertTrue(paragraph.get("Copyright"), paragraph["Files"])
                for pattern in paragraph["Files"].split():
                    files[pattern] = paragraph["License"].split("\n")[0]
        standalone = [p["License"] for p in paragraphs if "Files" not in p and "License" in p]
        self.assertEqual([name for name in standalone if "\n" not in name], [], "a licence paragraph without its text")
        texts = {name.split("\n")[0] for name in standalone}
        self.assertEqual(files["*"], "proprietary")
        self.assertLessEqual(set(files.values()), texts, "a licence named without its text")

        with open(os.path.join(UI, "package.json"), encoding="utf-8") as f:
            wanted = list(json.load(f)["dependencies"])
        bundled = set()
        while wanted:
            name = wanted.pop()
            if name in bundled:
                continue
            bundled.add(name)
            with open(os.path.join(UI, "node_modules", name, "package.json"), encoding="utf-8") as f:
                manifest = json.load(f)
            wanted.extend(manifest.get("dependencies", {}))
            with self.subTest(package=name):
                self.assertEqual(files.get(f"ui/node_modules/{name}/*"),
                                 DEBIAN_LICENCE.get(manifest["license"], manifest["license"]))
        self.assertIn("scheduler", bundled, "react-dom's own dependency is followed")

    def test_changelog_and_manual_page(self):
        for path in (CHANGELOG, MANUAL):
            with open(os.path.join(self.root, path), "rb") as f:
                head = f.read(10)
            with self.subTest(path=path):
                # gzip -9n: no file name (flag 8) and no time stamp, so the bytes do not depend on the build
                self.assertEqual((head[:3], head[3] & 8, head[4:8]), (b"\x1f\x8b\x08", 0, b"\0\0\0\0"))
        with gzip.open(os.path.join(self.root, CHANGELOG), "rt", encoding="utf-8") as f:
            changelog = f.read().splitlines()
        self.assertTrue(changelog[0].startswith("velno (0.0.2) "), changelog[0])
        self.assertIn(f" -- {self.field('Maintainer')}  ", changelog[-1])
        with gzip.open(os.path.join(self.root, MANUAL), "rt", encoding="utf-8") as f:
            manual = f.read()
        self.assertTrue(manual.startswith(".TH VELNO 1 "), manual[:40])
        for option in ("--minimized", "--version"):
            self.assertIn(".B " + option.replace("-", "\\-"), manual)

    def test_desktop_entry(self):
        path = os.path.join(self.root, ENTRY)
        self.assertEqual(validate(path), "")
        entry = desktop_entry(path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Velno")
        self.assertEqual(exec_arguments(entry["Exec"]), ["/usr/bin/velno"], "the path the package installs")
        self.assertEqual(entry["Icon"], "com.velno.app")
        self.assertIn("Utility", entry["Categories"].split(";"))
        self.assertEqual(entry["StartupWMClass"], "Velno")

    def test_installed_version_runs_without_a_display(self):
        home = os.path.join(self.dir, "version-home")
        os.makedirs(home)
        answer = run([os.path.join(self.root, "usr/bin/velno"), "--version"],
                     env={"PATH": os.environ["PATH"], "HOME": home}, timeout=60)
        self.assertEqual((answer.returncode, answer.stdout, answer.stderr), (0, "Velno 0.0.2\n", ""))
        self.assertEqual(os.listdir(home), [], "--version starts nothing: no log, no settings")

    def test_installed_velno_matches_its_entry_and_autostarts_itself(self):
        """Run from the fresh root (through a link of another name, as a launcher may): the main
        window's class is the entry's StartupWMClass, and the autostart entry names the installed
        executable, not the link."""
        installed = os.path.join(self.root, "usr/bin/velno")
        link = os.path.join(self.dir, "another-name")
        os.symlink(installed, link)
        with Desktop() as desktop:
            config = os.path.join(desktop.home, ".local", "share", "Velno", "config")
            os.makedirs(config, mode=0o700)
            with open(os.path.join(config, "settings.json"), "w", encoding="utf-8") as f:
                f.write(SETTINGS_WITH_AUTOSTART)
            app = App(desktop, link)
            try:
                main = wait_until(lambda: [w for w in desktop.windows_of(app.pid, "Velno") if desktop.is_viewable(w)],
                                  30, what="the main window")[0]
                self.assertEqual(main.get_wm_class(), ("velno", "Velno"))
                self.assertEqual(desktop_entry(os.path.join(self.root, ENTRY))["StartupWMClass"],
                                 main.get_wm_class()[1])
                autostart = os.path.join(desktop.home, ".config", "autostart", "com.velno.app.desktop")
                wait_until(lambda: os.path.exists(autostart), 30, what="the autostart entry")
                self.assertEqual(exec_arguments(desktop_entry(autostart)["Exec"]), [installed, "--minimized"])
                self.assertEqual(validate(autostart), "")
                logs = os.path.join(desktop.home, ".local", "share", "Velno", "logs")
                log = "".join(read_text(os.path.join(logs, name)) for name in os.listdir(logs))
                self.assertIn("Velno starting up", log)
                self.assertNotIn("web extension folder missing", log, "the installed extension is found")
            finally:
                app.stop()

    def test_cpack_refuses_a_test_build_unless_told(self):
        if cache_value("VELNO_BUILD_TESTS") != "ON":
            self.skipTest("a release build: setUpClass packaged it untold")
        refused = run(["cpack", "-G", "DEB", "-B", os.path.join(self.dir, "refused"), "--config",
                       os.path.join(BUILD, "CPackConfig.cmake")], cwd=BUILD,
                      env={k: v for k, v in os.environ.items() if k != "VELNO_PACKAGE_ANY_BUILD"}, timeout=300)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("this build has test hooks", refused.stdout + refused.stderr)
        self.assertEqual(glob.glob(os.path.join(self.dir, "refused", "*.deb")), [])

    def test_cmake_install_under_a_prefix_of_its_own(self):
        for name in ("opt", "my apps"):
            with self.subTest(prefix=name):
                prefix = os.path.join(self.dir, "prefixes", name)
                installed = run(["cmake", "--install", BUILD, "--prefix", prefix], timeout=300)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                self.assertTrue(os.access(os.path.join(prefix, "bin", "velno"), os.X_OK))
                self.assertTrue(os.path.exists(os.path.join(prefix, EXTENSION.replace("usr/", "", 1))))
                for size, pixels in ICONS.items():
                    self.assertEqual(png_size(os.path.join(prefix, f"share/icons/hicolor/{size}/apps/com.velno.app.png")),
                                     (pixels, pixels))
                entry = os.path.join(prefix, "share", "applications", "com.velno.app.desktop")
                self.assertEqual(validate(entry), "")
                self.assertEqual(exec_arguments(desktop_entry(entry)["Exec"]), [os.path.join(prefix, "bin", "velno")])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    options, rest = parser.parse_known_args()
    BUILD = os.path.abspath(options.build)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

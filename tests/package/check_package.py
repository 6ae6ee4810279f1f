"""The Debian package end to end: made by CPack from the build tree this label runs in (no build of its own), checked
by lintian, installed system-wide with apt, its launcher, icon, metadata and copyright file checked where apt put
them, the installed program started in a folder under Xvfb, then removed again, leaving none of its paths.

It installs into the machine itself, so it refuses to run while a korvalin package is installed (a developer's own
copy is never replaced or removed), and it removes only the package it installed.
Usage: check_package.py BUILD_DIR, inside with-keyring, as root or with sudo that asks no password.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PACKAGE = "korvalin"
PROGRAM = "/usr/bin/korvalin"
FOLDER_ENTRY = "korvalin-open-folder.desktop"
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# The e2e harness drives whichever app KORVALIN_APP names: here the installed one.
os.environ["KORVALIN_APP"] = PROGRAM
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import harness  # noqa: E402
from workspace import WorkspaceCase  # noqa: E402


class Failure(Exception):
    pass


def run(cmd, env=None):
    return subprocess.run(cmd, capture_output=True, text=True, env=env)


def as_root(cmd):
    return cmd if os.geteuid() == 0 else ["sudo", "-n", *cmd]


def must(cmd, what, env=None):
    result = run(cmd, env)
    if result.returncode != 0:
        raise Failure(f"{what} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def desktop_entry(path):
    """The keys of a desktop file's [Desktop Entry] group."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    return keys


def gio_mime_env(home):
    return {**os.environ, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config")}


def folder_entry_registered(home):
    """Whether GIO, which file managers use, offers the folder entry kept in `home` for folders."""
    out = run(["gio", "mime", "inode/directory"], gio_mime_env(home)).stdout
    return FOLDER_ENTRY in out.split()


# The steps, in order


def refuse_if_installed():
    status = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", PACKAGE])
    if status.returncode == 0 and status.stdout[1:2] != "n":
        raise Failure(f"a {PACKAGE} package is already on this machine (dpkg status {status.stdout.strip()!r}): this "
                      f"label installs and removes a package of its own, so it never runs over yours. Remove it "
                      f"first (apt-get remove {PACKAGE}) to run the label.")
    if os.geteuid() != 0 and run(["sudo", "-n", "true"]).returncode != 0:
        raise Failure("the package label installs system-wide: run it as root or with sudo that asks no password")
    if os.environ.get("KORVALIN_UI_PAGE") != "ui":
        raise Failure("the package label packages the tree it runs in, which must embed the UI (KORVALIN_UI=ON)")


def make_package(build, out):
    must(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], "cpack")
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    if len(debs) != 1:
        raise Failure(f"cpack made {debs}, not one package")
    deb = os.path.join(out, debs[0])
    fields = {k: must(["dpkg-deb", "-f", deb, k], "dpkg-deb").strip() for k in ("Package", "Version", "Architecture")}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        version = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", f.read(), re.M).group(1)
    expected = f"{PACKAGE}_{version}_{fields['Architecture']}.deb"
    if fields["Package"] != PACKAGE or fields["Version"] != version or debs[0] != expected:
        raise Failure(f"the package is {debs[0]} with {fields}, expected {expected}")
    print(f"package: {debs[0]}, {os.path.getsize(deb)} bytes")
    return deb


# The package overrides the spelling check on the executable, whose compressed interface may or may not hold a run
# of bytes that reads as a misspelt word, depending on the build; in a build where none does, the override is unused.
UNUSED_SPELLING_OVERRIDE = re.compile(r"^I: korvalin: unused-override spelling-error-in-binary ")


def check_lintian(deb):
    # Informational tags count too: they are where a lost hardening flag or a half-stripped binary shows.
    result = run(["lintian", "--display-info", "--fail-on", "none", deb])
    print("lintian:", result.stdout.strip() or "no tags")
    tags = [line for line in result.stdout.splitlines()
            if re.match(r"^[EWIPX]: ", line) and not UNUSED_SPELLING_OVERRIDE.match(line)]
    if result.returncode != 0 or tags:
        raise Failure(f"lintian found the tags above:\n{result.stderr}")


def install(deb):
    must(as_root(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q", "--no-install-recommends",
                  "-o", "DPkg::Lock::Timeout=300", os.path.abspath(deb)]), "apt-get install")
    return must(["dpkg-query", "-L", PACKAGE], "dpkg-query -L").split("\n")


def installed(paths, folder, suffix):
    found = [p for p in paths if p.startswith(folder) and p.endswith(suffix)]
    if len(found) != 1:
        raise Failure(f"the package holds {found} under {folder}, not one {suffix} file")
    return found[0]


def icon_files(name):
    """The files the icon `name` resolves to in the hicolor theme: in each folder the theme's index lists, under
    every icons folder of the data folders, as the icon theme lookup goes."""
    bases = [os.path.join(d, "icons", "hicolor")
             for d in (os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share").split(":")]
    index = next((os.path.join(b, "index.theme") for b in bases if os.path.isfile(os.path.join(b, "index.theme"))))
    with open(index, encoding="utf-8") as f:
        folders = re.search(r"^Directories=(.*)$", f.read(), re.M).group(1).strip(",").split(",")
    return [path for b in bases for folder in folders for ext in ("png", "svg", "xpm")
            if os.path.isfile(path := os.path.join(b, folder, f"{name}.{ext}"))]


def check_launcher(paths):
    launcher = installed(paths, "/usr/share/applications/", ".desktop")
    out = run(["desktop-file-validate", launcher])
    if out.returncode != 0 or out.stdout.strip():
        raise Failure(f"desktop-file-validate {launcher}:\n{out.stdout}{out.stderr}")
    entry = desktop_entry(launcher)
    if entry.get("Exec") != "korvalin" or "MimeType" in entry:
        raise Failure(f"the launcher runs {entry.get('Exec')!r} (MimeType {entry.get('MimeType')!r})")
    icons = icon_files(entry["Icon"])
    sizes = {os.path.basename(os.path.dirname(os.path.dirname(p))) for p in icons}
    if not {"scalable", "32x32", "128x128", "256x256"} <= sizes:
        raise Failure(f"Icon={entry['Icon']} resolves to {icons} in the hicolor theme")
    print(f"launcher: {launcher} valid, Icon={entry['Icon']} resolves in {sorted(sizes)}")
    return launcher, entry


def check_metainfo(paths, launcher):
    metainfo = installed(paths, "/usr/share/metainfo/", ".metainfo.xml")
    must(["appstreamcli", "validate", "--no-net", "--strict", metainfo], "appstreamcli validate")
    with open(metainfo, encoding="utf-8") as f:
        launchable = re.search(r'<launchable type="desktop-id">([^<]*)<', f.read()).group(1)
    if launchable != os.path.basename(launcher):
        raise Failure(f"the metadata launches {launchable}, the launcher is {launcher}")
    print(f"metadata: {metainfo} valid")


def check_copyright():
    """Every paragraph of the machine-readable copyright file is complete, every licence it names has its text, and
    it credits every package the UI depends on at run time and every folder of the UI's sources that keeps a
    licence file (a third-party work committed there): all of them end up in the UI's bundle."""
    with open(f"/usr/share/doc/{PACKAGE}/copyright", encoding="utf-8") as f:
        paragraphs = [dict(re.findall(r"^(\S+):[ \t]*(.*)$", p, re.M)) for p in f.read().split("\n\n") if p.strip()]
    texts = {p["License"] for p in paragraphs if set(p) == {"License"}}
    works = [p for p in paragraphs if "Files" in p]
    for p in works:
        if not p.get("Copyright") or p.get("License") not in texts:
            raise Failure(f"copyright paragraph {p['Files']}: no holder, or no text for licence {p.get('License')}")
    ui = os.path.join(SOURCE, "ui")
    with open(os.path.join(ui, "package.json"), encoding="utf-8") as f:
        dependencies = json.load(f)["dependencies"]
    kept = [os.path.relpath(folder, ui) for folder, _, files in os.walk(os.path.join(ui, "src"))
            if any(re.match(r"(licen[cs]e|copying|ofl)(\.(md|txt))?$", f, re.I) for f in files)]
    credited = {p["Files"] for p in works}
    missing = [w for w in [f"node_modules/{d}" for d in dependencies] + kept if f"ui/{w}/*" not in credited]
    if missing:
        raise Failure(f"the copyright file does not credit {missing}")
    print(f"copyright: {len(works)} works, licences {sorted(texts)}")


class InstalledApp(WorkspaceCase):
    """The installed program, started in a folder as the file managers' entry starts it."""

    start_folder = "a folder"
    startup_wm_class = None  # from the installed launcher
    kept = None  # where the folder entry is kept for the file managers' view after removal

    def test_runs_a_shell_in_the_folder_groups_with_its_launcher_and_writes_a_folder_entry_for_itself(self):
        self.wait_connected(1)
        self.enter('pwd > "$HOME/where"')
        self.assertEqual(self.wait_file("where"), self.home(self.start_folder))

        title = self.session.test_op("window")["title"]
        tree = run(["xwininfo", "-root", "-children", "-display", harness.DISPLAY.name]).stdout
        classes = [m.groups() for m in re.finditer(r'^\s*0x[0-9a-f]+ "(.*)": \("([^"]*)" "([^"]*)"\)', tree, re.M)
                   if m.group(1) == title]
        self.assertTrue(classes and all(self.startup_wm_class in c[1:] for c in classes),
                        f"window {title!r}: classes {classes}, the launcher's StartupWMClass {self.startup_wm_class}")

        self.invoke_ok("set_context_menu", {"enabled": True})
        written = os.path.join(self.env.home, ".local", "share", "applications", FOLDER_ENTRY)
        entry = desktop_entry(written)
        self.assertEqual(entry.get("TryExec"), PROGRAM)
        self.assertTrue(entry["Exec"].startswith(f'"{PROGRAM}" --cwd'), entry["Exec"])
        # Kept for after the removal. GIO lists the handlers of a type only when it has a default: this entry.
        os.makedirs(os.path.join(self.kept, "data", "applications"))
        shutil.copy(written, os.path.join(self.kept, "data", "applications"))
        must(["gio", "mime", "inode/directory", FOLDER_ENTRY], "gio mime (the entry as the folders' default)",
             gio_mime_env(self.kept))
        self.assertTrue(folder_entry_registered(self.kept), "file managers do not see the folder entry")


def run_installed_app(entry, kept):
    InstalledApp.startup_wm_class = entry["StartupWMClass"]
    InstalledApp.kept = kept
    harness.setUpModule()
    try:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(InstalledApp)
        if not unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite).wasSuccessful():
            raise Failure("the installed program did not pass (above)")
    finally:
        harness.tearDownModule()


def remove(paths):
    """Removes the package this run installed (also after a failed install); then none of its paths may be left
    but folders that other packages own too (/usr/share/applications and the like)."""
    must(as_root(["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "remove", "-y", "-q",
                  "-o", "DPkg::Lock::Timeout=300", PACKAGE]), "apt-get remove")
    left = [p for p in paths or () if p and p != "/." and os.path.lexists(p)
            and not (os.path.isdir(p) and run(["dpkg-query", "-S", p]).returncode == 0)]
    if left:
        raise Failure(f"apt-get remove left {left}")


def main(build):
    timings = []

    def step(title, fn, *args):
        start = time.monotonic()
        print(f"== {title}", flush=True)
        result = fn(*args)
        timings.append(f"{title}: {time.monotonic() - start:.1f}s")
        return result

    step("nothing of ours installed", refuse_if_installed)
    work = tempfile.mkdtemp(prefix="korvalin-package-")
    try:
        deb = step("package", make_package, build, os.path.join(work, "cpack"))
        step("lintian", check_lintian, deb)
        kept, paths = os.path.join(work, "kept"), None
        try:
            paths = step("apt-get install", install, deb)
            launcher, entry = step("launcher and icon", check_launcher, paths)
            step("metadata", check_metainfo, paths, launcher)
            step("copyright", check_copyright)
            step("the installed program", run_installed_app, entry, kept)
        finally:
            step("apt-get remove", remove, paths)
        if folder_entry_registered(kept):
            raise Failure("file managers still offer the folder entry of the removed program")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        print("\n".join(timings))


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        sys.exit(1)

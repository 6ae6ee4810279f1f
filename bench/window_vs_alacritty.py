#!/usr/bin/env python3
"""The terminal in the real window under Xvfb, driven the way the end-to-end tests drive it, against Alacritty
(software GL) in the same run:

  - flood: `cat` of a 128 MiB text file, from a stamp the wrapper script writes just before `cat` starts until
    the terminal has taken the last byte (our page: the write callback of the last chunk, seen as the
    acknowledgement that completes the file; Alacritty: the exit of `cat`, stamped by the wrapper); the floor: the
    emulator alone taking the same text in a bare web view (bench/floor's "#flood-N");
  - memory: peak RSS of our web process minus its RSS before the flood, for 128 MiB and 512 MiB, each in an app of
    its own with the default scrollback; beside it, in the same run, what the full scrollback alone holds (an app
    whose scrollback is filled by a few short lines more than it keeps, with next to no transient data), the 128 MiB
    flood in an app whose scrollback is one line, and the size of the emulator's cells alone for that scrollback
    at the window's width (12 bytes a cell); and the floor: the web process's growth while the emulator alone takes
    the same flood in a bare web view;
  - Ctrl+C during `yes`: from the key event until the shell's next command has written its stamp, both terminals
    typed into through the X server alike (xdotool: the key, then the command in one call with no delay);
  - keystroke echo page to page: the page sends one byte with `ssh_send` to a remote `cat` and times the echoed
    "ssh-data", against `ssh -tt` on a local pseudo-terminal (same loopback sshd, same remote program).

  - start: `korvalin --cwd DIR` started directly (no WebDriver, no automation flag) in a fresh home and runtime
    folder each round (else the running instance would take the launch), after one unmeasured warm-up start, from
    the exec until the tab's shell (`sh`, whose ENV start-up file writes a stamp) has read its start-up file;
    Alacritty with the same shell and start-up file, and the floors: a bare web view set up as the window's,
    loading an empty page (bench_bare_webview, stamped when the page has loaded), and the same view showing the
    emulator alone (bench/floor's "#rest": one terminal, nothing written, stamped by the page once the terminal is
    open and fitted, as ours is when its tab asks for its shell);
  - rest: four seconds after each of those starts, the proportional set size (PSS) of the app's processes (the
    app, web and network processes; never the shell), their summed RSS, Alacritty's PSS and the floors';
  - agents: eight agent-like programs at once for 60 s (every 50 ms a 20-line status block redrawn inside
    synchronized output with cursor-up, erase-line, colours and a spinner; every 500 ms a 100-character line above
    it), in 8 tabs opened at start from pinned entries, and in 8 panes of one tab (all drawn), against 8 Alacritty
    windows (eight processes): CPU seconds of the terminal's own processes plus the X server's over the same 60 s,
    and the PSS growth from 10 s to 60 s; the floor: the emulator alone in a bare web view drawing the same frames
    (bench/floor, built with the UI's Vite set-up), one terminal shown and seven hidden, or eight shown; and the fed
    floor: the same page fed by eight pseudo-terminals running the agent program, whose output reaches it the way
    the window's does (read in the same blocks, queued, batched, Base64, the same call into the page) with none of
    the app's logic (bench_bare_webview --ptys).

Needs the built app (KORVALIN_APP or build/src/korvalin) and installs alacritty and xdotool when missing; builds
bench_bare_webview in the app's build tree (configured with -DKORVALIN_BENCH=ON) when it is not there, unless
KORVALIN_BARE_WEBVIEW names one (to measure another build of the app against the same floor).
    bench/window_vs_alacritty.py [--rounds N] [--keystrokes N] [--big MiB] [--agent-seconds S]
                                 [--parts start,rest,agents,echo,flood,ctrl-c,memory]
"""

import argparse
import getpass
import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("KORVALIN_APP", os.path.join(ROOT, "build", "src", "korvalin"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from harness import stop_process, wait_until  # noqa: E402
from workspace import LoopbackSshd, WorkspaceCase, local_entry, servers_toml  # noqa: E402

MIB = 1 << 20
SCROLLBACK = 100_000  # the settings' default
CELL_BYTES = 12  # the emulator keeps three 32-bit words per cell
LINE = b"the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"


def ensure_packages():
    missing = [p for p, tool in (("alacritty", "alacritty"), ("xdotool", "xdotool")) if not shutil.which(tool)]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends", *missing], check=True, env=env)


def make_text_file(path, mib):
    block = LINE * (MIB // len(LINE) + 1)
    block = block[:MIB - MIB % len(LINE)]  # whole lines only
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(MIB), b""))
    return size, lines


def write_wrapper(folder):
    """`flood.sh STAMP FILE`: stamps the start, cats, stamps the end (nanoseconds since the epoch)."""
    path = os.path.join(folder, "flood.sh")
    with open(path, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\ndate +%s%N > "$1.start"\ncat "$2"\ndate +%s%N > "$1.end"\n')
    os.chmod(path, 0o755)
    return path


def read_stamp(path, timeout, label=None):
    """The number a program wrote to `path`; with `label`, the number in the text "LABEL N" there."""
    def value():
        try:
            with open(path, encoding="utf-8") as f:
                words = f.read().split()
            if label is not None:
                return int(words[1]) if len(words) == 2 and words[0] == label else None
            return int(words[0]) if len(words) == 1 else None
        except (OSError, ValueError):
            return None

    return wait_until(value, timeout, interval=0.02, what=path)


def proc_kib(pid, field, name="status"):
    """A field in KiB from /proc/PID/status (or another file of that form, such as smaps_rollup)."""
    with open(f"/proc/{pid}/{name}", encoding="utf-8") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in {name} for {pid}")


NONZERO_RUN = re.compile(rb"[^\x00]+")
PFN_MASK = (1 << 55) - 1


def alone_mib(pids):
    """The memory the processes would hold if nothing else on the machine shared their pages: the distinct page
    frames present in them, from /proc/PID/pagemap (frame numbers are readable as root only: None otherwise). PSS
    splits a shared library's pages with every other process mapping them, so it moves with what else runs."""
    if os.geteuid() != 0:
        return None
    page = os.sysconf("SC_PAGE_SIZE")
    frames = set()
    for pid in pids:
        spans, span = [], None
        with open(f"/proc/{pid}/smaps", encoding="utf-8") as f:
            for line in f:
                head = line.split(maxsplit=1)[0]
                if "-" in head and not head.endswith(":"):
                    span = [int(x, 16) for x in head.split("-")]
                elif head == "Rss:" and int(line.split()[1]) > 0:
                    spans.append(span)
        with open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
            for start, end in spans:
                pagemap.seek(start // page * 8)
                data = pagemap.read((end - start) // page * 8)
                for run in NONZERO_RUN.finditer(data):  # most of a large reservation is absent: all zero
                    for i in range(run.start() // 8 * 8, run.end(), 8):
                        entry = int.from_bytes(data[i:i + 8], "little")
                        if entry >> 63:
                            frames.add(entry & PFN_MASK)
    return len(frames) * page / MIB


def web_process(app_pid):
    for pid in harness.descendants(app_pid):
        try:
            with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            pass
    raise RuntimeError("no web process under the app")


def median(values):
    return statistics.median(values) if values else float("nan")


# Our app

class OurApp(WorkspaceCase):
    settings = {"defaultShell": "sh"}

    def runTest(self):  # unittest wants a test method; the benchmark calls the steps itself
        pass

    def columns(self, folder):
        path = os.path.join(folder, "columns")
        self.enter(f"stty size | cut -d' ' -f2 > {path}")
        return read_stamp(path, 30)

    def install_hooks(self):
        # Acknowledgements go out from xterm's write callbacks; the one that completes the expected byte count is
        # the moment the terminal has taken the file's last byte.
        self.js("""
            const page = window.__KORVALIN__, invoke = page.invoke;
            window.__acked = 0; window.__floodExpect = -1; window.__floodBase = 0; window.__floodDone = 0;
            page.invoke = (cmd, args) => {
                if (cmd === "session_ack") {
                    window.__acked += args.bytes;
                    if (window.__floodExpect >= 0 && !window.__floodDone
                        && window.__acked - window.__floodBase >= window.__floodExpect)
                        window.__floodDone = performance.timeOrigin + performance.now();
                }
                return invoke.call(page, cmd, args);
            };
        """)

    def quiet(self, seconds=1.0, timeout=120):
        last = [-1]

        def still():
            n = self.js("return window.__acked")
            same, last[0] = n == last[0], n
            return same

        wait_until(still, timeout, interval=seconds, what="the output to settle")

    def flood(self, wrapper, stamp, path, expect_bytes):
        web = web_process(self.session.app.pid)
        self.quiet()
        with open(f"/proc/{web}/clear_refs", "w") as f:
            f.write("5")  # the peak RSS starts again from the current RSS
        before = proc_kib(web, "VmRSS")
        # The echo of the typed line comes before the stamp; it only makes the count complete a few bytes early.
        self.js("window.__floodBase = window.__acked; window.__floodDone = 0;"
                " window.__floodExpect = arguments[0];", expect_bytes)
        self.enter(f"sh {wrapper} {stamp} {path}")
        start_ns = read_stamp(stamp + ".start", 60)
        done_ms = wait_until(lambda: self.js("return window.__floodDone") or None, 900, interval=0.1,
                             what="the page to take the whole file")
        peak = proc_kib(web, "VmHWM")
        self.js("window.__floodExpect = -1;")
        self.quiet()
        return done_ms / 1000.0 - start_ns / 1e9, (peak - before) / 1024.0

    def ctrl_c(self, stamp):
        self.quiet()
        self.enter("yes")
        time.sleep(2)
        # Typed through the X server as into Alacritty; the terminal's text area has the page's focus already.
        return ctrl_c_then_command(XKeyboard(self.session.app), stamp)

    def echo(self, sshd, count):
        params = {"host": "127.0.0.1", "port": sshd.port, "user": getpass.getuser(), "auth": "key",
                  "keyPath": sshd.client_key, "term": "xterm-256color", "cols": 80, "rows": 24,
                  "startup": "exec cat"}
        sid = self.invoke_ok("ssh_connect", {"params": params})
        self.session.driver.set_timeouts(script=120000)
        times = self.session.driver.execute_async("""
            const [sid, count, done] = arguments;
            const page = window.__KORVALIN__;
            (async () => {
                let waiting = null, seen = 0;
                const stop = await page.listen("ssh-data", (e) => {
                    if (e.payload.sessionId !== sid) return;
                    seen++;
                    if (waiting) { const w = waiting; waiting = null; w(); }
                });
                const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
                // The login shell's start-up and the typed command's echo first: quiet for half a second.
                for (let last = -1; last !== seen; ) { last = seen; await sleep(500); }
                const times = [];
                for (let i = 0; i < count; i++) {
                    const echoed = new Promise((r) => { waiting = r; });
                    const t = performance.now();
                    page.invoke("ssh_send", {sessionId: sid, b64: btoa(String.fromCharCode(97 + i % 26))});
                    await echoed;
                    times.push((performance.now() - t) * 1000);
                    await sleep(2);
                }
                stop();
                done(times);
            })().catch((e) => done(String(e)));
        """, sid, count)
        if not isinstance(times, list):
            raise RuntimeError(f"echo in the page failed: {times}")
        self.invoke_ok("ssh_disconnect", {"sessionId": sid})
        return times


def openssh_echo(sshd, count):
    """Microseconds from a byte written to `ssh -tt` on a local pty to its echo through the remote `cat`."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # the local line discipline must not echo before the remote side does
    argv = ["ssh", "-tt", "-q", "-p", str(sshd.port), "-i", sshd.client_key, "-o", "BatchMode=yes",
            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ControlMaster=no",
            "-o", "ControlPath=none", f"{getpass.getuser()}@127.0.0.1", "cat"]
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(slave)

    def drain(quiet):
        while select.select([master], [], [], quiet)[0]:
            if not os.read(master, 65536):
                raise RuntimeError("OpenSSH's session ended")

    try:
        deadline = time.monotonic() + 60
        while True:
            os.write(master, b"z")
            if select.select([master], [], [], 0.2)[0]:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("no echo through OpenSSH")
        drain(0.5)
        times = []
        for i in range(count):
            t = time.perf_counter()
            os.write(master, bytes([97 + i % 26]))
            if not select.select([master], [], [], 5)[0] or not os.read(master, 65536):
                raise RuntimeError("no echo through OpenSSH")
            times.append((time.perf_counter() - t) * 1e6)
            drain(0.002)
        return times
    finally:
        stop_process(proc)
        os.close(master)


class OneLineScrollback(OurApp):
    settings = {"defaultShell": "sh", "scrollback": 1}


def memory_growth(app_class, wrapper, stamp, path, lines, folder):
    """MiB the web process grew by for one flood of `path` (`lines` lines) in a fresh app, and the terminal's column
    count."""
    app = app_class()
    app.setUp()
    try:
        app.open_local_tab()
        app.install_hooks()
        columns = app.columns(folder)
        _, grown = app.flood(wrapper, stamp, path, os.path.getsize(path) + lines)
        return grown, columns
    finally:
        app.doCleanups()


def make_numbered_lines(path, count):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(f"{i}\n" for i in range(count)))


# Alacritty

class XKeyboard:
    """Keys into the visible window of `proc` through the X server (XTEST), as a user types them."""

    def __init__(self, proc):
        self.proc = proc
        env = dict(os.environ, DISPLAY=harness.DISPLAY.name)
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        self.window = wait_until(self._window, 60, interval=0.2, what=f"the window of process {proc.pid}")
        self.xdo("windowfocus", "--sync", self.window)

    def _window(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"process {self.proc.pid} exited with {self.proc.returncode}")
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)], env=self.env,
                             capture_output=True, text=True).stdout.split()
        return out[-1] if out else None

    def xdo(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True)

    def type(self, text):
        # One xdotool call, no pause between keys: the command arrives as fast as the terminal takes keys.
        self.xdo("type", "--delay", "0", text)


def ctrl_c_then_command(keyboard, stamp):
    """Seconds from the Ctrl+C key (sent while `yes` runs) until the command typed right after it has run."""
    pressed = time.time_ns()
    keyboard.xdo("key", "ctrl+c")
    keyboard.type(f"date +%s%N > {stamp}\n")
    done = read_stamp(stamp, 120)
    os.unlink(stamp)
    return (done - pressed) / 1e9


class Alacritty:
    def __init__(self, folder, command):
        env = dict(os.environ, DISPLAY=harness.DISPLAY.name, LIBGL_ALWAYS_SOFTWARE="1", HOME=folder,
                   XDG_CONFIG_HOME=os.path.join(folder, ".config"), SHELL="/bin/sh")
        env.pop("WAYLAND_DISPLAY", None)
        self.log = open(os.path.join(folder, "alacritty.log"), "ab")
        self.proc = subprocess.Popen(["alacritty", "-e", *command], env=env, cwd=folder,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.keyboard = XKeyboard(self.proc)
        self.keyboard.xdo("mousemove", "--window", self.keyboard.window, "40", "40")

    def stop(self):
        stop_process(self.proc)
        self.log.close()


def alacritty_flood(folder, wrapper, stamp, path):
    # The window starts first; the wrapper's stamp begins the clock, so start-up does not count.
    term = Alacritty(folder, ["sh", "-c", f"sleep 3; sh {wrapper} {stamp} {path}; exec sleep 100000"])
    try:
        start = read_stamp(stamp + ".start", 120)
        end = read_stamp(stamp + ".end", 900)
        return (end - start) / 1e9
    finally:
        term.stop()


def alacritty_ctrl_c(folder, stamp):
    term = Alacritty(folder, ["sh"])
    try:
        time.sleep(1)
        term.keyboard.type("yes\n")
        time.sleep(2)
        return ctrl_c_then_command(term.keyboard, stamp)
    finally:
        term.stop()


# Started directly: start-up, memory at rest, eight agents

START_FILE = """[ -n "$KORVALIN_BENCH_STAMP" ] && date +%s%N > "$KORVALIN_BENCH_STAMP"
"""

AGENT = r'''import os, sys, time
# An agent-like program: a 20-line status block redrawn every 50 ms inside synchronized output, a line of text
# added above it every 500 ms. Writes its terminal's size to a file in the folder it is given, once, at start. The
# block's lines stay within 30 columns, so that even a narrow pane draws the same block without wrapping.
SPINNER = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏"
BLOCK, FRAME, LINE_EVERY = 20, 0.05, 10
cols, rows = os.get_terminal_size(1)
with open(os.path.join(sys.argv[1], str(os.getpid())), "w") as f:
    f.write(f"{cols} {rows}\n")
frame = 0
start = time.monotonic()
while True:
    out = ["\x1b[?2026h"]
    if frame:
        out.append(f"\x1b[{BLOCK}A")
    if frame and frame % LINE_EVERY == 0:
        n = frame // LINE_EVERY
        out.append("\x1b[2K" + (f"line {n:06d} " + "of work that scrolls up into the scrollback " * 3)[:100] + "\r\n")
    spin = SPINNER[frame % len(SPINNER)]
    for i in range(BLOCK):
        if i == 0:
            text = f"\x1b[1;38;5;213m{spin} Working…\x1b[0m \x1b[2m↑ {frame * 37 % 99999 / 1000:.1f}k tokens\x1b[0m"
        else:
            text = f"\x1b[38;5;{16 + (i * 11 + frame) % 216}m{spin}\x1b[0m step {i:02d} \x1b[33m{frame:08d}\x1b[0m"
        out.append("\x1b[2K" + text + "\r\n")
    out.append("\x1b[?2026l")
    os.write(1, "".join(out).encode())
    frame += 1
    time.sleep(max(0.0, start + frame * FRAME - time.monotonic()))
'''


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def is_webkit_helper(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().startswith("WebKit")
    except OSError:
        return False


def bare_webview():
    """bench_bare_webview (KORVALIN_BARE_WEBVIEW, or beside the app, built there when missing)."""
    if os.environ.get("KORVALIN_BARE_WEBVIEW"):
        return os.environ["KORVALIN_BARE_WEBVIEW"]
    build = os.path.dirname(os.path.dirname(os.path.abspath(os.environ["KORVALIN_APP"])))
    path = os.path.join(build, "bench", "bench_bare_webview")
    if not os.path.exists(path):
        # Only a build tree is configured again: an app copied elsewhere would have CMake write into its folder.
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            sys.exit(f"no bench_bare_webview beside the app and no build tree at {build}: name one with"
                     " KORVALIN_BARE_WEBVIEW")
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DKORVALIN_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "bench_bare_webview"], check=True,
                       stdout=subprocess.DEVNULL)
    return path


class Home:
    """A home of its own for one kind of program, kept across its starts (caches fill at the warm-up start as they do
    for a user), with servers.toml when `config` is given."""

    def __init__(self, config=None):
        self.env = harness.AppEnv()
        if config is not None:
            folder = os.path.join(self.env.home, ".config", "Korvalin")
            os.makedirs(folder)
            with open(os.path.join(folder, "servers.toml"), "w", encoding="utf-8") as f:
                f.write(config)

    def remove(self):
        self.env.remove()


class Started:
    """One program started directly in `home` with a runtime folder of its own (else a running instance would take
    the launch): its start time, process, and the processes that count as its own (`own()`: the program and
    WebKit's helpers below it, never a shell)."""

    def __init__(self, home, argv, extra_env=None):
        self.runtime = tempfile.mkdtemp(prefix="run-", dir=home.env.root)
        env = home.env.variables()
        env.update(extra_env or {}, XDG_RUNTIME_DIR=self.runtime)
        self.log = open(os.path.join(home.env.root, "out.log"), "ab")
        self.ready = None  # a file the program writes its own ready time to, where its stamp comes too early
        self.started_ns = time.time_ns()
        self.proc = subprocess.Popen(argv, env=env, cwd=home.env.home, stdout=self.log, stderr=subprocess.STDOUT)

    def own(self):
        return [self.proc.pid] + [p for p in harness.descendants(self.proc.pid) if is_webkit_helper(p)]

    def memory(self):
        """(PSS, RSS) of its own processes together, in MiB."""
        pids = self.own()
        return tuple(sum(proc_kib(p, field, "smaps_rollup") for p in pids) / 1024.0 for field in ("Pss", "Rss"))

    def cpu(self):
        return sum(cpu_seconds(p) for p in self.own())

    def stop(self):
        helpers = harness.descendants(self.proc.pid)
        stop_process(self.proc)
        harness.reap(helpers)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def start_env(folder, stamp):
    return {"ENV": os.path.join(folder, "start.sh"), "KORVALIN_BENCH_STAMP": stamp, "SHELL": "/bin/sh"}


def start_ours(home, folder, stamp):
    return Started(home, [os.environ["KORVALIN_APP"], "--cwd", folder], start_env(folder, stamp))


def start_alacritty(home, folder, stamp):
    return Started(home, ["alacritty", "--working-directory", folder, "-e", "sh"], start_env(folder, stamp))


def start_bare(home, folder, stamp):
    return Started(home, [bare_webview(), stamp])


def start_emulator(home, folder, stamp):
    run = Started(home, [bare_webview(), stamp, f"file://{floor_page_file(folder)}#rest"])
    run.ready = stamp + ".title"  # the page's load ends before its module opens the terminal
    return run


# name, starter, servers.toml of its home
STARTERS = (("ours", start_ours, servers_toml({"defaultShell": "sh"})), ("alacritty", start_alacritty, None),
            ("bare", start_bare, None), ("emulator", start_emulator, None))


def start_round(home, folder, starter, stamp, rest_after=4.0):
    """Seconds from exec to the stamp, and (PSS, RSS, alone) `rest_after` seconds after the exec."""
    for path in (stamp, stamp + ".title"):
        if os.path.exists(path):
            os.unlink(path)
    run = starter(home, folder, stamp)
    try:
        ready = read_stamp(run.ready, 60, "opened") if run.ready else read_stamp(stamp, 60)
        seconds = (ready - run.started_ns) / 1e9
        time.sleep(max(0.0, run.started_ns / 1e9 + rest_after - time.time()))
        return seconds, run.memory() + (alone_mib(run.own()),)
    finally:
        run.stop()


def agent_files(folder):
    agent = os.path.join(folder, "agent.py")
    with open(agent, "w", encoding="utf-8") as f:
        f.write(AGENT)
    env_file = os.path.join(folder, "agent-env.sh")
    with open(env_file, "w", encoding="utf-8") as f:
        f.write(f'exec python3 {agent} "$AGENT_STAMPS"\n')
    return env_file


def agents_started(stamps, count, timeout=60):
    def sizes():
        names = os.listdir(stamps)
        if len(names) < count:
            return None
        found = []
        for name in names:
            with open(os.path.join(stamps, name), encoding="utf-8") as f:
                text = f.read()
            if not text.endswith("\n"):
                return None
            found.append(tuple(int(v) for v in text.split()))
        return found

    return wait_until(sizes, timeout, interval=0.1, what=f"{count} agents to start")


def measure_agents(runs, seconds):
    """CPU seconds of `runs` and of the X server over `seconds`, and the growth from 10 s to the end of their PSS
    and of what they would hold alone (`alone_mib`; None where unreadable)."""
    xvfb = harness.DISPLAY.proc.pid

    def memory():
        pids = [p for r in runs for p in r.own()]
        return sum(proc_kib(p, "Pss", "smaps_rollup") for p in pids) / 1024.0, alone_mib(pids)

    cpu0, x0 = sum(r.cpu() for r in runs), cpu_seconds(xvfb)
    time.sleep(10)
    pss10, alone10 = memory()
    time.sleep(max(0, seconds - 10))
    cpu1, x1 = sum(r.cpu() for r in runs), cpu_seconds(xvfb)
    pss_end, alone_end = memory()
    return cpu1 - cpu0, x1 - x0, pss_end - pss10, None if alone10 is None else alone_end - alone10


def window_of(proc):
    return XKeyboard(proc)


def split_into_panes(keyboard, count):
    """Eight panes of one tab in two rows of four, as a user makes them: click into a pane, then the split keys."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", keyboard.window], env=keyboard.env,
                              capture_output=True, text=True, check=True).stdout
    size = dict(line.split("=", 1) for line in geometry.split())
    width, height = int(size["WIDTH"]), int(size["HEIGHT"])
    # The terminal area lies right of the sidebar and between the tab bar and the status bar; points well inside
    # each pane are enough.
    left, top, bottom = 260, 50, height - 30

    def at(col, row):
        return str(int(left + (width - left) * (col + 0.5) / 4)), str(int(top + (bottom - top) * (row + 0.5) / 2))

    def split(col, row, keys):
        keyboard.xdo("mousemove", "--window", keyboard.window, *at(col, row))
        keyboard.xdo("click", "1")
        time.sleep(0.3)
        keyboard.xdo("key", keys)
        time.sleep(0.5)

    right, down = "ctrl+shift+backslash", "ctrl+shift+d"
    split(0, 0, down)  # top and bottom
    for row in (0, 1):
        split(0, row, right)  # halves
        split(0, row, right)  # the left half in quarters
        split(2, row, right)  # the right half in quarters
    assert count == 8


def agents_ours(folder, env_file, panes, seconds):
    stamps = tempfile.mkdtemp(dir=folder, prefix="agents-")
    extra = {"ENV": env_file, "AGENT_STAMPS": stamps, "SHELL": "/bin/sh"}
    count = 8
    if panes:
        entries = [local_entry("agent", "agent", folder)]
    else:
        entries = [local_entry(f"agent-{i}", f"agent {i}", folder) for i in range(count)]
    home = Home(servers_toml({"defaultShell": "sh", "pinnedServers": [e["id"] for e in entries]}, entries))
    run = Started(home, [os.environ["KORVALIN_APP"]], extra)
    try:
        if panes:
            agents_started(stamps, 1)
            keyboard = window_of(run.proc)
            keyboard.xdo("windowsize", "--sync", keyboard.window, "1600", "1000")
            time.sleep(1)
            split_into_panes(keyboard, count)
        sizes = agents_started(stamps, count)
        time.sleep(2)
        return measure_agents([run], seconds) + (min(r for _, r in sizes),)
    finally:
        run.stop()
        home.remove()


def floor_page_file(folder):
    """The floor page (bench/floor) built by the UI's own Vite set-up, so the emulator carries the
    build's fixes, into one HTML file with everything inline (a page from a file may load no module of its own);
    built once per run."""
    page = os.path.join(folder, "floor.html")
    if os.path.exists(page):
        return page
    src = os.path.join(folder, "floor")
    shutil.copytree(os.path.join(ROOT, "bench", "floor"), src)
    os.symlink(os.path.join(ROOT, "ui", "node_modules"), os.path.join(src, "node_modules"))
    out = os.path.join(src, "dist")
    ui = os.path.join(ROOT, "ui")
    subprocess.run(["npx", "vite", "build", src, "--config", os.path.join(ui, "vite.config.ts"), "--outDir", out,
                    "--base", "./", "--emptyOutDir", "--assetsInlineLimit", str(1 << 30)], cwd=ui, check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        html = f.read()

    def asset(match):
        with open(os.path.join(out, match.group(2)), encoding="utf-8") as f:
            body = f.read()
        return f"<script type=\"module\">{body}</script>" if match.group(1) == "script" else f"<style>{body}</style>"

    html = re.sub(r'<(script) type="module" crossorigin src="\./([^"]+)"></script>', asset, html)
    html = re.sub(r'<(link) rel="stylesheet" crossorigin href="\./([^"]+)">', asset, html)
    with open(page, "w", encoding="utf-8") as f:
        f.write(html)
    return page


def agents_floor(folder, page, panes, seconds, agent=None):
    """The emulator alone in a bare web view, drawing the agents' frames made on the page's clock; or, with `agent`
    (the agent program's path), fed from eight pseudo-terminals running it, through the window's own path into the
    page (bench_bare_webview --ptys)."""
    home = Home()
    stamp = os.path.join(folder, f"floor-stamp-{time.time_ns()}")
    mode = ("fed-" if agent else "") + ("panes" if panes else "tabs")
    argv = [bare_webview(), stamp, f"file://{page}#{mode}"]
    if agent:
        stamps = tempfile.mkdtemp(dir=folder, prefix="agents-")
        argv += ["--ptys", "8", "python3", agent, stamps]
    run = Started(home, argv)
    try:
        read_stamp(stamp, 60)
        if agent:
            agents_started(stamps, 8)
        if panes:
            keyboard = window_of(run.proc)
            keyboard.xdo("windowsize", "--sync", keyboard.window, "1600", "1000")
        time.sleep(3)
        return measure_agents([run], seconds) + (0,)
    finally:
        run.stop()
        home.remove()


def flood_floor(folder, page, mib):
    """The emulator alone taking `mib` MiB of flood text in a bare web view: seconds, and the web process's growth."""
    home = Home()
    stamp = os.path.join(folder, f"flood-floor-stamp-{mib}-{time.time_ns()}")
    run = Started(home, [bare_webview(), stamp, f"file://{page}#flood-{mib}"])
    try:
        read_stamp(stamp, 60)
        time.sleep(0.5)
        web = web_process(run.proc.pid)
        before = proc_kib(web, "VmRSS")

        def result():
            try:
                with open(stamp + ".title", encoding="utf-8") as f:
                    words = f.read().split()
            except OSError:
                return None
            return float(words[1]) / 1000.0 if len(words) == 2 and words[0] == "flood" else None

        seconds = wait_until(result, 900, interval=0.1, what="the floor page's flood")
        return seconds, (proc_kib(web, "VmHWM") - before) / 1024.0
    finally:
        run.stop()
        home.remove()


def agents_alacritty(folder, env_file, seconds):
    stamps = tempfile.mkdtemp(dir=folder, prefix="agents-")
    extra = {"ENV": env_file, "AGENT_STAMPS": stamps, "SHELL": "/bin/sh", "LIBGL_ALWAYS_SOFTWARE": "1"}
    home = Home()
    runs = [Started(home, ["alacritty", "--working-directory", folder, "-e", "sh"], extra) for _ in range(8)]
    try:
        sizes = agents_started(stamps, len(runs))
        time.sleep(2)
        return measure_agents(runs, seconds) + (min(r for _, r in sizes),)
    finally:
        for run in runs:
            run.stop()
        home.remove()


def load():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keystrokes", type=int, default=200)
    parser.add_argument("--big", type=int, default=512, help="MiB of the second memory flood")
    parser.add_argument("--agent-seconds", type=int, default=60, help="how long the eight agents are measured")
    parser.add_argument("--parts", default="start,rest,agents,echo,flood,ctrl-c,memory",
                        help="which measurements, in this order (comma separated); ctrl-c right after flood runs"
                             " in the tab the flood filled")
    opts = parser.parse_args()
    parts = opts.parts.split(",")
    ensure_packages()
    folder = tempfile.mkdtemp(prefix="korvalin-bench-window-")
    harness.setUpModule()
    sshd = None
    results = {}

    def record(name, ours, theirs=None):
        results.setdefault(name, []).append((ours, theirs))

    def values(name):
        return [o for o, _ in results.get(name, [])]

    def report(name, unit, scale, goal):
        rows = results.get(name)
        if not rows:
            return
        ours = median([o * scale for o, _ in rows])
        if rows[0][1] is None:
            print(f"{name}: {ours:.2f} {unit} (median of {len(rows)}; {goal})")
            return
        theirs = median([t * scale for _, t in rows])
        ratio = median([o / t for o, t in rows])
        print(f"{name}: ours {ours:.2f} {unit}, reference {theirs:.2f} {unit}, ratio {ratio:.2f}"
              f" (median of {len(rows)}; {goal})")

    def verdict(met):
        return "met" if met else "NOT met"

    try:
        print(f"load before: {load()}", flush=True)
        with open(os.path.join(folder, "start.sh"), "w", encoding="utf-8") as f:
            f.write(START_FILE)
        stamp = os.path.join(folder, "stamp")

        # Started directly, one program at a time, the order turning each round so load hits each alike.
        if "start" in parts or "rest" in parts:
            homes = {name: Home(config) for name, _, config in STARTERS}
            for name, starter, _ in STARTERS:  # warm-up: the home's caches (fonts, shaders, the web view's)
                start_round(homes[name], folder, starter, f"{stamp}-warm", rest_after=0)
            for r in range(opts.rounds):
                line = []
                for k in range(len(STARTERS)):
                    name, starter, _ = STARTERS[(r + k) % len(STARTERS)]
                    seconds, (pss, rss, alone) = start_round(homes[name], folder, starter, f"{stamp}-start")
                    record(f"start {name}", seconds)
                    record(f"rest pss {name}", pss)
                    record(f"rest rss {name}", rss)
                    line.append(f"{name} {seconds * 1000:.0f} ms, PSS {pss:.0f} MiB (RSS {rss:.0f}")
                    if alone is not None:
                        record(f"rest alone {name}", alone)
                        line[-1] += f", alone {alone:.0f}"
                    line[-1] += ")"
                print(f"round {r + 1} (load {load()}): start and rest: " + "; ".join(line), flush=True)
            for home in homes.values():
                home.remove()

        if "agents" in parts:
            env_file = agent_files(folder)
            agent = os.path.join(folder, "agent.py")
            page = floor_page_file(folder)
            runs = (("tabs", lambda: agents_ours(folder, env_file, False, opts.agent_seconds)),
                    ("panes", lambda: agents_ours(folder, env_file, True, opts.agent_seconds)),
                    ("alacritty", lambda: agents_alacritty(folder, env_file, opts.agent_seconds)),
                    ("floor tabs", lambda: agents_floor(folder, page, False, opts.agent_seconds)),
                    ("floor panes", lambda: agents_floor(folder, page, True, opts.agent_seconds)),
                    ("fed floor tabs", lambda: agents_floor(folder, page, False, opts.agent_seconds, agent)),
                    ("fed floor panes", lambda: agents_floor(folder, page, True, opts.agent_seconds, agent)))
            for r in range(opts.rounds):
                for k in range(len(runs)):
                    name, run = runs[(r + k) % len(runs)]
                    cpu, xcpu, grown, alone, rows = run()
                    record(f"agents cpu {name}", cpu + xcpu)
                    record(f"agents x {name}", xcpu)
                    record(f"agents growth {name}", grown)
                    shown = "" if alone is None else f" (alone {alone:+.1f})"
                    if alone is not None:
                        record(f"agents alone growth {name}", alone)
                    shown += f" (smallest terminal {rows} rows)" if rows else ""
                    print(f"round {r + 1} (load {load()}): 8 agents, {name}: {cpu:.1f} CPU s + X server {xcpu:.1f} s"
                          f" in {opts.agent_seconds} s, PSS {grown:+.1f} MiB from 10 s to the end{shown}", flush=True)

        old_parts = [p for p in parts if p in ("echo", "ctrl-c", "flood", "memory")]
        if "flood" in parts or "memory" in parts:
            floor_page = floor_page_file(folder)
        if old_parts:
            small = os.path.join(folder, "flood-128.txt")
            small_size, small_lines = make_text_file(small, 128)
            wrapper = write_wrapper(folder)
            numbered = os.path.join(folder, "numbered.txt")
            fill_lines = SCROLLBACK + 10_000
            make_numbered_lines(numbered, fill_lines)
            sshd = LoopbackSshd(os.path.join(folder, "sshd"))
            os.makedirs(sshd.folder)
            sshd.start()
        for r in range(opts.rounds if old_parts else 0):
            app = OurApp()
            app.setUp()
            try:
                app.open_local_tab()
                app.install_hooks()
                flooded = False
                for part in old_parts:
                    if part == "echo":
                        ours = median(app.echo(sshd, opts.keystrokes))
                        theirs = median(openssh_echo(sshd, opts.keystrokes))
                        record("keystroke echo page to page vs ssh -tt", ours, theirs)
                        print(f"round {r + 1} (load {load()}): echo {ours:.0f} us, OpenSSH {theirs:.0f} us", flush=True)
                    elif part == "ctrl-c":
                        ours = app.ctrl_c(f"{stamp}-ours-ctrl-c")
                        theirs = alacritty_ctrl_c(folder, f"{stamp}-alacritty-ctrl-c")
                        after = " after the 128 MiB flood" if flooded else ""
                        record(f"Ctrl+C during yes{after} until the next command ran", ours, theirs)
                        print(f"round {r + 1} (load {load()}): Ctrl+C{after} {ours * 1000:.0f} ms,"
                              f" Alacritty {theirs * 1000:.0f} ms", flush=True)
                    elif part == "flood":
                        # The pseudo-terminal turns each LF into CR LF.
                        ours, grown = app.flood(wrapper, f"{stamp}-ours-{r}", small, small_size + small_lines)
                        theirs = alacritty_flood(folder, wrapper, f"{stamp}-alacritty-{r}", small)
                        floor, _ = flood_floor(folder, floor_page, 128)
                        flooded = True
                        record("flood of 128 MiB", ours, theirs)
                        record("flood of 128 MiB, floor", floor, theirs)
                        print(f"round {r + 1} (load {load()}): flood {ours:.2f} s (web process +{grown:.0f} MiB),"
                              f" Alacritty {theirs:.2f} s, floor {floor:.2f} s", flush=True)
                    elif part == "memory":
                        big = os.path.join(folder, f"flood-{opts.big}.txt")
                        if not os.path.exists(big):
                            make_text_file(big, opts.big)
                        for mib, path in ((128, small), (opts.big, big)):
                            grown, columns = memory_growth(OurApp, wrapper, f"{stamp}-mem-{mib}-{r}", path,
                                                           os.path.getsize(path) // len(LINE), folder)
                            _, floor = flood_floor(folder, floor_page, mib)
                            record(f"web process growth, {mib} MiB flood", grown)
                            record(f"web process growth, {mib} MiB flood, floor", floor)
                            print(f"round {r + 1} (load {load()}): {mib} MiB flood, web process +{grown:.0f} MiB,"
                                  f" floor +{floor:.0f} MiB", flush=True)
                        filled, _ = memory_growth(OurApp, wrapper, f"{stamp}-mem-fill-{r}", numbered, fill_lines,
                                                  folder)
                        record(f"web process growth, {SCROLLBACK}-line scrollback filled by short lines", filled)
                        grown, _ = memory_growth(OneLineScrollback, wrapper, f"{stamp}-mem-1-{r}", small,
                                                 small_lines, folder)
                        record("web process growth, 128 MiB flood, 1-line scrollback", grown)
                        cells = SCROLLBACK * columns * CELL_BYTES / MIB
                        record(f"cells of a {SCROLLBACK}-line scrollback at {columns} columns", cells)
                        print(f"round {r + 1} (load {load()}): scrollback filled, web process +{filled:.0f} MiB;"
                              f" 128 MiB flood with a 1-line scrollback, +{grown:.0f} MiB; {columns} columns",
                              flush=True)
            finally:
                app.doCleanups()

        print()
        if results.get("start ours"):
            ours, theirs, bare, emulator = (median(values(f"start {n}")) for n in ("ours", "alacritty", "bare",
                                                                                    "emulator"))
            ratio = median([o / t for o, t in zip(values("start ours"), values("start alacritty"))])
            print(f"start, exec to the shell's start-up file: ours {ours * 1000:.0f} ms, Alacritty {theirs * 1000:.0f}"
                  f" ms, ratio {ratio:.2f}; floor (bare web view, empty page loaded) {bare * 1000:.0f} ms, the"
                  f" emulator alone in it (terminal open and fitted) {emulator * 1000:.0f} ms"
                  f" (median of {len(values('start ours'))};"
                  f" goal <= 500 ms and <= 1.5 of Alacritty: {verdict(ours <= 0.5 and ratio <= 1.5)})")
            pss, theirs, bare, emulator = (median(values(f"rest pss {n}")) for n in ("ours", "alacritty", "bare",
                                                                                  "emulator"))
            rss, bare_rss, emulator_rss = (median(values(f"rest rss {n}")) for n in ("ours", "bare", "emulator"))
            print(f"at rest 4 s after start, one tab: ours PSS {pss:.0f} MiB (RSS summed {rss:.0f} MiB), Alacritty PSS"
                  f" {theirs:.0f} MiB, floor (bare web view) PSS {bare:.0f} MiB (RSS {bare_rss:.0f}), the emulator"
                  f" alone in it, one terminal, PSS {emulator:.0f} MiB (RSS {emulator_rss:.0f}) (goal PSS <= 200 MiB:"
                  f" {verdict(pss <= 200)})")
            if results.get("rest alone ours"):
                ours, theirs, bare, emulator = (median(values(f"rest alone {n}"))
                                                for n in ("ours", "alacritty", "bare", "emulator"))
                print(f"at rest, as PSS would read with nothing else sharing the pages (distinct page frames): ours"
                      f" {ours:.0f} MiB, Alacritty {theirs:.0f} MiB, bare web view {bare:.0f} MiB, the emulator alone"
                      f" in it {emulator:.0f} MiB (goal <= 200 MiB: {verdict(ours <= 200)})")
        if results.get("agents cpu alacritty"):
            theirs = median(values("agents cpu alacritty"))
            for name in ("tabs", "panes"):
                cpu, xcpu, grown, floor = (median(values(f"agents {k}")) for k in (f"cpu {name}", f"x {name}",
                                                                                     f"growth {name}",
                                                                                     f"cpu floor {name}"))
                fed = median(values(f"agents cpu fed floor {name}"))
                ratio = cpu / theirs
                print(f"8 agents in 8 {name}: ours {cpu:.1f} CPU s (X server {xcpu:.1f} of it), 8 Alacritty processes"
                      f" {theirs:.1f} s (X server {median(values('agents x alacritty')):.1f}), ratio {ratio:.2f};"
                      f" floor (the emulator alone in a bare web view, same output) {floor:.1f} s, ratio"
                      f" {floor / theirs:.2f}; fed floor (the same fed from 8 pseudo-terminals running the agent"
                      f" through the window's path into the page) {fed:.1f} s, ratio {fed / theirs:.2f}; ours against"
                      f" the floors {cpu / floor:.2f} and {cpu / fed:.2f}; PSS {grown:+.1f} MiB from 10 s to"
                      f" {opts.agent_seconds} s (Alacritty {median(values('agents growth alacritty')):+.1f}) (goal CPU"
                      f" <= 2.0 of Alacritty and growth <= 16 MiB: {verdict(ratio <= 2.0 and grown <= 16)})")
                if results.get(f"agents alone growth {name}"):
                    print(f"8 agents in 8 {name}, growth from 10 s to {opts.agent_seconds} s as PSS would read with"
                          f" nothing else sharing the pages: ours {median(values(f'agents alone growth {name}')):+.1f}"
                          f" MiB, floor {median(values(f'agents alone growth floor {name}')):+.1f} MiB, fed floor"
                          f" {median(values(f'agents alone growth fed floor {name}')):+.1f} MiB")
        report("flood of 128 MiB", "s", 1, "goal <= 2.5 of Alacritty")
        report("flood of 128 MiB, floor", "s", 1, "floor: the emulator alone taking the same text in a bare web view")
        fill_name = f"web process growth, {SCROLLBACK}-line scrollback filled by short lines"
        report(fill_name, "MiB", 1, "reference: what the full scrollback itself holds")
        if results.get(fill_name):
            bound = median(values(fill_name)) + 64
            for mib in (128, opts.big):
                report(f"web process growth, {mib} MiB flood", "MiB", 1,
                       f"goal <= the full scrollback + 64 = {bound:.0f} MiB:"
                       f" {verdict(median(values(f'web process growth, {mib} MiB flood')) <= bound)}")
            for mib in (128, opts.big):
                report(f"web process growth, {mib} MiB flood, floor", "MiB", 1,
                       "floor: the emulator alone taking the same text in a bare web view")
            small_growth = median(values("web process growth, 128 MiB flood"))
            big_growth = median(values(f"web process growth, {opts.big} MiB flood"))
            print(f"growth {opts.big} MiB / 128 MiB flood: {big_growth / small_growth:.2f}"
                  f" (goal <= 1.1: {verdict(big_growth <= 1.1 * small_growth)})")
        report("web process growth, 128 MiB flood, 1-line scrollback", "MiB", 1, "reference: without the scrollback")
        for name in [n for n in results if n.startswith("cells of a")]:
            report(name, "MiB", 1, "reference: the emulator's cell arrays alone, within the growth above")
        for name in [n for n in results if n.startswith("Ctrl+C")]:
            worst = max(values(name)) * 1000
            goal = "goal < 300 ms in every round" if "flood" in name else "goal <= 1.0 of Alacritty and < 300 ms"
            report(name, "ms", 1000, f"slowest {worst:.0f} ms; {goal}: {verdict(worst < 300)}")
        report("keystroke echo page to page vs ssh -tt", "us", 1, "goal <= 1.0 of OpenSSH")
        print(f"load after: {load()}")
    finally:
        if sshd is not None:
            sshd.stop()
        harness.tearDownModule()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

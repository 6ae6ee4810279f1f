#!/usr/bin/env python3
"""The terminal in the real window under Xvfb, driven the way the end-to-end tests drive it, against Alacritty
(software GL) in the same run:

  - flood: `cat` of a 128 MiB text file, from a stamp the wrapper script writes just before `cat` starts until
    the terminal has taken the last byte (our page: the write callback of the last chunk, seen as the
    acknowledgement that completes the file; Alacritty: the exit of `cat`, stamped by the wrapper);
  - memory: peak RSS of our web process minus its RSS before the flood, for 128 MiB and 512 MiB, each in an app of
    its own with the default scrollback; beside it, in the same run, what the full scrollback alone holds (an app
    whose scrollback is filled by a few short lines more than it keeps, with next to no transient data), the 128 MiB
    flood in an app whose scrollback is one line, and the size of the emulator's cells alone for that scrollback
    at the window's width (12 bytes a cell);
  - Ctrl+C during `yes`: from the key event until the shell's next command has written its stamp, both terminals
    typed into through the X server alike (xdotool: the key, then the command in one call with no delay);
  - keystroke echo page to page: the page sends one byte with `ssh_send` to a remote `cat` and times the echoed
    "ssh-data", against `ssh -tt` on a local pseudo-terminal (same loopback sshd, same remote program).

Needs the built app (KORVALIN_APP or build/src/korvalin) and installs alacritty and xdotool when missing.
    bench/window_vs_alacritty.py [--rounds N] [--keystrokes N] [--big MiB] [--parts echo,ctrl-c,flood,memory]
"""

import argparse
import base64
import getpass
import os
import pty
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
from workspace import LoopbackSshd, WorkspaceCase  # noqa: E402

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


def read_stamp(path, timeout):
    def value():
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read().strip()
            return int(text) if text else None
        except (OSError, ValueError):
            return None

    return wait_until(value, timeout, interval=0.02, what=path)


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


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
        before = rss_kib(web, "VmRSS")
        # The echo of the typed line comes before the stamp; it only makes the count complete a few bytes early.
        self.js("window.__floodBase = window.__acked; window.__floodDone = 0;"
                " window.__floodExpect = arguments[0];", expect_bytes)
        self.enter(f"sh {wrapper} {stamp} {path}")
        start_ns = read_stamp(stamp + ".start", 60)
        done_ms = wait_until(lambda: self.js("return window.__floodDone") or None, 900, interval=0.1,
                             what="the page to take the whole file")
        peak = rss_kib(web, "VmHWM")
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


def load():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keystrokes", type=int, default=200)
    parser.add_argument("--big", type=int, default=512, help="MiB of the second memory flood")
    parser.add_argument("--parts", default="echo,ctrl-c,flood,memory",
                        help="which measurements, in this order (comma separated)")
    opts = parser.parse_args()
    parts = opts.parts.split(",")
    ensure_packages()
    folder = tempfile.mkdtemp(prefix="korvalin-bench-window-")
    harness.setUpModule()
    sshd = None
    results = {}

    def record(name, ours, theirs=None):
        results.setdefault(name, []).append((ours, theirs))

    def report(name, unit, scale, goal):
        rows = results.get(name)
        if not rows:
            return
        ours = median([o * scale for o, _ in rows])
        if rows[0][1] is None:
            print(f"{name}: {ours:.0f} {unit} (median of {len(rows)}; {goal})")
            return
        theirs = median([t * scale for _, t in rows])
        ratio = median([o / t for o, t in rows])
        print(f"{name}: ours {ours:.2f} {unit}, reference {theirs:.2f} {unit}, ratio {ratio:.2f}"
              f" (median of {len(rows)}; {goal})")

    try:
        print(f"load before: {load()}", flush=True)
        small = os.path.join(folder, "flood-128.txt")
        small_size, small_lines = make_text_file(small, 128)
        wrapper = write_wrapper(folder)
        numbered = os.path.join(folder, "numbered.txt")
        fill_lines = SCROLLBACK + 10_000
        make_numbered_lines(numbered, fill_lines)
        stamp = os.path.join(folder, "stamp")
        sshd = LoopbackSshd(os.path.join(folder, "sshd"))
        os.makedirs(sshd.folder)
        sshd.start()
        for r in range(opts.rounds):
            app = OurApp()
            app.setUp()
            try:
                app.open_local_tab()
                app.install_hooks()
                for part in parts:
                    if part == "echo":
                        ours = median(app.echo(sshd, opts.keystrokes))
                        theirs = median(openssh_echo(sshd, opts.keystrokes))
                        record("keystroke echo page to page vs ssh -tt", ours, theirs)
                        print(f"round {r + 1} (load {load()}): echo {ours:.0f} us, OpenSSH {theirs:.0f} us", flush=True)
                    elif part == "ctrl-c":
                        ours = app.ctrl_c(f"{stamp}-ours-ctrl-c")
                        theirs = alacritty_ctrl_c(folder, f"{stamp}-alacritty-ctrl-c")
                        record("Ctrl+C during yes until the next command ran", ours, theirs)
                        print(f"round {r + 1} (load {load()}): Ctrl+C {ours * 1000:.0f} ms,"
                              f" Alacritty {theirs * 1000:.0f} ms", flush=True)
                    elif part == "flood":
                        # The pseudo-terminal turns each LF into CR LF.
                        ours, grown = app.flood(wrapper, f"{stamp}-ours-{r}", small, small_size + small_lines)
                        theirs = alacritty_flood(folder, wrapper, f"{stamp}-alacritty-{r}", small)
                        record("flood of 128 MiB", ours, theirs)
                        print(f"round {r + 1} (load {load()}): flood {ours:.2f} s (web process +{grown:.0f} MiB),"
                              f" Alacritty {theirs:.2f} s", flush=True)
                    elif part == "memory":
                        big = os.path.join(folder, f"flood-{opts.big}.txt")
                        if not os.path.exists(big):
                            make_text_file(big, opts.big)
                        for mib, path in ((128, small), (opts.big, big)):
                            grown, columns = memory_growth(OurApp, wrapper, f"{stamp}-mem-{mib}-{r}", path,
                                                           os.path.getsize(path) // len(LINE), folder)
                            record(f"web process growth, {mib} MiB flood", grown)
                            print(f"round {r + 1} (load {load()}): {mib} MiB flood, web process +{grown:.0f} MiB",
                                  flush=True)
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
        report("flood of 128 MiB", "s", 1, "goal <= 1.0 of Alacritty")
        report("web process growth, 128 MiB flood", "MiB", 1, "goal < 150 MiB")
        report(f"web process growth, {opts.big} MiB flood", "MiB", 1, "goal < 150 MiB")
        report(f"web process growth, {SCROLLBACK}-line scrollback filled by short lines", "MiB", 1,
               "reference: what the full scrollback itself holds")
        report("web process growth, 128 MiB flood, 1-line scrollback", "MiB", 1, "reference: without the scrollback")
        for name in [n for n in results if n.startswith("cells of a")]:
            report(name, "MiB", 1, "reference: the emulator's cell arrays alone, within the growth above")
        report("Ctrl+C during yes until the next command ran", "ms", 1000, "goal <= 1.0 of Alacritty and < 300 ms")
        report("keystroke echo page to page vs ssh -tt", "us", 1, "goal <= 1.0 of OpenSSH")
        print(f"load after: {load()}")
    finally:
        if sshd is not None:
            sshd.stop()
        harness.tearDownModule()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

"""Runs the real app under Xvfb and drives it through WebKitGTK's WebDriver server.

The harness owns every process it starts and stops each by its PID: the X server (one per test run), and per
test the app (started with --automation and WEBKIT_INSPECTOR_SERVER, in an environment of its own: HOME and the
XDG folders in a fresh temporary folder) and one WebKitWebDriver attached to it with --target.
"""

import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from webdriver import WebDriver

APP = os.environ.get("KORVALIN_APP", "")
UI_PAGE = os.environ.get("KORVALIN_UI_PAGE", "placeholder")
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"

SESSION_TIMEOUT = 20.0  # a session the app never accepts would hang the driver for good
START_TIMEOUT = 15.0
STOP_TIMEOUT = 8.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.02, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(interval)
    raise TimeoutError(f"timed out after {timeout}s waiting for {what}")


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def stop_process(proc, timeout=STOP_TIMEOUT):
    """Ends a process we started: SIGTERM, then SIGKILL. Returns its exit code."""
    if proc is None:
        return None
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout)
    return proc.returncode


def descendants(pid):
    """The PIDs of every process below `pid` (WebKit's web and network processes below the app)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def reap(pids, timeout=5.0):
    """Waits for processes that are not our children to end; kills what is left by PID."""
    deadline = time.monotonic() + timeout
    for pid in pids:
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            time.sleep(0.02)
        if os.path.exists(f"/proc/{pid}"):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class LoopbackHttp:
    """An HTTP server on 127.0.0.1, serving on a thread of its own until close(). A subclass lists the `methods` it
    answers and answers each request in respond(request); the server's log stays quiet."""

    methods = ("GET",)
    path = "/"

    def __init__(self):
        owner = self
        handler = type("Handler", (http.server.BaseHTTPRequestHandler,),
                       {"log_message": lambda self, *args: None,
                        **{f"do_{m}": lambda request: owner.respond(request) for m in self.methods}})
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}{self.path}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def respond(self, request):
        raise NotImplementedError

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Display:
    """An Xvfb server on a display number it chooses itself."""

    def __init__(self):
        self.proc = None
        self.name = None

    def start(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            stop_process(self.proc)
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        stop_process(self.proc)


DISPLAY = Display()


def setUpModule():
    if not APP or not os.path.isfile(APP):
        raise RuntimeError(f"KORVALIN_APP does not name the built app: {APP!r}")
    DISPLAY.start()


def tearDownModule():
    DISPLAY.stop()


class AppEnv:
    """A private home for one app: HOME, the XDG folders, a runtime folder of mode 0700 and a temporary folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="korvalin-e2e-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.home, os.path.join(self.home, ".config"), os.path.join(self.home, ".local", "share"),
                  os.path.join(self.home, ".cache")):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.makedirs(self.tmp, mode=0o700, exist_ok=True)

    def variables(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WEBKIT_INSPECTOR"))}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "DISPLAY": DISPLAY.name,
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        })
        env.pop("SSH_AUTH_SOCK", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class AppSession:
    """The app under WebDriver control for one test."""

    def __init__(self, env, args=(), page_load_ms=10000, script_ms=10000):
        self.env = env
        self.args = list(args)
        self.page_load_ms = page_load_ms
        self.script_ms = script_ms
        self.app = None
        self.driver_proc = None
        self.driver = None
        self.log_path = os.path.join(env.root, "app.log")

    def start(self):
        inspector = free_port()
        env = self.env.variables()
        env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{inspector}"
        self.log = open(self.log_path, "ab")
        self.app = subprocess.Popen([APP, "--automation", *self.args], env=env, cwd=self.env.home,
                                    stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: self.app.poll() is not None or port_open(inspector), START_TIMEOUT, what="the app")
        if self.app.poll() is not None:
            raise RuntimeError(f"the app exited with {self.app.returncode}:\n{self.app_log()}")
        port = free_port()
        self.driver_proc = subprocess.Popen([DRIVER, f"--port={port}", f"--target=127.0.0.1:{inspector}"],
                                            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.driver = WebDriver(port)
        wait_until(lambda: self._driver_ready(), START_TIMEOUT, what="the WebDriver server")
        self.driver.new_session({"browserName": "korvalin"}, timeout=SESSION_TIMEOUT)
        self.driver.set_timeouts(pageLoad=self.page_load_ms, script=self.script_ms)
        self.helpers = descendants(self.app.pid)
        return self

    def start_or_report(self):
        """start(), or stop what did start and raise with the app's log."""
        try:
            return self.start()
        except Exception:
            log = self.app_log()
            self.stop()
            raise RuntimeError(f"could not start the app under WebDriver; its log:\n{log}")

    def _driver_ready(self):
        if self.driver_proc.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver exited with {self.driver_proc.returncode}")
        try:
            self.driver.status()
            return True
        except OSError:
            return False

    def stop(self):
        """Ends the session, the driver and the app; returns the app's exit code."""
        try:
            if self.driver is not None and self.driver.session_id is not None and self.app.poll() is None:
                self.driver.delete_session(timeout=5.0)
        except Exception:
            pass
        stop_process(self.driver_proc)
        code = None
        if self.app is not None:
            helpers = set(getattr(self, "helpers", []))
            if self.app.poll() is None:
                helpers.update(descendants(self.app.pid))
            try:
                code = self.app.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                code = stop_process(self.app)
            # WebKit's helpers outlive the app for a moment; they must not write into a removed home.
            reap(helpers)
        if getattr(self, "log", None):
            self.log.close()
        return code

    def app_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""

    # Page helpers

    def invoke(self, cmd, args=None):
        """Calls window.__KORVALIN__.invoke in the page: ("ok", value) or ("err", text)."""
        script = """
            const [cmd, args, done] = arguments;
            window.__KORVALIN__.invoke(cmd, args).then(
                (value) => done(["ok", value === undefined ? null : value]),
                (error) => done(["err", typeof error === "string" ? error : "NOT A STRING: " + String(error)]));
        """
        return tuple(self.driver.execute_async(script, cmd, {} if args is None else args))

    def test_op(self, op, **fields):
        """An operation of the automation-only channel."""
        script = """
            const [msg, done] = arguments;
            window.webkit.messageHandlers.korvalinTest.postMessage(msg).then(done, (e) => done({ok: false, error: String(e)}));
        """
        reply = self.driver.execute_async(script, {"op": op, **fields})
        if not reply.get("ok"):
            raise AssertionError(f"test operation {op} failed: {reply.get('error')}")
        return reply.get("value")

    def post_raw(self, message):
        """Posts an envelope straight to the message handler, past the injected script: the parsed reply."""
        script = """
            const [msg, done] = arguments;
            window.webkit.messageHandlers.korvalin.postMessage(msg).then(
                (text) => done(typeof text === "string" ? JSON.parse(text) : {notText: text}),
                (e) => done({thrown: String(e)}));
        """
        return self.driver.execute_async(script, message)

    # Upper bounds only: a loaded machine (parallel builds, sanitizer runs) can take many seconds to draw a page.
    def wait_page(self, predicate_js, timeout=30.0, what="the page"):
        return wait_until(lambda: self.driver.execute(predicate_js), timeout, interval=0.05, what=what)


class AppTestCase(unittest.TestCase):
    """Each test gets its own environment, app and driver, all stopped by PID afterwards."""

    app_args = ()

    def setUp(self):
        self.env = AppEnv()
        self.session = AppSession(self.env, self.app_args)
        self.addCleanup(self.env.remove)
        self.addCleanup(self._stop)
        self.session.start_or_report()
        self.page_ready()

    def _stop(self):
        self.exit_code = self.session.stop()

    def page_ready(self):
        # Both pages mark their root once their start-up chain has run.
        self.session.wait_page(
            "return document.readyState === 'complete' && !!window.__KORVALIN__"
            " && (document.getElementById('root') || {dataset: {}}).dataset.ready !== undefined",
            what="the page to load")

    def run_second_launch(self, *args, timeout=15.0, display=True):
        """Starts the app again in the same environment, as a user would; returns its exit code."""
        env = self.env.variables()
        if not display:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        proc = subprocess.Popen([APP, *args], env=env, cwd=self.env.home,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            stop_process(proc)
            raise AssertionError("the second launch did not end")


def dumps(value):
    return json.dumps(value)

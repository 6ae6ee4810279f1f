"""Shared helpers for the end-to-end tests of the workspace: an app started on a configuration of the test's own,
page waits, typing, clicks and pointer gestures by selector, dialog form steps, screenshots, a servers.toml writer,
what the secret service holds, and a loopback OpenSSH sshd (key login for the machine user; optionally a password
user with an SFTP home of its own)."""

import json
import os
import shutil
import stat
import subprocess
import tempfile

from harness import AppEnv, AppSession, AppTestCase, free_port, port_open, stop_process, wait_until

ENTER = "\ue007"
ESCAPE = "\ue00c"
CTRL = "\ue009"
SHIFT = "\ue008"
ARROW_DOWN = "\ue015"
ARROW_UP = "\ue013"
TAB = "\ue004"
RELEASE = "\ue000"  # lifts every modifier held by the keys before it
SHOTS = os.environ.get("KORVALIN_SCREENSHOTS") or os.path.join(os.getcwd(), "screenshots")


# servers.toml

def _toml_value(value):
    if isinstance(value, dict):
        return "{" + ", ".join(f"{k} = {_toml_value(v)}" for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_toml_value(v) for v in value) + "]"
    return json.dumps(value)  # strings, integers and booleans read the same in TOML


def servers_toml(settings=None, servers=(), folders=(), snippets=()):
    """A servers.toml: settings (a dict), entries (dicts in field order; lists and tables inline), folder names and
    snippets (dicts)."""
    lines = ["version = 1", "", "[settings]"]
    lines += [f"{key} = {_toml_value(value)}" for key, value in (settings or {}).items()]
    for name in folders:
        lines += ["", "[[folders]]", f"name = {_toml_value(name)}"]
    for server in servers:
        lines += ["", "[[servers]]"] + [f"{key} = {_toml_value(value)}" for key, value in server.items()]
    for snippet in snippets:
        lines += ["", "[[snippets]]"] + [f"{key} = {_toml_value(value)}" for key, value in snippet.items()]
    return "\n".join(lines) + "\n"


def local_entry(entry_id, name, path, folder=None, **fields):
    entry = {"id": entry_id, "kind": "local", "name": name, "path": path}
    if folder is not None:
        entry["folder"] = folder
    entry.update(fields)
    return entry


def ssh_entry(entry_id, name, host, port, user, auth="password", folder=None, **fields):
    entry = {"id": entry_id, "kind": "ssh", "name": name, "host": host, "port": port, "user": user, "auth": auth}
    if folder is not None:
        entry["folder"] = folder
    entry.update(fields)
    return entry


# The app on a configuration of the test's own

class WorkspaceCase(AppTestCase):
    """The app on a servers.toml written from the class's fields (or `config()`), sh as the default shell, the UI
    in English. `prepare()` runs before the app starts (servers a test needs); `restart()` starts the app again
    in the same environment."""

    settings = {"defaultShell": "sh"}
    servers = ()
    folders = ()
    snippets = ()
    locale = "en"
    start_folder = None  # a folder of the test's home given with --cwd; the page is then left as it started

    def config(self):
        return servers_toml(self.settings, self.servers, self.folders, self.snippets)

    def prepare(self):
        pass

    def setUp(self):
        self.env = AppEnv()
        self.addCleanup(self.env.remove)
        self.prepare()
        self.config_dir = os.path.join(self.env.home, ".config", "Korvalin")
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.config_path(), "w", encoding="utf-8") as f:
            f.write(self.config())
        args = list(self.app_args)
        if self.start_folder is not None:
            os.makedirs(self.home(self.start_folder))
            args += ["--cwd", self.home(self.start_folder)]
        self.addCleanup(self._stop)
        self.addCleanup(self._report_a_dead_app)
        self._start(args)
        if self.start_folder is None and self.locale:
            self.js(f"localStorage.setItem('korvalin.locale', {json.dumps(self.locale)})")
            self.reload()

    def _start(self, args=()):
        self.session = AppSession(self.env, args)
        self.session.start_or_report()
        self.d = self.session.driver
        self.page_ready()

    def restart(self):
        """Stops the app and starts it again on the same home (local storage and servers.toml survive)."""
        self.session.stop()
        self._start()
        self.wait_js("return !!document.querySelector('.app')", what="the workspace")

    def _report_a_dead_app(self):
        # A crash shows only as a WebDriver error; the app's own last words are the useful part.
        app = getattr(self.session, "app", None)
        code = app.poll() if app is not None else None
        if code is not None and code != 0:
            print(f"\nthe app ended with {code}; its log:\n{self.session.app_log()}")

    def config_path(self):
        return os.path.join(self.env.home, ".config", "Korvalin", "servers.toml")

    def read_config(self):
        import tomllib

        with open(self.config_path(), "rb") as f:
            return tomllib.load(f)

    # Page

    def js(self, script, *args):
        return self.d.execute(script, *args)

    def wait_js(self, predicate_js, what, timeout=20.0):
        return self.session.wait_page(predicate_js, timeout=timeout, what=what)

    def reload(self):
        self.d.navigate("korvalin://localhost/")
        self.page_ready()
        self.wait_js("return !!document.querySelector('.app')", what="the workspace")

    def invoke_ok(self, cmd, args=None):
        status, value = self.session.invoke(cmd, args)
        self.assertEqual(status, "ok", value)
        return value

    def elements(self, selector):
        found = self.d.request("POST", self.d._s("/elements"), {"using": "css selector", "value": selector})
        return [next(iter(e.values())) for e in found]

    def click(self, selector, index=0):
        """A real click (WebDriver moves the pointer to the element's centre and presses there)."""
        self.wait_js(f"return document.querySelectorAll({json.dumps(selector)}).length > {index}",
                     what=f"{selector} to click")
        self.d.request("POST", self.d._s(f"/element/{self.elements(selector)[index]}/click"), {})

    def count(self, selector):
        return self.js(f"return document.querySelectorAll({json.dumps(selector)}).length")

    def texts(self, selector):
        return self.js(f"return [...document.querySelectorAll({json.dumps(selector)})].map(e => e.textContent)")

    def context_menu(self, selector, index=0):
        # WebKit's WebDriver ends a right-button press with a left-button release and a click, which closes a
        # menu at once; so the menu is asked for the way the webview does, with its context-menu event.
        self.js("""
            const el = document.querySelectorAll(arguments[0])[arguments[1]];
            const r = el.getBoundingClientRect();
            el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
                clientX: r.left + Math.min(40, r.width / 2), clientY: r.top + r.height / 2}));
        """, selector, index)
        self.wait_js("return !!document.querySelector('.tab-menu')", what=f"the menu of {selector}")

    def menu_item(self, position):
        self.click(".tab-menu .item", position)
        self.wait_js("return !document.querySelector('.tab-menu')", what="the menu to close")

    def drag(self, selector, index, to_selector, to_index, below=True):
        """Presses on an element and drags it onto another element (its lower or upper quarter), then releases
        there: pointer events at real coordinates, each sent to the element under the pointer, and the click a
        browser sends after the release."""
        self.js("""
            const [sel, i, toSel, j, below] = arguments;
            const el = document.querySelectorAll(sel)[i], to = document.querySelectorAll(toSel)[j];
            const a = el.getBoundingClientRect();
            const x0 = a.left + a.width / 2, y0 = a.top + a.height / 2;
            const at = (x, y) => document.elementFromPoint(x, y) || document.body;
            const opts = (x, y, buttons) => ({bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse',
                isPrimary: true, button: 0, buttons, clientX: x, clientY: y});
            el.dispatchEvent(new PointerEvent('pointerdown', opts(x0, y0, 1)));
            const b = to.getBoundingClientRect();
            const x1 = b.left + b.width / 2, y1 = b.top + b.height * (below ? 0.75 : 0.25);
            for (let k = 1; k <= 6; k++) {
                const x = x0 + (x1 - x0) * k / 6, y = y0 + (y1 - y0) * k / 6;
                at(x, y).dispatchEvent(new PointerEvent('pointermove', opts(x, y, 1)));
            }
            at(x1, y1).dispatchEvent(new PointerEvent('pointerup', opts(x1, y1, 0)));
            at(x1, y1).dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, clientX: x1, clientY: y1}));
        """, selector, index, to_selector, to_index, below)

    def send_keys_to(self, selector, text):
        """Types into an element of the page (an input) as the user would."""
        self.d.request("POST", self.d._s(f"/element/{self.elements(selector)[0]}/value"), {"text": text})

    def press(self, *strokes):
        """Keys as a keyboard sends them, to whatever has the focus (WebDriver actions): each stroke is a string of
        keys held together, modifiers first."""
        steps = []
        for stroke in strokes:
            steps += [{"type": "keyDown", "value": k} for k in stroke]
            steps += [{"type": "keyUp", "value": k} for k in reversed(stroke)]
        self.d.request("POST", self.d._s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def pointer(self, *steps):
        """A mouse gesture of WebDriver actions, each step a dict: a move ({"x", "y"}, viewport coordinates, with an
        optional "ms" it takes), {"down": True}, {"up": True} or {"pause": ms}."""
        acts = []
        for step in steps:
            if "x" in step:
                acts.append({"type": "pointerMove", "origin": "viewport", "x": round(step["x"]), "y": round(step["y"]),
                             "duration": step.get("ms", 0)})
            elif "pause" in step:
                acts.append({"type": "pause", "duration": step["pause"]})
            else:
                acts.append({"type": "pointerDown" if step.get("down") else "pointerUp", "button": 0})
        self.d.request("POST", self.d._s("/actions"), {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": acts}]})

    def point(self, selector, index=0, fx=0.5, fy=0.5):
        """The viewport point at `fx` of the element's width and `fy` of its height."""
        return self.js("""
            const r = document.querySelectorAll(arguments[0])[arguments[1]].getBoundingClientRect();
            return {x: r.left + r.width * arguments[2], y: r.top + r.height * arguments[3]};
        """, selector, index, fx, fy)

    def press_on_body(self, keys):
        """Keys pressed with the focus outside every terminal (the terminal keeps some combinations itself)."""
        self.js("if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur()")
        body = self.d.find_css("body")
        self.d.request("POST", self.d._s(f"/element/{body}/value"), {"text": keys})

    def screenshot(self, name):
        """A picture of the window for people to look at (never compared)."""
        # The emulators draw on animation frames: let two pass so the picture shows the current state (a loaded
        # machine may hold frames back; the picture is taken after a second at most).
        self.d.execute_async("""
            const done = arguments[0];
            let called = false;
            const once = () => { if (!called) { called = true; done(); } };
            requestAnimationFrame(() => requestAnimationFrame(once));
            setTimeout(once, 1000);
        """)
        # WebKit takes the picture at the view's next update. Where the view composites without GL (under a software
        # rasterizer, as here) a page that draws nothing meanwhile (no cursor blinking behind a dialog) never has
        # one: a corner pixel, redrawn at every frame in the window's own colour and its neighbour, provides it.
        self.js("""
            const tick = document.createElement("div");
            tick.id = "__shot_tick";
            tick.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
            document.documentElement.appendChild(tick);
            let odd = false;
            const step = () => {
                if (!tick.isConnected) return;
                tick.style.background = (odd = !odd) ? "#0d1117" : "#0d1118";
                requestAnimationFrame(step);
            };
            step();
        """)
        try:
            png = self.d.screenshot_png()
        finally:
            self.js("document.getElementById('__shot_tick')?.remove()")
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        os.makedirs(SHOTS, exist_ok=True)
        with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
            f.write(png)

    # Files the shells write into the test's home

    def home(self, name):
        return os.path.join(self.env.home, name)

    def wait_file(self, name, timeout=20.0):
        """The file's text once a whole line is in it."""
        def content():
            try:
                with open(self.home(name), encoding="utf-8") as f:
                    text = f.read()
            except FileNotFoundError:
                return None
            return text if text.endswith("\n") else None

        return wait_until(content, timeout, interval=0.05, what=f"the file {name}").strip()

    # Panes

    def press_on_welcome(self, key):
        self.wait_js("return !!document.querySelector('.welcome')", what="the welcome screen")
        self.press_on_body(key)

    def open_local_tab(self):
        self.press_on_welcome("s")
        self.wait_connected(1)

    def wait_connected(self, panes, timeout=20.0):
        self.wait_js(f"return document.querySelectorAll('.terminal-wrap').length === {panes}"
                     " && !document.querySelector('.connecting-overlay')", what=f"{panes} connected pane(s)",
                     timeout=timeout)

    def type(self, text):
        """Types into the focused terminal, as the user would."""
        self.wait_js("return !!document.activeElement"
                     " && document.activeElement.classList.contains('xterm-helper-textarea')", what="a focused terminal")
        textarea = self.d.request("GET", self.d._s("/element/active"))
        self.d.request("POST", self.d._s(f"/element/{next(iter(textarea.values()))}/value"), {"text": text})

    def enter(self, command):
        self.type(command + ENTER)

    def keys(self, *keys):
        """Modifier keys and a key pressed together in the focused terminal."""
        self.type("".join(keys) + RELEASE)

    def focus_pane(self, index):
        """Clicks into a pane, which makes it the active one."""
        self.click(".terminal-host", index)
        self.wait_js(f"return document.querySelectorAll('.terminal-host')[{index}].contains(document.activeElement)",
                     what=f"pane {index} focused")

    def open_pane_menu(self, index=0):
        self.context_menu(".terminal-host", index)

    def terminal_text(self, index=0):
        """The pane's whole buffer, as a user gets it: Select all, then Copy, from the pane's menu."""
        self.invoke_ok("plugin:clipboard-manager|write_text", {"text": "-"})
        self.open_pane_menu(index)
        self.menu_item(2)  # Select all
        self.open_pane_menu(index)
        self.menu_item(0)  # Copy
        return wait_until(lambda: (lambda t: t if t not in (None, "-") else None)(
            self.invoke_ok("plugin:clipboard-manager|read_text")), 5, what="the copied text")

    def record_invokes(self):
        """Records every command the page sends from now on (window.__calls: [cmd, args])."""
        self.js("""
            const page = window.__KORVALIN__, invoke = page.invoke;
            window.__calls = [];
            page.invoke = (cmd, args) => (window.__calls.push([cmd, args === undefined ? null : args]),
                                          invoke.call(page, cmd, args));
        """)

    def calls(self, cmd):
        return self.js("return window.__calls.filter(c => c[0] === arguments[0]).map(c => c[1])", cmd)

    # Dialogs

    def field(self, caption, scope=".modal"):
        """A CSS selector of the control captioned `caption` in a dialog's form (the control gets a marker)."""
        found = self.js("""
            const [scope, caption] = arguments;
            const field = [...document.querySelectorAll(scope + ' .field')]
                .find(f => f.firstElementChild && f.firstElementChild.textContent === caption);
            const control = field && field.querySelector('input, select');
            if (!control) return false;
            control.setAttribute('data-e2e', caption);
            return true;
        """, scope, caption)
        self.assertTrue(found, f"no field {caption!r}")
        return f'[data-e2e={json.dumps(caption)}]'

    def fill(self, caption, text, scope=".modal"):
        """Replaces the field's text the way a user does: select all, then type."""
        selector = self.field(caption, scope)
        self.click(selector)
        self.send_keys_to(selector, CTRL + "a" + RELEASE)  # text typed in the same call would be lost
        self.send_keys_to(selector, text)

    def choose(self, caption, value, scope=".modal"):
        """Picks an option of a select (WebDriver cannot drive the native option list)."""
        self.js("""
            const el = document.querySelector(arguments[0]);
            el.value = arguments[1];
            el.dispatchEvent(new Event('change', {bubbles: true}));
        """, self.field(caption, scope), value)

    def click_button(self, text, scope="body"):
        """A real click on the button that reads `text`."""
        index = self.js("""
            return [...document.querySelectorAll(arguments[0] + ' button')].findIndex(b => b.textContent === arguments[1])
        """, scope, text)
        self.assertGreaterEqual(index, 0, f"no button {text!r}")
        self.click(f"{scope} button", index)

    def click_tool(self, title, index=0):
        """A row tool, shown only while the row is hovered: clicked in the page."""
        self.js("document.querySelectorAll(arguments[0])[arguments[1]].click()", f'[title={json.dumps(title)}]', index)

    def toast(self):
        return self.js("const t = document.querySelector('.drop-toast'); return t && !t.hidden ? t.textContent : null")

    def stored_secret(self, entry_id):
        """The secret the app stored for an entry, read from the secret service by another client."""
        out = subprocess.run(["secret-tool", "lookup", "service", "Korvalin", "account", entry_id],
                             capture_output=True, text=True)
        return out.stdout if out.returncode == 0 else None

    def files_holding(self, text):
        """The regular files of the app's environment (home, runtime and temporary folders) that hold `text`."""
        holders = []
        for folder, _, files in os.walk(self.env.root):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    if not stat.S_ISREG(os.lstat(path).st_mode):
                        continue
                    with open(path, "rb") as f:
                        if text.encode() in f.read():
                            holders.append(path)
                except OSError:
                    pass
        return holders


# A loopback sshd

SSHD = "/usr/sbin/sshd"
PASSWORD_USER = "korvtest"
PASSWORD = "korv test password"
PASSWORD_UID = 60123


def keygen(path, kind="ed25519"):
    subprocess.run(["ssh-keygen", "-q", "-N", "", "-t", kind, "-f", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fingerprint(public_key_path):
    out = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", public_key_path], check=True,
                         capture_output=True, text=True).stdout
    return out.split()[1]


class LoopbackSshd:
    """An sshd of our own on a free loopback port: a fresh host key, one authorized client key (for the machine
    user), the SFTP subsystem, and with `password_user` a user PASSWORD_USER with PASSWORD whose home
    (`user_home`) it owns. That user exists only in the private mount namespace the sshd runs in, where copies of
    /etc/passwd, /etc/shadow and /etc/group that name it are mounted over the machine's own."""

    def __init__(self, folder=None, password_user=False):
        self.folder = folder or tempfile.mkdtemp(prefix="korvalin-e2e-sshd-")
        self.password_user = password_user
        self.proc = None
        self.port = None
        self.host_key = os.path.join(self.folder, "host_ed25519")
        self.client_key = os.path.join(self.folder, "client_ed25519")
        self.user_home = os.path.join(self.folder, "home")
        self.log_path = os.path.join(self.folder, "sshd.log")

    def _user_files(self):
        hashed = subprocess.run(["openssl", "passwd", "-6", PASSWORD], check=True, capture_output=True,
                                text=True).stdout.strip()
        lines = {
            "passwd": f"{PASSWORD_USER}:x:{PASSWORD_UID}:{PASSWORD_UID}::{self.user_home}:/bin/sh",
            "shadow": f"{PASSWORD_USER}:{hashed}:19000:0:99999:7:::",
            "group": f"{PASSWORD_USER}:x:{PASSWORD_UID}:",
        }
        for name, line in lines.items():
            with open(f"/etc/{name}", encoding="utf-8") as f:
                text = f.read()
            if text and not text.endswith("\n"):
                text += "\n"
            with open(os.path.join(self.folder, name), "w", encoding="utf-8") as f:
                f.write(text + line + "\n")
        os.makedirs(self.user_home, exist_ok=True)
        os.chown(self.user_home, PASSWORD_UID, PASSWORD_UID)
        os.chmod(self.user_home, 0o755)

    def start(self):
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege-separation folder
        os.chmod(self.folder, 0o755)  # the password user walks through it to its home
        keygen(self.host_key)
        keygen(self.client_key)
        authorized = os.path.join(self.folder, "authorized_keys")
        shutil.copyfile(self.client_key + ".pub", authorized)
        self.port = free_port()
        config = os.path.join(self.folder, "sshd_config")
        with open(config, "w", encoding="utf-8") as f:
            f.write("\n".join([
                f"ListenAddress 127.0.0.1:{self.port}",
                f"HostKey {self.host_key}",
                f"AuthorizedKeysFile {authorized}",
                "StrictModes no",  # the temporary folder's modes would be refused
                "UsePAM no",
                "PidFile none",
                "PermitRootLogin prohibit-password",
                f"PasswordAuthentication {'yes' if self.password_user else 'no'}",
                "KbdInteractiveAuthentication no",
                "AllowTcpForwarding yes",
                "PermitTTY yes",
                "UseDNS no",
                "PrintMotd no",
                "PrintLastLog no",
                "Subsystem sftp internal-sftp",
            ]) + "\n")
        argv = [SSHD, "-D", "-e", "-f", config]
        if self.password_user:
            self._user_files()
            argv = ["unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                    'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/shadow && mount --bind "$3" /etc/group'
                    ' && shift 3 && exec "$@"', "sh",
                    *(os.path.join(self.folder, n) for n in ("passwd", "shadow", "group")), *argv]
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=log)
        wait_until(lambda: self.proc.poll() is not None or port_open(self.port), 10, what="sshd to listen")
        if self.proc.poll() is not None:
            raise RuntimeError(f"sshd exited with {self.proc.returncode}:\n{self.log()}")
        return self

    def stop(self):
        stop_process(self.proc)

    def remove(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""


def start_sshd(case, password_user=False):
    """Starts a LoopbackSshd for a test case; it is stopped and removed when the test ends."""
    sshd = LoopbackSshd(password_user=password_user)
    case.addCleanup(sshd.remove)
    return sshd.start()


__all__ = ["AppEnv", "AppSession", "WorkspaceCase", "LoopbackSshd", "start_sshd", "servers_toml", "local_entry",
           "ssh_entry", "keygen", "fingerprint", "wait_until", "ENTER", "ESCAPE", "CTRL", "SHIFT", "ARROW_DOWN",
           "ARROW_UP", "TAB", "RELEASE", "SHOTS", "PASSWORD_USER", "PASSWORD"]

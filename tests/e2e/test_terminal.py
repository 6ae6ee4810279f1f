"""Terminal panes in the real window: local tabs, output order, the end of a shell, splits and sizes,
reconnection, and screenshots of the main states (saved where KORVALIN_SCREENSHOTS names, else ./screenshots)."""

import os
import time
import unittest

from harness import descendants, setUpModule, tearDownModule, wait_until  # noqa: F401
from workspace import CTRL, SHIFT, WorkspaceCase


def web_process(app_pid):
    for pid in descendants(app_pid):
        try:
            with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                if f.read().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            pass  # a shell that has just ended
    raise AssertionError("no web process below the app")


def thread_names(pid):
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/comm", encoding="utf-8") as f:
            names.append(f.read().strip())
    return names


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class TerminalCase(WorkspaceCase):
    """An app started on a configuration of the test's own (sh as the shell), with the UI in English."""

    def hold_local_connect(self):
        """Holds each local_connect reply in the page until the test releases it; records the session ids."""
        self.js("""
            const page = window.__KORVALIN__, invoke = page.invoke;
            window.__held = [];
            window.__sessions = [];
            page.invoke = (cmd, args) => {
                if (cmd !== "local_connect") return invoke.call(page, cmd, args);
                const reply = invoke.call(page, cmd, args).then((id) => (window.__sessions.push(id), id));
                return new Promise((resolve, reject) => window.__held.push(() => reply.then(resolve, reject)));
            };
        """)

    def release_local_connect(self):
        self.wait_js("return window.__held.length > 0", what="a held local_connect")
        self.js("window.__held.shift()()")

    def lose_session(self, index):
        """The native side reports a session lost without an end of output (a real local shell never ends so)."""
        sid = self.js("return window.__sessions[arguments[0]]", index)
        self.js("window.__KORVALIN__.__emit('ssh-closed', JSON.stringify({sessionId: arguments[0], reason: 'closed'}))",
                sid)
        return sid


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(entry.decode().split("=", 1) for entry in f.read().split(b"\0") if b"=" in entry)


class EngineTuningCase(TerminalCase):
    """The web process's script engine gets the app's heap setting through the environment; the shells never see
    it, and a value the user set stands for both."""

    users_value = None
    ENGINE_VARIABLE = "JSC_heapGrowthMaxIncrease"

    def setUp(self):
        saved = os.environ.get(self.ENGINE_VARIABLE)
        if self.users_value is not None:
            os.environ[self.ENGINE_VARIABLE] = self.users_value
        try:
            super().setUp()
        finally:
            os.environ.pop(self.ENGINE_VARIABLE, None)
            if saved is not None:
                os.environ[self.ENGINE_VARIABLE] = saved

    def check(self, web_value, shell_line):
        self.assertEqual(environment_of(web_process(self.session.app.pid)).get(self.ENGINE_VARIABLE), web_value)
        self.open_local_tab()
        self.enter(f'echo "[${{{self.ENGINE_VARIABLE}-unset}}]" > "$HOME/engine"')
        self.assertEqual(self.wait_file("engine"), shell_line)


class EngineTuning(EngineTuningCase):
    def test_the_web_process_has_it_and_the_shell_does_not(self):
        self.check("1", "[unset]")


class UsersEngineTuning(EngineTuningCase):
    users_value = "3"

    def test_the_users_value_stands(self):
        self.check("3", "[3]")


class LocalTab(TerminalCase):
    def test_opens_and_runs_a_command(self):
        self.open_local_tab()
        self.enter('echo "$((6 * 7))" > "$HOME/answer"')
        self.assertEqual(self.wait_file("answer"), "42")
        wait_until(lambda: self.session.test_op("window")["title"] == "Shell \u2014 Korvalin", 5, what="the title")
        self.screenshot("connected")

    def test_under_a_software_rasterizer_the_terminal_draws_without_webgl_or_gl_compositing(self):
        # The test display has no GPU: its GL is a software rasterizer, where the DOM renderer costs less, and
        # where the web process paints without GL, so it never starts the rasterizer's threads.
        self.open_local_tab()
        self.assertTrue(self.js("return document.createElement('canvas').getContext('webgl2') === null"))
        self.enter("echo drawn-$((2 * 21))")
        self.wait_js("return [...document.querySelectorAll('.xterm-rows > div')]"
                     ".some((row) => row.textContent.includes('drawn-42'))", what="the output in the DOM rows")
        self.assertEqual([name for name in thread_names(web_process(self.session.app.pid))
                          if name.startswith("llvmpipe")], [])

    def test_output_printed_before_the_reply_shows_first_and_in_order(self):
        script = self.home("banner.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\ni=1\nwhile [ $i -le 60 ]; do echo "line $i"; i=$((i + 1)); done\nexec sh\n')
        os.chmod(script, 0o755)
        self.invoke_ok("save_settings", {"settings": {"defaultShell": script}})
        self.reload()
        # The reply reaches the pane well after the shell printed: the output waits for the pane, in order.
        self.hold_local_connect()
        self.press_on_welcome("s")
        wait_until(lambda: self.js("return window.__held.length") == 1, 5, what="the connect call")
        time.sleep(0.5)
        self.release_local_connect()
        self.wait_connected(1)
        self.enter("echo done")
        lines = [line.rstrip() for line in self.terminal_text().splitlines()]
        self.assertEqual(lines[:60], [f"line {i}" for i in range(1, 61)])
        self.assertIn("done", lines[60:])

    def test_exit_closes_the_pane_and_its_tab(self):
        self.open_local_tab()
        self.enter("exit")
        self.wait_js("return !!document.querySelector('.welcome') && !document.querySelector('.terminal-wrap')",
                     what="the pane to close")
        wait_until(lambda: self.session.test_op("window")["title"] == "Korvalin", 5, what="the title")


class OutputFlood(TerminalCase):
    """A shell that prints faster than the page draws is held back: keys still reach it, nothing is lost."""

    def test_ctrl_c_stops_yes_and_the_next_command_runs(self):
        self.open_local_tab()
        self.js("window.__outputChars = 0;"
                " window.__KORVALIN__.listen('ssh-data', (e) => { window.__outputChars += e.payload.b64.length; });")
        self.enter("yes")
        time.sleep(2)
        self.keys(CTRL, "c")
        # The output ends: what was read before the interrupt is bounded, so the page soon has it all.
        last = [-1]

        def quiet():
            n = self.js("return window.__outputChars")
            still, last[0] = n == last[0], n
            return still

        wait_until(quiet, 30, interval=1.0, what="the output of yes to end")
        self.enter('echo done > "$HOME/after-yes"')
        self.assertEqual(self.wait_file("after-yes", timeout=30), "done")

    def test_a_flood_of_numbered_lines_ends_with_its_last_line_on_screen(self):
        self.open_local_tab()
        self.enter('seq 1 200000; echo "$((1 + 1))" > "$HOME/flood-done"')
        self.wait_file("flood-done", timeout=60)

        def tail():
            lines = [line.rstrip() for line in self.terminal_text().splitlines()]
            return lines if "200000" in lines else None

        lines = wait_until(tail, 30, interval=0.5, what="the flood's last line on screen")
        end = lines.index("200000")
        # The lines before it arrived whole and in order (the scrollback keeps the last of them).
        self.assertEqual(lines[end - 100:end + 1], [str(n) for n in range(199900, 200001)])


class StartFolder(TerminalCase):
    start_folder = "proj dir \u00fc"

    def test_a_folder_given_on_the_command_line_opens_in_a_local_tab(self):
        self.wait_connected(1)
        wait_until(lambda: self.session.test_op("window")["title"] == "proj dir \u00fc \u2014 Korvalin", 5,
                   what="the title of the folder's tab")
        self.enter('pwd > "$HOME/where"')
        self.assertEqual(self.wait_file("where"), self.home(self.start_folder))
        self.assertEqual(self.invoke_ok("take_initial_cwd"), None)


class SplitPanes(TerminalCase):
    def split_right(self):
        self.keys(CTRL, SHIFT, "\\")

    def split_down(self):
        self.keys(CTRL, SHIFT, "d")

    def close_pane(self):
        self.keys(CTRL, SHIFT, "w")

    def test_split_right_and_down_then_close_keeps_the_other_sessions(self):
        self.open_local_tab()
        self.enter('echo $$ > "$HOME/pid-a"')
        pid_a = int(self.wait_file("pid-a"))
        # Marks the first pane's emulator: a remounted view would come back without the mark.
        self.js("document.querySelector('.xterm').dataset.mark = 'first'")
        self.split_right()
        self.wait_connected(2)
        self.enter('echo $$ > "$HOME/pid-b"')
        pid_b = int(self.wait_file("pid-b"))
        self.split_down()
        self.wait_connected(3)
        self.assertEqual(self.js("return document.querySelectorAll("
                                 "'.split.row > .split-b .split.col .terminal-wrap').length"), 2)
        self.screenshot("split")
        self.enter("exit")  # the third shell ends: its pane closes and the first pane becomes the active one
        self.wait_connected(2)
        self.enter('echo alive > "$HOME/alive-a"')
        self.assertEqual(self.wait_file("alive-a"), "alive")
        self.focus_pane(1)
        self.close_pane()
        self.wait_connected(1)
        wait_until(lambda: not alive(pid_b), 10, what="the closed pane's shell to end")
        self.assertTrue(alive(pid_a))
        self.focus_pane(0)
        self.enter('echo still > "$HOME/still-a"')
        self.assertEqual(self.wait_file("still-a"), "still")
        self.assertEqual(self.js("return document.querySelector('.xterm').dataset.mark"), "first")
        self.assertIsNone(self.js("return document.querySelector('.split')"))

    def test_stty_size_follows_a_split_and_a_window_resize(self):
        def size(name):
            self.enter(f'stty size > "$HOME/{name}"')
            rows, cols = self.wait_file(name).split()
            return int(rows), int(cols)

        self.open_local_tab()
        whole = size("whole")
        self.split_right()
        self.wait_connected(2)
        right = size("right")
        self.focus_pane(0)
        left = size("left")
        self.assertEqual((left[0], right[0]), (whole[0], whole[0]))
        # two halves and a divider share the width of the whole
        self.assertLessEqual(left[1] + right[1], whole[1])
        self.assertGreater(left[1] + right[1], whole[1] - 8)
        rect = self.d.request("POST", self.d._s("/window/rect"), {"width": 1500, "height": 950})
        self.assertEqual((rect["width"], rect["height"]), (1500, 950))
        attempt = iter(range(100))
        bigger = wait_until(lambda: (lambda s: s if s != left else None)(size(f"bigger-{next(attempt)}")), 10,
                            interval=0.2, what="the new size after the resize")
        self.assertGreater(bigger[0], left[0])
        self.assertGreater(bigger[1], left[1])


class PaneStates(TerminalCase):
    """Connecting, failed and ended panes, each with a screenshot."""

    settings = {"defaultShell": "sh", "autoReconnect": False}

    def test_connecting_then_connected(self):
        self.hold_local_connect()
        self.press_on_welcome("s")
        self.wait_js("return !!document.querySelector('.connecting-overlay .spin')", what="the connecting overlay")
        self.screenshot("connecting")
        self.release_local_connect()
        self.wait_connected(1)
        self.enter('echo up > "$HOME/up"')
        self.assertEqual(self.wait_file("up"), "up")

    def test_a_shell_that_cannot_start_shows_the_error_line_and_card(self):
        self.invoke_ok("save_settings", {"settings": {"defaultShell": "korvalin-no-such-shell"}})
        self.reload()
        self.press_on_welcome("s")
        self.wait_js("return !!document.querySelector('.reconnect-card')", what="the reconnect card")
        card = self.js("return [...document.querySelectorAll('.reconnect-card > *')].map(e => e.textContent)")
        self.assertEqual(card[0], "Connection error")
        self.assertIn("korvalin-no-such-shell", card[1])
        self.assertEqual(card[2], "\u27f3 Reconnect")
        self.screenshot("error")

    def test_a_lost_session_offers_reconnect_into_a_new_shell(self):
        self.hold_local_connect()
        self.press_on_welcome("s")
        self.release_local_connect()
        self.wait_connected(1)
        old = self.lose_session(0)
        self.wait_js("return !!document.querySelector('.reconnect-card')", what="the Session ended card")
        self.assertEqual(self.js("return document.querySelector('.reconnect-card').firstChild.textContent"),
                         "Session ended")
        self.screenshot("session-ended")
        self.click(".reconnect-card button")
        self.wait_js("return !!document.querySelector('.connecting-overlay')", what="connecting again")
        self.release_local_connect()
        self.wait_connected(1)
        self.assertNotEqual(self.js("return window.__sessions[1]"), old)
        self.enter('echo back > "$HOME/back"')
        self.assertEqual(self.wait_file("back"), "back")


class Reconnection(TerminalCase):
    def test_a_lost_session_reconnects_by_itself(self):
        self.hold_local_connect()
        self.press_on_welcome("s")
        self.release_local_connect()
        self.wait_connected(1)
        self.lose_session(0)
        self.wait_js("return !!document.querySelector('.retry-pill')", what="the retry pill")
        self.assertIn("Reconnect attempt 1", self.js("return document.querySelector('.retry-pill').textContent"))
        self.screenshot("reconnecting")
        self.release_local_connect()
        self.wait_connected(1)
        # The pane is connected a render before its reconnect loop ends and takes the pill away.
        self.wait_js("return !document.querySelector('.retry-pill')", what="the retry pill to go")
        self.enter('echo again > "$HOME/again"')
        self.assertEqual(self.wait_file("again"), "again")


if __name__ == "__main__":
    unittest.main()

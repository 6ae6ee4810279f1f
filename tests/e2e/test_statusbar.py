"""The status bar in the real window: the kind, size and folder of the active pane (a shell that reports its
folder with OSC 7), and a busy bar: an SSH tab with a port forward whose chip opens the loopback address,
broadcast and screenshot paste on."""

import getpass
import os
import unittest

from harness import free_port, setUpModule, tearDownModule, wait_until  # noqa: F401
from workspace import WorkspaceCase, servers_toml, ssh_entry, start_sshd

# A shell that tells the terminal its folder before every prompt.
OSC7_SHELL = """#!/bin/sh
export PROMPT_COMMAND='printf "\\033]7;file://localhost%s\\007" "$PWD"'
exec bash --norc --noprofile
"""


class LocalPane(WorkspaceCase):
    def config(self):
        shell = self.home("osc7-shell")
        with open(shell, "w", encoding="utf-8") as f:
            f.write(OSC7_SHELL)
        os.chmod(shell, 0o755)
        os.makedirs(self.home("sub dir"))
        return servers_toml({"defaultShell": shell})

    def test_shows_kind_size_and_the_folder_the_shell_reports(self):
        self.assertEqual(self.texts(".status-left .status-muted"), ["no active session"])
        self.open_local_tab()
        self.wait_js("return !!document.querySelector('.status-item.cwd')", what="the folder item")
        self.assertEqual(self.texts(".status-item.cwd"), [self.env.home])
        self.enter('cd "sub dir"')
        self.wait_js(f"return (document.querySelector('.status-item.cwd') || {{}}).textContent === "
                     f"{self.home('sub dir')!r}", what="the new folder")
        self.assertEqual(self.texts(".status-left .status-title"), ["Shell"])
        self.assertEqual(self.texts(".status-left .status-badge.connected"), ["connected"])
        self.assertEqual(self.count(".status-left .status-kind.connected"), 1)
        size = self.texts(".status-right .status-item")[-4]
        self.enter('stty size > "$HOME/size"')
        rows, cols = self.wait_file("size").split()
        self.assertEqual(size, f"{cols}\u00d7{rows}")
        self.assertEqual(self.texts(".status-right .status-item")[-3:], ["UTF-8", "shell", "Ctrl+K"])


class BusyBar(WorkspaceCase):
    def prepare(self):
        self.sshd = start_sshd(self)
        self.forward_port = free_port()

    def config(self):
        entry = ssh_entry("fwd", "forwarded", "127.0.0.1", self.sshd.port, getpass.getuser(), auth="key",
                          keyRef=self.sshd.client_key,
                          forwards=[{"localPort": self.forward_port, "remoteHost": "127.0.0.1", "remotePort": 9}])
        return servers_toml({"defaultShell": "sh", "autoReconnect": False}, [entry])

    def test_forward_chip_broadcast_and_paste_switch(self):
        self.click(".srow[data-reorder-id='fwd']")
        try:
            self.wait_connected(1, timeout=30)
        except TimeoutError:
            raise AssertionError(f"the SSH tab did not connect; sshd's log:\n{self.sshd.log()}")
        self.wait_js("return !!document.querySelector('.status-item.fwd-chip')", what="the forward chip")
        self.assertEqual(self.texts(".fwd-chip"), [f"\u21c4 {self.forward_port}"])
        self.assertEqual(self.js("return document.querySelector('.fwd-chip').title"),
                         f"localhost:{self.forward_port} \u2192 127.0.0.1:9")
        self.assertEqual(self.texts(".status-right .status-item")[-2], "xterm-256color")
        self.click(".fwd-chip")
        wait_until(lambda: self.session.test_op("opened"), 5, what="the opened address")
        self.assertEqual(self.session.test_op("opened"),
                         [{"kind": "url", "target": f"http://127.0.0.1:{self.forward_port}"}])
        self.click(".paste-toggle")
        self.wait_js("return !!document.querySelector('.paste-toggle.on')", what="paste ON")
        wait_until(lambda: self.read_config()["settings"].get("pasteUpload") is True, 5, what="the saved switch")
        self.press_on_body("\ue009k\ue000")  # the palette, to turn broadcast on
        self.wait_js("return !!document.querySelector('.palette-input')", what="the palette")
        self.send_keys_to(".palette-input", "broadcast\ue007")
        self.wait_js("return !!document.querySelector('.status-item.broadcast-live')", what="the broadcast marker")
        self.assertEqual(self.count(".app.broadcasting"), 1)
        self.screenshot("statusbar-busy")
        self.click(".broadcast-live")
        self.wait_js("return !document.querySelector('.broadcast-live')", what="broadcast off")


if __name__ == "__main__":
    unittest.main()

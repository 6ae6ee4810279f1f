"""The sidebar in the real window: the catalogue of servers.toml in folders, search, drag reorder and folder
collapse that survive a restart, opening an entry, the rail, and quick connect to a loopback sshd with a password
user (nothing stored)."""

import os
import unittest

from harness import setUpModule, tearDownModule, wait_until  # noqa: F401
from workspace import (ENTER, PASSWORD, PASSWORD_USER, WorkspaceCase, local_entry, servers_toml, ssh_entry,
                       start_sshd)


def catalogue(home):
    return [
        ssh_entry("web", "web", "web.example", 22, "deploy", auth="key", folder="prod", tags=["frontend"]),
        ssh_entry("db", "db", "db.example", 5432, "dba", auth="key", folder="prod"),
        ssh_entry("cache", "cache", "cache.example", 22, "ops", auth="key", folder="prod"),
        local_entry("notes", "notes", os.path.join(home, "notes")),
        ssh_entry("lab1", "lab box", "lab.example", 22, "me", auth="key", folder="lab"),
    ]


class Catalogue(WorkspaceCase):
    folders = ("prod", "lab", "empty")

    def config(self):
        os.makedirs(self.home("notes"), exist_ok=True)
        return servers_toml(self.settings, catalogue(self.env.home), self.folders)

    def names(self):
        return [n.strip() for n in self.texts(".server-list .srow .srow-name")]

    def test_shows_folders_and_entries_and_search_narrows(self):
        self.wait_js("return document.querySelectorAll('.srow').length === 5", what="the entries")
        self.assertEqual(self.texts(".group-name"), ["prod", "lab", "empty"])
        self.assertEqual(self.names(), ["notes", "web", "db", "cache", "lab box"])
        self.assertEqual(self.texts(".tui-section .tui-count"), ["5"])
        self.screenshot("sidebar-full")
        self.click(".tui-search input")
        self.send_keys_to(".tui-search input", "FRONT")
        self.wait_js("return document.querySelectorAll('.srow').length === 1", what="the search to narrow")
        self.assertEqual(self.names(), ["web"])
        self.assertEqual(self.texts(".group-name"), ["prod"])
        self.assertEqual(self.texts(".tui-section .tui-count"), ["1"])

    def test_a_drag_reorder_and_a_collapse_survive_a_restart(self):
        self.wait_js("return document.querySelectorAll('.srow').length === 5", what="the entries")
        # cache goes above web; the new order is saved on release
        self.drag(".srow[data-reorder-id='cache']", 0, ".srow[data-reorder-id='web']", 0, below=False)
        ids = lambda: [s["id"] for s in self.read_config()["servers"]]  # noqa: E731
        wait_until(lambda: ids() == ["cache", "web", "db", "notes", "lab1"], 5, what="the new order in servers.toml")
        # an entry does not leave its folder by a drag over another folder's entry
        self.drag(".srow[data-reorder-id='lab1']", 0, ".srow[data-reorder-id='db']", 0)
        self.click(".group-head[data-drop-zone='lab']")
        self.wait_js("return !document.querySelector(\".srow[data-reorder-id='lab1']\")", what="lab to collapse")
        self.assertEqual(ids(), ["cache", "web", "db", "notes", "lab1"])
        self.assertEqual([s.get("folder") for s in self.read_config()["servers"] if s["id"] == "lab1"], ["lab"])
        self.restart()
        self.wait_js("return document.querySelectorAll('.srow').length === 4", what="the entries after the restart")
        self.assertEqual(self.names(), ["notes", "cache", "web", "db"])
        self.assertEqual(self.texts(".group-chevron"), ["\u25be", "\u25b8", "\u25be"])

    def test_opening_a_local_entry_adds_a_tab_and_the_rail_shows_it_connected(self):
        self.wait_js("return document.querySelectorAll('.srow').length === 5", what="the entries")
        self.click(".srow[data-reorder-id='notes']")
        self.wait_connected(1)
        self.assertEqual(self.texts(".ttab-title"), ["notes"])
        self.wait_js("return !!document.querySelector(\".srow[data-reorder-id='notes'] .srow-glyph.connected\")",
                     what="the entry's connected glyph")
        self.enter('pwd > "$HOME/where"')
        self.assertEqual(self.wait_file("where"), self.home("notes"))
        self.click(".tui-head .tui-icon", 1)  # collapse to the rail
        self.wait_js("return document.querySelectorAll('.rail-srv').length === 5", what="the rail")
        self.assertEqual(self.count(".rail-srv.on"), 1)
        self.screenshot("rail")


class QuickConnect(WorkspaceCase):
    def prepare(self):
        self.sshd = start_sshd(self, password_user=True)

    def test_quick_connect_with_a_password_opens_a_terminal_and_stores_nothing(self):
        self.record_invokes()
        self.click(".tui-search input")
        self.send_keys_to(".tui-search input", f"{PASSWORD_USER}@127.0.0.1:{self.sshd.port}")
        self.wait_js("return !!document.querySelector('.srow.adhoc')", what="the quick-connect row")
        self.click(".srow.adhoc")
        self.wait_js("return !!document.querySelector('.pw-modal input[type=password]')", what="the password prompt")
        # a quick-connect entry offers no saving of its password
        self.assertEqual(self.count(".pw-modal input[type=checkbox]"), 0)
        self.send_keys_to(".pw-modal input[type=password]", PASSWORD + ENTER)
        try:
            self.wait_connected(1, timeout=20)
        except TimeoutError:
            raise AssertionError(f"the quick-connect tab did not connect; sshd's log:\n{self.sshd.log()}")
        self.click(".terminal-host")
        self.enter('id -un > "$HOME/who"')
        who = os.path.join(self.sshd.user_home, "who")
        text = wait_until(lambda: os.path.exists(who) and open(who).read(), 10, what="the file the session wrote")
        self.assertEqual(text.strip(), PASSWORD_USER)
        self.assertEqual(self.calls("has_secret"), [])
        self.assertEqual(self.calls("set_secret"), [])
        self.assertEqual(self.invoke_ok("has_secret", {"serverId": "adhoc-1-127.0.0.1"}), False)
        self.assertEqual(self.read_config().get("servers", []), [])
        params = self.calls("ssh_connect")[0]["params"]
        self.assertEqual((params["serverId"], params["user"], params["auth"]),
                         ("adhoc-1-127.0.0.1", PASSWORD_USER, "password"))


if __name__ == "__main__":
    unittest.main()

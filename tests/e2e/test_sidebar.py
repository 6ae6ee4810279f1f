"""The sidebar in the real window: the catalogue of servers.toml in folders, search, drag reorder (a real mouse
drag too) and folder collapse that survive a restart, a drop on another folder's heading, the endings of the inline
group-name input, opening an entry, the rail, and quick connect to a loopback sshd with a password user (nothing
stored)."""

import os
import unittest

from harness import setUpModule, tearDownModule, wait_until  # noqa: F401
from workspace import (ENTER, ESCAPE, PASSWORD, PASSWORD_USER, WorkspaceCase, local_entry, servers_toml, ssh_entry,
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
        # no font of the set-up has the import's arrow: the window draws it from a font of its own
        self.assertEqual(self.texts(".section-import"), ["\u2b73 config"])
        self.wait_js("return [...document.fonts].some(f => f.family.replace(/\"/g, '') === 'Korvalin Symbols'"
                     " && f.status === 'loaded')", what="the symbol font in use")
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

    def mouse_drag(self, source, target, fy):
        """A real mouse drag (WebDriver actions): press on `source`, move in steps onto `target` at `fy` of its
        height, release there."""
        start, end = self.point(source), self.point(target, fy=fy)
        steps = [{"x": start["x"] + (end["x"] - start["x"]) * k / 8, "y": start["y"] + (end["y"] - start["y"]) * k / 8,
                  "ms": 20} for k in range(1, 9)]
        self.pointer(start, {"down": True}, *steps, {"up": True})

    def ids(self):
        return [s["id"] for s in self.read_config()["servers"]]

    def test_a_real_mouse_drag_reorders_and_a_drop_on_a_folder_heading_moves_the_entry(self):
        self.wait_js("return document.querySelectorAll('.srow').length === 5", what="the entries")
        self.record_invokes()
        self.mouse_drag(".srow[data-reorder-id='cache']", ".srow[data-reorder-id='web']", fy=0.25)
        wait_until(lambda: self.ids() == ["cache", "web", "db", "notes", "lab1"], 5, what="the new order saved")
        # onto the heading of another folder: the entry joins it, then the order is saved
        self.mouse_drag(".srow[data-reorder-id='db']", ".group-head[data-drop-zone='lab']", fy=0.5)
        wait_until(lambda: [s.get("folder") for s in self.read_config()["servers"] if s["id"] == "db"] == ["lab"], 5,
                   what="db in lab")
        saves = [c[0] for c in self.js("return window.__calls") if c[0] in ("save_server", "save_server_order")]
        self.assertEqual(saves, ["save_server_order", "save_server", "save_server_order"])
        self.assertEqual(self.js("return window.__calls.filter(c => c[0] === 'save_server')[0][1].server.folder"),
                         "lab")
        self.wait_js("const row = document.querySelector(\".srow[data-reorder-id='db']\");"
                     " return row.closest('.group').querySelector('.group-name').textContent === 'lab'",
                     what="db shown in lab")
        # the next click goes where it is aimed: the guard against the drop's own click is gone
        self.click(".srow[data-reorder-id='notes']")
        self.wait_connected(1)

    def test_the_group_name_input_creates_on_enter_or_blur_and_nothing_on_escape(self):
        self.wait_js("return document.querySelectorAll('.srow').length === 5", what="the entries")
        for name, end in (("alpha", ESCAPE), ("beta", None), ("gamma", ENTER)):
            self.context_menu(".server-list")
            self.menu_item(2)  # New group
            self.wait_js("return document.activeElement === document.querySelector('.group-name-input')",
                         what="the name input")
            self.press(*name)
            if end is None:
                self.click(".tui-search input")  # the input loses the focus
            else:
                self.press(end)
            self.wait_js("return !document.querySelector('.group-name-input')", what="the input to end")
        wait_until(lambda: [f["name"] for f in self.read_config().get("folders", [])] ==
                   ["prod", "lab", "empty", "beta", "gamma"], 5, what="the new groups saved")
        self.assertEqual(self.texts(".group-name"), ["prod", "lab", "empty", "beta", "gamma"])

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

"""invoke through the page interface: program commands, refusals and the plug-ins."""

import os
import unittest

from harness import AppTestCase, setUpModule, tearDownModule  # noqa: F401


class ProgramCommands(AppTestCase):
    def test_replies_and_refusals_reach_the_page_unchanged(self):
        path = os.path.join(self.env.root, "saved.txt")
        cases = [
            ("take_initial_cwd", {}, ("ok", None)),
            ("context_menu_installed", {}, ("ok", False)),
            ("save_text_file", {"path": path, "contents": "héllo\n"}, ("ok", None)),
            ("x", {}, ("err", "Command x not found")),
            ("plugin", {}, ("err", "Command plugin not found")),
            ("save_text_file", {"path": 5, "contents": ""},
             ("err", "invalid args `path` for command `save_text_file`: invalid type: integer `5`, expected a string")),
            ("save_text_file", {"path": path},
             ("err", "invalid args `contents` for command `save_text_file`: "
                     "command save_text_file missing required key contents")),
            ("save_text_file", {"path": os.path.join(self.env.root, "no-such-dir", "f"), "contents": "x"},
             ("err", f"write {os.path.join(self.env.root, 'no-such-dir', 'f')}: No such file or directory (os error 2)")),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.session.invoke(cmd, args), expected)
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "héllo\n")

    def test_an_asynchronous_command_replies_from_its_task(self):
        # Its arguments are read inside the task on the runtime, so the refusal travels back from a worker thread.
        self.assertEqual(self.session.invoke("ssh_resize", {"sessionId": "s", "cols": 80, "rows": -1}),
                         ("err", "invalid args `rows` for command `ssh_resize`: "
                                 "invalid value: integer `-1`, expected u32"))


class PluginCommands(AppTestCase):
    def test_permission_table_decides(self):
        cases = [
            ("plugin:window|close", {}, ("err", "Command plugin:window|close not allowed by ACL")),
            ("plugin:window|minimize", {}, ("err", "Command plugin:window|minimize not allowed by ACL")),
            ("plugin:window|set_size", {}, ("err", "Command plugin:window|set_size not allowed by ACL")),
            ("plugin:clipboard-manager|write_image", {},
             ("err", "Command plugin:clipboard-manager|write_image not allowed by ACL")),
            ("plugin:clipboard-manager|write_html", {},
             ("err", "Command plugin:clipboard-manager|write_html not allowed by ACL")),
            ("plugin:clipboard-manager|clear", {}, ("err", "Command plugin:clipboard-manager|clear not allowed by ACL")),
            ("plugin:nope|x", {}, ("err", "Command plugin:nope|x not allowed by ACL")),
            ("plugin:tray|new", {}, ("err", "plugin tray not found")),
            ("plugin:clipboard-manager|read_image", {}, ("err", "plugin clipboard-manager|read_image not found")),
            ("plugin:notification|is_permission_granted", {}, ("ok", True)),
            ("plugin:notification|notify", {"options": {"title": "t", "body": "b"}}, ("ok", None)),
            ("plugin:window|set_title", {"label": "other", "value": "x"}, ("err", "window not found: other")),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.session.invoke(cmd, args), expected)

    def test_title_follows_the_page(self):
        d = self.session.driver
        d.execute_async("const [done] = arguments; window.__KORVALIN__.window.setTitle('a — Korvalin').then(done)")
        self.assertEqual(self.session.test_op("window")["title"], "a — Korvalin")

    def test_clipboard_text_round_trip(self):
        self.assertEqual(self.session.invoke("plugin:clipboard-manager|write_text", {"text": "copied ✓"}), ("ok", None))
        self.assertEqual(self.session.invoke("plugin:clipboard-manager|read_text"), ("ok", "copied ✓"))

    def test_opener_scopes(self):
        self.assertEqual(self.session.invoke("plugin:opener|open_url", {"url": "https://example.org/x"}), ("ok", None))
        for url in ("file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS://a"):
            with self.subTest(url=url):
                self.assertEqual(self.session.invoke("plugin:opener|open_url", {"url": url}),
                                 ("err", f"Not allowed to open url {url}"))
        self.assertEqual(self.session.invoke("plugin:opener|open_path", {"path": "/tmp/a b.txt"}), ("ok", None))
        self.assertEqual(self.session.invoke("plugin:opener|reveal_item_in_dir", {"path": "/tmp/a b.txt"}),
                         ("ok", None))
        self.assertEqual(self.session.test_op("opened"), [
            {"kind": "url", "target": "https://example.org/x"},
            {"kind": "path", "target": "file:///tmp/a%20b.txt"},
            {"kind": "reveal", "target": "file:///tmp"},
        ])

    def test_dialogs_take_scripted_answers(self):
        self.session.test_op("dialog_answers", answers=["Ok", "Cancel", "/tmp/picked.pem", None])
        message = {"message": "Sure?", "kind": "warning", "buttons": "OkCancel"}
        self.assertEqual(self.session.invoke("plugin:dialog|message", message), ("ok", "Ok"))
        self.assertEqual(self.session.invoke("plugin:dialog|message", message), ("ok", "Cancel"))
        self.assertEqual(self.session.invoke("plugin:dialog|open", {"options": {"filters": [
            {"name": "Keys", "extensions": ["pem"]}]}}), ("ok", "/tmp/picked.pem"))
        self.assertEqual(self.session.invoke("plugin:dialog|save", {"options": {"defaultPath": "/tmp/t.txt"}}),
                         ("ok", None))
        self.assertEqual(self.session.invoke("plugin:dialog|message", {"title": "no message"}),
                         ("err", "invalid args `message` for command `plugin:dialog|message`: "
                                 "command plugin:dialog|message missing required key message"))

    def test_page_notifications_are_granted(self):
        self.assertEqual(self.session.driver.execute("return Notification.permission"), "granted")


class DragAndDrop(AppTestCase):
    def test_dropped_files_reach_the_page_as_absolute_paths(self):
        d = self.session.driver
        d.execute_async("""
            const [done] = arguments;
            window.__drops = [];
            window.__KORVALIN__.webview.onDragDropEvent(e => window.__drops.push(e.payload)).then(() => done());
        """)
        self.session.test_op("drag_drop", type="enter", uris=["file:///tmp/a%20b.png"], x=5, y=6)
        self.session.test_op("drag_drop", type="drop",
                             uris=["file:///tmp/a%20b.png", "https://example.org/", "file:///home/u/%C3%BC.txt"],
                             x=7, y=8)
        self.session.test_op("drag_drop", type="leave")
        drops = self.session.wait_page("return window.__drops.length === 3 && window.__drops", what="drop events")
        self.assertEqual(drops, [
            {"type": "enter", "paths": ["/tmp/a b.png"], "position": {"x": 5, "y": 6}},
            {"type": "drop", "paths": ["/tmp/a b.png", "/home/u/ü.txt"], "position": {"x": 7, "y": 8}},
            {"type": "leave"},
        ])


if __name__ == "__main__":
    unittest.main()

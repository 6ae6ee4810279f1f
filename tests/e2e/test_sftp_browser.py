"""The SFTP browser in the real window, against the test sshd's password user whose home is the test folder: it
opens from the sidebar and lists the folder with sizes; uploads and downloads through the native file dialogs
(answered through the automation channel) carry the bytes unchanged; a deletion asks first; a remotely edited copy
goes back to the server on each save while the browser is open, and no longer once it is closed. Closing ends the
browser's connection (a second opening connects afresh)."""

import os
import time
import unittest
from urllib.parse import unquote, urlparse

from harness import setUpModule, tearDownModule  # noqa: F401
from workspace import PASSWORD, PASSWORD_USER, WorkspaceCase, servers_toml, ssh_entry, start_sshd, wait_until

ENTRY_ID = "e2e-sftp-entry"
UID = 60123  # the sshd's password user owns what it may change
WATCH_INTERVAL = 2.0  # the native side looks at an edited copy this often


class SftpBrowser(WorkspaceCase):
    def prepare(self):
        self.sshd = start_sshd(self, password_user=True)
        os.makedirs(os.path.join(self.sshd.user_home, "project"))
        self.notes = b"x" * 1536
        self.remote_write("notes.txt", self.notes)

    def config(self):
        entry = ssh_entry(ENTRY_ID, "files box", "127.0.0.1", self.sshd.port, PASSWORD_USER, auth="password")
        return servers_toml({"defaultShell": "sh"}, [entry])

    def remote(self, name):
        return os.path.join(self.sshd.user_home, name)

    def remote_write(self, name, data):
        with open(self.remote(name), "wb") as f:
            f.write(data)
        os.chown(self.remote(name), UID, UID)

    def remote_bytes(self, name):
        with open(self.remote(name), "rb") as f:
            return f.read()

    def open_browser(self):
        self.click_tool("Files (SFTP)")
        self.wait_js("return !!document.querySelector('.sftp')", what="the SFTP browser")
        return self.wait_js("const s = document.querySelector('.sftp-status').textContent;"
                            " return s !== 'connecting\u2026' && s !== 'loading\u2026' && s", what="the first answer",
                            timeout=20)

    def connect(self, items=2):
        self.invoke_ok("set_secret", {"serverId": ENTRY_ID, "secret": PASSWORD})
        self.record_invokes()
        self.assertEqual(self.open_browser(), f"{items} items")

    def status(self):
        return self.js("return document.querySelector('.sftp-status').textContent")

    def wait_status(self, text, timeout=20):
        self.wait_js(f"return document.querySelector('.sftp-status').textContent === {text!r}",
                     what=f"the status {text!r} (it reads {self.status()!r})", timeout=timeout)

    def row_action(self, name, title):
        """Clicks an action of the row of `name` (the actions show only while the row is hovered)."""
        found = self.js("""
            const [name, title] = arguments;
            const row = [...document.querySelectorAll('.sftp-row')]
                .find(r => r.querySelector('.sftp-name').textContent === name);
            const button = row && row.querySelector(`.sftp-actions [title="${title}"]`);
            if (!button) return false;
            button.click();
            return true;
        """, name, title)
        self.assertTrue(found, f"no action {title!r} on the row {name!r}")

    def close_browser(self):
        self.click(".sftp-close")
        self.wait_js("return !document.querySelector('.sftp')", what="the browser to close")
        self.wait_js("return window.__calls.some(c => c[0] === 'sftp_disconnect')", what="the disconnect")

    def test_lists_the_home_folder_and_closing_ends_the_connection(self):
        self.connect()
        self.assertEqual(self.texts(".sftp-name"), ["project", "notes.txt"])
        self.assertEqual(self.texts(".sftp-size"), ["", "1.5 KB"])
        self.assertEqual(self.texts(".sftp-path"), [self.sshd.user_home])
        self.screenshot("sftp-browser")
        self.assertEqual(self.calls("sftp_connect"), [{"serverId": ENTRY_ID}])

        self.close_browser()
        self.open_browser()
        self.assertEqual(len(self.calls("sftp_connect")), 2)

    def test_a_folder_of_ten_thousand_files_draws_only_the_rows_in_view(self):
        many = self.remote("many")
        os.makedirs(many)
        for i in range(10_000):
            with open(os.path.join(many, f"f{i:05d}"), "wb"):
                pass
        self.connect(items=3)
        self.click(".sftp-name.dir")  # "many", the first folder
        self.wait_status("10000 items")
        self.assertLessEqual(self.count(".sftp-row"), 200)
        self.assertEqual(self.texts(".sftp-name")[0], "f00000")
        # scrolled to the end, the last file is shown (and still no more rows than fit around the view)
        self.js("const l = document.querySelector('.sftp-list'); l.scrollTop = l.scrollHeight;")
        self.wait_js("return [...document.querySelectorAll('.sftp-name')].some(n => n.textContent === 'f09999')",
                     what="the last file")
        self.assertLessEqual(self.count(".sftp-row"), 200)
        self.screenshot("sftp-browser-ten-thousand")

    def test_a_double_click_on_a_folder_name_goes_down_one_level(self):
        os.makedirs(self.remote("project/inner/deeper"))
        self.connect()
        at = self.point(".sftp-name.dir bdi", fx=0.3)  # on the text of "project"
        # A double click whose first click has listed the folder by the second press (on a loopback link it
        # usually has): the second press lands on "inner", which must not open.
        self.pointer(at, {"down": True}, {"up": True}, {"pause": 250}, {"down": True}, {"up": True})
        self.wait_status("1 items")
        time.sleep(0.5)  # a listing the double click would wrongly start has had time to answer
        self.assertEqual(self.texts(".sftp-path"), [self.remote("project")])
        self.assertEqual(self.texts(".sftp-name"), ["inner"])
        self.assertEqual({c["path"] for c in self.calls("sftp_list")}, {self.sshd.user_home, self.remote("project")})

    def test_upload_and_download_carry_the_bytes_and_delete_asks_first(self):
        # Several transfer blocks' worth, and every byte value.
        sent = bytes(range(256)) * 1200 + os.urandom(4099)
        local = self.home("upload me.bin")
        with open(local, "wb") as f:
            f.write(sent)
        self.remote_write("data.bin", os.urandom(200_000) + b"\0\r\n")
        self.connect(items=3)

        self.session.test_op("dialog_answers", answers=[local])
        self.click_button("\u2b06 Upload", ".sftp-toolbar")
        self.wait_status("uploaded upload me.bin")
        self.assertEqual(self.remote_bytes("upload me.bin"), sent)
        self.assertEqual(self.texts(".sftp-name"), ["project", "data.bin", "notes.txt", "upload me.bin"])
        self.assertEqual(self.calls("sftp_upload")[0]["remote"], self.remote("upload me.bin"))

        fetched = self.home("fetched.bin")
        self.session.test_op("dialog_answers", answers=[fetched])
        self.row_action("data.bin", "Download")
        self.wait_status("downloaded data.bin")
        with open(fetched, "rb") as f:
            self.assertEqual(f.read(), self.remote_bytes("data.bin"))
        # Cancel keeps the file; OK removes it and the listing follows.
        self.session.test_op("dialog_answers", answers=["Cancel"])
        self.row_action("upload me.bin", "Delete")
        self.wait_js("return window.__calls.some(c => c[0] === 'plugin:dialog|message')", what="the confirmation")
        self.session.test_op("dialog_answers", answers=["Ok"])
        self.row_action("upload me.bin", "Delete")
        self.wait_js("return document.querySelectorAll('.sftp-row').length === 3", what="the listing without the file")
        self.assertEqual(self.calls("sftp_remove"), [{"id": self.calls("sftp_list")[0]["id"],
                                                      "path": self.remote("upload me.bin"), "isDir": False}])
        self.assertFalse(os.path.exists(self.remote("upload me.bin")))
        self.assertEqual(self.texts(".sftp-name"), ["project", "data.bin", "notes.txt"])
        self.assertEqual(self.status(), "3 items")

    def test_a_remote_edit_uploads_each_save_while_the_browser_is_open(self):
        self.connect()
        self.row_action("notes.txt", "Edit (auto-upload)")
        self.wait_status("notes.txt \u2014 opened in your editor \u00b7 saving re-uploads automatically")
        opened = self.session.test_op("opened")
        self.assertEqual([o["kind"] for o in opened], ["path"])
        copy = unquote(urlparse(opened[0]["target"]).path)
        self.assertEqual(os.path.basename(copy), "notes.txt")
        self.assertTrue(copy.startswith(os.path.join(self.env.tmp, "korvalin-edit") + "/"), copy)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), self.notes)

        # The editor saves the copy.
        edited = b"edited line\n" * 300
        with open(copy, "wb") as f:
            f.write(edited)
        self.wait_status("notes.txt uploaded \u2713", timeout=WATCH_INTERVAL * 5)
        self.assertEqual(self.remote_bytes("notes.txt"), edited)
        self.screenshot("sftp-browser-edit-uploaded")

        # Once the browser is closed, a further save stays local.
        sftp_id = self.calls("sftp_edit_open")[0]["id"]
        self.close_browser()
        wait_until(lambda: self.session.invoke("sftp_list", {"id": sftp_id, "path": "/"}) ==
                   ("err", "no such sftp session"), 5, what="the session to be forgotten")
        self.d.execute_async("""
            const done = arguments[0];
            window.__uploads = 0;
            window.__KORVALIN__.listen('sftp-edit-uploaded', () => window.__uploads++).then(() => done());
        """)
        with open(copy, "wb") as f:
            f.write(b"saved after closing\n")
        time.sleep(WATCH_INTERVAL * 2.5)
        self.assertEqual(self.remote_bytes("notes.txt"), edited)
        self.assertEqual(self.js("return window.__uploads"), 0)


if __name__ == "__main__":
    unittest.main()

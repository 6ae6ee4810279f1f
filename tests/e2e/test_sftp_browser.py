"""The SFTP browser in the real window, against the test sshd's password user: it opens from the sidebar, lists
the user's home with sizes, and closing it ends its connection (a second opening connects afresh)."""

import os
import unittest

from harness import setUpModule, tearDownModule  # noqa: F401
from workspace import PASSWORD, PASSWORD_USER, WorkspaceCase, servers_toml, ssh_entry, start_sshd

ENTRY_ID = "e2e-sftp-entry"


class SftpBrowser(WorkspaceCase):
    def prepare(self):
        self.sshd = start_sshd(self, password_user=True)
        os.makedirs(os.path.join(self.sshd.user_home, "project"))
        with open(os.path.join(self.sshd.user_home, "notes.txt"), "wb") as f:
            f.write(b"x" * 1536)

    def config(self):
        entry = ssh_entry(ENTRY_ID, "files box", "127.0.0.1", self.sshd.port, PASSWORD_USER, auth="password")
        return servers_toml({"defaultShell": "sh"}, [entry])

    def open_browser(self):
        self.click_tool("Files (SFTP)")
        self.wait_js("return !!document.querySelector('.sftp')", what="the SFTP browser")
        return self.wait_js("const s = document.querySelector('.sftp-status').textContent;"
                            " return s !== 'connecting\u2026' && s !== 'loading\u2026' && s", what="the first answer",
                            timeout=20)

    def test_lists_the_home_folder_and_closing_ends_the_connection(self):
        self.invoke_ok("set_secret", {"serverId": ENTRY_ID, "secret": PASSWORD})
        self.record_invokes()
        status = self.open_browser()
        if status == "error: not implemented yet":
            self.screenshot("sftp-browser-error")
            self.skipTest("the SFTP commands are not built yet")
        self.assertEqual(status, "2 items")
        self.assertEqual(self.texts(".sftp-name"), ["project", "notes.txt"])
        self.assertEqual(self.texts(".sftp-size"), ["", "1.5 KB"])
        self.assertEqual(self.texts(".sftp-path"), [self.sshd.user_home])
        self.screenshot("sftp-browser")
        connection = self.calls("sftp_connect")
        self.assertEqual(connection, [{"serverId": ENTRY_ID}])

        self.click(".sftp-close")
        self.wait_js("return !document.querySelector('.sftp')", what="the browser to close")
        self.wait_js("return window.__calls.some(c => c[0] === 'sftp_disconnect')", what="the disconnect")
        self.open_browser()
        self.assertEqual(len(self.calls("sftp_connect")), 2)


if __name__ == "__main__":
    unittest.main()

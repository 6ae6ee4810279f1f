"""An SSH tab in the real window: a pinned key-file entry reopens at start-up against a throwaway OpenSSH sshd
on loopback, shows the first-key toast, saves the host key and runs a command."""

import base64
import getpass
import os
import subprocess
import unittest

from harness import setUpModule, tearDownModule, wait_until  # noqa: F401
from workspace import PASSWORD, PASSWORD_USER, WorkspaceCase, fingerprint, servers_toml, ssh_entry, start_sshd

SERVER_ID = "e2e-loopback-sshd"
SERVER_NAME = "loopback sshd"


class SshTab(WorkspaceCase):
    """The app starts with one pinned SSH entry (key file authentication) and reopens it by itself."""

    locale = None  # the page is left as it started, with the tab it reopened

    def prepare(self):
        self.sshd = start_sshd(self)

    def config(self):
        server = ssh_entry(SERVER_ID, SERVER_NAME, "127.0.0.1", self.sshd.port, getpass.getuser(), auth="key",
                           keyRef=self.sshd.client_key)
        settings = {"defaultShell": "sh", "startupMode": "pinned", "pinnedServers": [SERVER_ID],
                    "autoReconnect": False}
        return servers_toml(settings, [server])

    def known_hosts(self):
        try:
            with open(os.path.join(self.config_dir, "known_hosts"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_a_pinned_key_file_entry_connects_and_runs_a_command(self):
        try:
            self.wait_connected(1)
        except TimeoutError:
            raise AssertionError(f"the SSH tab did not connect; sshd's log:\n{self.sshd.log()}\n"
                                 f"the app's log:\n{self.session.app_log()}")
        host_fp = fingerprint(self.sshd.host_key + ".pub")
        # The first-key toast names the server and the key's fingerprint (its text depends on the language).
        toast = self.wait_js("const t = document.querySelector('.drop-toast');"
                             " return t && !t.hidden && t.textContent", what="the first-key toast")
        self.assertIn("127.0.0.1", toast)
        self.assertIn(host_fp, toast)
        self.screenshot("ssh-connected")
        wait_until(lambda: str(self.sshd.port) in self.known_hosts(), 5, what="the saved host key")
        self.assertIn(host_fp.removeprefix("SHA256:"), self.known_hosts())
        wait_until(lambda: self.session.test_op("window")["title"] == SERVER_NAME + " \u2014 Korvalin", 5,
                   what="the title of the SSH tab")

        self.click(".terminal-host")
        self.enter("echo MARK-$((6*7))")
        wait_until(lambda: "MARK-42" in self.terminal_text(), 10, interval=0.3, what="MARK-42 in the terminal")
        self.screenshot("ssh-command")


class PasswordUser(WorkspaceCase):
    """The bench's sshd: a password user that exists only in the sshd's mount namespace, with an SFTP home of its
    own."""

    def prepare(self):
        self.sshd = start_sshd(self, password_user=True)

    def test_logs_in_with_its_password_into_the_home_it_owns(self):
        params = {"host": "127.0.0.1", "port": self.sshd.port, "user": PASSWORD_USER, "auth": "password",
                  "password": PASSWORD, "term": "xterm-256color", "cols": 80, "rows": 24}
        sid = self.invoke_ok("ssh_connect", {"params": params})
        line = base64.b64encode(b'id -un > "$HOME/who"; exit\n').decode()
        self.invoke_ok("ssh_send", {"sessionId": sid, "b64": line})
        who = os.path.join(self.sshd.user_home, "who")
        text = wait_until(lambda: os.path.exists(who) and open(who).read(), 10, what="the file the user wrote")
        self.assertEqual(text.strip(), PASSWORD_USER)
        with open("/etc/passwd", encoding="utf-8") as f:
            self.assertNotIn(PASSWORD_USER + ":", f.read(), "the user leaked into the machine's accounts")

    def test_its_sftp_home_is_the_test_folder(self):
        batch = os.path.join(self.sshd.folder, "batch")
        with open(batch, "w", encoding="utf-8") as f:
            f.write("pwd\nmkdir made-by-sftp\n")
        out = subprocess.run(["sftp", "-b", batch, "-i", self.sshd.client_key, "-P", str(self.sshd.port),
                              "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                              f"{PASSWORD_USER}@127.0.0.1"], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr + self.sshd.log())
        self.assertIn(self.sshd.user_home, out.stdout)
        self.assertTrue(os.path.isdir(os.path.join(self.sshd.user_home, "made-by-sftp")))


if __name__ == "__main__":
    unittest.main()

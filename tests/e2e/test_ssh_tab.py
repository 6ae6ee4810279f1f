"""An SSH tab in the real window: a pinned key-file entry reopens at start-up against a throwaway OpenSSH sshd
on loopback, shows the first-key toast, saves the host key and runs a command."""

import getpass
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import AppEnv, AppSession, free_port, port_open, stop_process, wait_until
from harness import setUpModule, tearDownModule  # noqa: F401
from test_terminal import TerminalCase

SSHD = "/usr/sbin/sshd"
SERVER_ID = "e2e-loopback-sshd"
SERVER_NAME = "loopback sshd"


def keygen(path, kind="ed25519"):
    subprocess.run(["ssh-keygen", "-q", "-N", "", "-t", kind, "-f", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fingerprint(public_key_path):
    out = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", public_key_path], check=True,
                         capture_output=True, text=True).stdout
    return out.split()[1]


class LoopbackSshd:
    """An sshd of our own on a free loopback port, with a fresh host key and one authorized client key."""

    def __init__(self, folder):
        self.folder = folder
        self.proc = None
        self.port = None
        self.host_key = os.path.join(folder, "host_ed25519")
        self.client_key = os.path.join(folder, "client_ed25519")
        self.log_path = os.path.join(folder, "sshd.log")

    def start(self):
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege-separation folder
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
                "PasswordAuthentication no",
                "KbdInteractiveAuthentication no",
                "PermitTTY yes",
                "UseDNS no",
                "PrintMotd no",
                "PrintLastLog no",
            ]) + "\n")
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", config], stdout=subprocess.DEVNULL, stderr=log)
        wait_until(lambda: self.proc.poll() is not None or port_open(self.port), 10, what="sshd to listen")
        if self.proc.poll() is not None:
            raise RuntimeError(f"sshd exited with {self.proc.returncode}:\n{self.log()}")

    def stop(self):
        stop_process(self.proc)

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""


def servers_toml(server, settings):
    lines = ["version = 1", "", "[settings]"]
    lines += [f"{key} = {json.dumps(value)}" for key, value in settings.items()]
    lines += ["", "[[servers]]"]
    lines += [f"{key} = {json.dumps(value)}" for key, value in server.items()]
    return "\n".join(lines) + "\n"


class SshTab(TerminalCase):
    """The app starts with one pinned SSH entry (key file authentication) and reopens it by itself."""

    def setUp(self):
        self.sshd_dir = tempfile.mkdtemp(prefix="korvalin-e2e-sshd-")
        self.addCleanup(shutil.rmtree, self.sshd_dir, True)
        self.sshd = LoopbackSshd(self.sshd_dir)
        self.addCleanup(self.sshd.stop)
        self.sshd.start()

        self.env = AppEnv()
        self.addCleanup(self.env.remove)
        self.config_dir = os.path.join(self.env.home, ".config", "Korvalin")
        os.makedirs(self.config_dir, exist_ok=True)
        server = {"id": SERVER_ID, "kind": "ssh", "name": SERVER_NAME, "host": "127.0.0.1", "port": self.sshd.port,
                  "user": getpass.getuser(), "auth": "key", "keyRef": self.sshd.client_key}
        settings = {"defaultShell": "sh", "startupMode": "pinned", "pinnedServers": [SERVER_ID],
                    "autoReconnect": False}
        with open(os.path.join(self.config_dir, "servers.toml"), "w", encoding="utf-8") as f:
            f.write(servers_toml(server, settings))
        self.session = AppSession(self.env)
        self.addCleanup(self._stop)
        try:
            self.session.start()
        except Exception:
            log = self.session.app_log()
            self.session.stop()
            raise RuntimeError(f"could not start the app under WebDriver; its log:\n{log}")
        self.addCleanup(self._report_a_dead_app)
        self.d = self.session.driver
        self.page_ready()

    def _report_a_dead_app(self):
        # A crash shows only as a WebDriver error; the app's own last words are the useful part.
        code = self.session.app.poll()
        if code is not None:
            print(f"\nthe app ended with {code}; its log:\n{self.session.app_log()}")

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


if __name__ == "__main__":
    unittest.main()

"""The password prompt in the real window: a pinned password entry without a stored secret asks at start-up; the
typed password, with the save choice ticked, goes to the secret service (and into no file) and the tab connects
to the test sshd; after a restart the entry connects without asking. Over a connected tab the prompt keeps every
key: neither Shift+Tab nor a key binding reaches the terminal behind it."""

import unittest

from harness import setUpModule, tearDownModule  # noqa: F401
from workspace import (CTRL, ENTER, PASSWORD, PASSWORD_USER, SHIFT, TAB, WorkspaceCase, servers_toml, ssh_entry,
                       start_sshd)

ENTRY_ID = "e2e-password-entry"


class PasswordPrompt(WorkspaceCase):
    def prepare(self):
        self.sshd = start_sshd(self, password_user=True)

    def config(self):
        entry = ssh_entry(ENTRY_ID, "pw box", "127.0.0.1", self.sshd.port, PASSWORD_USER, auth="password")
        settings = {"defaultShell": "sh", "startupMode": "pinned", "pinnedServers": [ENTRY_ID], "autoReconnect": False}
        return servers_toml(settings, [entry])

    def test_the_prompt_saves_the_password_and_connects(self):
        self.wait_js("return !!document.querySelector('.pw-modal')", what="the password prompt")
        self.assertEqual(self.texts(".pw-modal h2"), ["pw box"])
        self.assertEqual(self.texts(".pw-sub"), [f"{PASSWORD_USER}@127.0.0.1:{self.sshd.port}"])
        self.assertTrue(self.js("return document.activeElement === document.querySelector('.pw-modal input[type=password]')"))
        self.send_keys_to(".pw-modal input[type=password]", PASSWORD)
        self.click(".pw-save input")
        self.screenshot("password-prompt")
        self.send_keys_to(".pw-modal input[type=password]", ENTER)
        try:
            self.wait_connected(1, timeout=20)
        except TimeoutError:
            raise AssertionError(f"the tab did not connect; sshd's log:\n{self.sshd.log()}")
        self.assertEqual(self.count(".pw-modal"), 0)
        self.assertEqual(self.count(".reconnect-overlay"), 0)
        self.assertEqual(self.stored_secret(ENTRY_ID), PASSWORD)
        self.assertEqual(self.files_holding(PASSWORD), [])

        # The stored password serves the next start: no prompt.
        self.restart()
        self.wait_connected(1, timeout=20)
        self.assertEqual(self.count(".pw-modal"), 0)

    def test_cancel_opens_nothing_and_stores_nothing(self):
        self.wait_js("return !!document.querySelector('.pw-modal')", what="the password prompt")
        self.send_keys_to(".pw-modal input[type=password]", "not this one")
        self.click_button("Cancel", ".pw-modal")
        self.wait_js("return !document.querySelector('.pw-modal')", what="the prompt to close")
        self.assertEqual(self.count(".terminal-wrap"), 0)
        self.assertIsNone(self.stored_secret(ENTRY_ID))


class PromptOverATab(WorkspaceCase):
    """A local shell pinned before a password entry: the prompt comes up over a connected tab."""

    def config(self):
        # an id of its own: the file's tests share one secret service
        entry = ssh_entry("e2e-prompt-over-a-tab", "pw box", "127.0.0.1", 9, PASSWORD_USER, auth="password")
        settings = {"defaultShell": "sh", "startupMode": "pinned", "pinnedServers": ["local", entry["id"]]}
        return servers_toml(settings, [entry])

    def test_no_key_reaches_the_shell_behind_the_prompt(self):
        self.wait_js("return !!document.querySelector('.pw-modal')", what="the password prompt")
        self.wait_connected(1)
        self.press(*[SHIFT + TAB] * 7)
        self.assertTrue(self.js("return document.querySelector('.pw-modal').contains(document.activeElement)"))
        self.press(*"leakedkeys", CTRL + "w", CTRL + "t")
        self.screenshot("password-prompt-over-a-tab")
        self.assertEqual(self.count(".ttab"), 1)
        self.click_button("Cancel", ".pw-modal")
        self.wait_js("return !document.querySelector('.pw-modal')", what="the prompt to close")
        # the terminal has the keyboard again, and its line holds nothing typed while the prompt was up
        self.enter('echo ok > "$HOME/after"')
        self.assertEqual(self.wait_file("after"), "ok")
        self.assertNotIn("leakedkeys", self.terminal_text())


if __name__ == "__main__":
    unittest.main()

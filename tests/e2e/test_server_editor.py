"""The server editor in the real window: an SSH entry is created, edited and deleted (servers.toml holds it, the
secret service holds its typed password, no file holds the password), and a local folder entry takes its path
from the folder picker; pictures of the editor's variants."""

import os
import re
import unittest

from harness import setUpModule, tearDownModule, wait_until  # noqa: F401
from workspace import WorkspaceCase, ssh_entry

TYPED_PASSWORD = "typed in the editor 7"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class ServerEditor(WorkspaceCase):
    servers = (ssh_entry("edge-id", "edge", "10.0.0.1", 22, "ops", auth="agent"),)

    def open_new_editor(self):
        self.click_button("+ Add server", ".connect-foot")
        self.wait_js("return !!document.querySelector('.modal')", what="the server editor")

    def save(self):
        self.click_button("Save", ".modal")
        self.wait_js("return !document.querySelector('.modal')", what="the editor to close after saving")

    def saved(self, name):
        return next((s for s in self.read_config().get("servers", []) if s.get("name") == name), None)

    def test_an_ssh_entry_is_created_edited_and_deleted(self):
        self.open_new_editor()
        self.fill("Name", "web")
        self.fill("Group", "Prod")
        self.fill("Host", "127.0.0.1")
        self.fill("Port", "2222")
        self.fill("User", "deploy")
        self.choose("Auth", "password")
        self.fill("Password", TYPED_PASSWORD)
        self.screenshot("editor-new-ssh")
        self.save()

        entry = wait_until(lambda: self.saved("web"), 5, what="the entry in servers.toml")
        self.assertRegex(entry["id"], UUID)
        self.assertEqual((entry["kind"], entry["folder"], entry["host"], entry["port"], entry["user"], entry["auth"]),
                         ("ssh", "Prod", "127.0.0.1", 2222, "deploy", "password"))
        self.assertEqual(self.stored_secret(entry["id"]), TYPED_PASSWORD)
        self.assertEqual(self.files_holding(TYPED_PASSWORD), [])
        self.wait_js("return [...document.querySelectorAll('.srow-name')].some(n => n.textContent === 'web')",
                     what="the new entry in the sidebar")

        # Edit: a new name, a forward and a jump host; the secret stays as it was (the field is left blank).
        index = self.texts(".srow-name").index("web")
        self.click_tool("Edit", index)
        self.wait_js("return document.querySelector('.modal h2').textContent === 'Edit server'", what="the editor")
        self.assertEqual(self.count(".kind-toggle"), 0)
        self.fill("Name", "web2")
        self.click_button("+ Add forward", ".modal")
        self.send_keys_to(".fwd-row input[type=number]", "5173")
        self.send_keys_to(".fwd-row input[type=number]:last-of-type", "5173")
        self.choose("Jump host (bastion)", "edge-id")
        self.click(".startup-preset-btn")
        self.click(".startup-help", 2)
        self.screenshot("editor-edit-ssh")
        self.click_button("tmux + Claude (recommended)tmux new -A -s main claude", ".startup-menu")
        self.save()

        edited = wait_until(lambda: self.saved("web2"), 5, what="the edited entry")
        self.assertEqual(edited["id"], entry["id"])
        self.assertEqual(edited["jump"], "edge-id")
        self.assertEqual(edited["startup"], "tmux new -A -s main claude")
        self.assertEqual(edited["forwards"], [{"localPort": 5173, "remoteHost": "127.0.0.1", "remotePort": 5173}])
        self.assertEqual(self.stored_secret(entry["id"]), TYPED_PASSWORD)

        # Delete, after the question.
        self.session.test_op("dialog_answers", answers=["Ok"])
        index = self.texts(".srow-name").index("web2")
        self.click_tool("Delete", index)
        wait_until(lambda: self.saved("web2") is None or None, 5, what="the entry to leave servers.toml")
        self.wait_js("return ![...document.querySelectorAll('.srow-name')].some(n => n.textContent === 'web2')",
                     what="the entry to leave the sidebar")

    def test_a_local_folder_takes_its_path_from_the_folder_picker(self):
        project = self.home("projects/api")
        os.makedirs(project)
        self.open_new_editor()
        self.click_button("Local folder", ".kind-toggle")
        self.session.test_op("dialog_answers", answers=[project])
        self.click_button("Browse…", ".modal")
        self.wait_js(f"return document.querySelector({self.field('Folder path')!r}).value === {project!r}",
                     what="the picked folder")
        self.assertEqual(self.js(f"return document.querySelector({self.field('Name')!r}).value"), "api")
        self.click(".startup-preset-btn")
        self.assertEqual(self.count(".startup-item"), 5)
        self.click(".startup-help", 0)
        self.screenshot("editor-new-local")
        self.click(".startup-pick", 1)
        self.save()
        entry = wait_until(lambda: self.saved("api"), 5, what="the local entry")
        self.assertEqual((entry["kind"], entry["path"], entry["startup"]), ("local", project, "claude --continue"))

    def test_a_refused_port_shows_the_native_error_and_keeps_the_editor_open(self):
        self.open_new_editor()
        self.fill("Host", "127.0.0.1")
        self.fill("User", "deploy")
        self.fill("Port", "70000")
        self.click_button("Save", ".modal")
        toast = self.wait_js("const t = document.querySelector('.drop-toast');"
                             " return t && !t.hidden && t.textContent.startsWith('Save failed: ') && t.textContent",
                             what="the failure toast")
        self.assertIn("save_server", toast)
        self.assertIn("70000", toast)
        self.assertEqual(self.count(".modal"), 1)
        self.assertEqual(self.read_config().get("servers", [])[1:], [])


if __name__ == "__main__":
    unittest.main()

"""The command palette in the real window: it opens with its key (pressed outside any terminal), filters, runs an
action, and sends a snippet to the active terminal."""

import unittest

from harness import setUpModule, tearDownModule  # noqa: F401
from workspace import CTRL, ENTER, RELEASE, WorkspaceCase


class Palette(WorkspaceCase):
    snippets = ({"id": "snip-1", "name": "write the answer", "body": 'echo "snip-$((6 * 7))" > "$HOME/snip"',
                 "sendEnter": True},)

    def open_palette(self):
        self.press_on_body(CTRL + "k" + RELEASE)
        self.wait_js("return document.activeElement === document.querySelector('.palette-input')",
                     what="the palette's focused prompt")

    def test_opens_filters_and_runs_an_action(self):
        self.open_palette()
        self.assertEqual(self.count(".palette-item"), 10 + 1 + 12)  # actions, the snippet, the themes
        self.screenshot("palette")
        self.send_keys_to(".palette-input", "new local")
        self.wait_js("return document.querySelectorAll('.palette-item').length === 1", what="the filter")
        self.assertEqual(self.texts(".palette-item.active .palette-hint"), ["Ctrl+T"])
        self.send_keys_to(".palette-input", ENTER)
        self.wait_connected(1)
        self.assertEqual(self.count(".palette"), 0)
        self.assertEqual(self.texts(".ttab-title"), ["Shell"])

    def test_runs_a_snippet_in_the_active_terminal(self):
        self.open_local_tab()
        self.open_palette()
        self.send_keys_to(".palette-input", "answer")
        self.wait_js("return document.querySelectorAll('.palette-item').length === 1", what="the snippet alone")
        self.click(".palette-item")
        self.assertEqual(self.wait_file("snip"), "snip-42")


if __name__ == "__main__":
    unittest.main()

"""The command palette in the real window: it opens with its key (pressed outside any terminal), filters, runs an
action, and sends a snippet to the active terminal, or to every connected session while broadcasting."""

import os
import unittest

from harness import setUpModule, tearDownModule, wait_until  # noqa: F401
from workspace import CTRL, ENTER, RELEASE, WorkspaceCase


class Palette(WorkspaceCase):
    snippets = ({"id": "snip-1", "name": "write the answer", "body": 'echo "snip-$((6 * 7))" > "$HOME/snip"',
                 "sendEnter": True},
                {"id": "snip-2", "name": "sign the roll", "body": 'echo "$$" >> "$HOME/roll"', "sendEnter": True})

    def open_palette(self):
        self.press_on_body(CTRL + "k" + RELEASE)
        self.wait_js("return document.activeElement === document.querySelector('.palette-input')",
                     what="the palette's focused prompt")

    def test_opens_filters_and_runs_an_action(self):
        self.open_palette()
        self.assertEqual(self.count(".palette-item"), 10 + 2 + 12)  # actions, the snippets, the themes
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


    def run_item(self, query):
        self.open_palette()
        self.send_keys_to(".palette-input", query)
        self.wait_js("return document.querySelectorAll('.palette-item').length === 1", what=f"the item {query!r}")
        self.click(".palette-item")
        self.wait_js("return !document.querySelector('.palette')", what="the palette to close")

    def test_a_broadcast_snippet_reaches_every_connected_session(self):
        self.open_local_tab()
        self.click(".connect-foot .btn", 0)  # a second local shell
        self.wait_js("return document.querySelectorAll('.ttab .dot.agent-idle').length === 2", what="two connected tabs")
        self.run_item("broadcast")
        self.wait_js("return !!document.querySelector('.broadcast-live')", what="the broadcast marker")
        self.run_item("roll")
        # each shell writes its own process id: two different lines
        roll = wait_until(lambda: (lambda lines: lines if len(lines) == 2 else None)(
            open(self.home("roll")).read().split() if os.path.exists(self.home("roll")) else []), 20,
            what="both shells' lines")
        self.assertEqual(len(set(roll)), 2, roll)
        self.screenshot("palette-broadcast")


if __name__ == "__main__":
    unittest.main()

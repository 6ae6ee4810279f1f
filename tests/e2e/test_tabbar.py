"""The tab bar in the real window: more tabs than it holds, the list of all tabs, pinning a local tab from its
menu, and renaming a tab with a real double click on its title."""

import unittest

from harness import setUpModule, tearDownModule, wait_until  # noqa: F401
from workspace import ENTER, WorkspaceCase


class Tabs(WorkspaceCase):
    def test_overflowing_tabs_the_tab_list_and_a_pin(self):
        for n in range(1, 25):  # more than the bar holds at the tabs' least width
            self.click(".connect-foot .btn", 0)  # a local shell
            self.wait_js(f"return document.querySelectorAll('.ttab').length === {n}", what=f"tab {n}")
        self.wait_js("return document.querySelectorAll('.ttab .dot.agent-idle').length === 24", timeout=60,
                     what="24 connected tabs")
        scroll = self.js("const s = document.querySelector('.ttab-scroll'); return [s.scrollWidth, s.clientWidth]")
        self.assertGreater(scroll[0], scroll[1], "the tabs do not overflow the bar")
        self.click(".ttab-more")
        self.wait_js("return document.querySelectorAll('.ttab-list-item').length === 24", what="the tab list")
        self.assertEqual(self.js("return document.querySelector('.ttab-more').title"), "24 sessions")
        self.screenshot("tab-overflow")
        self.click(".ttab-list-item", 2)
        self.wait_js("return !document.querySelector('.ttab-list')", what="the list to close")
        self.assertEqual(self.js("return [...document.querySelectorAll('.ttab')].findIndex(t =>"
                                 " t.classList.contains('active'))"), 2)
        self.context_menu(".ttab", 2)
        self.assertEqual(self.texts(".tab-menu .item")[2], "Pin tab")
        self.menu_item(2)
        # a local tab pins as "local": every local tab shows the mark, and the setting is saved
        self.wait_js("return document.querySelectorAll('.ttab .ttab-pin').length === 24", what="the pin marks")
        wait_until(lambda: self.read_config()["settings"].get("pinnedServers") == ["local"], 5,
                   what="the pin in servers.toml")


    def test_a_double_click_on_the_title_renames_the_tab(self):
        self.open_local_tab()
        at = self.point(".ttab-title")
        self.pointer(at, {"down": True}, {"up": True}, {"pause": 60}, {"down": True}, {"up": True})
        self.wait_js("return document.activeElement === document.querySelector('.ttab-rename')",
                     what="the rename input")
        self.press(*"build logs", ENTER)
        self.wait_js("return !document.querySelector('.ttab-rename')", what="the rename to end")
        self.assertEqual(self.texts(".ttab-title"), ["build logs"])


if __name__ == "__main__":
    unittest.main()

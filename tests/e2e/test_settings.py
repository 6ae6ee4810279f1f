"""The settings panel in the real window: a change applies to an open terminal at once and is saved whole, so it
survives a restart; the webhook Test reaches a loopback HTTP server; a settings field keeps the keyboard while the
window is resized; a picture of every section."""

import json
import unittest

from harness import LoopbackHttp, setUpModule, tearDownModule  # noqa: F401
from workspace import CTRL, RELEASE, WorkspaceCase, wait_until

ARROW_RIGHT = "\ue014"


class WebhookSink(LoopbackHttp):
    """A loopback HTTP server that records the bodies posted to it."""

    methods = ("POST",)
    path = "/hook"

    def __init__(self):
        self.bodies = []
        super().__init__()

    def respond(self, request):
        length = int(request.headers.get("Content-Length", "0"))
        self.bodies.append(request.rfile.read(length).decode("utf-8", "replace"))
        request.send_response(204)
        request.end_headers()


class SettingsTest(WorkspaceCase):
    def open_settings(self):
        self.press_on_body(CTRL + "," + RELEASE)
        self.wait_js("return !!document.querySelector('.settings-window')", what="the settings panel")

    def section(self, name):
        self.js("""[...document.querySelectorAll('.settings-nav button')]
                   .find(b => b.textContent === arguments[0]).click()""", name)
        self.wait_js(f"return [...document.querySelectorAll('.settings-nav button.active')]"
                     f".some(b => b.textContent === {json.dumps(name)})", what=f"the {name} section")

    def row_label(self, prefix):
        return self.js("""return [...document.querySelectorAll('.setting-label')]
                          .map(l => l.textContent).find(t => t.startsWith(arguments[0]))""", prefix)

    def test_a_change_applies_to_an_open_terminal_and_persists_across_a_restart(self):
        self.open_local_tab()
        self.open_settings()
        size_slider = "(() => [...document.querySelectorAll('.setting-row')]" \
                      ".find(r => r.textContent.startsWith('Size')).querySelector('input'))()"
        self.js(f"{size_slider}.focus()")
        self.record_invokes()
        self.send_keys_to(".settings-body input[type=range]", ARROW_RIGHT + ARROW_RIGHT)
        # the open terminal refits to the larger cells at once: fewer columns reach its shell
        wait_until(lambda: self.calls("ssh_resize") or None, 10, what="the terminal to refit")
        self.assertEqual(self.row_label("Size"), "Size \u2014 16px")
        saved = wait_until(lambda: self.read_config()["settings"].get("fontSize") == 16 or None, 5,
                           what="the saved font size")
        self.assertTrue(saved)
        self.assertEqual(self.read_config()["settings"]["defaultShell"], "sh")  # the whole record, not a patch
        self.screenshot("settings-appearance")

        self.restart()
        self.open_settings()
        self.assertEqual(self.row_label("Size"), "Size \u2014 16px")

    def test_webhook_test_reaches_a_loopback_server(self):
        sink = WebhookSink()
        self.addCleanup(sink.close)
        self.open_settings()
        self.section("Terminal")
        self.click(".webhook-input")
        self.send_keys_to(".webhook-input", "  " + sink.url + " ")
        self.click_button("Test")
        self.wait_js("return document.querySelector('.drop-toast').textContent === 'Webhook delivered \u2713'",
                     what="the delivered toast")
        wait_until(lambda: sink.bodies or None, 5, what="the webhook post")
        self.assertIn("[Korvalin] webhook test \u2713", sink.bodies[0])
        self.screenshot("settings-terminal")

    def test_a_settings_field_keeps_the_keyboard_during_a_window_resize(self):
        self.open_local_tab()
        self.open_settings()
        self.section("Terminal")
        self.click(".webhook-input")
        self.send_keys_to(".webhook-input", "https://")
        self.record_invokes()
        for n, (width, height) in enumerate(((900, 640), (1100, 760)), start=1):
            self.d.request("POST", self.d._s("/window/rect"), {"width": width, "height": height})
            # the terminal refits to the new size (and then decides about the focus) before it tells its shell
            wait_until(lambda: len(self.calls("ssh_resize")) >= n or None, 10, what="the terminal to refit")
            self.assertEqual(self.js("return document.activeElement.className"), "webhook-input")
        self.assertEqual(self.js("return document.querySelector('.webhook-input').value"), "https://")

    def test_pictures_of_each_section(self):
        self.open_local_tab()
        self.open_settings()
        for name in ("Appearance", "Terminal", "Startup", "Snippets", "Shortcuts", "About"):
            self.section(name)
            if name == "Shortcuts":
                self.click_button("Change")
            self.screenshot("settings-" + name.lower())
            if name == "Shortcuts":
                self.click_button("Cancel")


if __name__ == "__main__":
    unittest.main()

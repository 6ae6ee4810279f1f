"""The window opens and the page loads from the embedded assets."""

import json
import subprocess
import unittest

from harness import (  # noqa: F401
    APP, UI_PAGE, AppEnv, AppSession, AppTestCase, setUpModule, tearDownModule, wait_until)

START_FOLDER = "/srv/some folder/ü"


class WindowAndPage(AppTestCase):
    app_args = ("--cwd", START_FOLDER)

    def test_page_is_served_from_the_embedded_assets(self):
        d = self.session.driver
        self.assertTrue(d.current_url().startswith("korvalin://localhost/"))
        self.assertTrue(d.execute("return window.isSecureContext"))
        resources = d.execute(
            "return [...document.querySelectorAll('script[src], link[href]')].map(e => e.src || e.href)")
        self.assertTrue(resources, "the page loaded no script or stylesheet")
        for name in resources:
            self.assertTrue(name.startswith("korvalin://localhost/"), name)
        # Every resource the page asked for was there (a missing key is answered 404).
        statuses = d.execute_async("""
            const [urls, done] = arguments;
            Promise.all(urls.map(u => fetch(u).then(r => r.status))).then(done, e => done(String(e)));
        """, resources)
        self.assertEqual(statuses, [200] * len(resources))
        missing = d.execute_async("""
            const [done] = arguments;
            fetch('/assets/no-such-file.js').then(r => done(r.status), e => done(String(e)));
        """)
        self.assertEqual(missing, 404)
        png = d.screenshot_png()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")

    def test_process_lists_show_the_program_by_its_name(self):
        with open(f"/proc/{self.session.app.pid}/comm") as f:
            self.assertEqual(f.read().strip(), "korvalin")

    def test_window_has_the_context_title_and_size(self):
        state = self.session.test_op("window")
        if UI_PAGE == "placeholder":
            self.assertEqual(state["title"], "Korvalin")
        else:
            # The UI opened the start folder in a tab named after it, and titles the window after that tab.
            wait_until(lambda: self.session.test_op("window")["title"] == "\u00fc \u2014 Korvalin", 5.0,
                       what="the title of the start folder's tab")
        self.assertEqual((state["width"], state["height"]), (1200, 780))

    def test_resizing_stops_at_the_minimum_size_only(self):
        d = self.session.driver
        for asked, expected in (((100, 100), (820, 520)), ((1500, 900), (1500, 900))):
            rect = d.request("POST", d._s("/window/rect"), {"width": asked[0], "height": asked[1]})
            self.assertEqual((rect["width"], rect["height"]), expected)
            state = self.session.test_op("window")
            self.assertEqual((state["width"], state["height"]), expected)

    @unittest.skipIf(UI_PAGE != "placeholder", "the placeholder page shows the start-up chain")
    def test_placeholder_shows_the_start_folder_and_a_landed_command(self):
        d = self.session.driver
        cwd = d.execute("return document.getElementById('initial-cwd').textContent")
        self.assertEqual(json.loads(cwd), START_FOLDER)
        menu = d.execute("const e = document.getElementById('context-menu'); return [e.dataset.ok, e.textContent]")
        self.assertEqual(menu, ["true", "false"])
        # The start folder is handed over once.
        self.assertEqual(self.session.invoke("take_initial_cwd"), ("ok", None))


class LocalStorage(unittest.TestCase):
    def test_survives_a_restart_in_the_webview_data_folder(self):
        env = AppEnv()
        self.addCleanup(env.remove)
        for run, expected in ((1, None), (2, "kept")):
            session = AppSession(env).start()
            try:
                d = session.driver
                session.wait_page("return document.readyState === 'complete'")
                self.assertEqual(d.execute("return localStorage.getItem('korvalin.test')"), expected, f"run {run}")
                d.execute("localStorage.setItem('korvalin.test', 'kept')")
            finally:
                self.assertEqual(session.stop(), 0)
        import os
        self.assertTrue(os.path.isdir(os.path.join(env.home, ".local", "share", "Korvalin", "webview")))


class NoDisplay(unittest.TestCase):
    def test_a_shell_that_cannot_start_ends_with_101(self):
        env = AppEnv()
        self.addCleanup(env.remove)
        variables = env.variables()
        variables.pop("DISPLAY", None)
        variables.pop("WAYLAND_DISPLAY", None)
        proc = subprocess.run([APP], env=variables, capture_output=True, timeout=30)
        self.assertEqual(proc.returncode, 101)
        self.assertIn(b"running the application failed", proc.stderr)


if __name__ == "__main__":
    unittest.main()

"""The window's close request: offered to the page, which may keep the window."""

import time
import unittest

from harness import AppTestCase, setUpModule, tearDownModule, wait_until  # noqa: F401


class CloseRequest(AppTestCase):
    def test_without_a_listener_the_window_closes(self):
        self.session.test_op("close_request")
        code = wait_until(lambda: self.session.app.poll() is not None, 5.0, what="the app to end") and \
            self.session.app.returncode
        self.assertEqual(code, 0)

    def test_a_listener_that_prevents_keeps_the_window(self):
        d = self.session.driver
        d.execute_async("""
            const [done] = arguments;
            window.__asked = 0;
            window.__KORVALIN__.window.onCloseRequested(e => { window.__asked++; e.preventDefault(); }).then(() => done());
        """)
        self.session.test_op("close_request")
        self.session.wait_page("return window.__asked === 1", what="the close handler")
        time.sleep(2.5)  # past the time the shell waits for an answer
        self.assertIsNone(self.session.app.poll())
        self.assertEqual(self.session.invoke("context_menu_installed"), ("ok", False))

    def test_a_listener_that_lets_go_closes_the_window(self):
        d = self.session.driver
        d.execute_async("""
            const [done] = arguments;
            window.__KORVALIN__.window.onCloseRequested(async () => {
                await new Promise(r => setTimeout(r, 100));
            }).then(() => done());
        """)
        self.session.test_op("close_request")
        wait_until(lambda: self.session.app.poll() is not None, 5.0, what="the app to end")
        self.assertEqual(self.session.app.returncode, 0)

    def test_a_page_that_does_not_answer_in_time_loses_the_window(self):
        self.session.driver.execute("""
            window.__KORVALIN__.__closeRequested = () => {
                const start = Date.now();
                while (Date.now() - start < 6000) {}
                return 1;
            };
        """)
        start = time.monotonic()
        self.session.test_op("close_request")
        wait_until(lambda: self.session.app.poll() is not None, 10.0, what="the app to end")
        self.assertLess(time.monotonic() - start, 5.0)
        self.assertEqual(self.session.app.returncode, 0)


if __name__ == "__main__":
    unittest.main()

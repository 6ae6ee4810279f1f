"""A second launch hands its start folder to the running instance and ends."""

import unittest

from harness import AppTestCase, setUpModule, tearDownModule  # noqa: F401


class SecondLaunch(AppTestCase):
    def test_open_cwd_reaches_the_first_instance(self):
        d = self.session.driver
        d.execute_async("""
            const [done] = arguments;
            window.__cwds = [];
            window.__KORVALIN__.listen("open-cwd", e => window.__cwds.push(e.payload)).then(() => done());
        """)
        self.assertEqual(self.run_second_launch("--cwd", "/work/a dir\\."), 0)
        self.assertEqual(self.run_second_launch(), 0)  # no folder: no event, the window is only raised
        # The hand-over happens before the shell needs a display.
        self.assertEqual(self.run_second_launch("--cwd=  ", display=False), 0)
        cwds = self.session.wait_page("return window.__cwds.length >= 2 && window.__cwds", what="open-cwd events")
        self.assertEqual(cwds, ["/work/a dir", ""])
        # The running instance's own start folder is not touched by later launches.
        self.assertEqual(self.session.invoke("take_initial_cwd"), ("ok", None))


if __name__ == "__main__":
    unittest.main()

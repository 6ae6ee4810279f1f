"""The checks live in the shell, not in the injected script: raw envelopes, foreign frames and navigation."""

import time
import unittest

from harness import AppTestCase, LoopbackHttp, setUpModule, tearDownModule  # noqa: F401
from webdriver import WebDriverError

# A page that tries the bridge from wherever it is loaded.
INTRUDER = ("<script>window.webkit && window.webkit.messageHandlers.korvalin.postMessage("
            "{cmd: 'plugin:window|set_title', args: {value: 'pwned'}});</script>")


class ForeignServer(LoopbackHttp):
    """A loopback HTTP server standing for another origin; it counts the requests it gets."""

    def __init__(self):
        self.requests = []
        super().__init__()

    def respond(self, request):
        self.requests.append(request.path)
        body = INTRUDER.encode()
        request.send_response(200)
        request.send_header("Content-Type", "text/html")
        request.send_header("Content-Length", str(len(body)))
        request.end_headers()
        request.wfile.write(body)


class Refusals(AppTestCase):
    def setUp(self):
        super().setUp()
        self.foreign = ForeignServer()
        self.addCleanup(self.foreign.close)

    def title(self):
        return self.session.test_op("window")["title"]

    def test_raw_envelopes_are_checked_natively(self):
        self.assertEqual(self.session.post_raw({"cmd": "plugin:window|close", "args": {}}),
                         {"ok": False, "error": "Command plugin:window|close not allowed by ACL"})
        # The wire takes the envelope as an object or as its JSON text.
        self.assertEqual(self.session.post_raw('{"cmd": "context_menu_installed"}'), {"ok": True, "value": False})
        self.assertEqual(self.session.post_raw({"cmd": "nope"}), {"ok": False, "error": "Command nope not found"})
        self.assertEqual(self.session.post_raw({"args": {}}),
                         {"ok": False, "error": "invalid IPC message: `cmd` must be a string"})

    def test_frames_of_other_origins_get_no_answer(self):
        d = self.session.driver
        d.execute("""
            const [foreign, intruder] = arguments;
            for (const src of [foreign, 'data:text/html,' + encodeURIComponent(intruder)]) {
                const f = document.createElement('iframe');
                f.src = src;
                document.body.appendChild(f);
            }
        """, self.foreign.url, INTRUDER)
        time.sleep(1.0)
        self.assertEqual(self.title(), "Korvalin")
        self.assertEqual(self.foreign.requests, [], "a foreign frame was loaded")

    def test_navigation_to_another_origin_is_refused(self):
        d = self.session.driver
        before = d.current_url()
        d.set_timeouts(pageLoad=1500)
        with self.assertRaises(WebDriverError) as caught:
            d.navigate(self.foreign.url)
        self.assertEqual(caught.exception.error, "timeout")
        self.assertEqual(d.current_url(), before)
        d.execute("location.href = arguments[0]", self.foreign.url + "by-script")
        time.sleep(0.5)
        self.assertEqual(d.current_url(), before)
        self.assertEqual(self.foreign.requests, [])
        # The page still talks to the shell.
        self.assertEqual(self.session.invoke("context_menu_installed"), ("ok", False))

    def test_links_to_the_web_go_to_the_system_handler(self):
        d = self.session.driver
        link = d.execute("""
            const a = document.createElement('a');
            a.href = arguments[0]; a.target = '_blank'; a.id = 'ext'; a.textContent = 'out';
            document.body.appendChild(a);
            return a.href;
        """, self.foreign.url + "page")
        d.request("POST", d._s(f"/element/{d.find_css('#ext')}/click"), {})
        opened = self.session.wait_page(
            "return window.webkit.messageHandlers.korvalinTest.postMessage({op: 'opened'})"
            ".then(r => r.value.length > 0 && r.value)", what="the opener")
        self.assertEqual(opened, [{"kind": "url", "target": link}])
        self.assertEqual(self.foreign.requests, [])
        self.assertTrue(d.current_url().startswith("korvalin://localhost/"))


if __name__ == "__main__":
    unittest.main()

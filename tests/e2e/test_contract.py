"""The page-interface contract checks of the UI, run against the real shell.

The checks (ui/src/platform/shell.contract.ts) are bundled with esbuild, injected into a fresh app per check and run
there with a harness whose native half is the automation channel "korvalinTest". A check whose close request
destroys the window ends with its page, so the outcome "destroyed" is read from the app itself: it ends with 0
after the page asked for the close (the page's console reaches the app's log).
"""

import json
import os
import subprocess
import tempfile
import time
import unittest

import harness
from harness import AppEnv, AppSession, wait_until, tearDownModule  # noqa: F401

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UI = os.path.join(ROOT, "ui")
ESBUILD = os.path.join(UI, "node_modules", ".bin", "esbuild")
CONTRACT = os.path.join(UI, "src", "platform", "shell.contract.ts")

MARK = "KORVALIN-CONTRACT "
# The close request is sent this long after its reply; the shell then waits up to 2 s for the page's answer.
CLOSE_DELAY_MS = 300
CLOSE_SETTLE_MS = CLOSE_DELAY_MS + 2500

# The checks whose close request must end the window; any other check that loses its window fails.
EXPECT_DESTROYED = {
    "a close listener that does not prevent the close lets the window go",
    "a close request without listeners destroys the window",
}

BUNDLE = None


def bundle():
    out = os.path.join(tempfile.mkdtemp(prefix="korvalin-contract-"), "contract.js")
    subprocess.run([ESBUILD, CONTRACT, "--bundle", "--format=iife", "--global-name=KorvalinContract",
                    f"--outfile={out}", "--log-level=warning"], check=True, cwd=UI, timeout=60)
    with open(out, encoding="utf-8") as f:
        return f.read()


def setUpModule():
    global BUNDLE
    if not os.path.isfile(ESBUILD):
        raise unittest.SkipTest(f"esbuild is not installed at {ESBUILD} (run npm ci in ui/)")
    BUNDLE = bundle()
    harness.setUpModule()


INJECT = "%s\n;window.KorvalinContract = KorvalinContract; return KorvalinContract.CONTRACT_CHECKS.map(c => c.name);"

RUN = """
    const [index, closeDelay, closeSettle, mark, done] = arguments;
    const say = (m) => console.log(mark + JSON.stringify(m));
    const test = (msg) => window.webkit.messageHandlers.korvalinTest.postMessage(msg).then((r) => {
        if (!r || !r.ok) throw new Error(`test operation ${msg.op} failed: ${r && r.error}`);
        return r.value;
    });
    const uri = (p) => "file://" + p.split("/").map(encodeURIComponent).join("/");
    const h = {
        page: window.__KORVALIN__,
        emit: async (event, payload) => {
            await test({op: "emit_one", event, payloadJson: JSON.stringify(payload)});
        },
        dragDrop: async (e) => {
            await test({op: "drag_drop", type: e.type, uris: (e.paths || []).map(uri),
                        x: e.position ? e.position.x : 0, y: e.position ? e.position.y : 0});
        },
        requestClose: async () => {
            say({closeAsked: true});
            await test({op: "close_request", delay_ms: closeDelay});
            // Still here once the shell has had the page's answer and its own time-out: the window stays.
            await new Promise((r) => setTimeout(r, closeSettle));
            return "kept";
        },
    };
    const check = window.KorvalinContract.CONTRACT_CHECKS[index];
    check.run(h).then(
        () => done({ok: true}),
        (e) => done({ok: false, error: String(e && e.message !== undefined ? e.message : e)}));
"""


class Contract(unittest.TestCase):
    def start(self):
        env = AppEnv()
        self.addCleanup(env.remove)
        session = AppSession(env, script_ms=15000)
        try:
            session.start()
        except Exception:
            log = session.app_log()
            session.stop()
            raise RuntimeError(f"could not start the app under WebDriver; its log:\n{log}")
        self.addCleanup(session.stop)
        session.wait_page(
            "return document.readyState === 'complete' && !!window.__KORVALIN__"
            " && (document.getElementById('root') || {dataset: {}}).dataset.ready !== undefined",
            what="the page to load")
        names = session.driver.execute(INJECT % BUNDLE)
        return session, names

    def run_check(self, session, index, name):
        try:
            reply = session.driver.execute_async(RUN, index, CLOSE_DELAY_MS, CLOSE_SETTLE_MS, MARK,
                                                 timeout=30.0)
        except Exception as error:
            # The page went away: only a close request may take it, and the app must then end cleanly.
            ended = wait_until(lambda: session.app.poll() is not None, 8.0, what="the app to end") \
                if self.close_asked(session) else False
            if not ended:
                raise AssertionError(f"the page went away during the check: {error}\n{session.app_log()}")
            self.assertIn(name, EXPECT_DESTROYED, "the close request destroyed the window")
            self.assertEqual(session.app.returncode, 0)
            return
        self.assertTrue(reply.get("ok"), reply.get("error"))
        self.assertNotIn(name, EXPECT_DESTROYED, "the check ended without its window destroyed")
        self.assertIsNone(session.app.poll(), "the app ended during the check")

    @staticmethod
    def close_asked(session):
        for line in session.app_log().splitlines():
            at = line.find(MARK)
            if at >= 0 and json.loads(line[at + len(MARK):]).get("closeAsked"):
                return True
        # The page's console line may reach the log a moment after the page is gone.
        time.sleep(0.5)
        return MARK + '{"closeAsked":true}' in session.app_log()

    def test_the_page_interface_contract_holds_for_the_real_shell(self):
        # One fresh app per check: a check may leave listeners behind or end the window.
        first, names = self.start()
        self.assertTrue(names, "the contract has no checks")
        self.assertLessEqual(EXPECT_DESTROYED, set(names), "a check named here is missing from the contract")
        for index, name in enumerate(names):
            with self.subTest(check=name):
                session = first if index == 0 else self.start()[0]
                try:
                    self.run_check(session, index, name)
                finally:
                    session.stop()


if __name__ == "__main__":
    unittest.main()

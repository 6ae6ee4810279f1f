"""Events emitted from worker threads reach the page's listeners, none lost and none reordered."""

import unittest

from harness import AppTestCase, setUpModule, tearDownModule  # noqa: F401

COLLECT = """
    const [event, count, done] = arguments;
    const got = [];
    let timer;
    window.__KORVALIN__.listen(event, e => {
        got.push([e.event, e.payload.thread, e.payload.seq]);
        if (got.length === count) { clearTimeout(timer); done(got); }
    }).then(() => {
        timer = setTimeout(() => done(got), 8000);
        window.webkit.messageHandlers.korvalinTest.postMessage({op: "emit", event, count, threads: THREADS});
    });
"""


class Events(AppTestCase):
    def collect(self, event, count, threads):
        return self.session.driver.execute_async(COLLECT.replace("THREADS", str(threads)), event, count)

    def test_one_thread_keeps_its_order(self):
        got = self.collect("order-test", 1000, 1)
        self.assertEqual(len(got), 1000)
        self.assertEqual(got, [["order-test", 0, i] for i in range(1000)])

    def test_each_of_several_threads_keeps_its_order(self):
        got = self.collect("many-threads", 1000, 4)
        self.assertEqual(len(got), 1000)
        for t in range(4):
            seqs = [seq for _, thread, seq in got if thread == t]
            self.assertEqual(seqs, list(range(len(seqs))), f"thread {t}")
        self.assertEqual(sum(1 for _ in got), 1000)

    def test_unlisten_stops_delivery(self):
        got = self.session.driver.execute_async("""
            const [done] = arguments;
            let n = 0;
            window.__KORVALIN__.listen("quiet", () => n++).then(unlisten => {
                unlisten();
                window.webkit.messageHandlers.korvalinTest.postMessage({op: "emit", event: "quiet", count: 5})
                    .then(() => setTimeout(() => done(n), 300));
            });
        """)
        self.assertEqual(got, 0)


if __name__ == "__main__":
    unittest.main()

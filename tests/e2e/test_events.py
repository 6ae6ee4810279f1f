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

    def test_a_batch_reaches_the_listeners_as_json_reads_it(self):
        # Terminal output alone has a reading of its own; every batch must come out as JSON.parse reads it, and a
        # batch JSON.parse refuses delivers nothing.
        batches = [
            '["ssh-data",{"sessionId":"s1","b64":"aGk="},"ssh-data",{"sessionId":"s2","b64":""}]',
            '["ssh-data",{"sessionId":"s1","b64":"QQ=="},"other",{"n":1},"ssh-data",{"sessionId":"s1","b64":"Qg=="}]',
            '["ssh-data",{"sessionId":"a\\"b","b64":"QQ=="}]',
            '["ssh-data",{"sessionId":"s\\u0031","b64":"QQ=="}]',
            '["ssh-data",{"b64":"QQ==","sessionId":"s1"}]',
            '["ssh-data",{"sessionId":"s1","b64":"QQ==","more":[1,"]"]}]',
            '[ "ssh-data" , {"sessionId":"s1","b64":"QQ=="} ]',
            '["ssh-data",{"sessionId":"s1","b64":"QQ=="}',
            '["ssh-data",{"sessionId":"s1","b64":"QQ=="}]]',
            '["ssh-data",{"sessionId":"s1","b64":"QQ=="},]',
            '["ssh-data",{"sessionId":"s1","b64":"Q\tQ=="}]',
            '["ssh-data",{"sessionId":"s1","b64":"QQ=="}"]',
            '[]',
        ]
        got = self.session.driver.execute_async("""
            const [batches, done] = arguments;
            const page = window.__KORVALIN__, got = [];
            const record = (e) => got.push([e.event, e.payload]);
            Promise.all([page.listen("ssh-data", record), page.listen("other", record)]).then((stops) => {
                const results = batches.map((batch) => {
                    got.length = 0;
                    page.__emitBatch(batch);
                    let expected;
                    try {
                        const items = JSON.parse(batch);
                        expected = [];
                        for (let i = 0; i + 1 < items.length; i += 2) expected.push([items[i], items[i + 1]]);
                    } catch (e) {
                        expected = [];
                    }
                    return [batch, JSON.stringify(got), JSON.stringify(expected)];
                });
                stops.forEach((stop) => stop());
                done(results);
            });
        """, batches)
        for batch, delivered, expected in got:
            self.assertEqual(delivered, expected, batch)
        self.assertIn('["ssh-data",{"sessionId":"s2","b64":""}]', got[0][1])


if __name__ == "__main__":
    unittest.main()

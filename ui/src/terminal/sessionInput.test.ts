import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { sendBytes, sendText } from "./sessionInput";

let shell: FakeShell;
let answers: { sessionId: string; text: string; settle: (fail?: string) => void }[];

beforeEach(() => {
  shell = installFakeShell();
  answers = [];
  shell.handle(
    "ssh_send",
    (args) =>
      new Promise((resolve, reject) =>
        answers.push({
          sessionId: String(args.sessionId),
          text: Buffer.from(String(args.b64), "base64").toString("latin1"),
          settle: (fail) => (fail ? reject(fail) : resolve(null)),
        }),
      ),
  );
});
afterEach(() => shell.uninstall());

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const inFlight = () => answers.map((a) => [a.sessionId, a.text]);

describe("session input", () => {
  it("keeps one send in flight per session and sends what was typed meanwhile, in order, in one go", async () => {
    sendText("s1", "d");
    sendText("s1", "o");
    sendText("s2", "x");
    sendBytes("s1", new Uint8Array([0x6e, 0xff]));
    sendText("s1", "e\r");
    await flush();
    expect(inFlight()).toEqual([
      ["s1", "d"],
      ["s2", "x"],
    ]);
    answers[0].settle();
    await flush();
    expect(inFlight()[2]).toEqual(["s1", "on\xffe\r"]);
    sendText("s1", "!");
    answers[2].settle("session closed"); // a failed send is dropped; what follows still goes
    await flush();
    expect(inFlight()[3]).toEqual(["s1", "!"]);
    answers[3].settle();
    await flush();
    sendText("s1", "again");
    await flush();
    expect(inFlight()).toHaveLength(5);
    expect(inFlight()[4]).toEqual(["s1", "again"]);
  });

  it("sends nothing for nothing", async () => {
    sendText("s1", "");
    await flush();
    expect(answers).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import { AgentDetector, classifyOutput, STALL_MS, stripAnsi, TAIL_LENGTH, WORKING_MS } from "./detect";
import {
  AGENT_ASKS_AFTER_DIFF,
  AGENT_WORKING,
  INSTALLER_QUESTION,
  INSTALLER_SPINNER,
  SHELL_SESSION,
} from "./recordedOutputs";

const T0 = 1_000_000;

function feedAll(d: AgentDetector, chunks: readonly string[], start: number, gap = 100): number {
  let now = start;
  for (const chunk of chunks) {
    d.feedOutput(chunk, now);
    now += gap;
  }
  return now - gap;
}

describe("stripAnsi", () => {
  it.each([
    ["\x1b[1;31mred\x1b[0m", "red"],
    ["\x1b[?25lhidden\x1b[?25h", "hidden"],
    ["\x1b]0;title\x07text", "text"],
    ["\x1b]7;file:///x\x1b\\text", "text"],
    ["\x1bMup\x1b\\", "up"],
    ["cut \x1b[3", "cut \x1b[3"],
    ["plain ✻ text", "plain ✻ text"],
  ])("%j -> %j", (input, output) => {
    expect(stripAnsi(input)).toBe(output);
  });
});

describe("classifyOutput", () => {
  it.each([
    ["⠋ building", "⠋ building", { working: true, waiting: false, strong: false, reason: "spinner" }],
    ["Thinking… 3s", "Thinking… 3s", { working: true, waiting: false, strong: true, reason: "agent-cue" }],
    ["x", "(esc to interrupt)", { working: true, waiting: false, strong: true, reason: "agent-cue" }],
    ["x", "↑ 12.5k tokens", { working: true, waiting: false, strong: true, reason: "agent-cue" }],
    ["x", "340 tokens · 2s", { working: true, waiting: false, strong: true, reason: "agent-cue" }],
    ["Compacting conversation", "", { working: true, waiting: false, strong: true, reason: "agent-cue" }],
    ["", "Do you want to proceed?", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "Allow this command? ", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "❯ 1. Yes", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "  2) No", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "Delete all? (y/N)", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "Overwrite? [y/n]", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "Are you sure (yes/no)", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "Press Enter to continue", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "Continue? \nfoo", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "continue? maybe later", { working: false, waiting: false, strong: false, reason: "" }],
    ["", "Ready. Continue?  \r", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "Confirm?", { working: false, waiting: true, strong: false, reason: "prompt" }],
    ["", "Proceed with the tool use?", { working: true, waiting: false, strong: true, reason: "agent-cue" }],
    ["$ ls", "$ ls\r\nsrc  build", { working: false, waiting: false, strong: false, reason: "" }],
  ])("chunk %j, tail %j", (chunk, tail, result) => {
    expect(classifyOutput(chunk, tail)).toEqual(result);
  });
});

describe("the detection memory against recorded output", () => {
  it("an agent at work is working, turns idle after 4 s of silence, and stalled after 2 minutes", () => {
    const d = new AgentDetector();
    const last = feedAll(d, AGENT_WORKING, T0);
    expect(d.agentSeen).toBe(true);
    expect(d.lastReason).toBe("agent-cue");
    expect(d.currentState(last + WORKING_MS - 1)).toBe("working");
    expect(d.currentState(last + WORKING_MS)).toBe("idle");
    expect(d.currentState(last + STALL_MS)).toBe("idle");
    expect(d.currentState(last + STALL_MS + 1)).toBe("stalled");
    expect(d.tail).not.toContain("\x1b");
  });

  it("an agent asking after a long edit waits; typing answers it; a later quiet chunk waits again", () => {
    const d = new AgentDetector();
    let now = feedAll(d, AGENT_WORKING, T0);
    now = feedAll(d, AGENT_ASKS_AFTER_DIFF, now + 100);
    expect(d.tail.length).toBe(TAIL_LENGTH);
    expect(d.tail).not.toMatch(/esc to interrupt/);
    expect(d.waiting).toBe(true);
    expect(d.lastReason).toBe("prompt");
    expect(d.currentState(now + 10)).toBe("waiting");
    d.noteInput(now + 1000);
    expect(d.currentState(now + 1500)).toBe("working");
    expect(d.currentState(now + 1000 + WORKING_MS)).toBe("idle");
    // the question is still in the tail: a quiet redraw sets the flag again
    d.feedOutput("\r\n", now + 6000);
    expect(d.currentState(now + 6001)).toBe("waiting");
  });

  it("does not see a question while an agent cue is still in the tail", () => {
    const d = new AgentDetector();
    const now = feedAll(d, AGENT_WORKING, T0);
    d.feedOutput("\r\nDo you want to proceed?\r\n❯ 1. Yes\r\n", now + 100);
    expect(d.waiting).toBe(false);
    expect(d.currentState(now + 100)).toBe("working");
  });

  it("a plain shell stays idle", () => {
    const d = new AgentDetector();
    const now = feedAll(d, SHELL_SESSION, T0);
    expect(d.currentState(now)).toBe("idle");
    expect(d.currentState(now + STALL_MS * 2)).toBe("idle");
    expect(d.lastReason).toBe("");
  });

  it("a spinner alone works without marking an agent, so it never stalls", () => {
    const d = new AgentDetector();
    const now = feedAll(d, INSTALLER_SPINNER, T0);
    expect(d.lastReason).toBe("spinner");
    expect(d.agentSeen).toBe(false);
    expect(d.currentState(now)).toBe("working");
    expect(d.currentState(now + STALL_MS + 1)).toBe("idle");
  });

  it("a package manager's question waits", () => {
    const d = new AgentDetector();
    const now = feedAll(d, INSTALLER_QUESTION, T0);
    expect(d.currentState(now)).toBe("waiting");
  });

  it("keeps the pieces of an escape sequence cut between two chunks", () => {
    const d = new AgentDetector();
    d.feedOutput("\x1b[3", T0);
    d.feedOutput("1mred", T0 + 1);
    // a cut sequence is not recognised: its pieces stay
    expect(d.tail).toBe("\x1b[31mred");
  });
});

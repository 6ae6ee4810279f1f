// Reads an agent's state from the text a terminal prints: spinner glyphs and working cues mean work in progress,
// questions mean the agent waits for the user, and long silence after agent cues means it stalled. Text only:
// no agent is known by name.

export type DetectionState = "idle" | "working" | "waiting" | "stalled";

export interface Classification {
  working: boolean;
  waiting: boolean;
  /** An agent cue matched (not just a spinner). */
  strong: boolean;
  reason: "agent-cue" | "spinner" | "prompt" | "";
}

export const TAIL_LENGTH = 2000;
export const TICK_MS = 1500;
export const WORKING_MS = 4000;
export const STALL_MS = 120_000;

const CONTROL_SEQUENCE = /\x1b\[[0-9;?]*[ -/]*[@-~]/g;
const OS_COMMAND = /\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g;
const TWO_CHARACTER_ESCAPE = /\x1b[@-Z\\-_]/g;

/** Removes terminal escape sequences; a sequence cut between two chunks keeps its pieces. */
export function stripAnsi(text: string): string {
  return text.replace(CONTROL_SEQUENCE, "").replace(OS_COMMAND, "").replace(TWO_CHARACTER_ESCAPE, "");
}

export const SPINNER_CHARS = /[⠀-⣿✢✳✴✶✷✸✻✽✾]/;
export const AGENT_CUE = /(esc to interrupt|↑\s*[\d.]+k?\s*tokens|\btokens\s*·|compacting|thinking…|tool use)/i;
export const PROMPT_PATTERNS: readonly RegExp[] = [
  /do you want to (proceed|continue|apply|allow|make|create|run)/i,
  /make this edit/i,
  /allow this (command|tool|edit)/i,
  /❯\s*\d[.)]/,
  /\b\d[.)]\s*(yes|no|allow|deny|approve|reject|don'?t)/i,
  /\(y\/n\)/i,
  /\[y\/n\]/i,
  /\(yes\/no\)/i,
  /press enter to (continue|confirm)/i,
  /continue\?\s*$/im,
  /overwrite\?/i,
  /proceed\?/i,
  /waiting for your input/i,
  /confirm\?/i,
];

/** chunk: one decoded output chunk with its escape sequences; tail: the stripped tail after the chunk. */
export function classifyOutput(chunk: string, tail: string): Classification {
  const spinner = SPINNER_CHARS.test(chunk);
  const cue = AGENT_CUE.test(tail) || AGENT_CUE.test(chunk);
  const working = spinner || cue;
  let reason: Classification["reason"] = cue ? "agent-cue" : spinner ? "spinner" : "";
  let waiting = false;
  if (!working && PROMPT_PATTERNS.some((p) => p.test(tail))) {
    waiting = true;
    reason = "prompt";
  }
  return { working, waiting, strong: cue, reason };
}

/** The detection memory of one pane: fed with its output and typed input, asked for its state at each tick. */
export class AgentDetector {
  tail = "";
  lastActivity = 0;
  waiting = false;
  agentSeen = false;
  state: DetectionState = "idle";
  lastReason = "";

  feedOutput(text: string, now: number): void {
    this.tail = (this.tail + stripAnsi(text)).slice(-TAIL_LENGTH);
    const r = classifyOutput(text, this.tail);
    if (r.reason) this.lastReason = r.reason;
    if (r.strong) this.agentSeen = true;
    if (r.working) {
      this.lastActivity = now;
      this.waiting = false;
    }
    if (r.waiting) this.waiting = true;
  }

  noteInput(now: number): void {
    this.waiting = false;
    this.lastActivity = now;
  }

  /** The state the inputs call for now (the tick publishes it when it differs from `state`). */
  currentState(now: number): DetectionState {
    if (this.waiting) return "waiting";
    if (now - this.lastActivity < WORKING_MS) return "working";
    if (this.agentSeen && this.lastActivity > 0 && now - this.lastActivity > STALL_MS) return "stalled";
    return "idle";
  }
}

// Detection logs offered per pane for tuning the patterns (copied by the command palette).
export interface AgentLog {
  buf: string;
  state: DetectionState;
  reason: string;
}

const agentLogs = new Map<string, () => AgentLog>();

export function registerAgentLog(paneId: string, provider: () => AgentLog): void {
  agentLogs.set(paneId, provider);
}

export function unregisterAgentLog(paneId: string): void {
  agentLogs.delete(paneId);
}

export function readAgentLog(paneId: string): AgentLog | null {
  return agentLogs.get(paneId)?.() ?? null;
}

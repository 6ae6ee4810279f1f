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

// Characters beyond ASCII are written as escapes: the build escapes them in strings, not in regular expressions.
export const SPINNER_CHARS = /[\u2800-\u28ff\u2722\u2733\u2734\u2736\u2737\u2738\u273b\u273d\u273e]/;
// Its alternatives that ASCII alone can hold are listed again in ASCII_CUES (the plain-text reading below).
export const AGENT_CUE =
  /(esc to interrupt|\u2191\s*[\d.]+k?\s*tokens|\btokens\s*\u00b7|compacting|thinking\u2026|tool use)/i;
export const PROMPT_PATTERNS: readonly RegExp[] = [
  /do you want to (proceed|continue|apply|allow|make|create|run)/i,
  /make this edit/i,
  /allow this (command|tool|edit)/i,
  /\u276f\s*\d[.)]/,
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
  return classify(SPINNER_CHARS.test(chunk), chunk, tail);
}

// chunkCue: the chunk itself, or whether it holds an agent cue when that is known already.
function classify(spinner: boolean, chunkCue: string | boolean, tail: string): Classification {
  const cue = AGENT_CUE.test(tail) || (typeof chunkCue === "boolean" ? chunkCue : AGENT_CUE.test(chunkCue));
  const working = spinner || cue;
  let reason: Classification["reason"] = cue ? "agent-cue" : spinner ? "spinner" : "";
  let waiting = false;
  if (!working && PROMPT_PATTERNS.some((p) => p.test(tail))) {
    waiting = true;
    reason = "prompt";
  }
  return { working, waiting, strong: cue, reason };
}

// Plain text (ASCII with no escape) is most of a flood; it is read from the bytes, with no string the size of the
// chunk. In ASCII alone no spinner glyph can appear, nothing is stripped, and of the agent cues only these can
// match (the others need a character beyond ASCII); lower case, to match letters of either case as AGENT_CUE does.
const ASCII_CUES = ["esc to interrupt", "compacting", "tool use"];
const NOT_PLAIN = -1;
const PLAIN = 0;
const PLAIN_WITH_CUE = 1;

function asciiCueAt(bytes: Uint8Array, i: number, cue: string): boolean {
  if (i + cue.length > bytes.length) return false;
  for (let k = 0; k < cue.length; k++) {
    const c = cue.charCodeAt(k);
    const b = bytes[i + k];
    if (c === 0x20 ? b !== c : (b | 0x20) !== c) return false;
  }
  return true;
}

// Marks the first two characters of each cue (letters in lower case): a sieve that passes nearly no position on
// to the whole comparison.
const CUE_STARTS = (() => {
  const starts = new Uint8Array(1 << 16);
  for (const cue of ASCII_CUES) starts[(cue.charCodeAt(0) << 8) | cue.charCodeAt(1)] = 1;
  return starts;
})();
const cueMayStartAt = (bytes: Uint8Array, i: number) =>
  CUE_STARTS[((bytes[i] | 0x20) << 8) | (bytes[i + 1] | 0x20)] === 1;

// NOT_PLAIN, or PLAIN / PLAIN_WITH_CUE. Written without callbacks: it runs over every byte of a flood.
function scanPlain(bytes: Uint8Array): number {
  let found = PLAIN;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b >= 0x80 || b === 0x1b) return NOT_PLAIN;
    if (found === PLAIN && cueMayStartAt(bytes, i)) {
      for (let k = 0; k < ASCII_CUES.length; k++) if (asciiCueAt(bytes, i, ASCII_CUES[k])) found = PLAIN_WITH_CUE;
    }
  }
  return found;
}

const asciiDecoder = new TextDecoder();

/** The detection memory of one pane: fed with its output and typed input, asked for its state at each tick. */
export class AgentDetector {
  tail = "";
  lastActivity = 0;
  waiting = false;
  agentSeen = false;
  state: DetectionState = "idle";
  lastReason = "";

  // The pane's output stream is decoded here, so a character cut between two chunks arrives whole.
  private readonly decoder = new TextDecoder();
  private decoderFed = false;
  // The last chunk the decoder took ended beyond ASCII: the decoder may hold the start of a character.
  private decoderMayHold = false;

  /** The pane's output as it arrives. */
  feedBytes(bytes: Uint8Array, now: number): void {
    const plain = bytes.length > 0 && !this.decoderMayHold ? scanPlain(bytes) : NOT_PLAIN;
    if (plain === NOT_PLAIN) {
      this.decoderFed ||= bytes.length > 0;
      if (bytes.length > 0) this.decoderMayHold = bytes[bytes.length - 1] >= 0x80;
      this.feedOutput(this.decoder.decode(bytes, { stream: true }), now);
      return;
    }
    // The decoder is left in the state these bytes would leave it in: past the start of the stream (where a byte
    // order mark is dropped) and holding nothing.
    if (!this.decoderFed) {
      this.decoder.decode(bytes.subarray(0, 1), { stream: true });
      this.decoderFed = true;
    }
    const n = bytes.length;
    this.tail =
      n >= TAIL_LENGTH
        ? asciiDecoder.decode(bytes.subarray(n - TAIL_LENGTH))
        : (this.tail + asciiDecoder.decode(bytes)).slice(-TAIL_LENGTH);
    this.note(classify(false, plain === PLAIN_WITH_CUE, this.tail), now);
  }

  /** Decoded output: a chunk with its escape sequences. */
  feedOutput(text: string, now: number): void {
    this.tail = (this.tail + stripAnsi(text)).slice(-TAIL_LENGTH);
    this.note(classifyOutput(text, this.tail), now);
  }

  private note(r: Classification, now: number): void {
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

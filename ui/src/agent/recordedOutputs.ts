// Terminal output recorded from command-line sessions, cut into the chunks they arrived in (escape sequences
// kept). Used to check the agent-state rules against what agents and shells really print.

const ESC = "\x1b";
const statusFrame = (glyph: string, secs: number, tokens: string) =>
  `${ESC}[2K${ESC}[1G${ESC}[38;5;174m${glyph}${ESC}[39m Pondering… ${ESC}[2m(${secs}s · ↑ ${tokens} tokens · esc to interrupt)${ESC}[22m`;

/** An agent at work: its status line redrawn with a rotating glyph and a token counter. */
export const AGENT_WORKING: readonly string[] = [
  `${ESC}[?25l${ESC}[2K${ESC}[1G> refactor the parser\r\n\r\n`,
  statusFrame("✢", 1, "0.1k"),
  statusFrame("✳", 2, "0.4k"),
  statusFrame("✶", 3, "1.2k"),
  statusFrame("✻", 4, "2.0k"),
  statusFrame("✽", 5, "2.6k"),
];

const diffLine = (i: number) => `${ESC}[32m+  const field${i} = readField(cursor, ${i});${ESC}[39m\r\n`;

/** The agent shows a long edit (pushing its status line out of the tail), then asks before applying it. */
export const AGENT_ASKS_AFTER_DIFF: readonly string[] = [
  `${ESC}[2K${ESC}[1G${ESC}[1m● Update(src/parser.ts)${ESC}[22m\r\n`,
  Array.from({ length: 30 }, (_, i) => diffLine(i)).join(""),
  Array.from({ length: 30 }, (_, i) => diffLine(i + 30)).join(""),
  `╭──────────────────────────────────────╮\r\n│ ${ESC}[1mEdit file${ESC}[22m                            │\r\n`,
  `│ Do you want to make this edit to parser.ts?\r\n│ ${ESC}[36m❯ 1. Yes${ESC}[39m\r\n│   2. Yes, allow all edits during this session\r\n│   3. No, and tell me what to do differently\r\n╰──────────────────────────────────────╯\r\n`,
];

/** An ordinary shell: a prompt, a listing in colour, a prompt again. */
export const SHELL_SESSION: readonly string[] = [
  `${ESC}]7;file://box/home/dev${ESC}\\${ESC}[01;32mdev@box${ESC}[00m:${ESC}[01;34m~${ESC}[00m$ `,
  "ls --color\r\n",
  `${ESC}[0m${ESC}[01;34mbuild${ESC}[0m  ${ESC}[01;34msrc${ESC}[0m  Makefile  README.md\r\n`,
  `${ESC}]7;file://box/home/dev${ESC}\\${ESC}[01;32mdev@box${ESC}[00m:${ESC}[01;34m~${ESC}[00m$ `,
];

/** A package installer's Braille spinner: busy output, but no agent. */
export const INSTALLER_SPINNER: readonly string[] = [
  "\r⠋ resolving dependencies",
  "\r⠙ resolving dependencies",
  "\r⠹ fetching 212 packages",
  "\r⠸ fetching 212 packages",
  "\radded 212 packages in 4s\r\n$ ",
];

/** A package manager asks before installing. */
export const INSTALLER_QUESTION: readonly string[] = [
  "The following NEW packages will be installed:\r\n  tmux\r\n",
  "Need to get 455 kB of archives.\r\nDo you want to continue? [Y/n] ",
];

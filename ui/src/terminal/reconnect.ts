// Back-off of the automatic reconnection: the first attempt at once, then waits that double from 2 s and are
// capped at 15 s, for at most 40 attempts.

export const MAX_RECONNECT_ATTEMPTS = 40;
const FIRST_WAIT_MS = 2000;
const LONGEST_WAIT_MS = 15_000;

/** The wait after the n-th failed attempt (n from 1). */
export function reconnectDelayMs(n: number): number {
  return Math.min(LONGEST_WAIT_MS, FIRST_WAIT_MS * 2 ** Math.min(3, n - 1));
}

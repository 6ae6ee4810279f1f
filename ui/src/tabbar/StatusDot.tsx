// A tab's status dot. The states that pulse do so on one clock of ten steps a second shared by every dot, not as a
// CSS animation: while one runs, WebKit draws the page again every frame, which with eight working agents was some
// 15% of the window's CPU. Ten steps a second look the same on a 7-pixel dot.
import { useEffect, useRef } from "react";

/** The period of each pulsing state, in ms. */
export const PULSE_MS: Readonly<Record<string, number>> = {
  connecting: 1000,
  "agent-working": 800,
  "agent-waiting": 1400,
};
export const PULSE_STEP_MS = 100;

/** Opacity `ms` into a pulse of `period`: down to 0.3 at the half, eased at both ends. It stays just below 1, so
 *  the dot keeps the layer of its own that opacity gives it instead of losing it once a cycle. */
export function pulseOpacity(period: number, ms: number): number {
  const phase = (ms % period) / period;
  return Math.round((0.645 + 0.345 * Math.cos(2 * Math.PI * phase)) * 100) / 100;
}

const pulsing = new Map<HTMLElement, number>();
let timer: ReturnType<typeof setInterval> | undefined;

function step() {
  const now = performance.now();
  for (const [dot, period] of pulsing) dot.style.opacity = String(pulseOpacity(period, now));
}

/** Pulses `dot` until the returned function is called; the clock runs only while some dot pulses. */
function startPulse(dot: HTMLElement, period: number): () => void {
  pulsing.set(dot, period);
  timer ??= setInterval(step, PULSE_STEP_MS);
  step();
  return () => {
    pulsing.delete(dot);
    dot.style.opacity = "";
    if (pulsing.size === 0) {
      clearInterval(timer);
      timer = undefined;
    }
  };
}

export function StatusDot({ state }: { state: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const period = PULSE_MS[state];
  useEffect(() => {
    if (!period || !ref.current) return;
    return startPulse(ref.current, period);
  }, [period]);
  return <span ref={ref} className={"dot " + state} />;
}

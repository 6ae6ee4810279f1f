import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PULSE_MS, PULSE_STEP_MS, pulseOpacity, StatusDot } from "./StatusDot";

describe("the pulse's opacity", () => {
  it.each([
    ["at the start", 800, 0, 0.99],
    ["a quarter in", 800, 200, 0.65],
    ["at the half", 800, 400, 0.3],
    ["at the half of a longer period", 1400, 700, 0.3],
    ["a period later, as at the start", 1000, 3000, 0.99],
  ])("%s", (_, period, ms, opacity) => {
    expect(pulseOpacity(period, ms)).toBeCloseTo(opacity, 2);
  });

  it("never reaches 1 nor goes below 0.3", () => {
    for (let ms = 0; ms < 800; ms += 7) {
      const o = pulseOpacity(800, ms);
      expect(o).toBeLessThan(1);
      expect(o).toBeGreaterThanOrEqual(0.3);
    }
  });
});

describe("a status dot", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const opacities = (dot: HTMLElement, steps: number) => {
    const seen = new Set<string>();
    for (let i = 0; i < steps; i++) {
      act(() => vi.advanceTimersByTime(PULSE_STEP_MS));
      seen.add(dot.style.opacity);
    }
    return seen;
  };

  it("pulses while its state pulses, then shows plain and leaves no clock running", () => {
    const { container, rerender } = render(<StatusDot state="agent-working" />);
    const dot = container.querySelector<HTMLElement>(".dot")!;
    expect(dot.className).toBe("dot agent-working");
    const seen = opacities(dot, PULSE_MS["agent-working"] / PULSE_STEP_MS);
    expect(seen.size).toBeGreaterThan(3);
    expect([...seen].every((o) => Number(o) >= 0.3 && Number(o) < 1)).toBe(true);

    rerender(<StatusDot state="agent-idle" />);
    expect(dot.className).toBe("dot agent-idle");
    expect(dot.style.opacity).toBe("");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps one clock for many dots, and stops it when the last goes", () => {
    const a = render(<StatusDot state="agent-waiting" />);
    const b = render(<StatusDot state="connecting" />);
    expect(vi.getTimerCount()).toBe(1);
    a.unmount();
    const dot = b.container.querySelector<HTMLElement>(".dot")!;
    expect(opacities(dot, 5).size).toBeGreaterThan(1);
    b.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each(["agent-idle", "agent-stalled", "connected", "error", "closed"])("does not pulse when %s", (state) => {
    const { container } = render(<StatusDot state={state} />);
    act(() => vi.advanceTimersByTime(PULSE_STEP_MS * 3));
    expect(container.querySelector<HTMLElement>(".dot")!.style.opacity).toBe("");
    expect(vi.getTimerCount()).toBe(0);
  });
});

import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useReorderDrag, type ReorderDragOptions } from "./useReorderDrag";

function List({ opts }: { opts: ReorderDragOptions }) {
  const { dragId, dropZone, startProps } = useReorderDrag(opts);
  return (
    <div data-drop-zone="Work">
      {["a", "b"].map((id) => (
        <div key={id} data-testid={id} data-reorder-id={id} {...startProps(id)}>
          {id}
        </div>
      ))}
      <output>{`${dragId ?? "-"}|${dropZone ?? "-"}`}</output>
    </div>
  );
}

let under: Element | null = null;
function setup(extra: Partial<ReorderDragOptions> = {}) {
  const opts = { onMove: vi.fn(), onCommit: vi.fn(), onTap: vi.fn() };
  const view = render(<List opts={{ ...opts, ...extra }} />);
  const b = view.getByTestId("b");
  vi.spyOn(b, "getBoundingClientRect").mockReturnValue({ left: 0, top: 100, width: 200, height: 20 } as DOMRect);
  under = b;
  return { opts, view, a: view.getByTestId("a"), b, state: () => view.container.querySelector("output")!.textContent };
}

// jsdom has no layout and no pointer events: the element under the pointer is whatever the test says it is,
// and pointer events are mouse events with a pointer id.
class FakePointerEvent extends MouseEvent {
  pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 1;
  }
}
const win = window as unknown as { PointerEvent?: unknown };
beforeEach(() => {
  win.PointerEvent = FakePointerEvent;
  document.elementFromPoint = vi.fn(() => under);
});
afterEach(() => {
  cleanup();
  delete win.PointerEvent;
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  document.body.className = "";
});

const pointer = (type: string, x: number, y: number) =>
  fireEvent(window, new MouseEvent(type, { clientX: x, clientY: y, bubbles: true }));

describe("useReorderDrag", () => {
  it("starts dragging at 5 px, moves over targets and commits the zone", () => {
    const { opts, a, state } = setup();
    fireEvent.pointerDown(a, { button: 0, clientX: 10, clientY: 10 });
    pointer("pointermove", 10, 14);
    expect(opts.onMove).not.toHaveBeenCalled();
    expect(document.body.classList.contains("reordering")).toBe(false);
    pointer("pointermove", 10, 15);
    expect(document.body.classList.contains("reordering")).toBe(true);
    expect(state()).toBe("a|Work");
    pointer("pointermove", 10, 115);
    pointer("pointermove", 10, 105);
    expect(opts.onMove.mock.calls).toEqual([
      ["a", "b", false],
      ["a", "b", true],
      ["a", "b", false],
    ]);
    pointer("pointerup", 10, 105);
    expect(opts.onCommit).toHaveBeenCalledWith("a", "Work");
    expect(opts.onTap).not.toHaveBeenCalled();
    expect(document.body.classList.contains("reordering")).toBe(false);
    expect(state()).toBe("-|-");
  });

  it("swallows the one click that follows a drop", () => {
    const { a } = setup();
    const clicks = vi.fn();
    window.addEventListener("click", clicks);
    fireEvent.pointerDown(a, { button: 0, clientX: 0, clientY: 0 });
    pointer("pointermove", 0, 50);
    pointer("pointerup", 0, 50);
    fireEvent.click(a);
    expect(clicks).not.toHaveBeenCalled();
    fireEvent.click(a);
    expect(clicks).toHaveBeenCalledTimes(1);
    window.removeEventListener("click", clicks);
  });

  it("after a drag released outside the window (no click comes), the next click goes through", () => {
    vi.useFakeTimers();
    const { a } = setup();
    const clicks = vi.fn();
    window.addEventListener("click", clicks);
    fireEvent.pointerDown(a, { button: 0, clientX: 0, clientY: 0 });
    pointer("pointermove", 0, 50);
    pointer("pointerup", -40, 50);
    vi.advanceTimersByTime(0); // the release's own events are through
    fireEvent.click(document.body);
    expect(clicks).toHaveBeenCalledTimes(1);
    window.removeEventListener("click", clicks);
    vi.useRealTimers();
  });

  it("a tap is a press released within 4 px", () => {
    const { opts, a } = setup();
    fireEvent.pointerDown(a, { button: 0, clientX: 10, clientY: 10 });
    pointer("pointermove", 14, 10);
    pointer("pointerup", 14, 10);
    expect(opts.onTap).toHaveBeenCalledWith("a");
    expect(opts.onCommit).not.toHaveBeenCalled();
    expect(opts.onMove).not.toHaveBeenCalled();
  });

  it("a cancelled drag commits nothing and reports no tap", () => {
    const { opts, a, state } = setup();
    fireEvent.pointerDown(a, { button: 0, clientX: 0, clientY: 0 });
    pointer("pointermove", 0, 110);
    pointer("pointercancel", 0, 110);
    expect(opts.onCommit).not.toHaveBeenCalled();
    expect(opts.onTap).not.toHaveBeenCalled();
    expect(state()).toBe("-|-");
    expect(document.body.classList.contains("reordering")).toBe(false);
  });

  it("does nothing over the dragged item itself, or where canMove says no", () => {
    const { opts, a } = setup({ canMove: (_d, t) => t !== "b" });
    fireEvent.pointerDown(a, { button: 0, clientX: 0, clientY: 0 });
    under = a;
    pointer("pointermove", 0, 50);
    const b = document.querySelector('[data-reorder-id="b"]');
    under = b;
    pointer("pointermove", 0, 110);
    pointer("pointerup", 0, 110);
    expect(opts.onMove).not.toHaveBeenCalled();
    expect(opts.onCommit).toHaveBeenCalledWith("a", "Work");
  });

  it("ignores other buttons and items it is not enabled for", () => {
    const { opts, a, b } = setup({ enabled: (id) => id !== "b" });
    fireEvent.pointerDown(a, { button: 2, clientX: 0, clientY: 0 });
    fireEvent.pointerDown(b, { button: 0, clientX: 0, clientY: 0 });
    pointer("pointermove", 0, 50);
    pointer("pointerup", 0, 50);
    expect(opts.onMove).not.toHaveBeenCalled();
    expect(opts.onCommit).not.toHaveBeenCalled();
    expect(opts.onTap).not.toHaveBeenCalled();
  });
});

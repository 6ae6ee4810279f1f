// Parts of the window loaded the first time they are shown, and kept mounted from then on.
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { settle } from "../test/flush";
import { LoadWhenShown, loadAllOnUse, loadedOnUse } from "./LoadWhenShown";

// A part that keeps a count, to see whether it stayed mounted.
function Counter() {
  const [n, setN] = useState(0);
  return <button onClick={() => setN(n + 1)}>{`clicked ${n}`}</button>;
}

describe("a part loaded when first shown", () => {
  it("loads nothing until it is shown, then stays mounted with its state while hidden and shown again", async () => {
    const load = vi.fn(() => Promise.resolve({ Counter }));
    const Part = loadedOnUse(load, (m) => m.Counter);
    const view = (shown: boolean) => (
      <LoadWhenShown shown={shown}>
        <Part />
      </LoadWhenShown>
    );
    const { rerender } = render(view(false));
    await settle();
    expect(load).not.toHaveBeenCalled();
    expect(screen.queryByRole("button")).toBeNull();
    rerender(view(true));
    await settle();
    fireEvent.click(screen.getByRole("button"));
    rerender(view(false));
    await settle();
    rerender(view(true));
    await settle();
    expect(screen.getByRole("button").textContent).toBe("clicked 1"); // a remount would start again at 0
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("can be loaded ahead of its first showing", async () => {
    const load = vi.fn(() => Promise.resolve({ Counter }));
    loadedOnUse(load, (m) => m.Counter);
    await loadAllOnUse();
    expect(load).toHaveBeenCalled();
  });
});

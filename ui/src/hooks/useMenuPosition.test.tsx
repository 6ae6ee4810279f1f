import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { placeMenu, useMenuPosition, type MenuPoint } from "./useMenuPosition";

afterEach(cleanup);

describe("placeMenu", () => {
  it.each([
    ["fits where asked", { x: 100, y: 100 }, [200, 100], { x: 100, y: 100 }],
    ["opens up and left at the bottom-right corner", { x: 1000, y: 750 }, [200, 100], { x: 800, y: 650 }],
    ["stays 6 px in when flipping would leave the window", { x: 150, y: 50 }, [200, 100], { x: 150, y: 50 }],
    ["a menu wider than the window sits 6 px from the left", { x: 500, y: 10 }, [2000, 50], { x: 6, y: 10 }],
    ["a menu taller than the window sits 6 px from the top", { x: 10, y: 500 }, [100, 2000], { x: 10, y: 6 }],
  ])("%s", (_name, at, [w, h], expected) => {
    expect(placeMenu(at as MenuPoint, w, h, 1024, 768)).toEqual(expected);
  });
});

function Menu({ at, size }: { at: MenuPoint | null; size: [number, number] | null }) {
  const { menuRef, menuPos } = useMenuPosition(at);
  return (
    <>
      {size && (
        <div
          ref={(el) => {
            menuRef.current = el;
            if (el)
              vi.spyOn(el, "getBoundingClientRect").mockReturnValue({ width: size[0], height: size[1] } as DOMRect);
          }}
        />
      )}
      <output>{menuPos ? `${menuPos.x},${menuPos.y}` : "none"}</output>
    </>
  );
}

describe("useMenuPosition", () => {
  it("places a rendered menu inside the window", () => {
    const { container, rerender } = render(<Menu at={{ x: 1000, y: 750 }} size={[200, 100]} />);
    expect([window.innerWidth, window.innerHeight]).toEqual([1024, 768]);
    expect(container.querySelector("output")!.textContent).toBe("800,650");
    rerender(<Menu at={null} size={[200, 100]} />);
    expect(container.querySelector("output")!.textContent).toBe("none");
  });

  it("uses the asked position while the menu is not rendered", () => {
    const { container } = render(<Menu at={{ x: 1000, y: 750 }} size={null} />);
    expect(container.querySelector("output")!.textContent).toBe("1000,750");
  });
});

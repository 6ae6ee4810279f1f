// Keeps a popup menu inside the window: it opens to the left or upward when it would cross the edge, and stays
// a margin away from every edge.
import { useLayoutEffect, useRef, useState } from "react";

export type MenuPoint = { x: number; y: number };

export const MENU_MARGIN_PX = 6;

export function placeMenu(at: MenuPoint, w: number, h: number, W: number, H: number): MenuPoint {
  const m = MENU_MARGIN_PX;
  let x = at.x + w > W - m ? at.x - w : at.x;
  let y = at.y + h > H - m ? at.y - h : at.y;
  // the lower bound wins when the menu is larger than the window
  x = Math.max(m, Math.min(x, W - w - m));
  y = Math.max(m, Math.min(y, H - h - m));
  return { x, y };
}

export function useMenuPosition(requested: MenuPoint | null) {
  const menuRef = useRef<HTMLElement | null>(null);
  const [computed, setComputed] = useState<MenuPoint | null>(null);
  const rx = requested?.x;
  const ry = requested?.y;

  // Measuring the rendered menu needs it in the DOM, so the position is set from a layout effect, before paint.
  /* eslint-disable react-hooks/set-state-in-effect -- a layout measurement, as above */
  useLayoutEffect(() => {
    if (rx === undefined || ry === undefined) return setComputed(null);
    const el = menuRef.current;
    if (!el) return setComputed({ x: rx, y: ry });
    const box = el.getBoundingClientRect();
    setComputed(placeMenu({ x: rx, y: ry }, box.width, box.height, window.innerWidth, window.innerHeight));
  }, [rx, ry]);
  /* eslint-enable react-hooks/set-state-in-effect */

  return { menuRef, menuPos: requested === null ? null : (computed ?? requested) };
}

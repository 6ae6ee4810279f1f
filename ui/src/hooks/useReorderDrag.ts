// Press and move on a list item to reorder it live; reports the drop zone under the pointer. Items carry
// data-reorder-id, drop targets data-drop-zone. Options are read afresh on every pointer event.
import { useCallback, useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";

export interface ReorderDragOptions {
  axis?: "x" | "y" | string;
  enabled?: (id: string) => boolean;
  canMove?: (draggedId: string, targetId: string) => boolean;
  onMove: (draggedId: string, targetId: string, after: boolean) => void;
  onCommit: (draggedId: string, zone: string | null) => void;
  onTap?: (id: string) => void;
}

export const DRAG_THRESHOLD_PX = 5;

// Swallows the click that a release after a drag would otherwise make on the item. That click comes with the
// release's own events; a release outside the window makes none, so the guard goes once they are through and never
// eats a later click.
function swallowNextClick() {
  const block = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    disarm();
  };
  const disarm = () => window.removeEventListener("click", block, true);
  window.addEventListener("click", block, true);
  setTimeout(disarm, 0);
}

export function useReorderDrag(options: ReorderDragOptions) {
  const opts = useRef(options);
  opts.current = options;
  const [dragId, setDragId] = useState<string | null>(null);
  const [dropZone, setDropZone] = useState<string | null>(null);

  const startProps = useCallback(
    (id: string) => ({
      onPointerDown(e: ReactPointerEvent<HTMLElement>) {
        if (e.button !== 0) return;
        if (opts.current.enabled && !opts.current.enabled(id)) return;
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          // the window listeners carry the drag without capture
        }
        const startX = e.clientX;
        const startY = e.clientY;
        let dragging = false;
        let zone: string | null = null;

        const move = (ev: PointerEvent) => {
          if (!dragging) {
            if (Math.hypot(ev.clientX - startX, ev.clientY - startY) < DRAG_THRESHOLD_PX) return;
            dragging = true;
            setDragId(id);
            document.body.classList.add("reordering");
          }
          const under = document.elementFromPoint(ev.clientX, ev.clientY);
          zone = under?.closest<HTMLElement>("[data-drop-zone]")?.dataset.dropZone ?? null;
          setDropZone(zone);
          const target = under?.closest<HTMLElement>("[data-reorder-id]");
          const targetId = target?.dataset.reorderId;
          if (!target || targetId === undefined || targetId === id) return;
          if (opts.current.canMove && !opts.current.canMove(id, targetId)) return;
          const box = target.getBoundingClientRect();
          const after =
            opts.current.axis === "x" ? ev.clientX > box.left + box.width / 2 : ev.clientY > box.top + box.height / 2;
          opts.current.onMove(id, targetId, after);
        };

        const end = (ev: PointerEvent) => {
          window.removeEventListener("pointermove", move);
          window.removeEventListener("pointerup", end);
          window.removeEventListener("pointercancel", end);
          document.body.classList.remove("reordering");
          if (ev.type === "pointerup") {
            if (dragging) {
              swallowNextClick();
              opts.current.onCommit(id, zone);
            } else {
              opts.current.onTap?.(id);
            }
          }
          setDragId(null);
          setDropZone(null);
        };

        window.addEventListener("pointermove", move);
        window.addEventListener("pointerup", end);
        window.addEventListener("pointercancel", end);
      },
    }),
    [],
  );

  return { dragId, dropZone, startProps };
}

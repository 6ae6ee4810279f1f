// One split: half A, a draggable divider, half B. Dragging sets the split's ratio, measured within this split's
// own container; the store keeps it between 0.1 and 0.9.
import { useRef, type PointerEvent } from "react";
import { appStore } from "../store/appStore";
import type { LayoutNode } from "../store/layout";
import { LayoutNodeView } from "./LayoutNodeView";

type SplitNode = Extract<LayoutNode, { type: "split" }>;

export function SplitView({ tabId, node }: { tabId: string; node: SplitNode }) {
  const container = useRef<HTMLDivElement>(null);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (e.buttons !== 1 || !container.current) return;
    const box = container.current.getBoundingClientRect();
    const ratio = node.dir === "row" ? (e.clientX - box.left) / box.width : (e.clientY - box.top) / box.height;
    if (Number.isFinite(ratio)) appStore.getState().setSplitRatio(tabId, node.id, ratio);
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };

  return (
    <div className={`split ${node.dir}`} ref={container}>
      <div className="split-a" style={{ flex: `0 1 ${node.ratio * 100}%` }}>
        <LayoutNodeView tabId={tabId} node={node.a} />
      </div>
      <div
        className={`divider ${node.dir}`}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
      />
      <div className="split-b">
        <LayoutNodeView tabId={tabId} node={node.b} />
      </div>
    </div>
  );
}

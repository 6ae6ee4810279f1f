// Draws a tab's split tree. Leaves are slots that receive their pane's element; the pane views themselves are
// rendered once per pane id by TabPanes, so reshaping the tree never remounts a terminal.
import { useLayoutEffect, useRef } from "react";
import type { LayoutNode } from "../store/layout";
import { paneElement } from "./paneElements";
import { SplitView } from "./SplitView";

export interface LayoutNodeViewProps {
  tabId: string;
  node: LayoutNode;
}

export function LayoutNodeView({ tabId, node }: LayoutNodeViewProps) {
  if (node.type === "pane") return <PaneSlot paneId={node.pane.id} />;
  return <SplitView tabId={tabId} node={node} />;
}

function PaneSlot({ paneId }: { paneId: string }) {
  const slot = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const host = slot.current!;
    const el = paneElement(paneId);
    host.appendChild(el);
    return () => {
      // the element may already sit in the slot that replaced this one
      if (el.parentNode === host) host.removeChild(el);
    };
  }, [paneId]);
  return <div className="pane-slot" ref={slot} />;
}

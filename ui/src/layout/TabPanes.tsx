// The content of one tab: its split tree, and one terminal view per pane, keyed by pane id in a flat list so a
// view survives any change of the tree's shape (see paneElements).
import { useEffect } from "react";
import { createPortal } from "react-dom";
import { panesOf, type Pane, type Tab } from "../store/layout";
import { TerminalPane } from "../terminal/TerminalPane";
import { LayoutNodeView } from "./LayoutNodeView";
import { paneElement, releasePaneElement } from "./paneElements";

export function TabPanes({ tab, tabActive }: { tab: Tab; tabActive: boolean }) {
  const panes = panesOf(tab.layout);
  const multi = panes.length > 1;
  return (
    <>
      <LayoutNodeView tabId={tab.id} node={tab.layout} />
      {panes.map((pane) => (
        <PaneHost
          key={pane.id}
          tabId={tab.id}
          pane={pane}
          tabActive={tabActive}
          focused={pane.id === tab.activePaneId}
          multi={multi}
        />
      ))}
    </>
  );
}

function PaneHost(props: { tabId: string; pane: Pane; tabActive: boolean; focused: boolean; multi: boolean }) {
  const id = props.pane.id;
  useEffect(() => () => releasePaneElement(id), [id]);
  return createPortal(<TerminalPane {...props} />, paneElement(id));
}

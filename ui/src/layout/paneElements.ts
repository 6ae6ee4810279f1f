// Pane views keep their identity while the split tree changes shape. A React subtree is remounted when its
// position in the tree changes, and a pane moves whenever it is split or its sibling closes; remounting would
// dispose its emulator and end its session. So each pane's view renders (through a portal) into one element
// owned by its pane id, and the split layout only moves that element between the slots it draws.

const elements = new Map<string, HTMLDivElement>();

export function paneElement(paneId: string): HTMLDivElement {
  let el = elements.get(paneId);
  if (!el) {
    el = document.createElement("div");
    el.className = "pane-frame";
    el.dataset.paneId = paneId;
    elements.set(paneId, el);
  }
  return el;
}

export function releasePaneElement(paneId: string): void {
  elements.get(paneId)?.remove();
  elements.delete(paneId);
}

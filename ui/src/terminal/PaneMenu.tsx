// The pane's right-click menu, kept inside the window; it closes after any item and on any click elsewhere or
// when the window loses the focus.
import { menuItems, PopupMenu } from "../hooks/PopupMenu";
import { useTranslate } from "../i18n/useTranslate";
import type { TerminalView } from "./terminalView";

export interface PaneMenuState {
  x: number;
  y: number;
  /** The selection saved when the menu opened. */
  sel: string;
}

export interface PaneMenuProps {
  menu: PaneMenuState;
  view: TerminalView;
  onClose(): void;
  onSplit(dir: "row" | "col"): void;
  onClosePane(): void;
}

export function PaneMenu({ menu, view, onClose, onSplit, onClosePane }: PaneMenuProps) {
  const t = useTranslate();
  const item = menuItems(onClose);

  return (
    <PopupMenu at={{ x: menu.x, y: menu.y }} onClose={onClose}>
      {item(t("menu.copy"), () => view.copy(menu.sel), !menu.sel && !view.term.hasSelection())}
      {item(t("menu.paste"), () => void view.paste())}
      {item(t("menu.selectAll"), () => view.term.selectAll())}
      {item(t("menu.clear"), () => view.term.clear())}
      <div className="menu-sep" />
      {item(t("tab.splitRight"), () => onSplit("row"))}
      {item(t("tab.splitDown"), () => onSplit("col"))}
      <div className="menu-sep" />
      {item(t("pane.close"), onClosePane)}
    </PopupMenu>
  );
}

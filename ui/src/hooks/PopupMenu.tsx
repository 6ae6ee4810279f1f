// A popup menu at a point, kept inside the window; it closes after any item and on any click elsewhere or when the
// window loses the focus. The tab, pane and sidebar menus are all this menu with their own items.
import { useEffect, type ReactNode } from "react";
import { type MenuPoint, useMenuPosition } from "./useMenuPosition";

export function PopupMenu({ at, onClose, children }: { at: MenuPoint; onClose(): void; children: ReactNode }) {
  const { menuRef, menuPos } = useMenuPosition(at);

  useEffect(() => {
    window.addEventListener("click", onClose);
    window.addEventListener("blur", onClose);
    return () => {
      window.removeEventListener("click", onClose);
      window.removeEventListener("blur", onClose);
    };
  }, [onClose]);

  return (
    <div
      className="tab-menu"
      ref={(el) => {
        menuRef.current = el;
      }}
      style={{ left: menuPos?.x, top: menuPos?.y }}
      onClick={(e) => e.stopPropagation()}
    >
      {children}
    </div>
  );
}

/** Makes the menu's items: each runs its action, then closes the menu. */
export function menuItems(onClose: () => void) {
  return (label: string, run: () => void, disabled = false, title?: string) => (
    <button
      type="button"
      className="item"
      disabled={disabled}
      title={title}
      onClick={() => {
        run();
        onClose();
      }}
    >
      {label}
    </button>
  );
}

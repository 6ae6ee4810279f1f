// The command palette: a prompt over the filtered list of actions, snippets, entries and themes.
import { useEffect, useMemo, useRef, useState } from "react";
import { Modal } from "../dialogs/modal";
import { useTranslate } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import { buildItems, filterItems, moveSelection, type PaletteItem } from "./items";

export function CommandPalette() {
  const open = appStore((s) => s.paletteOpen);
  return open ? <OpenPalette /> : null;
}

// Mounted on each opening: the query starts empty and the first item selected.
function OpenPalette() {
  const t = useTranslate();
  const servers = appStore((s) => s.servers);
  const snippets = appStore((s) => s.snippets);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const items = useMemo(() => buildItems(t, servers, snippets), [t, servers, snippets]);
  const shown = useMemo(() => filterItems(items, query), [items, query]);
  const close = () => appStore.getState().togglePalette(false);

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);

  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    close();
    item.run();
  };

  return (
    <Modal className="palette-backdrop" onDismiss={close}>
      <div className="palette">
        <div className="palette-prompt">
          <span className="sigil">{"\u203a"}</span>
          <input
            ref={input}
            className="palette-input"
            value={query}
            placeholder={t("palette.placeholder")}
            spellCheck={false}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={(e) => {
              if (e.key === "Escape") close();
              else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                e.preventDefault();
                setSelected((i) => moveSelection(i, e.key === "ArrowDown" ? 1 : -1, shown.length));
              } else if (e.key === "Enter") {
                e.preventDefault();
                run(shown[selected]);
              }
            }}
          />
        </div>
        <div className="palette-list">
          {shown.length === 0 ? (
            <div className="palette-empty">{t("palette.noMatch")}</div>
          ) : (
            shown.map((item, i) => (
              <button
                type="button"
                key={item.id}
                className={"palette-item" + (i === selected ? " active" : "")}
                onMouseMove={() => setSelected(i)}
                onClick={() => run(item)}
              >
                <span className="palette-group">{item.group}</span>
                <span className="palette-label">{item.label}</span>
                {item.hint && <span className="palette-hint">{item.hint}</span>}
              </button>
            ))
          )}
        </div>
      </div>
    </Modal>
  );
}

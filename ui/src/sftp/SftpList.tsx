// The browser's listing. Only the rows in view (and a few around them) are in the page, so a folder of a hundred
// thousand entries opens and scrolls as fast as a small one; the list's full height keeps every entry reachable by
// scrolling. It renders again only for a new listing or a new language, never for a status change.
import { memo, useLayoutEffect, useRef, useState } from "react";
import type { Translator } from "../i18n/useTranslate";
import type { SftpEntry } from "../types";
import { formatSize } from "./sftpPaths";

/** The height of one row, fixed in the stylesheet too (.sftp-row). */
export const ROW_HEIGHT_PX = 32;
/** Rows drawn beyond each edge of the view, so a quick scroll shows no gap. */
export const OVERSCAN_ROWS = 10;
/** The view's height before the list is measured (a layout without sizes, as in tests). */
const UNMEASURED_HEIGHT_PX = 600;

export type SftpAction = "open" | "list" | "edit" | "download" | "remove";

/** The rows of [first, end) that a view of `height` at `scrollTop` shows, widened by the overscan. */
export function visibleRows(count: number, scrollTop: number, height: number): { first: number; end: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT_PX) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT_PX) + OVERSCAN_ROWS);
  return { first, end: Math.max(first, end) };
}

export const SftpList = memo(function SftpList({
  entries,
  empty,
  t,
  act,
}: {
  entries: SftpEntry[];
  /** Shown in place of an empty listing. */
  empty: string | null;
  t: Translator;
  act(action: SftpAction, entry: SftpEntry): void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: UNMEASURED_HEIGHT_PX });
  // The entry under the first press of a click sequence: a double click counts only on that row, never on a row
  // of a listing that its first click brought in.
  const pressed = useRef<SftpEntry | null>(null);

  useLayoutEffect(() => {
    const el = list.current!;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight || UNMEASURED_HEIGHT_PX });
    measure();
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resize?.observe(el);
    return () => resize?.disconnect();
  }, []);

  // A new listing starts at its top.
  useLayoutEffect(() => {
    const el = list.current!;
    el.scrollTop = 0;
    setView((v) => (v.top === 0 ? v : { ...v, top: 0 }));
  }, [entries]);

  const { first, end } = visibleRows(entries.length, view.top, view.height);

  return (
    <div
      className="sftp-list"
      ref={list}
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        setView((v) => (v.top === top ? v : { ...v, top }));
      }}
    >
      {entries.length === 0 && <div className="sftp-empty">{empty}</div>}
      <div className="sftp-rows" style={{ height: entries.length * ROW_HEIGHT_PX }}>
        <div style={{ transform: `translateY(${first * ROW_HEIGHT_PX}px)` }}>
          {entries.slice(first, end).map((entry) => (
            <div
              className="sftp-row"
              key={entry.path}
              onMouseDown={(e) => {
                if (e.detail <= 1) pressed.current = entry;
              }}
              onDoubleClick={() => {
                if (pressed.current === entry) act("open", entry);
              }}
            >
              <span className="sftp-icon">{entry.isDir ? "📁" : "📄"}</span>
              <span
                className={"sftp-name" + (entry.isDir ? " dir" : "")}
                // the second click of a double click would act on whatever the first one brought in
                onClick={entry.isDir ? (e) => e.detail <= 1 && act("list", entry) : undefined}
              >
                <bdi>{entry.name}</bdi>
              </span>
              <span className="sftp-size">{entry.isDir ? "" : formatSize(entry.size)}</span>
              <span className="sftp-actions" onDoubleClick={(e) => e.stopPropagation()}>
                {!entry.isDir && (
                  <>
                    <button type="button" className="icon" title={t("sftp.edit")} onClick={() => act("edit", entry)}>
                      ✎
                    </button>
                    <button
                      type="button"
                      className="icon"
                      title={t("sftp.download")}
                      onClick={() => act("download", entry)}
                    >
                      ⬇
                    </button>
                  </>
                )}
                <button
                  type="button"
                  className="icon danger"
                  title={t("sftp.delete")}
                  onClick={() => act("remove", entry)}
                >
                  🗑
                </button>
              </span>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
});

// The pane's find bar: incremental search as the query changes, Enter and Shift+Enter step, Escape closes.
import { useEffect, useRef } from "react";
import { useTranslate } from "../i18n/useTranslate";

export interface SearchBarProps {
  query: string;
  onQuery(query: string): void;
  find(query: string, backwards: boolean, incremental: boolean): void;
  onClose(): void;
}

export function SearchBar({ query, onQuery, find, onClose }: SearchBarProps) {
  const t = useTranslate();
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => input.current?.focus(), []);
  // Runs on opening too, so a kept query is searched for at once.
  useEffect(() => {
    if (query) find(query, false, true);
  }, [query]); // eslint-disable-line react-hooks/exhaustive-deps -- find is a new function at every render; only the query matters

  return (
    <div className="term-search">
      <input
        ref={input}
        value={query}
        placeholder={t("term.find")}
        onChange={(e) => onQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            find(query, e.shiftKey, false);
          } else if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <button type="button" className="btn" onClick={() => find(query, true, false)}>
        ↑
      </button>
      <button type="button" className="btn" onClick={() => find(query, false, false)}>
        ↓
      </button>
      <button type="button" className="btn" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

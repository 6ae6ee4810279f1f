// The startup-command field of the server editor, with its menu of quick commands. A pick replaces the whole
// text; the menu closes on a pick or on any mouse press outside the field.
import { useEffect, useId, useRef, useState } from "react";
import type { Translator } from "../i18n/useTranslate";
import { presetsFor } from "./serverEntry";

export interface StartupFieldProps {
  value: string;
  onChange(text: string): void;
  kind: string;
  label: string;
  t: Translator;
}

export function StartupField({ value, onChange, kind, label, t }: StartupFieldProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [helpFor, setHelpFor] = useState<string | null>(null);
  const field = useRef<HTMLDivElement>(null);
  const inputId = useId();

  useEffect(() => {
    if (!menuOpen) return;
    const closeOutside = (e: MouseEvent) => {
      if (!field.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", closeOutside);
    return () => document.removeEventListener("mousedown", closeOutside);
  }, [menuOpen]);

  const pick = (cmd: string) => {
    onChange(cmd);
    setMenuOpen(false);
  };

  return (
    <div className="field wide startup-field" ref={field}>
      <label htmlFor={inputId}>{label}</label>
      <div className="startup-row">
        <input
          id={inputId}
          type="text"
          value={value}
          placeholder={kind === "ssh" ? "tmux new -A -s main" : "claude"}
          onChange={(e) => onChange(e.target.value)}
        />
        <button
          type="button"
          className={"startup-preset-btn" + (menuOpen ? " active" : "")}
          title={t("preset.pick")}
          onClick={() => setMenuOpen(!menuOpen)}
        >
          ⚡
        </button>
      </div>
      {menuOpen && (
        <div className="startup-menu">
          {presetsFor(kind).map((p) => (
            <div className="startup-item" key={p.cmd}>
              <button type="button" className="startup-pick" onClick={() => pick(p.cmd)}>
                <span>{t(p.labelKey)}</span>
                <code>{p.cmd}</code>
              </button>
              <button
                type="button"
                className={"startup-help" + (helpFor === p.cmd ? " active" : "")}
                title={t("preset.help")}
                onClick={() => setHelpFor(helpFor === p.cmd ? null : p.cmd)}
              >
                ?
              </button>
              {helpFor === p.cmd && <div className="startup-help-text">{t(p.helpKey)}</div>}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

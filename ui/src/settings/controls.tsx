// The building blocks of the settings sections: group headings, captioned rows, checkbox lines and hints.
import type { ReactNode } from "react";

export function Heading({ children }: { children: ReactNode }) {
  return <h3 className="setting-heading">{children}</h3>;
}

export function Row({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="setting-row">
      <span className="setting-label">{label}</span>
      {children}
    </div>
  );
}

export function Check({
  label,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange(v: boolean): void;
}) {
  return (
    <label className={"setting-check" + (disabled ? " disabled" : "")}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

export function Hint({ children }: { children: ReactNode }) {
  return <div className="setting-hint">{children}</div>;
}

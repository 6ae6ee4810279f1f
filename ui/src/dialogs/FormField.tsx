// One captioned control of a dialog's form grid; a wide field takes the whole row.
import type { ReactNode } from "react";

export function FormField({
  label,
  wide,
  className,
  children,
}: {
  label: string;
  wide?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <label className={"field" + (wide ? " wide" : "") + (className ? " " + className : "")}>
      <span>{label}</span>
      {children}
    </label>
  );
}

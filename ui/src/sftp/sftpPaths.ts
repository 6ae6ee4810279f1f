// Remote path helpers of the file browser. Remote paths use "/"; a local path handed to baseName may use either
// separator.
import { hasControlCharacters } from "../terminal/typePath";

export function parentPath(p: string): string {
  if (p === "/" || p === "") return "/";
  const trimmed = p.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  return cut <= 0 ? "/" : trimmed.slice(0, cut);
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

/** The name a save dialog suggests for a remote file: the listed name when it is one plain component, else a
 *  neutral one. A server chooses what it lists: "../../.bashrc" must not steer where the file is saved, nor may a
 *  name with control characters reach the dialog. */
export function saveDialogName(name: string): string {
  const plain = name !== "" && name !== "." && name !== ".." && !name.includes("/") && !hasControlCharacters(name);
  return plain ? name : NEUTRAL_SAVE_NAME;
}

export const NEUTRAL_SAVE_NAME = "download";

export function baseName(p: string): string {
  const pieces = p.replace(/[/\\]+$/, "").split(/[/\\]/);
  return pieces[pieces.length - 1] || p;
}

const UNITS: readonly [number, string][] = [
  [1024 ** 3, "GB"],
  [1024 ** 2, "MB"],
  [1024, "KB"],
];

export function formatSize(n: number): string {
  for (const [unit, label] of UNITS) if (n >= unit) return `${(n / unit).toFixed(1)} ${label}`;
  return `${n} B`;
}

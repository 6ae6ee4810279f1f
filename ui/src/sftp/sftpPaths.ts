// Remote path helpers of the file browser. Remote paths use "/"; a local path handed to baseName may use either
// separator.

export function parentPath(p: string): string {
  if (p === "/" || p === "") return "/";
  const trimmed = p.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  return cut <= 0 ? "/" : trimmed.slice(0, cut);
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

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

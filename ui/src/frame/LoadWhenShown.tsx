// Parts of the window that most runs never show (the settings panel, the SFTP browser, the palette, the entry
// editor) load their code the first time they are shown, and stay mounted from then on, so whatever they keep (the
// settings panel's place and section, the browser's listing) lasts for the run as if they had been there from the
// start. Until then nothing of theirs is parsed or drawn.
import { lazy, Suspense, useState, type ComponentType, type ReactNode } from "react";

const loaders: (() => Promise<unknown>)[] = [];

/** A component of a module loaded on first use, for `LoadWhenShown`. */
export function loadedOnUse<M>(load: () => Promise<M>, pick: (module: M) => ComponentType): ComponentType {
  loaders.push(load);
  return lazy(() => load().then((module) => ({ default: pick(module) })));
}

/** Loads every such module now (for a window whose parts must appear at once, as in tests driving it). */
export function loadAllOnUse(): Promise<unknown> {
  return Promise.all(loaders.map((load) => load()));
}

export function LoadWhenShown({ shown, children }: { shown: boolean; children: ReactNode }) {
  const [mounted, setMounted] = useState(shown);
  if (shown && !mounted) setMounted(true); // adjusted during render: the first showing is the render that mounts
  return mounted ? <Suspense fallback={null}>{children}</Suspense> : null;
}

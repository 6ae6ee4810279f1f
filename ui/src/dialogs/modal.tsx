// The modal layer of the window: the server editor, the password prompt, the file browser, the palette and the
// quit confirmation. While one is shown it holds the keyboard: the rest of the window is inert (the frame reads
// `useModalShown`), Tab cycles inside it, and the window's key bindings stand aside. When it goes, the focus
// returns to what had it before (a terminal, a field), unless something else has taken the focus meanwhile.
import { useLayoutEffect, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";
import { backdropProps } from "./backdrop";

// The shown modals, the latest on top; only the top one is live.
const shown: HTMLElement[] = [];
const watchers = new Set<() => void>();

function changed() {
  for (const w of watchers) w();
}

function watch(w: () => void) {
  watchers.add(w);
  return () => watchers.delete(w);
}

const top = () => shown.at(-1) ?? null;

/** Whether a modal is shown now (for key handlers outside React). */
export function modalShown(): boolean {
  return shown.length > 0;
}

/** Whether a modal is shown; the component renders again when that changes. */
export function useModalShown(): boolean {
  return useSyncExternalStore(watch, modalShown);
}

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]";

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) =>
      !(el as HTMLButtonElement).disabled &&
      el.tabIndex >= 0 &&
      !(el instanceof HTMLInputElement && el.type === "hidden") &&
      el.closest("[hidden], [inert]") === null,
  );
}

/** Tab and Shift+Tab go round the modal's own controls, never out of it. */
function keepTabInside(e: KeyboardEvent<HTMLElement>) {
  if (e.key !== "Tab" || e.ctrlKey || e.altKey || e.metaKey) return;
  const items = focusables(e.currentTarget);
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? items.at(-1) : null) : at === -1 || at === items.length - 1 ? items[0] : null;
  if (items.length === 0 || next) {
    e.preventDefault();
    next?.focus();
  }
}

function giveFocusBack(to: Element | null) {
  if (!(to instanceof HTMLElement) || !to.isConnected) return;
  const now = document.activeElement;
  if (now === null || now === document.body) to.focus();
}

const openingKeys = new WeakMap<object, number>();
let lastOpeningKey = 0;

/** A key per record a modal is opened on: the content of a modal that turns to another record starts afresh. */
export function openingKey(record: object): number {
  let key = openingKeys.get(record);
  if (key === undefined) openingKeys.set(record, (key = ++lastOpeningKey));
  return key;
}

/** The backdrop of a modal: `onDismiss` runs for a click on the backdrop itself (none when the modal keeps its
 *  backdrop clicks to itself). */
export function Modal({
  className,
  onDismiss,
  children,
}: {
  className: string;
  onDismiss?: () => void;
  children: ReactNode;
}) {
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  // Read while the modal first renders, before its own fields take the focus.
  const [returnTo] = useState(() => document.activeElement);
  const topNow = useSyncExternalStore(watch, top);
  useLayoutEffect(() => {
    if (!el) return;
    shown.push(el);
    changed();
    return () => {
      shown.splice(shown.indexOf(el), 1);
      changed();
      // after the commit that removes the modal, once the window behind it is live again
      queueMicrotask(() => giveFocusBack(returnTo));
    };
  }, [el, returnTo]);
  // Another modal above this one leaves it inert as well; before this one is registered it counts as the top.
  const covered = topNow !== null && el !== null && topNow !== el;
  return (
    <div
      ref={setEl}
      className={className}
      inert={covered}
      onKeyDown={keepTabInside}
      {...(onDismiss ? backdropProps(onDismiss) : {})}
    >
      {children}
    </div>
  );
}

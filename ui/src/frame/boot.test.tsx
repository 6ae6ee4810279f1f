// The page's start against the fake window shell: the first render waits for the start-up chain, but not longer
// than its limit.
import { act } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installDomStubs } from "../test/domStubs";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { config } from "../test/fixtures";
import { settle } from "../test/flush";

let shell: FakeShell;
let root: Root | undefined;

beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.innerHTML = "";
  shell.uninstall();
});

/** Starts the page into a fresh #root; `drawn` collects every class name any element added under it had. */
async function startPage(limitMs?: number) {
  vi.resetModules();
  localStorage.clear();
  installDomStubs();
  shell.handle("local_connect", () => "s1");
  const container = document.body.appendChild(document.createElement("div"));
  container.id = "root";
  const drawn = new Set<string>();
  new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes)
        if (n instanceof Element)
          for (const el of [n, ...n.querySelectorAll("*")]) el.classList.forEach((c) => drawn.add(c));
  }).observe(container, { childList: true, subtree: true });
  const { startWindow } = await import("./boot");
  root = await act(() => startWindow(container, limitMs));
  await settle();
  return { container, drawn };
}

describe("the page's start", () => {
  it("draws the start folder's tab in its first render, never the welcome screen before it", async () => {
    shell.handle("load_config", () => config([]));
    shell.handle("take_initial_cwd", () => "/home/dev/proj");
    const { container, drawn } = await startPage();
    expect(container.querySelector(".tab-layout.active")).not.toBeNull();
    expect(drawn.has("tab-layout")).toBe(true);
    expect(drawn.has("welcome")).toBe(false);
    expect(container.hasAttribute("data-ready")).toBe(true);
  });

  it("draws the window after the limit when the configuration does not answer; the chain goes on after it", async () => {
    let answer!: (c: unknown) => void;
    shell.handle("load_config", () => new Promise((r) => (answer = r)));
    shell.handle("take_initial_cwd", () => "/home/dev/proj");
    const { container } = await startPage(30);
    expect(container.querySelector(".welcome")).not.toBeNull();
    expect(shell.calls("take_initial_cwd")).toEqual([]);
    expect(container.hasAttribute("data-ready")).toBe(false);
    answer(config([]));
    await settle();
    expect(container.querySelector(".tab-layout.active")).not.toBeNull();
    expect(container.hasAttribute("data-ready")).toBe(true);
  });
});

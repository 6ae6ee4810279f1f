// The page's start against the fake window shell: the first render waits for the start-up chain and for the faces
// it draws, but not longer than its limit.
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
  Reflect.deleteProperty(document, "fonts");
});

/** The page's font set (jsdom has none): each load waits until `finish` answers the fonts asked for so far. */
function fakeFonts(answer: "load" | "fail" | "never") {
  const asked: string[] = [];
  const waiting: (() => void)[] = [];
  const load = (font: string) => {
    asked.push(font);
    if (answer === "never") return new Promise<FontFace[]>(() => {});
    return new Promise<FontFace[]>((resolve, reject) =>
      waiting.push(() => (answer === "fail" ? reject(new DOMException("bad", "SyntaxError")) : resolve([]))),
    );
  };
  Object.defineProperty(document, "fonts", { value: { load }, configurable: true });
  return { asked, finish: () => waiting.splice(0).forEach((f) => f()) };
}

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

/** Starts the page without waiting for its first render. */
async function beginPage(limitMs?: number) {
  vi.resetModules();
  localStorage.clear();
  installDomStubs();
  shell.handle("local_connect", () => "s1");
  const container = document.body.appendChild(document.createElement("div"));
  container.id = "root";
  const { startWindow } = await import("./boot");
  const started = startWindow(container, limitMs).then((r) => (root = r));
  return { container, started };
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

  it.each([
    ["the default font", undefined, ['13px "JetBrains Mono"', 'bold 13px "JetBrains Mono"']],
    [
      "another shipped font",
      "Fira Code",
      ['13px "JetBrains Mono"', 'bold 13px "JetBrains Mono"', '13px "Fira Code"', 'bold 13px "Fira Code"'],
    ],
  ])("draws first once the chrome's and the terminals' faces have loaded (%s)", async (_, font, faces) => {
    const fonts = fakeFonts("load");
    const settings = font ? { ...config([]).settings, font } : config([]).settings;
    shell.handle("load_config", () => config([], { settings }));
    shell.handle("take_initial_cwd", () => "/home/dev/proj");
    const { container, started } = await beginPage();
    await settle();
    expect(fonts.asked).toEqual(faces);
    expect(container.childElementCount).toBe(0);
    await act(async () => {
      fonts.finish();
      await started;
    });
    expect(container.querySelector(".tab-layout.active")).not.toBeNull();
  });

  it.each([
    // No limit that could end the wait: a failed load must settle it itself.
    ["fails to load", "fail" as const, 3_600_000],
    ["never loads", "never" as const, 30],
  ])("draws the window when a face %s", async (_, answer, limitMs) => {
    const fonts = fakeFonts(answer);
    shell.handle("load_config", () => config([]));
    shell.handle("take_initial_cwd", () => "/home/dev/proj");
    const { container, started } = await beginPage(limitMs);
    await settle();
    await act(async () => {
      fonts.finish();
      await started;
    });
    expect(container.querySelector(".tab-layout.active")).not.toBeNull();
  });
});

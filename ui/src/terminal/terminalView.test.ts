// The emulator of one pane as the view sets it up: its renderer and its search, whose code loads when first used.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installDomStubs } from "../test/domStubs";
import { TerminalView, type ViewHooks } from "./terminalView";

// The WebGL renderer as the view sees it: which terminals it was loaded into.
const webglLoads = vi.hoisted(() => [] as object[]);
vi.mock("@xterm/addon-webgl", () => ({
  WebglAddon: class {
    activate(terminal: object) {
      webglLoads.push(terminal);
    }
    onContextLoss() {}
    dispose() {}
  },
}));

let view: TerminalView;

const hooks: ViewHooks = {
  tabId: "tab-1",
  paneId: "pane-1",
  focusedInShownTab: () => false,
  setRetry: () => {},
  setPastePill: () => {},
  setScrollHint: () => {},
  openSearch: () => {},
  openMenu: () => {},
};

const write = (data: string) => new Promise<void>((resolve) => view.term.write(data, resolve));

beforeEach(() => {
  installDomStubs();
  const host = document.createElement("div");
  document.body.appendChild(host);
  view = new TerminalView(host, hooks);
});

afterEach(() => {
  view.dispose();
  document.body.innerHTML = "";
});

describe("a pane's emulator", () => {
  it("loads the WebGL renderer only where the page has WebGL", async () => {
    webglLoads.length = 0;
    await vi.waitFor(() => expect(document.querySelector(".xterm-rows")).not.toBeNull());
    expect(webglLoads).toEqual([]); // jsdom has no WebGL
    vi.stubGlobal("WebGL2RenderingContext", class {});
    const withGl = new TerminalView(document.body.appendChild(document.createElement("div")), hooks);
    await vi.waitFor(() => expect(webglLoads).toEqual([withGl.term]));
    withGl.dispose();
  });

  it("finds text forwards and backwards, each search in the order asked, the first loading the search", async () => {
    await write("one needle\r\ntwo needles\r\nthree\r\n");
    const first = view.findNext("needle", false);
    const second = view.findNext("needle", false); // asked before the first could run
    await Promise.all([first, second]);
    expect(view.term.getSelection()).toBe("needle");
    expect(view.term.getSelectionPosition()?.start.y).toBe(1);
    await view.findPrevious("one");
    expect(view.term.getSelectionPosition()?.start).toEqual({ x: 0, y: 0 });
  });

  it("runs no search asked for before the view went away", async () => {
    await write("needle\r\n");
    const search = view.findNext("needle", false);
    view.dispose();
    await expect(search).resolves.toBeUndefined();
    expect(view.term.getSelection()).toBe("");
    view = new TerminalView(document.body.appendChild(document.createElement("div")), hooks);
  });
});

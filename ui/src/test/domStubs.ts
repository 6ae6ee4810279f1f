// What the terminal emulator asks of a browser that jsdom lacks: media queries and a canvas. Import it before
// rendering a terminal pane in a test.
import { vi } from "vitest";

export function installDomStubs(): void {
  vi.stubGlobal(
    "matchMedia",
    (query: string) =>
      ({
        matches: false,
        media: query,
        onchange: null,
        addListener() {},
        removeListener() {},
        addEventListener() {},
        removeEventListener() {},
        dispatchEvent: () => false,
      }) as MediaQueryList,
  );
  // No 2D or WebGL context: the emulator measures nothing and the WebGL renderer fails to load, as on a machine
  // without a GPU.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
}

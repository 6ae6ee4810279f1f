// The page's start: the start-up chain first, then the window's first render, which then shows the chain's tabs at
// once instead of drawing the welcome screen before them.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { App } from "../App";
import { FIRST_RENDER_WAIT_MS, startupSettled } from "./startup";

export async function startWindow(container: HTMLElement, limitMs = FIRST_RENDER_WAIT_MS): Promise<Root> {
  await startupSettled(limitMs);
  const root = createRoot(container);
  // Drawn at once, in the task the chain ended in, with the terminals set up and focused: a password prompt the
  // chain's tabs ask for comes later and gives the focus back to the terminal in use when it goes.
  // No strict-mode wrapper: it runs effects twice, which would open every session twice.
  flushSync(() => root.render(<App />));
  return root;
}

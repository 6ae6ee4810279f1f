// The terminal emulator's stylesheet comes first; ours overrides it only where it must.
import "@xterm/xterm/css/xterm.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/700.css";
import "@fontsource/fira-code/400.css";
import "@fontsource/fira-code/700.css";
import "./styles/app.css";
import { createRoot } from "react-dom/client";
import { App } from "./App";

// No strict-mode wrapper: it runs effects twice, which would open every session twice.
createRoot(document.getElementById("root")!).render(<App />);

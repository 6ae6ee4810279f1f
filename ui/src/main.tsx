// The terminal emulator's stylesheet comes first; ours overrides it only where it must.
import "@xterm/xterm/css/xterm.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/700.css";
import "@fontsource/fira-code/400.css";
import "@fontsource/fira-code/700.css";
import "./styles/app.css";
import { startWindow } from "./frame/boot";

void startWindow(document.getElementById("root")!);

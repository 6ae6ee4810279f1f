import { useEffect } from "react";
import { appStore } from "./store/appStore";
import { applyTheme, getTheme } from "./theme/theme";

// The application frame grows here; for now the root applies the theme and shows the empty workspace.
export function App() {
  useEffect(() => {
    applyTheme(getTheme(appStore.getState().themeId));
  }, []);
  return (
    <div className="app">
      <main className="main">
        <div className="terminal-area" />
      </main>
    </div>
  );
}

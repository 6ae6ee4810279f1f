// The collapsed column: the logo, one button per saved entry and the bottom buttons; and the host that chooses
// between the full sidebar and the rail, with the auto-hide peek.
import { useMemo, useState } from "react";
import { Logo } from "../frame/Logo";
import { GearIcon, MonitorIcon, TerminalIcon } from "../icons";
import { useTranslate } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import { getTheme, themeGradient } from "../theme/theme";
import { entryLabel, entryStates } from "./catalogue";
import { openLocalShell, Sidebar } from "./Sidebar";

export function Rail({ onMouseEnter }: { onMouseEnter?: () => void }) {
  const t = useTranslate();
  const servers = appStore((s) => s.servers);
  const tabs = appStore((s) => s.tabs);
  const themeId = appStore((s) => s.themeId);
  const states = useMemo(() => entryStates(tabs), [tabs]);
  const theme = getTheme(themeId);
  const s = appStore.getState;
  return (
    <aside className="rail" onMouseEnter={onMouseEnter}>
      <button
        type="button"
        className="rail-logo"
        title={"\ud3bc\uce58\uae30 (Ctrl+B)"}
        onClick={() => s().setSidebarMode("full")}
      >
        <Logo size={24} />
      </button>
      <div className="rail-servers">
        {servers.map((entry) => {
          const on = states.get(entry.id) === "connected" ? " on" : "";
          return (
            <button
              type="button"
              key={entry.id}
              className={"rail-srv" + on}
              title={entryLabel(entry)}
              onClick={() => void s().connectEntry(entry)}
            >
              {entry.kind === "local" ? <TerminalIcon size={16} /> : <MonitorIcon size={16} />}
              <span className={"rail-dot" + on} />
            </button>
          );
        })}
      </div>
      <div className="rail-bottom">
        <button type="button" title={t("sidebar.localShell")} onClick={openLocalShell}>
          <TerminalIcon />
        </button>
        <button type="button" title={t("sidebar.addServer")} onClick={() => s().openEditor()}>
          +
        </button>
        <button type="button" title={t("common.settings")} onClick={() => s().toggleSettings(true)}>
          <GearIcon size={15} />
        </button>
        <span className="rail-theme" title={theme.name} style={{ background: themeGradient(theme.swatch) }} />
      </div>
    </aside>
  );
}

export function SidebarHost() {
  const autoHide = appStore((s) => s.autoHide);
  const mode = appStore((s) => s.sidebarMode);
  const [peek, setPeek] = useState(false);
  if (!autoHide) return mode === "full" ? <Sidebar /> : <Rail />;
  return (
    <div className="sidebar-host" onMouseLeave={() => setPeek(false)}>
      <Rail onMouseEnter={() => setPeek(true)} />
      {peek && (
        <div className="sidebar-peek" onMouseEnter={() => setPeek(true)}>
          <Sidebar overlay />
        </div>
      )}
    </div>
  );
}

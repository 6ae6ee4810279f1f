// The floating settings panel: no backdrop, draggable by its bar, so the terminals behind it show every change at
// once. Always mounted: its position, section and snippet draft last for the run, while it draws nothing closed.
// Settings changes go through the store, which saves the whole record shortly after the last one.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { api } from "../bridge/api";
import { useModalShown } from "../dialogs/modal";
import { useTranslate } from "../i18n/useTranslate";
import type { ActionName } from "../keys/keybindings";
import { appStore } from "../store/appStore";
import { fallbackSettings } from "../store/settings";
import type { Settings } from "../types";
import { AboutSection } from "./AboutSection";
import { AppearanceSection } from "./AppearanceSection";
import { captureStep, clampPanel, PANEL_START } from "./settingsRules";
import { ShortcutsSection } from "./ShortcutsSection";
import { SnippetsSection, type SnippetDraft } from "./SnippetsSection";
import { StartupSection } from "./StartupSection";
import { TerminalSection } from "./TerminalSection";

export const SECTIONS = ["appearance", "terminal", "startup", "snippets", "shortcuts", "about"] as const;
export type Section = (typeof SECTIONS)[number];

export function SettingsWindow() {
  const t = useTranslate();
  const open = appStore((s) => s.settingsOpen);
  const stored = appStore((s) => s.settings);
  const themeId = appStore((s) => s.themeId);
  const [pos, setPos] = useState(PANEL_START);
  const drag = useRef<{ dx: number; dy: number } | null>(null);
  const [section, setSection] = useState<Section>("appearance");
  const [contextMenu, setContextMenu] = useState(false);
  const [configPath, setConfigPath] = useState("");
  const [draft, setDraft] = useState<SnippetDraft>({ list: [], changed: false });
  const [capture, setCapture] = useState<ActionName | null>(null);
  // A modal shown over the window covers the panel too: it takes no key or click until the modal goes.
  const covered = useModalShown();

  // Every opening asks again; a failed question leaves the last answer.
  useEffect(() => {
    if (!open) return;
    api.contextMenuInstalled().then(setContextMenu, () => {});
    api.configPath().then(setConfigPath, () => {});
  }, [open]);

  // A capture lasts only while the shortcuts are shown in the open, uncovered panel: it ends when they stop being
  // shown (state adjusted during render, so no frame runs with a stale capture).
  const shortcutsShown = open && section === "shortcuts" && !covered;
  const [wasShown, setWasShown] = useState(shortcutsShown);
  if (shortcutsShown !== wasShown) {
    setWasShown(shortcutsShown);
    if (!shortcutsShown) setCapture(null);
  }

  useEffect(() => {
    if (capture === null) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = captureStep(e);
      if (step.kind === "ignore") return;
      if (step.kind === "store") {
        const keybinds = appStore.getState().settings?.keybinds ?? {};
        appStore.getState().updateSettings({ keybinds: { ...keybinds, [capture]: step.combo } });
      }
      setCapture(null);
    };
    // the window's capture phase runs before the global key listener and before any terminal sees the key
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [capture]);

  if (!open) return null;

  const s: Settings = stored ?? fallbackSettings(themeId);
  const update = (patch: Partial<Settings>) => appStore.getState().updateSettings(patch);

  const choose = (next: Section) => {
    if (next === "snippets" && section !== "snippets") setDraft({ list: appStore.getState().snippets, changed: false });
    setSection(next);
  };

  const startDrag = (e: PointerEvent<HTMLDivElement>) => {
    if ((e.target as HTMLElement).closest("button")) return;
    drag.current = { dx: e.clientX - pos.x, dy: e.clientY - pos.y };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const moveDrag = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    setPos(clampPanel(e.clientX - d.dx, e.clientY - d.dy, { width: window.innerWidth, height: window.innerHeight }));
  };
  const endDrag = (e: PointerEvent<HTMLDivElement>) => {
    drag.current = null;
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };

  return (
    <div className="settings-window" style={{ left: pos.x, top: pos.y }} inert={covered}>
      <div
        className="settings-drag"
        onPointerDown={startDrag}
        onPointerMove={moveDrag}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        <span className="settings-title">{"⚙ " + t("settings.title")}</span>
        <span className="settings-hint">{t("settings.dragHint")}</span>
        <button type="button" className="settings-close" onClick={() => appStore.getState().toggleSettings(false)}>
          ×
        </button>
      </div>
      <div className="settings-main">
        <nav className="settings-nav">
          {SECTIONS.map((name) => (
            <button key={name} type="button" className={name === section ? "active" : ""} onClick={() => choose(name)}>
              {t(`settings.${name}`)}
            </button>
          ))}
        </nav>
        <div className="settings-body">
          {section === "appearance" && <AppearanceSection t={t} s={s} update={update} />}
          {section === "terminal" && (
            <TerminalSection t={t} s={s} update={update} contextMenu={contextMenu} onContextMenu={setContextMenu} />
          )}
          {section === "startup" && <StartupSection t={t} s={s} update={update} />}
          {section === "snippets" && <SnippetsSection t={t} draft={draft} onDraft={setDraft} />}
          {section === "shortcuts" && (
            <ShortcutsSection t={t} s={s} update={update} capture={capture} onCapture={setCapture} />
          )}
          {section === "about" && <AboutSection t={t} configPath={configPath} />}
        </div>
      </div>
    </div>
  );
}

// The delayed save of the settings: the whole record goes out a short delay after the last change. Changes that are
// not saved yet (waiting for the delay, or sent and not yet answered) survive a reload of the configuration: they
// are laid over what the file holds, so the next save carries them and never writes the file's older values back.
// While the first load has not answered, a due save waits for it, so a change made at start-up is saved on top of
// the user's settings rather than with the defaults.
import type { Settings } from "../types";

export interface SettingsSaverDeps {
  /** The settings as the window shows them now. */
  current(): Settings | null;
  /** Whether a configuration has been loaded (the settings then came from the file). */
  loaded(): boolean;
  save(settings: Settings): Promise<unknown>;
  delayMs: number;
}

export class SettingsSaver {
  private waiting: Partial<Settings> | null = null; // changes since the last save began
  private readonly sending = new Set<Partial<Settings>>(); // changes of saves not yet answered
  private timer: ReturnType<typeof setTimeout> | undefined;
  private loads = 0;
  private afterLoad: (() => void)[] = []; // saves held until the first load answers
  private last: Promise<void> = Promise.resolve();

  constructor(private readonly deps: SettingsSaverDeps) {}

  /** A change is in the shown settings: the save follows after the delay. */
  changed(patch: Partial<Settings>): void {
    this.waiting = { ...this.waiting, ...patch };
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.saveNow(), this.deps.delayMs);
  }

  /** Freshly loaded settings with the unsaved changes laid over them. */
  overlay(loaded: Settings): Settings {
    return Object.assign({}, loaded, ...this.sending, this.waiting);
  }

  /** Brackets a configuration load. */
  loadStarted(): void {
    this.loads += 1;
  }
  loadEnded(): void {
    this.loads -= 1;
    if (this.loads > 0 || this.afterLoad.length === 0) return;
    const held = this.afterLoad;
    this.afterLoad = [];
    const saved = this.saveNow();
    for (const done of held) void saved.then(done);
  }

  /** Saves what is waiting at once (the window is closing, say); resolves when the last save has answered. */
  saveNow(): Promise<void> {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.waiting === null) return this.last;
    if (!this.deps.loaded() && this.loads > 0) return new Promise((done) => this.afterLoad.push(done));
    const settings = this.deps.current();
    if (settings === null) return this.last;
    const carried = this.waiting;
    this.waiting = null;
    this.sending.add(carried);
    this.last = this.deps
      .save(settings)
      .then(
        () => {},
        // the shown settings stay as changed; the file keeps its own until the next save
        (e) => console.error("saveSettings", e),
      )
      .finally(() => this.sending.delete(carried));
    return this.last;
  }
}

// Tells the user that an agent waits or stalled: a desktop notification (throttled per pane and kind) unless they
// are already looking at it, and a webhook post while the window is in the background.
import { api } from "../bridge/api";
import { notification } from "../platform/shell";
import type { Settings } from "../types";
import type { DetectionState } from "./detect";

export const NOTIFY_THROTTLE_MS = 10_000;

const lastNotified = new Map<string, number>();
let permission: boolean | null = null;

export async function notificationAllowed(): Promise<boolean> {
  if (permission !== null) return permission;
  let allowed: boolean;
  try {
    const current = Notification.permission;
    if (current === "granted" || current === "denied") allowed = current === "granted";
    else allowed = (await notification.isPermissionGranted()) === true;
    if (!allowed) allowed = (await Notification.requestPermission()) === "granted";
  } catch {
    allowed = false;
  }
  permission = allowed;
  return allowed;
}

export async function notifyThrottled(title: string, body: string, key: string): Promise<void> {
  const now = Date.now();
  const last = lastNotified.get(key);
  if (last !== undefined && last > now - NOTIFY_THROTTLE_MS) return;
  lastNotified.set(key, now); // before the permission is known, so a burst asks once
  if (!(await notificationAllowed())) return;
  try {
    new Notification(title, { body });
  } catch {
    // a notification that cannot be shown is not worth telling anyone about
  }
}

export interface AlertContext {
  paneId: string;
  tabTitle: string;
  tabIsActive: boolean;
  agentSeen: boolean;
  settings: Settings | null;
  translate(key: string): string;
}

export function alertOnChange(old: DetectionState, next: DetectionState, ctx: AlertContext): void {
  const s = ctx.settings;
  if (s?.notifyEnabled === false) return;
  if ((s?.notifyAgentsOnly ?? true) && !ctx.agentSeen) return;
  const focused = document.hasFocus();
  if (focused && ctx.tabIsActive) return;
  let notice: string;
  if (next === "waiting" && old !== "waiting") {
    notice = ctx.translate("notify.waiting");
    void notifyThrottled(notice, ctx.tabTitle, `wait-${ctx.paneId}`);
  } else if (next === "stalled") {
    notice = ctx.translate("notify.stalled");
    void notifyThrottled(notice, ctx.tabTitle, `stall-${ctx.paneId}`);
  } else {
    return;
  }
  const url = (s?.webhookUrl ?? "").trim();
  if (url && !focused) api.sendWebhook(url, `[Korvalin] ${ctx.tabTitle} \u2014 ${notice}`).catch(() => {});
}

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { fallbackSettings } from "../store/settings";
import type { Settings } from "../types";
import type { AlertContext } from "./alerts";

type Alerts = typeof import("./alerts");
let alerts: Alerts;
let shell: FakeShell;
let shown: { title: string; body: string }[];
let requests: number;
let focused: boolean;

function stubNotification(permission: NotificationPermission, answer: NotificationPermission = "granted") {
  class FakeNotification {
    static permission = permission;
    static async requestPermission() {
      requests += 1;
      return answer;
    }
    constructor(title: string, options: { body: string }) {
      shown.push({ title, body: options.body });
    }
  }
  vi.stubGlobal("Notification", FakeNotification);
}

beforeEach(async () => {
  vi.resetModules(); // the throttle and the permission cache live as long as the page
  alerts = await import("./alerts");
  shell = installFakeShell();
  shell.handle("send_webhook", () => null);
  shell.handle("plugin:notification|is_permission_granted", () => null);
  shown = [];
  requests = 0;
  focused = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  stubNotification("granted");
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function ctx(over: Partial<AlertContext> = {}, settings: Partial<Settings> = {}): AlertContext {
  return {
    paneId: "pane-1",
    tabTitle: "build",
    tabIsActive: false,
    agentSeen: true,
    settings: { ...fallbackSettings("midnight"), webhookUrl: "  https://hooks.example/x  ", ...settings },
    translate: (key) =>
      ({ "notify.waiting": "Waiting for input", "notify.stalled": "Stalled (2min+ silent)" })[key] ?? key,
    ...over,
  };
}

const webhooks = () => shell.calls("send_webhook");

describe("alerts on an agent state change", () => {
  it("notify and post the webhook while the window is in the background", async () => {
    alerts.alertOnChange("working", "waiting", ctx());
    await flush();
    expect(shown).toEqual([{ title: "Waiting for input", body: "build" }]);
    expect(webhooks()).toEqual([{ url: "https://hooks.example/x", text: "[Korvalin] build \u2014 Waiting for input" }]);
  });

  it("stay silent for the active tab of the focused window", async () => {
    focused = true;
    alerts.alertOnChange("working", "waiting", ctx({ tabIsActive: true }));
    await flush();
    expect(shown).toEqual([]);
    expect(webhooks()).toEqual([]);
  });

  it("notify for a background tab of the focused window, without the webhook", async () => {
    focused = true;
    alerts.alertOnChange("idle", "stalled", ctx());
    await flush();
    expect(shown).toEqual([{ title: "Stalled (2min+ silent)", body: "build" }]);
    expect(webhooks()).toEqual([]);
  });

  it("throttle notifications per pane and kind for 10 s, but post every webhook", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    alerts.alertOnChange("working", "waiting", ctx());
    await flush();
    vi.setSystemTime(1_009_999);
    alerts.alertOnChange("working", "waiting", ctx());
    alerts.alertOnChange("working", "waiting", ctx({ paneId: "pane-2" }));
    alerts.alertOnChange("idle", "stalled", ctx());
    await flush();
    vi.setSystemTime(1_010_001);
    alerts.alertOnChange("working", "waiting", ctx());
    await flush();
    expect(shown.map((n) => n.title)).toEqual([
      "Waiting for input",
      "Waiting for input",
      "Stalled (2min+ silent)",
      "Waiting for input",
    ]);
    expect(webhooks()).toHaveLength(5);
  });

  it.each([
    ["no agent seen while alerts are for agents only", { agentSeen: false }, {}],
    ["notifications off", {}, { notifyEnabled: false }],
  ])("say nothing with %s", async (_, over, settings) => {
    alerts.alertOnChange("working", "waiting", ctx(over, settings));
    await flush();
    expect(shown).toEqual([]);
    expect(webhooks()).toEqual([]);
  });

  it("alert for any pane when not restricted to agents, and not on working or idle", async () => {
    alerts.alertOnChange("working", "waiting", ctx({ agentSeen: false }, { notifyAgentsOnly: false, webhookUrl: "" }));
    alerts.alertOnChange("waiting", "working", ctx());
    alerts.alertOnChange("working", "idle", ctx());
    await flush();
    expect(shown).toHaveLength(1);
    expect(webhooks()).toEqual([]);
  });
});

describe("the notification permission", () => {
  it("asks the plug-in while undecided, then the user, and keeps a refusal for the page's life", async () => {
    stubNotification("default", "denied");
    await alerts.notifyThrottled("a", "b", "k1");
    await alerts.notifyThrottled("a", "b", "k2");
    expect(shell.calls("plugin:notification|is_permission_granted")).toHaveLength(1);
    expect(requests).toBe(1);
    expect(shown).toEqual([]);
  });

  it("takes a granted plug-in answer without asking the user", async () => {
    stubNotification("default");
    shell.handle("plugin:notification|is_permission_granted", () => true);
    await alerts.notifyThrottled("a", "b", "k1");
    expect(requests).toBe(0);
    expect(shown).toEqual([{ title: "a", body: "b" }]);
  });

  it("counts a failure on the way as a refusal", async () => {
    stubNotification("default");
    shell.handle("plugin:notification|is_permission_granted", () => {
      throw "boom";
    });
    expect(await alerts.notificationAllowed()).toBe(false);
    expect(requests).toBe(0);
  });
});

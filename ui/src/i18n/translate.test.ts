import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadLocale, saveLocale, translate } from "./translate";

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("translate", () => {
  it.each([
    ["en", "sftp.items", { n: 3 }, "3 items"],
    ["ko", "sftp.items", { n: 3 }, "3개 항목"],
    ["ja", "app.confirmQuit", { n: 2 }, "接続中のセッションが2件あります。終了しますか？"],
    ["fr", "common.cancel", undefined, "취소"],
    ["EN", "common.cancel", undefined, "취소"],
    ["en", "no.suchKey", undefined, "no.suchKey"],
    ["en", "constructor", undefined, "constructor"],
    ["en", "usage.split", { local: "1.50", remote: "0.25" }, "local $1.50 · remote $0.25"],
    ["en", "sftp.error", { err: "$& and $1 and \\n and $$" }, "error: $& and $1 and \\n and $$"],
    ["en", "sftp.error", undefined, "error: {err}"],
    ["en", "sftp.error", { name: "x" }, "error: {err}"],
    [
      "en",
      "hostkey.firstUse",
      { fp: "SHA256:abc", host: "h" },
      "🔑 First connection to h — host key fingerprint: SHA256:abc",
    ],
  ])("%s %s %j", (locale, key, values, text) => {
    expect(translate(locale, key, values)).toBe(text);
  });

  it("replaces every occurrence of a placeholder", async () => {
    const { TRANSLATIONS } = await import("./translations");
    const en = TRANSLATIONS.en as Record<string, string>;
    const saved = en["sftp.items"];
    en["sftp.items"] = "{n} of {n}";
    try {
      expect(translate("en", "sftp.items", { n: 7 })).toBe("7 of 7");
    } finally {
      en["sftp.items"] = saved;
    }
  });
});

describe("kept language", () => {
  it.each([
    ["en", "en"],
    ["ja", "ja"],
    ["EN", "ko"],
    ["fr", "ko"],
    [null, "ko"],
  ])("stored %s starts in %s", (stored, locale) => {
    if (stored !== null) localStorage.setItem("korvalin.locale", stored);
    expect(loadLocale()).toBe(locale);
  });

  it("survives storage that refuses", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadLocale()).toBe("ko");
    expect(() => saveLocale("en")).not.toThrow();
  });
});

describe("useTranslate", () => {
  it("follows the store's language and makes a new function only when it changes", async () => {
    const { appStore } = await import("../store/appStore");
    const { useTranslate } = await import("./useTranslate");
    const { result } = renderHook(() => useTranslate());
    const first = result.current;
    expect(first("common.cancel")).toBe(translate(appStore.getState().locale, "common.cancel"));
    act(() => appStore.getState().toggleBroadcast());
    expect(result.current).toBe(first);
    act(() => appStore.getState().setLocale("en"));
    expect(result.current).not.toBe(first);
    expect(result.current("sftp.items", { n: 2 })).toBe("2 items");
  });
});

// The page and the native store must agree on the settings record: the same fields in the same order (the order
// save_settings writes back), and the same defaults. The native golden files are the reference.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { fallbackSettings } from "./settings";

const here = dirname(fileURLToPath(import.meta.url));
const golden = (name: string) => readFileSync(resolve(here, "../../../tests/config/golden", name), "utf8");

/** The plain keys of one table of the defaults file; every value there is also a JSON value. */
function tomlTable(text: string, header: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  let inside = false;
  for (const line of text.split("\n")) {
    if (line.startsWith("[")) inside = line === header;
    else if (inside && line.includes(" = ")) {
      const [key, value] = line.split(/ = (.*)/s);
      out[key] = JSON.parse(value);
    }
  }
  return out;
}

describe("the settings record", () => {
  it("has the native record's fields in its order", () => {
    const native = JSON.parse(golden("full.json")).settings;
    expect(Object.keys(fallbackSettings("tokyo-night"))).toEqual(Object.keys(native));
  });

  it("starts from the native defaults", () => {
    const text = golden("defaults.toml");
    const native: Record<string, unknown> = {
      ...tomlTable(text, "[settings]"),
      keybinds: tomlTable(text, "[settings.keybinds]"),
    };
    expect(fallbackSettings(String(native.theme))).toEqual(native);
  });
});

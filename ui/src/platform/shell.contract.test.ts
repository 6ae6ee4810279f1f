import { afterEach, describe, it } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { config } from "../test/fixtures";
import { CONTRACT_CHECKS, type ContractHarness } from "./shell.contract";

let fake: FakeShell | null = null;
afterEach(() => fake?.uninstall());

function fakeHarness(): ContractHarness {
  fake = installFakeShell();
  const f = fake;
  f.handle("config_path", () => "/home/user/.config/Korvalin/servers.toml");
  f.handle("ssh_disconnect", () => null);
  f.handle("load_config", () => config([]));
  return {
    page: f.page,
    emit: async (event, payload) => f.emit(event, payload),
    requestClose: () => f.requestClose(),
    dragDrop: async (e) => f.dragDrop(e),
  };
}

describe("page interface contract (fake shell)", () => {
  for (const check of CONTRACT_CHECKS) it(check.name, () => check.run(fakeHarness()));
});

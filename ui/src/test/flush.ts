import { act } from "@testing-library/react";

/** Lets pending promise callbacks (fake-shell replies) and the renders they cause run; works with fake timers. */
export async function settle(rounds = 20): Promise<void> {
  await act(async () => {
    for (let i = 0; i < rounds; i++) await Promise.resolve();
  });
}

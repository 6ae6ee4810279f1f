// Whether the secret store holds an entry's password, asked of the native side once per run: the status bar's
// usage polls ask for every password entry, and the answer changes only through this window (a password stored, an
// entry deleted), which tells this cache. A failed question is asked again next time.
import { api } from "../bridge/api";

const answers = new Map<string, Promise<boolean>>();

export function hasStoredSecret(id: string): Promise<boolean> {
  const known = answers.get(id);
  if (known) return known;
  const answer = api.hasSecret(id);
  answers.set(id, answer);
  answer.catch(() => {
    if (answers.get(id) === answer) answers.delete(id);
  });
  return answer;
}

export function secretStored(id: string): void {
  answers.set(id, Promise.resolve(true));
}

export function secretGone(id: string): void {
  answers.delete(id);
}

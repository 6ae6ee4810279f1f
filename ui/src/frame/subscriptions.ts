// Subscriptions whose release functions arrive later: one that completes after its owner went away is released
// at once instead of leaking.
export class Subscriptions {
  private releases: (() => void)[] = [];
  private closed = false;

  add(pending: Promise<() => void>, onError: (e: unknown) => void = () => {}): void {
    pending.then((release) => {
      if (this.closed) release();
      else this.releases.push(release);
    }, onError);
  }

  releaseAll(): void {
    this.closed = true;
    for (const release of this.releases.splice(0)) release();
  }
}

// Each pane offers the text of its buffer under its id, for the command palette's "save transcript".

type Provider = () => string;
const providers = new Map<string, Provider>();

export function registerTranscript(paneId: string, provider: Provider): void {
  providers.set(paneId, provider);
}

export function unregisterTranscript(paneId: string): void {
  providers.delete(paneId);
}

export function readTranscript(paneId: string): string | null {
  const provider = providers.get(paneId);
  if (!provider) return null;
  try {
    return provider();
  } catch {
    return null;
  }
}

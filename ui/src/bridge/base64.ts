// Terminal and image bytes cross the command boundary as standard padded Base64.

// Slices keep String.fromCharCode within the engine's limit on call arguments.
const SLICE = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += SLICE) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE) as unknown as number[]);
  }
  return btoa(text);
}

// The engine's own decoder where it has one (WebKit has): about three times faster than atob and a copy loop, and
// every byte of terminal output is decoded here.
const engineDecoder = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64?.bind(
  Uint8Array,
);

export function base64ToBytes(b64: string): Uint8Array {
  if (engineDecoder) return engineDecoder(b64);
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

const encoder = new TextEncoder();

export function textToBase64(text: string): string {
  return bytesToBase64(encoder.encode(text));
}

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

export function base64ToBytes(b64: string): Uint8Array {
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

const encoder = new TextEncoder();

export function textToBase64(text: string): string {
  return bytesToBase64(encoder.encode(text));
}

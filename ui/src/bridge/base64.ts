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

// The value of each Base64 character by its code, -1 for any other code below 128.
const SEXTETS = (() => {
  const table = new Int8Array(128).fill(-1);
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();
const PAD = 61; // "="

// Any other Base64 form (no padding, white space) is read as atob reads it, and refused where atob refuses it.
function forgivingToBytes(b64: string): Uint8Array {
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// The engine's own decoder where it has one (WebKit has): faster still, and it too makes no string in between.
const engineDecoder = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64?.bind(
  Uint8Array,
);

/** Decodes straight into the bytes, with no binary string in between: terminal output arrives as megabytes of
 *  Base64, and each intermediate copy is garbage the web process holds until its collector runs. */
export function base64ToBytes(b64: string): Uint8Array {
  if (engineDecoder) return engineDecoder(b64);
  const n = b64.length;
  if (n % 4 !== 0) return forgivingToBytes(b64);
  const pad = n === 0 || b64.charCodeAt(n - 1) !== PAD ? 0 : b64.charCodeAt(n - 2) === PAD ? 2 : 1;
  const bytes = new Uint8Array((n / 4) * 3 - pad);
  let o = 0;
  for (let i = 0; i < n; i += 4) {
    const c0 = b64.charCodeAt(i);
    const c1 = b64.charCodeAt(i + 1);
    const last = i + 4 === n;
    const c2 = last && pad === 2 ? 65 : b64.charCodeAt(i + 2); // "A" stands in for padding: no bits
    const c3 = last && pad > 0 ? 65 : b64.charCodeAt(i + 3);
    if ((c0 | c1 | c2 | c3) > 127) return forgivingToBytes(b64);
    const s0 = SEXTETS[c0],
      s1 = SEXTETS[c1],
      s2 = SEXTETS[c2],
      s3 = SEXTETS[c3];
    if ((s0 | s1 | s2 | s3) < 0) return forgivingToBytes(b64);
    const v = (s0 << 18) | (s1 << 12) | (s2 << 6) | s3;
    bytes[o++] = v >> 16;
    if (o < bytes.length) bytes[o++] = (v >> 8) & 0xff;
    if (o < bytes.length) bytes[o++] = v & 0xff;
  }
  return bytes;
}

const encoder = new TextEncoder();

export function textToBase64(text: string): string {
  return bytesToBase64(encoder.encode(text));
}

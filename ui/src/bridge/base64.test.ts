import { describe, expect, it } from "vitest";
import { base64ToBytes, bytesToBase64, textToBase64 } from "./base64";

describe("Base64", () => {
  it("encodes nothing as nothing", () => {
    expect(bytesToBase64(new Uint8Array())).toBe("");
    expect(base64ToBytes("")).toEqual(new Uint8Array());
  });

  it("round-trips every byte value", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const b64 = bytesToBase64(all);
    expect(b64).toBe(Buffer.from(all).toString("base64"));
    expect(base64ToBytes(b64)).toEqual(all);
  });

  it("decodes every length and padding as Node does", () => {
    for (let n = 0; n < 20; n++) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + n) & 0xff);
      expect(base64ToBytes(Buffer.from(bytes).toString("base64"))).toEqual(bytes);
    }
  });

  it.each([
    ["unpadded", "QUI", [65, 66]],
    ["with white space", "QU Jj\n", [65, 66, 99]],
  ])("reads the %s form as atob does", (_, b64, bytes) => {
    expect(base64ToBytes(b64)).toEqual(Uint8Array.from(bytes));
  });

  it.each([
    ["a character outside the alphabet", "QU@j"],
    ["a non-Latin character", "QUJ\u0100"],
    ["padding inside", "Q=Jj"],
  ])("refuses %s as atob does", (_, b64) => {
    expect(() => base64ToBytes(b64)).toThrow();
  });

  it("encodes a large buffer across slice boundaries as one text", () => {
    const big = new Uint8Array(100_000);
    for (let i = 0; i < big.length; i++) big[i] = (i * 7919 + (i >> 8)) & 0xff;
    expect(bytesToBase64(big)).toBe(Buffer.from(big).toString("base64"));
  });

  it.each([
    ["é한😀", "w6ntlZzwn5iA"],
    ["ls -la\r", "bHMgLWxhDQ=="],
    ["", ""],
  ])("encodes the UTF-8 bytes of %j", (text, b64) => {
    expect(textToBase64(text)).toBe(b64);
    expect(textToBase64(text)).toBe(Buffer.from(text, "utf8").toString("base64"));
  });
});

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

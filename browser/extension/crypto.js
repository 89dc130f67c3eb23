// The extension's half of the link to the ombrel window, in WebCrypto only: X25519 for pairing,
// HKDF-SHA256 for every key, AES-256-GCM for every message after pairing. The same derivations as the
// window's (its browser_crypto): the labels below must match it byte for byte.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export const NONCE_BYTES = 16;
const IV_BYTES = 12;

export function randomBytes(n) {
  return crypto.getRandomValues(new Uint8Array(n));
}

export function toBase64(bytes) {
  let text = "";
  for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
  return btoa(text);
}

export function fromBase64(text) {
  if (typeof text !== "string") throw new Error("not Base64");
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

function concat(a, b) {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

function hkdf(salt, info) {
  return { name: "HKDF", hash: "SHA-256", salt, info: encoder.encode(info) };
}

// A fresh X25519 key pair; the private key cannot be exported.
export async function newPairingKeys() {
  const pair = await crypto.subtle.generateKey({ name: "X25519" }, false, ["deriveBits"]);
  const publicKey = new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey));
  return { privateKey: pair.privateKey, publicKey };
}

// The pairing key (a non-extractable HKDF key, the only form in which it is ever stored) and the six
// digits both screens show.
export async function derivePairing(keys, windowPublic) {
  const peer = await crypto.subtle.importKey("raw", windowPublic, { name: "X25519" }, true, []);
  const shared = new Uint8Array(await crypto.subtle.deriveBits({ name: "X25519", public: peer }, keys.privateKey, 256));
  const ikm = await crypto.subtle.importKey("raw", shared, "HKDF", false, ["deriveBits"]);
  shared.fill(0);
  const salt = concat(keys.publicKey, windowPublic);
  const keyBits = new Uint8Array(await crypto.subtle.deriveBits(hkdf(salt, "ombrel browser pairing key"), ikm, 256));
  const key = await crypto.subtle.importKey("raw", keyBits, "HKDF", false, ["deriveKey"]);
  keyBits.fill(0);
  const digits = new DataView(await crypto.subtle.deriveBits(hkdf(salt, "ombrel browser pairing code"), ikm, 32));
  const code = String(digits.getUint32(0) % 1000000).padStart(6, "0");
  return { key, code };
}

// One connection's cipher: a key per direction from the pairing key and both nonces; each message
// bound to its direction and number, so nothing can be replayed, reordered or reflected.
export class Session {
  static async create(pairingKey, browserNonce, windowNonce) {
    const salt = concat(browserNonce, windowNonce);
    const aes = { name: "AES-GCM", length: 256 };
    const send = await crypto.subtle.deriveKey(hkdf(salt, "ombrel browser to window"), pairingKey, aes, false, ["encrypt"]);
    const receive = await crypto.subtle.deriveKey(hkdf(salt, "ombrel window to browser"), pairingKey, aes, false, ["decrypt"]);
    return new Session(send, receive);
  }

  constructor(send, receive) {
    this.sendKey = send;
    this.receiveKey = receive;
    this.sent = 0;
    this.received = 0;
  }

  async seal(message) {
    const iv = randomBytes(IV_BYTES);
    const data = await crypto.subtle.encrypt(
      { name: "AES-GCM", iv, additionalData: encoder.encode(`to-window ${this.sent}`) },
      this.sendKey,
      encoder.encode(JSON.stringify(message)),
    );
    this.sent++;
    return { type: "sealed", iv: toBase64(iv), data: toBase64(data) };
  }

  // The window's next message; throws when it does not verify.
  async open(frame) {
    if (!frame || frame.type !== "sealed") throw new Error("not sealed");
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: fromBase64(frame.iv), additionalData: encoder.encode(`to-browser ${this.received}`) },
      this.receiveKey,
      fromBase64(frame.data),
    );
    this.received++;
    const bytes = new Uint8Array(plain);
    const message = JSON.parse(decoder.decode(bytes));
    bytes.fill(0);
    return message;
  }
}

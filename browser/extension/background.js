// The extension's service worker: talks to the ombrel window through the native-messaging host
// ("app.ombrel.browser") and fills the page when the user asks (the popup's buttons, the shortcut).
//
// What it holds: the pairing (pairing_store.js); a password or one-time code only between the
// window's answer and the fill, in local variables that go with the call. The one-time-password
// secret stays in the window, which sends only the current code. It logs nothing and stores nothing else. Each
// request opens a new connection (one host process, one session with fresh keys) and closes it.

import { NONCE_BYTES, Session, derivePairing, fromBase64, newPairingKeys, randomBytes, toBase64 } from "./crypto.js";
import { fillCode, fillPage } from "./page_fill.js";
import { forgetPairing, loadPairing, savePairing } from "./pairing_store.js";

const HOST = "app.ombrel.browser";

// A native-messaging port read one message at a time; null once it closed.
class Link {
  constructor() {
    this.queue = [];
    this.waiting = [];
    this.closed = false;
    this.port = chrome.runtime.connectNative(HOST);
    this.port.onMessage.addListener((message) => {
      const waiter = this.waiting.shift();
      if (waiter) waiter(message);
      else this.queue.push(message);
    });
    this.port.onDisconnect.addListener(() => {
      void chrome.runtime.lastError; // read, so the browser does not report it as unchecked
      this.closed = true;
      for (const waiter of this.waiting.splice(0)) waiter(null);
    });
  }

  send(message) {
    if (!this.closed) this.port.postMessage(message);
  }

  next() {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    if (this.closed) return Promise.resolve(null);
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  close() {
    if (!this.closed) this.port.disconnect();
    this.closed = true;
  }
}

function stateOf(reply) {
  if (!reply) return "notConnected";
  if (reply.type === "state" && reply.state === "noWindow") return "notConnected";
  if (reply.type === "state" && ["locked", "notPaired"].includes(reply.state)) return reply.state;
  return "notConnected";
}

// Opens a session with the window: {state: "unlocked", link, session} or {state} alone.
async function openSession() {
  const pairing = await loadPairing();
  const link = new Link();
  const nonce = randomBytes(NONCE_BYTES);
  link.send({ type: "hello", profile: pairing ? pairing.profile : "", nonce: toBase64(nonce) });
  const reply = await link.next();
  if (!reply || reply.type !== "hello" || !pairing) {
    link.close();
    const state = stateOf(reply);
    // The window no longer knows this profile: the pairing was revoked there.
    if (state === "notPaired" && pairing) await forgetPairing();
    return { state };
  }
  const session = await Session.create(pairing.key, nonce, fromBase64(reply.nonce));
  return { state: "unlocked", link, session };
}

async function request(opened, message) {
  opened.link.send(await opened.session.seal(message));
  const reply = await opened.link.next();
  return reply ? opened.session.open(reply) : null;
}

function isLoopback(host) {
  return host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host);
}

// The page's address, as the browser reports it (never what the page says), and whether filling it
// needs the user's confirmation first (plain http other than this computer).
async function pageOf(tabId) {
  const tab = await chrome.tabs.get(tabId);
  if (!tab.url) return null;
  const url = new URL(tab.url);
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  return { url: tab.url, origin: url.origin, insecure: url.protocol === "http:" && !isLoopback(url.hostname) };
}

// What the popup shows: the state, and when unlocked the logins for the page (title and username).
async function status(tabId) {
  const page = await pageOf(tabId).catch(() => null);
  const opened = await openSession();
  if (opened.state !== "unlocked") return { state: opened.state };
  try {
    const answer = page ? await request(opened, { type: "logins", url: page.url }) : { logins: [] };
    return { state: "unlocked", insecure: page ? page.insecure : false, logins: answer?.logins ?? [] };
  } finally {
    opened.link.close();
  }
}

// Asks the window for one secret of a login for the tab's page (request type "fill": the login;
// "code": its current one-time code) and fills it into the tab's top frame. allowInsecure: the user
// confirmed the http warning. toPage turns the answer into the script to inject, or null when the
// answer holds nothing to fill; the answer's secret member is emptied once it is injected.
async function fillFromWindow(tabId, id, allowInsecure, type, secret, toPage) {
  const page = await pageOf(tabId);
  if (!page) return { filled: false };
  if (page.insecure && !allowInsecure) return { filled: false, insecure: true };
  const opened = await openSession();
  if (opened.state !== "unlocked") return { filled: false, state: opened.state };
  let answer;
  try {
    answer = await request(opened, { type, url: page.url, id });
  } finally {
    opened.link.close();
  }
  const injection = answer && answer.type === type ? toPage(answer, page.origin) : null;
  if (!injection) return { filled: false };
  try {
    const [result] = await chrome.scripting.executeScript({ target: { tabId, frameIds: [0] }, ...injection });
    return { filled: result?.result === true };
  } finally {
    answer[secret] = "";
    answer = null;
  }
}

// Fills one login into the tab's top frame.
function fill(tabId, id, allowInsecure = false) {
  return fillFromWindow(tabId, id, allowInsecure, "fill", "password", (answer, origin) => ({
    func: fillPage,
    args: [origin, answer.username, answer.password],
  }));
}

// Fills one login's current one-time code into the tab's top frame, under the same checks as fill.
function fillOneTimeCode(tabId, id, allowInsecure = false) {
  return fillFromWindow(tabId, id, allowInsecure, "code", "code", (answer, origin) =>
    typeof answer.code === "string" ? { func: fillCode, args: [origin, answer.code] } : null,
  );
}

// The keyboard shortcut: the first login for the page. Never on a plain-http page (the warning needs
// the popup).
async function fillFirst(tabId) {
  const page = await pageOf(tabId).catch(() => null);
  if (!page || page.insecure) return { filled: false };
  const shown = await status(tabId);
  if (shown.state !== "unlocked" || !shown.logins.length) return { filled: false, state: shown.state };
  return fill(tabId, shown.logins[0].id);
}

// Pairing: started from the popup, confirmed in the window. The port stays open until the window
// answers; the popup may close meanwhile.
let pairing = null;

async function startPairing() {
  if (pairing) return { state: "pairing", code: pairing.code };
  const keys = await newPairingKeys();
  const link = new Link();
  link.send({ type: "pair", publicKey: toBase64(keys.publicKey), name: browserName() });
  const reply = await link.next();
  if (!reply || reply.type !== "pairing") {
    link.close();
    return { state: reply && reply.type === "pairRefused" ? "notPaired" : stateOf(reply) };
  }
  const agreed = await derivePairing(keys, fromBase64(reply.publicKey));
  pairing = { code: agreed.code };
  link.next().then(async (answer) => {
    link.close();
    if (answer && answer.type === "paired" && typeof answer.profile === "string")
      await savePairing(answer.profile, agreed.key);
    pairing = null;
    chrome.runtime.sendMessage({ kind: "pairingEnded" }).catch(() => {});
  });
  return { state: "pairing", code: agreed.code };
}

function front() {
  const link = new Link();
  link.send({ type: "front" });
  return link.next().then(() => link.close());
}

function browserName() {
  const brands = navigator.userAgentData?.brands?.map((b) => b.brand) ?? [];
  if (brands.includes("Google Chrome")) return "Google Chrome";
  if (brands.includes("Chromium")) return "Chromium";
  return navigator.userAgent.includes("Firefox") ? "Firefox" : "Browser";
}

// Only the extension's own pages (the popup) may ask; web pages cannot reach this listener.
chrome.runtime.onMessage.addListener((message, sender, reply) => {
  if (sender.id !== chrome.runtime.id || !sender.url?.startsWith(chrome.runtime.getURL(""))) return false;
  const handlers = {
    status: () => status(message.tabId),
    fill: () => fill(message.tabId, message.id, message.allowInsecure === true),
    fillCode: () => fillOneTimeCode(message.tabId, message.id, message.allowInsecure === true),
    pair: () => startPairing(),
    pairingState: () => Promise.resolve(pairing ? { state: "pairing", code: pairing.code } : { state: "idle" }),
    front: () => front(),
  };
  const handler = handlers[message?.kind];
  if (!handler) return false;
  handler().then(reply, () => reply({ state: "notConnected" }));
  return true;
});

chrome.commands.onCommand.addListener((command, tab) => {
  if (command === "fill-first" && tab?.id !== undefined) fillFirst(tab.id).catch(() => {});
});

// Drives Debian's chromium with the ombrel extension against a running ombrel window (the C++ test that
// starts this script). Talks to that test over stdio, one line each way:
//   → "CODE <digits>"   the popup shows this pairing code; ← "CONFIRMED" once the window confirmed it
//   → "LOCK"            please lock the vault;              ← "LOCKED"
//   → "SKIP <reason>"   chromium cannot start here
//   → "FAIL <what>"     a check failed (the script exits 1)
//   → "DONE"            every check passed
// Arguments: --extension DIR --host PATH --work DIR --totp BASE32 [--chromium PATH] [--pictures DIR]
// (--totp: the one-time-password secret of the 127.0.0.1 login, to check the code the page gets)
// With --pictures, the popup is also photographed (pairing.png, logins.png, locked.png) for the README.

import { chromium } from "playwright-core";
import { createHmac } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith("--") ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const say = (line) => process.stdout.write(line + "\n");
const lines = readline.createInterface({ input: process.stdin });
const heard = [];
const listeners = [];
lines.on("line", (line) => (listeners.length ? listeners.shift()(line) : heard.push(line)));
const hear = () => (heard.length ? Promise.resolve(heard.shift()) : new Promise((resolve) => listeners.push(resolve)));

function check(condition, what) {
  if (!condition) {
    say("FAIL " + what);
    throw new Error(what);
  }
}

// The extension as shipped, plus host permissions for the test's sites: in a user's browser the
// click on the toolbar button or the shortcut grants the tab (activeTab), which a headless browser
// driven by a script cannot do.
function testCopyOfExtension() {
  const copy = path.join(args.work, "extension");
  fs.cpSync(args.extension, copy, { recursive: true });
  const manifest = JSON.parse(fs.readFileSync(path.join(copy, "manifest.json"), "utf8"));
  manifest.host_permissions = ["http://127.0.0.1/*", "http://localhost/*", "http://insecure.test/*"];
  fs.writeFileSync(path.join(copy, "manifest.json"), JSON.stringify(manifest, null, 2));
  return { dir: copy, key: manifest.key };
}

async function extensionId(key) {
  const der = Buffer.from(key, "base64");
  const digest = Buffer.from(await crypto.subtle.digest("SHA-256", der)).toString("hex").slice(0, 32);
  return [...digest].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
}

// The six-digit SHA-1 code of a Base32 secret for the 30-second period that holds the given time.
function totp(base32, millis) {
  let bits = "";
  for (const c of base32.replace(/[\s=-]/g, "").toUpperCase())
    bits += "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567".indexOf(c).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g).map((byte) => parseInt(byte, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(millis / 30000)));
  const mac = createHmac("sha1", key).update(counter).digest();
  const offset = mac[19] & 15;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1000000).padStart(6, "0");
}

// A login page; /code is a second-factor page; /framed also embeds the other site's login form in a frame.
function serve() {
  const form = (id) => `<form id="${id}"><input id="${id}-user" name="user" type="text"><input id="${id}-pass" type="password"></form>`;
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://x");
    const port = server.address().port;
    let body = "<!doctype html><title>Masuk</title>" + form("top");
    if (url.pathname === "/code")
      body = '<!doctype html><title>Kode</title><form><input id="note" type="text"><input id="otp" type="text" ' +
             'inputmode="numeric" autocomplete="one-time-code"></form>';
    if (url.pathname === "/framed") body += `<iframe id="frame" src="http://localhost:${port}/"></iframe>`;
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function main() {
  const extension = testCopyOfExtension();
  const id = await extensionId(extension.key);
  const profile = path.join(args.work, "profile");
  fs.mkdirSync(path.join(profile, "NativeMessagingHosts"), { recursive: true });
  fs.writeFileSync(
    path.join(profile, "NativeMessagingHosts", "app.ombrel.browser.json"),
    JSON.stringify({ name: "app.ombrel.browser", description: "ombrel", path: args.host, type: "stdio",
                     allowed_origins: [`chrome-extension://${id}/`] }),
  );
  const server = await serve();
  const port = server.address().port;
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: args.chromium || "/usr/bin/chromium",
      headless: true,
      args: ["--headless=new", `--disable-extensions-except=${extension.dir}`, `--load-extension=${extension.dir}`,
             "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--no-first-run",
             // A plain-http site that is not this computer, served by the same server.
             "--host-resolver-rules=MAP insecure.test 127.0.0.1"],
    });
  } catch (error) {
    say("SKIP chromium cannot start: " + String(error.message).split("\n")[0]);
    server.close();
    return;
  }
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/framed`);
    await page.frameLocator("#frame").locator("#top-pass").waitFor();
    const popup = await context.newPage();
    await popup.goto(`chrome-extension://${id}/popup.html`);
    const ask = (message) => popup.evaluate((m) => chrome.runtime.sendMessage(m), message);
    const tabOf = (url) => popup.evaluate(async (u) => (await chrome.tabs.query({ url: u }))[0].id, url);
    const tab = await tabOf(`http://127.0.0.1:${port}/framed`);
    const fields = async (target) => [await target.inputValue("#top-user"), await target.inputValue("#top-pass")];
    const frame = page.frame({ url: `http://localhost:${port}/` });
    // The popup as the user sees it for the login page: that tab in front, the popup page reloaded.
    const picture = async (name) => {
      if (!args.pictures) return;
      await page.bringToFront();
      await popup.setViewportSize({ width: 320, height: 400 });
      await popup.reload();
      await popup.waitForFunction(() => !document.querySelector("main").textContent.includes("Menghubungkan"));
      await popup.locator("body").screenshot({ path: path.join(args.pictures, name) });
    };

    // Not paired: the window gives nothing.
    check((await ask({ kind: "status", tabId: tab })).state === "notPaired", "an unpaired browser is told so");
    check(!(await ask({ kind: "fill", tabId: tab, id: "x" })).filled, "an unpaired browser fills nothing");
    check((await fields(page)).join("") === "", "nothing reached the page unpaired");

    // Pairing: the popup shows a code, the user confirms the same code in the window.
    const started = await ask({ kind: "pair" });
    check(started.state === "pairing" && /^\d{6}$/.test(started.code), "pairing shows a code");
    await picture("browser-pairing.png");
    say("CODE " + started.code);
    check((await hear()) === "CONFIRMED", "the window confirmed");
    for (let i = 0; i < 200 && (await ask({ kind: "pairingState" })).state === "pairing"; i++)
      await new Promise((r) => setTimeout(r, 50));

    // Paired and unlocked: the page's login by title and username, then the fill after the click.
    const shown = await ask({ kind: "status", tabId: tab });
    check(shown.state === "unlocked", "paired and unlocked: " + JSON.stringify(shown.state));
    check(shown.logins.length === 1 && shown.logins[0].title === "Tes lokal" && shown.logins[0].username === "ana",
          "the page's one login is offered");
    check(!JSON.stringify(shown).includes("rahasia"), "the list holds no password");
    check((await fields(page)).join("") === "", "nothing is filled before the click");
    await picture("browser-logins.png");
    const filled = await ask({ kind: "fill", tabId: tab, id: shown.logins[0].id });
    check(filled.filled === true && !JSON.stringify(filled).includes("rahasia"), "the fill reports success only");
    const values = await fields(page);
    check(values[0] === "ana" && values[1] === "rahasia-lokal", "the fields hold the login: " + values[0]);
    check((await fields(frame)).join("") === "", "the frame of the other site stays empty");

    // The login's one-time code, computed by the window, into the page's code field after the click;
    // the code of this period or, across a period boundary, of the one before.
    check(shown.logins[0].totp === true && !JSON.stringify(shown).includes(args.totp), "the login offers a code");
    const second = await context.newPage();
    await second.goto(`http://127.0.0.1:${port}/code`);
    const secondTab = await tabOf(`http://127.0.0.1:${port}/code`);
    await second.focus("#note");
    check((await second.inputValue("#otp")) === "", "no code before the click");
    const coded = await ask({ kind: "fillCode", tabId: secondTab, id: shown.logins[0].id });
    const now = Date.now();
    const got = await second.inputValue("#otp");
    check(coded.filled === true && Object.keys(coded).join() === "filled", "the code fill reports success only");
    check([totp(args.totp, now), totp(args.totp, now - 30000)].includes(got), "the page got the login's code: " + got);
    check((await second.inputValue("#note")) === "", "the focused field is left alone when the page marks its code field");

    // Another site gets nothing, even when asked for the login's id.
    const other = await context.newPage();
    await other.goto(`http://localhost:${port}/`);
    const otherTab = await tabOf(`http://localhost:${port}/`);
    check((await ask({ kind: "status", tabId: otherTab })).logins.length === 0, "another site is offered nothing");
    check(!(await ask({ kind: "fill", tabId: otherTab, id: shown.logins[0].id })).filled, "another site gets no fill");
    check(!(await ask({ kind: "fillCode", tabId: otherTab, id: shown.logins[0].id })).filled, "another site gets no code");
    check((await fields(other)).join("") === "", "the other site's fields stay empty");

    // Plain http to another computer: the popup warns first, the fill waits for the user's yes.
    const plain = await context.newPage();
    await plain.goto(`http://insecure.test:${port}/`);
    const plainTab = await tabOf(`http://insecure.test:${port}/`);
    const offered = await ask({ kind: "status", tabId: plainTab });
    check(offered.insecure === true && offered.logins.length === 1, "a plain-http site is marked for the warning");
    const refused = await ask({ kind: "fill", tabId: plainTab, id: offered.logins[0].id });
    check(!refused.filled && refused.insecure && (await fields(plain)).join("") === "", "no fill before the warning");
    check((await ask({ kind: "fill", tabId: plainTab, id: offered.logins[0].id, allowInsecure: true })).filled,
          "the fill after the user confirmed the warning");
    check((await fields(plain))[1] === "rahasia-http", "the plain-http page got its own login");

    // What the extension keeps: the profile id and a key it cannot read, nothing else.
    const kept = await popup.evaluate(async () => {
      const db = await new Promise((ok, no) => { const r = indexedDB.open("ombrel"); r.onsuccess = () => ok(r.result); r.onerror = no; });
      const all = await new Promise((ok) => { const r = db.transaction("pairing").objectStore("pairing").getAll(); r.onsuccess = () => ok(r.result); });
      const local = chrome.storage ? await chrome.storage.local.get(null) : {};
      return { records: all.length, members: Object.keys(all[0]).sort().join(","), extractable: all[0].key.extractable,
               isKey: all[0].key instanceof CryptoKey, local: Object.keys(local).length };
    });
    check(kept.records === 1 && kept.members === "key,profile" && kept.isKey && !kept.extractable && kept.local === 0,
          "the extension keeps only its pairing: " + JSON.stringify(kept));

    // Locked: the popup says so and can bring the window to the front.
    say("LOCK");
    check((await hear()) === "LOCKED", "the window locked");
    check((await ask({ kind: "status", tabId: tab })).state === "locked", "a locked vault answers locked");
    await picture("browser-locked.png");
    await ask({ kind: "front" });
    say("DONE");
  } finally {
    await context.close();
    server.close();
  }
}

main().then(() => process.exit(0), (error) => {
  say("FAIL " + String(error?.message ?? error).split("\n")[0]);
  process.exit(1);
});

// Writes the Firefox form of the extension: node browser/make_firefox.mjs OUTDIR
// The sources are the same; only the manifest differs. Firefox runs a Manifest V3 background as an
// event page ("scripts"), not a service worker, names the add-on by its gecko id (the native host's
// manifest allows that id) instead of deriving the id from "key", and needs version 130 for X25519 in
// WebCrypto.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const out = process.argv[2];
if (!out) {
  console.error("usage: node make_firefox.mjs OUTDIR");
  process.exit(2);
}
const source = path.join(path.dirname(fileURLToPath(import.meta.url)), "extension");
fs.cpSync(source, out, { recursive: true });
const manifest = JSON.parse(fs.readFileSync(path.join(source, "manifest.json"), "utf8"));
delete manifest.key;
delete manifest.minimum_chrome_version;
manifest.background = { scripts: ["background.js"], type: "module" };
manifest.browser_specific_settings = { gecko: { id: "browser@ombrel.app", strict_min_version: "130.0" } };
fs.writeFileSync(path.join(out, "manifest.json"), JSON.stringify(manifest, null, 2) + "\n");

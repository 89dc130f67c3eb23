// The one thing the extension keeps: this browser profile's pairing with the ombrel window, as the
// profile id the window gave and the pairing key as a non-extractable CryptoKey (the browser keeps its
// bytes; no script, this one included, can read them). IndexedDB because it stores CryptoKey objects;
// nothing else is ever written.

const DB = "ombrel";
const STORE = "pairing";
const KEY = "current";

function database() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function run(mode, action) {
  const db = await database();
  try {
    return await new Promise((resolve, reject) => {
      const transaction = db.transaction(STORE, mode);
      const request = action(transaction.objectStore(STORE));
      transaction.oncomplete = () => resolve(request.result);
      transaction.onerror = () => reject(transaction.error);
    });
  } finally {
    db.close();
  }
}

export function loadPairing() {
  return run("readonly", (store) => store.get(KEY));
}

export function savePairing(profile, key) {
  return run("readwrite", (store) => store.put({ profile, key }, KEY));
}

export function forgetPairing() {
  return run("readwrite", (store) => store.delete(KEY));
}

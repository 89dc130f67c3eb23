// The popup: shows the state of the link to the ombrel window and, for the page's site, its logins.
// Every action goes to the service worker; the popup itself never sees a password.

const content = document.getElementById("content");

function element(tag, properties = {}, children = []) {
  const node = Object.assign(document.createElement(tag), properties);
  for (const child of children) node.append(child);
  return node;
}

function ask(message) {
  return chrome.runtime.sendMessage(message);
}

function show(...nodes) {
  content.replaceChildren(...nodes);
}

async function activeTab() {
  const [tab] = await chrome.tabs.query({ active: true, currentWindow: true });
  return tab;
}

function showPairing(code) {
  show(
    element("p", { className: "state", textContent: "Pasangkan browser ini" }),
    element("p", { textContent: "Pastikan jendela ombrel menampilkan kode yang sama, lalu konfirmasi di sana." }),
    // In two groups of three, as the window shows it.
    element("div", { className: "code", textContent: `${code.slice(0, 3)} ${code.slice(3)}` }),
  );
}

function showLogins(tab, answer, allowInsecure = false) {
  if (answer.insecure && !allowInsecure) {
    const go = element("button", { textContent: "Tetap tampilkan login" });
    go.addEventListener("click", () => showLogins(tab, answer, true));
    show(
      element("div", { className: "warning" }, [
        "Halaman ini memakai HTTP tanpa enkripsi: password yang diisi bisa dibaca orang lain di jaringan.",
      ]),
      go,
    );
    return;
  }
  if (!answer.logins.length) {
    show(element("p", { className: "muted", textContent: "Tidak ada login untuk situs ini." }));
    return;
  }
  const items = answer.logins.map((login) => {
    const button = element("button", {}, [
      element("span", { className: "title", textContent: login.title || login.username }),
      element("span", { className: "user", textContent: login.username }),
    ]);
    const fillWith = (kind) => async () => {
      const result = await ask({ kind, tabId: tab.id, id: login.id, allowInsecure });
      if (result?.filled) window.close();
      else show(element("p", { textContent: "Tidak bisa mengisi halaman ini." }));
    };
    button.addEventListener("click", fillWith("fill"));
    if (!login.totp) return element("li", {}, [button]);
    // The login's current one-time code, computed by the window, into the page's code field.
    const code = element("button", { className: "code-fill", textContent: "Isi kode 2FA" });
    code.addEventListener("click", fillWith("fillCode"));
    return element("li", {}, [button, code]);
  });
  show(element("ul", {}, items));
}

async function refresh() {
  const pending = await ask({ kind: "pairingState" });
  if (pending?.state === "pairing") return showPairing(pending.code);
  const tab = await activeTab();
  const answer = await ask({ kind: "status", tabId: tab?.id });
  switch (answer?.state) {
    case "unlocked":
      return showLogins(tab, answer);
    case "locked": {
      const open = element("button", { className: "primary", textContent: "Buka ombrel" });
      open.addEventListener("click", () => ask({ kind: "front" }));
      return show(
        element("p", { className: "state", textContent: "Brankas terkunci" }),
        element("p", { className: "muted", textContent: "Buka kunci ombrel untuk mengisi login." }),
        open,
      );
    }
    case "notPaired": {
      const pair = element("button", { className: "primary", textContent: "Pasangkan" });
      pair.addEventListener("click", async () => {
        const started = await ask({ kind: "pair" });
        if (started?.state === "pairing") showPairing(started.code);
        else refresh();
      });
      return show(
        element("p", { className: "state", textContent: "Belum dipasangkan" }),
        element("p", { className: "muted", textContent: "Browser ini belum dipasangkan dengan ombrel." }),
        pair,
      );
    }
    default:
      return show(
        element("p", { className: "state", textContent: "Tidak terhubung" }),
        element("p", { className: "muted", textContent: "Jalankan ombrel di komputer ini, lalu buka lagi." }),
      );
  }
}

chrome.runtime.onMessage.addListener((message) => {
  if (message?.kind === "pairingEnded") refresh();
});

refresh();

// Runs in the page's top frame (the extension's isolated world), only when the user asked: puts the
// username and password into the page's login fields. Self-contained: chrome.scripting copies the
// function's source into the page, not its module.
export function fillPage(expectedOrigin, username, password) {
  // The tab may have moved to another site between the user's click and now.
  if (location.origin !== expectedOrigin) return false;
  const visible = (input) => !input.disabled && !input.readOnly && input.getClientRects().length > 0;
  const passwords = [...document.querySelectorAll("input[type=password]")].filter(visible);
  const target = passwords[0];
  if (!target) return false;
  const scope = target.form ?? document;
  const candidates = [...scope.querySelectorAll("input")].filter(
    (input) => visible(input) && ["text", "email", "tel", ""].includes(input.type) &&
      (input.compareDocumentPosition(target) & Node.DOCUMENT_POSITION_FOLLOWING),
  );
  const user = candidates[candidates.length - 1];
  const put = (input, value) => {
    input.focus();
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new Event("change", { bubbles: true }));
  };
  if (user && username) put(user, username);
  put(target, password);
  return true;
}

// Runs like fillPage: puts a one-time code into the page's one-time-code field
// (autocomplete="one-time-code"), else into the top frame's focused text or number field.
export function fillCode(expectedOrigin, code) {
  if (location.origin !== expectedOrigin) return false;
  const usable = (input) =>
    input instanceof HTMLInputElement && ["text", "number"].includes(input.type) && !input.disabled &&
    !input.readOnly && input.getClientRects().length > 0;
  const marked = [...document.querySelectorAll("input[autocomplete]")].filter(
    (input) => usable(input) && input.getAttribute("autocomplete").toLowerCase().split(/\s+/).includes("one-time-code"),
  );
  // A focus inside a frame leaves the frame element itself as the top document's active element.
  const target = marked[0] ?? (usable(document.activeElement) ? document.activeElement : null);
  if (!target) return false;
  target.focus();
  target.value = code;
  target.dispatchEvent(new Event("input", { bubbles: true }));
  target.dispatchEvent(new Event("change", { bubbles: true }));
  return true;
}
